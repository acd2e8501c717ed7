/*
 * Decodes and encodes the sync answer: the profile plus raw folders, collections and items.
 * SyncResponse::decode streams the top-level object with JSONObjectReader. It reads the folder and
 * collection lists one element at a time. It checks each item but keeps only its byte range in the
 * body, held by RawItems. Other members are gathered into an object that RecordReader reads
 * afterwards. RawItems reads an item again from its text on every at(). It tries PlainItemReader
 * first and falls back to the strict JSON path when that reader gives nothing.
 */
#include "core/records/SyncResponse.h"

#include "core/json/Ascii.h"
#include "core/json/JSONReader.h"
#include "core/json/RecordCodec.h"
#include "platform/Heap.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

namespace ostrel {

RawAttachment RawAttachment::read(const RecordReader& r)
{
    // size is optional; id, meta and fileKey are required.
    return RawAttachment{
        .id = r.required<QString>("id"),
        .meta = r.required<QString>("meta"),
        .fileKey = r.required<QString>("fileKey"),
        .size = r.optional<qint64>("size"),
    };
}

void RawAttachment::write(RecordWriter& w) const
{
    w.put("id", id);
    w.put("meta", meta);
    w.put("fileKey", fileKey);
    w.put("size", size);
}

RawItem RawItem::read(const RecordReader& r)
{
    // id, type and data are required; data is kept as bytes for later decryption.
    return RawItem{
        .id = r.required<QString>("id"),
        .type = r.required<qint64>("type"),
        .folderId = r.optional<QString>("folderId"),
        .collectionId = r.optional<QString>("collectionId"),
        .favorite = r.optional<bool>("favorite"),
        .data = r.required<QByteArray>("data"),
        .attachments = r.optional<QList<RawAttachment>>("attachments"),
        .updatedAt = r.optional<QString>("updatedAt"),
        .deletedAt = r.optional<QString>("deletedAt"),
    };
}

void RawItem::write(RecordWriter& w) const
{
    w.put("id", id);
    w.put("type", type);
    w.put("folderId", folderId);
    w.put("collectionId", collectionId);
    w.put("favorite", favorite);
    w.put("data", data);
    w.put("attachments", attachments);
    w.put("updatedAt", updatedAt);
    w.put("deletedAt", deletedAt);
}

RawFolder RawFolder::read(const RecordReader& r)
{
    return RawFolder{
        .id = r.required<QString>("id"),
        .name = r.required<QString>("name"),
        .parentId = r.optional<QString>("parentId"),
        .style = r.optional<QString>("style"),
    };
}

void RawFolder::write(RecordWriter& w) const
{
    w.put("id", id);
    w.put("name", name);
    w.put("parentId", parentId);
    w.put("style", style);
}

RawCollection RawCollection::read(const RecordReader& r)
{
    return RawCollection{
        .id = r.required<QString>("id"),
        .name = r.required<QString>("name"),
        .permission = r.optional<QString>("permission"),
        .encryptedKey = r.optional<QString>("encryptedKey"),
    };
}

void RawCollection::write(RecordWriter& w) const
{
    w.put("id", id);
    w.put("name", name);
    w.put("permission", permission);
    w.put("encryptedKey", encryptedKey);
}

SyncResponse SyncResponse::read(const RecordReader& r)
{
    // profile and revisionDate are required; each list may be absent.
    return SyncResponse{
        .profile = r.required<Profile>("profile"),
        .folders = r.optional<QList<RawFolder>>("folders"),
        .collections = r.optional<QList<RawCollection>>("collections"),
        .items = r.optional<QList<RawItem>>("items"),
        .revisionDate = r.required<QString>("revisionDate"),
    };
}

void SyncResponse::write(RecordWriter& w) const
{
    w.put("profile", profile);
    w.put("folders", folders);
    w.put("collections", collections);
    // Items kept as text are read again one by one through toList() so that they can be written as
    // records.
    w.put("items", items ? std::optional(items->toList()) : std::nullopt);
    w.put("revisionDate", revisionDate);
}

namespace {

// The elements of the list member `key` one at a time: each is parsed and read alone, and what
// the record keeps of it (its texts' block) is all that stays of it.
template <class T> QList<T> readList(JSONObjectReader& reader, const char* key)
{
    QList<T> list;
    while (std::optional<JSON> element = reader.nextElement()) {
        try {
            // The current list size is passed as the element's index.
            list.append(FieldCodec<QList<T>>::element(list.size(), *element));
        } catch (DecodingError& error) {
            // A record that does not read; the reader's own errors name no place.
            error.addOuterKey(QLatin1StringView(key));
            throw;
        }
    }
    // Drops the spare capacity left by growing the list one element at a time.
    list.squeeze();
    return list;
}

// The items, each read once to check it and kept as its text: read again as it is opened.
RawItems readItems(JSONObjectReader& reader, const QByteArray& body)
{
    // Each piece is an (offset, size) pair into body, covering one item's JSON text.
    QList<std::pair<qsizetype, qsizetype>> pieces;
    while (std::optional<JSON> element = reader.nextElement()) {
        try {
            (void)FieldCodec<QList<RawItem>>::element(pieces.size(), *element);
        } catch (DecodingError& error) {
            error.addOuterKey(QStringLiteral("items"));
            throw;
        }
        const QByteArrayView text = reader.lastText();
        // The offset is the view's distance from body's start; this holds because the reader was
        // built on that same array.
        pieces.append({text.data() - body.constData(), text.size()});
    }
    return RawItems::fromTexts(body, std::move(pieces));
}

// Reads the record of an item of the shape servers send, straight from its text: each item is
// read again as it is opened, and building its JSON first took a third of the opening. Nothing
// when the text is not of that shape, so that the strict reader reads it: members other than the
// record's own or one given twice, a text with an escape or anything but printable ASCII, a
// number other than a plain integer, attachments listed. What is read here is what the strict
// reader reads from the same text.
class PlainItemReader
{
public:
    explicit PlainItemReader(QByteArrayView text)
        : m_p(text.data()), m_end(text.data() + text.size())
    {}

