/*
 * Reads and writes the server's sync answer and its records through RecordReader and RecordWriter.
 * decode() walks the top-level object with JSONObjectReader: folders and collections are read
 * element by element, items are checked and kept only as byte ranges of the body, and the profile
 * is kept as its text and read with Qt's parser. RawItems then holds either decoded records or the
 * body with those ranges, parsing an item again each time at() or toList() asks for it.
 */
#include "core/SyncResponse.h"

#include "core/JSONReader.h"
#include "core/RecordCodec.h"
#include "platform/Heap.h"

#include <vector>

namespace ostrel {

RawAttachment RawAttachment::read(const RecordReader& r)
{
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
    // Items may be held only as byte ranges, so toList() parses each one back into a record before
    // the writer takes them.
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
            // The element's coming index, list.size(), goes with it.
            list.append(FieldCodec<QList<T>>::element(list.size(), *element));
        } catch (DecodingError& error) {
            // A record that does not read; the reader's own errors name no place.
            error.addOuterKey(QLatin1StringView(key));
            throw;
        }
    }
    // Drops the spare capacity left by the appends, so a long list keeps no unused slots.
    list.squeeze();
    return list;
}

// The items, each read once to check it and kept as its text: read again as it is opened.
RawItems readItems(JSONObjectReader& reader, const QByteArray& body)
{
    // Each piece is an item's byte offset from the start of body and its length. The offset comes
    // from subtracting pointers, so body must be the very buffer the reader walks.
    QList<std::pair<qsizetype, qsizetype>> pieces;
    while (std::optional<JSON> element = reader.nextElement()) {
        try {
            (void)FieldCodec<QList<RawItem>>::element(pieces.size(), *element);
        } catch (DecodingError& error) {
            error.addOuterKey(QStringLiteral("items"));
            throw;
        }
        const QByteArrayView text = reader.lastText();
        pieces.append({text.data() - body.constData(), text.size()});
    }
    return RawItems::fromTexts(body, std::move(pieces));
}

std::optional<RawItems> asItems(std::optional<QList<RawItem>> list)
{
    // An items list read whole from the other members is wrapped from its records, not from texts.
    return list ? std::optional<RawItems>(std::move(*list)) : std::nullopt;
}

} // namespace

RawItems RawItems::fromTexts(QByteArray body, QList<std::pair<qsizetype, qsizetype>> pieces)
{
    RawItems items;
    items.m_body = std::move(body);
    items.m_pieces = std::move(pieces);
    items.m_pieces.squeeze();
    return items;
}

RawItem RawItems::at(qsizetype i) const
{
    // No pieces means the items are held as records; otherwise every call, even a repeated one for
    // the same i, parses that item's text again.
    if (m_pieces.isEmpty()) {
        return m_records.at(i);
    }
    return read(*textAt(i));
}

RawItem RawItems::read(QByteArrayView text)
{
    return FieldCodec<RawItem>::read(readJSON(text));
}

void RawItems::discard(qsizetype begin, qsizetype end)
{
    // Nothing is released when the items are records or the range is empty, and only a body buffer
    // this object alone owns is passed to Heap::discard.
    if (m_pieces.isEmpty() || begin >= end || !m_body.isDetached()) {
        return;
    }
    // Pieces lie in body order, so the span runs from the start of piece begin to the end of piece
    // end-1: pieces (10,5) and (20,7) give first 10 and length 20+7-10 = 17.
    const qsizetype first = m_pieces.at(begin).first;
    const auto [lastOffset, lastSize] = m_pieces.at(end - 1);
    platform::Heap::discard(m_body.constData() + first, lastOffset + lastSize - first);
}

QList<RawItem> RawItems::toList() const
{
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
    while (std::optional<QString> key = reader.nextMember()) {
        const bool isFolders = *key == u"folders";
        const bool isCollections = *key == u"collections";
        const bool isItems = *key == u"items";
        // enterArray fails for a value that is not a list; such a member falls through and is kept
        // whole with the others.
        if ((isFolders || isCollections || isItems) && reader.enterArray()) {
            if (isFolders) {
                folders = readList<RawFolder>(reader, "folders");
            } else if (isCollections) {
                collections = readList<RawCollection>(reader, "collections");
            } else {
                items = readItems(reader, utf8);
            }
            continue;
        }
        if (*key == u"profile") {
            // Checked here, read below as Qt's, which keeps every 64-bit integer exact; it is
            // small.
            (void)reader.value();
            // A later profile member replaces the text of an earlier one.
            profileText = reader.lastText().toByteArray();
            continue;
        }
        // Anything but a list there is read below as any member (a null is no list, anything
        // else is refused).
        if (isFolders) {
            // Dropping the streamed list leaves the value kept in others to decide below.
            folders.reset();
        } else if (isCollections) {
            collections.reset();
        } else if (isItems) {
            items.reset();
        }
        others.emplace_back(*key, reader.value());
    }
    const RecordReader rest(JSON::Object::fromMembers(std::move(others)));
    // profileText stays a null array until a profile member is seen, which is how a missing
    // profile is told apart.
    if (profileText.isNull()) {
        throw DecodingError(QStringLiteral("required key is missing"), QStringLiteral("profile"));
    }
    Profile profile;
    try {
        profile = decodeRecord<Profile>(profileText);
    } catch (DecodingError& error) {
        // Prefixes the profile key to the error's path.
        error.addOuterKey(QStringLiteral("profile"));
        throw;
    }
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
    return encodeRecord(*this);
}

} // namespace ostrel