    std::optional<RawItem> read()
    {
        // Each field's value indexes names and is its bit in seen.
        enum Field : unsigned {
            Id,
            Type,
            FolderId,
            CollectionId,
            Favorite,
            Data,
            Attachments,
            UpdatedAt,
            DeletedAt,
            FieldCount
        };
        static constexpr std::string_view names[FieldCount] = {
            "id",   "type",        "folderId",  "collectionId", "favorite",
            "data", "attachments", "updatedAt", "deletedAt"};
        // The bits of the members that must appear: id, type and data.
        constexpr unsigned required = 1u << Id | 1u << Type | 1u << Data;
        RawItem item;
        unsigned seen = 0;
        if (!take('{')) {
            return std::nullopt;
        }
        do {
            const std::optional<std::string_view> key = text();
            if (!key || !take(':')) {
                return std::nullopt;
            }
            // An unknown key leaves find at the end of names, so field becomes FieldCount and the
            // text goes to the strict reader.
            const auto* name = std::find(std::begin(names), std::end(names), *key);
            const unsigned field = unsigned(name - std::begin(names));
            // A key given twice is also left to the strict reader.
            if (field == FieldCount || (seen & 1u << field) != 0) {
                return std::nullopt;
            }
            seen |= 1u << field;
            bool ok = true;
            switch (field) {
            case Id:
                ok = string(item.id);
                break;
            case Type:
                ok = integer(item.type);
                break;
            case FolderId:
                ok = optionalString(item.folderId);
                break;
            case CollectionId:
                ok = optionalString(item.collectionId);
                break;
            case Favorite:
                ok = optionalFlag(item.favorite);
                break;
            case Data:
                // Without escapes, the raw bytes between the quotes are exactly the text's
                // content.
                if (const std::optional<std::string_view> data = text()) {
                    item.data = QByteArray(data->data(), qsizetype(data->size()));
                } else {
                    ok = false;
                }
                break;
            case Attachments:
                // Only null or an empty list is taken here; a list holding attachments makes
                // read() give nothing.
                if (literal("null")) {
                    item.attachments.reset();
                } else if (take('[') && take(']')) {
                    item.attachments.emplace();
                } else {
                    ok = false;
                }
                break;
            case UpdatedAt:
                ok = optionalString(item.updatedAt);
                break;
            case DeletedAt:
                ok = optionalString(item.deletedAt);
                break;
            }
            if (!ok) {
                return std::nullopt;
            }
        } while (take(','));
        // The object must close, and id, type and data must all have been seen.
        if (!take('}') || (seen & required) != required) {
            return std::nullopt;
        }
        // Trailing white space is allowed; any other byte after the object refuses the text.
        space();
        if (m_p != m_end) {
            return std::nullopt;
        }
        return item;
    }

private:
    void space()
    {
        // Only JSON's four white-space characters are skipped.
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) {
            ++m_p;
        }
    }
    bool take(char c)
    {
        space();
        if (m_p < m_end && *m_p == c) {
            ++m_p;
            return true;
        }
        return false;
    }
    // After a number or a literal: what may follow a value.
    bool delimited() const
    {
        // This does not consume the next byte; it only keeps "nullx" from passing as null and
        // "12a" from passing as 12.
        return m_p == m_end || *m_p == ',' || *m_p == '}' || *m_p == ']' || *m_p == ' ' ||
               *m_p == '\t' || *m_p == '\n' || *m_p == '\r';
    }
    bool literal(std::string_view word)
    {
        space();
        if (m_end - m_p >= qsizetype(word.size()) && std::string_view(m_p, word.size()) == word) {
            m_p += word.size();
            if (delimited()) {
                return true;
            }
            // Rewinds so that the next literal can be tried from the same place.
            m_p -= word.size();
        }
        return false;
    }
    // A text of printable ASCII without escapes, its quotes left out.
    std::optional<std::string_view> text()
    {
        space();
        if (m_p >= m_end || *m_p != '"') {
            return std::nullopt;
        }
        // The view excludes both quotes, and m_p ends just past the closing one.
        const char* const start = ++m_p;
        while (m_p < m_end) {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                return std::string_view(start, size_t(m_p++ - start));
            }
            // Control characters, bytes outside printable ASCII and any backslash refuse the text,
            // leaving escapes and non-ASCII to the strict reader.
            if (c < 0x20 || c > 0x7e || c == '\\') {
                return std::nullopt;
            }
            ++m_p;
        }
        // A text with no closing quote is refused.
        return std::nullopt;
    }
    bool string(QString& value)
    {
        const std::optional<std::string_view> bytes = text();
        if (bytes) {
            // Latin-1 decoding is exact here because every byte is printable ASCII.
            value = QString::fromLatin1(bytes->data(), qsizetype(bytes->size()));
        }
        return bytes.has_value();
    }
    bool optionalString(std::optional<QString>& value)
    {
        // null unsets the member. Anything else must be a plain text.
        if (literal("null")) {
            value.reset();
            return true;
        }
        return string(value.emplace());
    }
    bool optionalFlag(std::optional<bool>& value)
    {
        // Only null, true or false is accepted.
        if (literal("null")) {
            value.reset();
        } else if (literal("true")) {
            value = true;
        } else if (literal("false")) {
            value = false;
        } else {
            return false;
        }
        return true;
    }
    // A plain integer of up to 15 digits, exact as any reader reads it.
    bool integer(qint64& value)
    {
        space();
        const bool negative = m_p < m_end && *m_p == '-';
        const char* digits = m_p + (negative ? 1 : 0);
        const char* p = digits;
        qint64 number = 0;
        // Fifteen digits (at most 999999999999999) lie below 2^53, so even a reader working in
        // doubles gets the same value. A sixteenth digit stops the loop, and delimited() then
        // fails on it.
        while (p < m_end && ascii::isDigit(*p) && p - digits < 15) {
            number = number * 10 + (*p - '0');
            ++p;
        }
        // Refuses a lone "-", a non-digit and a leading zero such as "012"; "0" itself passes. A
        // fraction such as "1.5" fails delimited() at the '.'.
        if (p == digits || (*digits == '0' && p - digits > 1)) {
            return false;
        }
        const char* const before = m_p;
        m_p = p;
        if (!delimited()) {
            // Restores the position so that nothing is consumed on failure.
            m_p = before;
            return false;
        }
        value = negative ? -number : number;
        return true;
    }

    const char* m_p;
    const char* const m_end;
};

std::optional<RawItem> readPlainItem(QByteArrayView text)
{
    return PlainItemReader(text).read();
}

std::optional<RawItems> asItems(std::optional<QList<RawItem>> list)
{
    // Wraps a list already read as records; such a RawItems holds no texts.
    return list ? std::optional<RawItems>(std::move(*list)) : std::nullopt;
}

} // namespace

RawItems RawItems::fromTexts(QByteArray body, QList<std::pair<qsizetype, qsizetype>> pieces)
{
    RawItems items;
    items.m_body = std::move(body);
    items.m_pieces = std::move(pieces);
    // The piece list is squeezed because the text-mode RawItems holds it for its whole life.
    items.m_pieces.squeeze();
    return items;
}

RawItem RawItems::at(qsizetype i) const
{
    // An empty piece list means the items are held as records rather than as texts.
    if (m_pieces.isEmpty()) {
        return m_records.at(i);
    }
    // Nothing is cached: each call parses the item's text again, so reading one index twice costs
    // twice.
    return read(*textAt(i));
}

RawItem RawItems::read(QByteArrayView text)
{
    // The fast reader is tried first; any text it gives nothing for goes through readJSON and
    // FieldCodec.
    if (std::optional<RawItem> plain = readPlainItem(text)) {
        return std::move(*plain);
    }
    return FieldCodec<RawItem>::read(readJSON(text));
}

void RawItems::discard(qsizetype begin, qsizetype end)
{
    // Nothing happens for records, an empty range, or a body whose bytes another QByteArray still
    // shares.
    if (m_pieces.isEmpty() || begin >= end || !m_body.isDetached()) {
        return;
    }
    const qsizetype first = m_pieces.at(begin).first;
    const auto [lastOffset, lastSize] = m_pieces.at(end - 1);
    // The span runs from the first item's start to the last item's end, separators included:
    // pieces (10,5) and (16,7) give 13 bytes from offset 10.
    platform::Heap::discard(m_body.constData() + first, lastOffset + lastSize - first);
}

QList<RawItem> RawItems::toList() const
{
    // In record mode the stored list is returned as it is.
    if (m_pieces.isEmpty()) {
        return m_records;
    }
    QList<RawItem> list;
    list.reserve(m_pieces.size());
    for (qsizetype i = 0; i < m_pieces.size(); ++i) {
        list.append(at(i));
    }
    return list;
}

SyncResponse SyncResponse::decode(const QByteArray& utf8)
{
    // A large vault's answer is never one tree: its lists are read element by element, the few
    // other members whole and then as any record. Of two members with one name the later counts.
    JSONObjectReader reader(utf8);
    std::optional<QList<RawFolder>> folders;
    std::optional<QList<RawCollection>> collections;
    std::optional<RawItems> items;
    std::vector<JSON::Object::value_type> others;
    QByteArray profileText;
    // A later member with the same name replaces what an earlier one set.
    while (std::optional<QString> key = reader.nextMember()) {
        const bool isFolders = *key == u"folders";
        const bool isCollections = *key == u"collections";
        const bool isItems = *key == u"items";
        // A member that is not an array falls through to the generic path below.
        if ((isFolders || isCollections || isItems) && reader.enterArray()) {
            if (isFolders) {
                folders = readList<RawFolder>(reader, "folders");
            } else if (isCollections) {
                collections = readList<RawCollection>(reader, "collections");
            } else {
                // The whole answer becomes the items' body, so their texts stay valid as long as
                // the RawItems lives.
                items = readItems(reader, utf8);
            }
            continue;
        }
        if (*key == u"profile") {
            // Checked here, read below as Qt's, which keeps every 64-bit integer exact; it is
            // small.
            (void)reader.value();
            // A copy is kept so that the profile can be decoded after the loop.
            profileText = reader.lastText().toByteArray();
            continue;
        }
        // Anything but a list there is read below as any member (a null is no list, anything
        // else is refused).
        if (isFolders) {
            // The reset keeps an earlier list from winning over this later non-list member;
            // "items": [...] followed by "items": null gives no items.
            folders.reset();
        } else if (isCollections) {
            collections.reset();
        } else if (isItems) {
            items.reset();
        }
        others.emplace_back(*key, reader.value());
    }
    const RecordReader rest(JSON::Object::fromMembers(std::move(others)));
    // A null text means no profile member was ever seen.
    if (profileText.isNull()) {
        throw DecodingError(QStringLiteral("required key is missing"), QStringLiteral("profile"));
    }
    Profile profile;
    try {
        profile = decodeRecord<Profile>(profileText);
    } catch (DecodingError& error) {
        // Errors from inside the profile gain "profile" as their outer key.
        error.addOuterKey(QStringLiteral("profile"));
        throw;
    }
    // A streamed list wins. Otherwise the member gathered in rest is read, where a null gives
    // nothing and any other value is refused.
    return SyncResponse{
        .profile = std::move(profile),
        .folders = folders ? std::move(folders) : rest.optional<QList<RawFolder>>("folders"),
        .collections = collections ? std::move(collections)
                                   : rest.optional<QList<RawCollection>>("collections"),
        .items = items ? std::move(items) : asItems(rest.optional<QList<RawItem>>("items")),
        .revisionDate = rest.required<QString>("revisionDate"),
    };
}

QByteArray SyncResponse::encoded() const
{
    // Writing goes through write(), which expands text-held items into records.
    return encodeRecord(*this);
}

} // namespace ostrel
