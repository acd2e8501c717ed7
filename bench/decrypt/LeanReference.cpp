/*
 * Decrypts a sync answer's collections, folders and items into RefLists with OpenSSL and simdjson,
 * optionally over several threads, and optionally sorts them by name with a case-insensitive
 * locale collator. leanReference runs one work lambda on the caller and on team - 1 helper
 * threads, each with its own Opener that reuses its cipher context, parsers and buffers for every
 * text. Collections are claimed one at a time through an atomic counter; after a barrier, chunks
 * of folders and then items are claimed through a second counter. With sorting, each thread
 * stable-sorts its slice of listed items, slices are merged pairwise between barriers, then moved
 * into lists.items in parallel; without it the caller keeps listed items in their original order.
 * Opening and sorting times go to RefTimes when one is given.
 */
#include "LeanReference.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <numeric>
#include <openssl/rsa.h>
#include <simdjson.h>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace ostrel::bench {

namespace {

using Clock = std::chrono::steady_clock;

// One thread's tools: a cipher context, a JSON parser and the buffers they work in, each used
// again for every text.
class Opener
{
public:
    // Each Opener owns one cipher context and one fetched AES-256-GCM cipher, freed in the
    // destructor; copying is deleted so neither is freed twice.
    Opener() : m_ctx(EVP_CIPHER_CTX_new()), m_gcm(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr))
    {}
    ~Opener()
    {
        EVP_CIPHER_CTX_free(m_ctx);
        EVP_CIPHER_free(m_gcm);
    }
    Opener(const Opener&) = delete;
    Opener& operator=(const Opener&) = delete;

    // The plaintext of "v1.<iv>.<sealed>" under key, followed by simdjson's padding; nothing when
    // it does not open.
    std::optional<std::string_view> open(const QByteArray& key, std::string_view text)
    {
        // Only the position of the first dot is tested: it must be at index 2, and a second dot
        // must follow it.
        const size_t first = text.find('.');
        const size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
        if (first != 2 || second == std::string_view::npos) {
            return std::nullopt;
        }
        unsigned char iv[18];
        // The IV must decode to exactly 12 bytes.
        if (decode64(text.substr(first + 1, second - first - 1), iv) != 12) {
            return std::nullopt;
        }
        const std::string_view body = text.substr(second + 1);
        // Base64 gives at most 3 bytes per 4 characters; the extra 3 bytes cover a length that is
        // not a multiple of 4, e.g. 40 characters reserve 33 bytes.
        m_sealed.resize(body.size() / 4 * 3 + 3);
        const long sealed = decode64(body, reinterpret_cast<unsigned char*>(m_sealed.data()));
        // The last 16 decoded bytes are the GCM tag, so fewer than 16 cannot hold one; 60 decoded
        // bytes leave 44 of ciphertext.
        if (sealed < 16) {
            return std::nullopt;
        }
        const int textSize = int(sealed - 16);
        // The padding lets simdjson parse the plaintext in place without copying it.
        m_plain.resize(size_t(textSize) + simdjson::SIMDJSON_PADDING);
        auto* in = reinterpret_cast<unsigned char*>(m_sealed.data());
        int written = 0;
        // Init with key and IV, decrypt the ciphertext, set the expected tag from the bytes after
        // it; Final fails when the tag does not match, and any failed step yields nothing.
        const bool opened =
            EVP_DecryptInit_ex2(m_ctx, m_gcm,
                                reinterpret_cast<const unsigned char*>(key.constData()), iv,
                                nullptr) == 1 &&
            EVP_DecryptUpdate(m_ctx, reinterpret_cast<unsigned char*>(m_plain.data()), &written, in,
                              textSize) == 1 &&
            EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_GCM_SET_TAG, 16, in + textSize) == 1 &&
            EVP_DecryptFinal_ex(m_ctx, nullptr, &written) == 1;
        if (!opened) {
            return std::nullopt;
        }
        // The view points into m_plain and is only valid until the next open on this Opener.
        return std::string_view(m_plain.data(), size_t(textSize));
    }

    // The JSON value sealed in text, owned.
    std::optional<RefValue> openJson(const QByteArray& key, std::string_view text)
    {
        const std::optional<std::string_view> plain = open(key, text);
        if (!plain) {
            return std::nullopt;
        }
        simdjson::dom::element root;
        // The plaintext is parsed in place (false: no copy), relying on the padding open added;
        // owned copies the result because the parser's memory is reused by the next parse.
        if (m_content.parse(plain->data(), plain->size(), false).get(root) != simdjson::SUCCESS) {
            return std::nullopt;
        }
        return owned(root);
    }

    // The record text, parsed in place (it is copied to a padded buffer first).
    simdjson::dom::element record(std::string_view text)
    {
        // Copied into a padded buffer of this Opener; the returned element, and the views taken
        // from it, stay valid only until the next record call, and a failed parse returns an empty
        // element.
        m_record.assign(text);
        m_record.resize(text.size() + simdjson::SIMDJSON_PADDING);
        simdjson::dom::element root;
        if (m_records.parse(m_record.data(), text.size(), false).get(root) != simdjson::SUCCESS) {
            return {};
        }
        return root;
    }

    // Deep-copies a parsed value recursively, keeping object members in document order; null
    // leaves the value default-constructed, and every numeric type becomes a double.
    static RefValue owned(simdjson::dom::element element)
    {
        RefValue value;
        switch (element.type()) {
        case simdjson::dom::element_type::OBJECT:
            value.kind = RefValue::Kind::Object;
            for (const auto member : simdjson::dom::object(element)) {
                value.members.emplace_back(std::string(member.key), owned(member.value));
            }
            break;
        case simdjson::dom::element_type::ARRAY:
            value.kind = RefValue::Kind::Array;
            for (const auto child : simdjson::dom::array(element)) {
                value.elements.push_back(owned(child));
            }
            break;
        case simdjson::dom::element_type::STRING:
            value.kind = RefValue::Kind::Text;
            value.text = std::string(std::string_view(element));
            break;
        case simdjson::dom::element_type::BOOL:
            value.kind = RefValue::Kind::Bool;
            value.flag = bool(element);
            break;
        case simdjson::dom::element_type::NULL_VALUE:
            break;
        default:
            value.kind = RefValue::Kind::Number;
            value.number = double(element);
            break;
        }
        return value;
    }

private:
    // EVP_DecodeBlock decodes whole 4-character groups and counts the bytes of '=' padding too, so
    // up to two trailing '=' are subtracted: "AA==" decodes 3 bytes and returns 1. Returns -1 when
    // the input is not Base64.
    static long decode64(std::string_view in, unsigned char* out)
    {
        const int decoded =
            EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(in.data()), int(in.size()));
        if (decoded < 0) {
            return -1;
        }
        long padding = 0;
        while (padding < 2 && long(in.size()) > padding &&
               in[in.size() - 1 - size_t(padding)] == '=') {
            ++padding;
        }
        return decoded - padding;
    }

    EVP_CIPHER_CTX* m_ctx;
    EVP_CIPHER* m_gcm;
    std::string m_sealed;
    std::string m_plain;
    std::string m_record;
    simdjson::dom::parser m_content;
    simdjson::dom::parser m_records;
};

// Looks at the first member with that name only; if it is not text, the result is empty even when
// a later member of that name is.
std::optional<std::string> memberText(const RefValue& object, std::string_view name)
{
    for (const auto& [key, value] : object.members) {
        if (key == name) {
            if (value.kind == RefValue::Kind::Text) {
                return value.text;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::string text(const QString& text)
{
    return text.toStdString();
}

std::optional<std::string> text(const std::optional<QString>& value)
{
    return value ? std::optional(value->toStdString()) : std::nullopt;
}

// Expects "rsa1." followed by Base64; decrypts with RSA-OAEP using SHA-256. The first decrypt call
// only asks for the output size, the second fills and truncates to the real length. The context is
// freed on every path once created.
std::optional<QByteArray> unwrap(EVP_PKEY* privateKey, const QString& text)
{
    if (privateKey == nullptr || !text.startsWith(QLatin1String("rsa1."))) {
        return std::nullopt;
    }
    const QByteArray wrapped = QByteArray::fromBase64(text.sliced(5).toLatin1());
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, privateKey, nullptr);
    size_t length = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(wrapped.constData());
    std::optional<QByteArray> key;
    if (EVP_PKEY_decrypt_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
        EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx, "SHA256", nullptr) == 1 &&
        EVP_PKEY_decrypt(ctx, nullptr, &length, in, size_t(wrapped.size())) == 1) {
        QByteArray out(qsizetype(length), '\0');
        if (EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &length, in,
                             size_t(wrapped.size())) == 1) {
            out.truncate(qsizetype(length));
            key = out;
        }
    }
    EVP_PKEY_CTX_free(ctx);
    return key;
}

// The fallback is used both when the member is missing and when it has another type.
template <typename T>
T valueOr(simdjson::simdjson_result<simdjson::dom::element> member, T fallback)
{
    T value;
    return member.get(value) == simdjson::SUCCESS ? value : fallback;
}

// The string is copied because the view points into the parser's memory, which the next record
// reuses.
std::optional<std::string> field(simdjson::dom::object record, std::string_view key)
{
    std::string_view value;
    if (record[key].get(value) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    return std::string(value);
}

// Slot i of `out` gets the item whose record text is `text`; false when it is not listed.
bool openItem(Opener& opener, std::string_view text, const QByteArray& userKey,
              const std::unordered_map<std::string, size_t>& collectionById,
              const std::vector<RefCollection>& collections, RefItem& item)
{
    const simdjson::dom::object record = opener.record(text);
    // Deleted records are not listed.
    if (record["deletedAt"].is_string()) {
        return false;
    }
    const QByteArray* key = &userKey;
    std::string_view collectionId;
    // A record in a collection opens with that collection's key; an unknown collection or one
    // whose key did not unwrap makes the item unlisted.
    if (record["collectionId"].get(collectionId) == simdjson::SUCCESS) {
        const auto found = collectionById.find(std::string(collectionId));
        if (found == collectionById.end() || !collections[found->second].key) {
            return false;
        }
        key = &*collections[found->second].key;
        item.collectionId = std::string(collectionId);
    }
    item.id = *field(record, "id");
    // Missing or mistyped fields fall back: type 1, not a favorite.
    item.type = valueOr<int64_t>(record["type"], 1);
    item.folderId = field(record, "folderId");
    item.favorite = valueOr(record["favorite"], false);
    item.updatedAt = field(record, "updatedAt");
    // The record's texts are simdjson's until the next record: what is kept was copied above,
    // the sealed texts are opened before the next record is parsed.
    std::optional<RefValue> content =
        opener.openJson(*key, valueOr(record["data"], std::string_view()));
    // An item that does not open stays listed, marked broken, with a placeholder object whose only
    // member is a warning-sign name, so it still has a name for the sort.
    if (!content) {
        item.broken = true;
        RefValue placeholder;
        placeholder.kind = RefValue::Kind::Object;
        RefValue name;
        name.kind = RefValue::Kind::Text;
        name.text = "⚠";
        placeholder.members.emplace_back("name", std::move(name));
        item.data = std::move(placeholder);
    } else {
        item.data = std::move(*content);
        simdjson::dom::array attachments;
        // Attachments are read only for items that opened; each one's meta opens with the item's
        // key, and when it does not, the name stays "?" with no type.
        if (record["attachments"].get(attachments) == simdjson::SUCCESS) {
            for (const simdjson::dom::element entry : attachments) {
                const simdjson::dom::object a(entry);
                RefAttachment attachment;
                attachment.id = *field(a, "id");
                attachment.fileKey = *field(a, "fileKey");
                attachment.size = valueOr<int64_t>(a["size"], 0);
                attachment.name = "?";
                const std::optional<RefValue> opened =
                    opener.openJson(*key, valueOr(a["meta"], std::string_view()));
                if (opened && opened->kind == RefValue::Kind::Object) {
                    attachment.name = memberText(*opened, "name").value_or("?");
                    attachment.mime = memberText(*opened, "type").value_or("");
                }
                item.attachments.push_back(std::move(attachment));
            }
        }
    }
    // The item's name is its data's text member "name", or an empty string when there is none.
    const std::optional<std::string> name =
        item.data.kind == RefValue::Kind::Object ? memberText(item.data, "name") : std::nullopt;
    item.name = name ? QString::fromStdString(*name) : QString();
    return true;
}

} // namespace

// Absent collection, folder or item lists are read as empty ones through static empty values.
RefLists leanReference(const SyncResponse& answer, const QByteArray& userKey, EVP_PKEY* privateKey,
                       int threads, bool sort, RefTimes* times)
{
    const Clock::time_point start = Clock::now();
    static const QList<RawCollection> noCollections;
    static const QList<RawFolder> noFolders;
    static const RawItems noItems;
    const QList<RawCollection>& rawCollections =
        answer.collections ? *answer.collections : noCollections;
    const QList<RawFolder>& rawFolders = answer.folders ? *answer.folders : noFolders;
    const RawItems& rawItems = answer.items ? *answer.items : noItems;
    const size_t itemCount = size_t(rawItems.size());

    RefLists lists;
    lists.collections.resize(size_t(rawCollections.size()));
    lists.folders.resize(size_t(rawFolders.size()));
    std::vector<RefItem> opened(itemCount);
    std::vector<unsigned char> listed(itemCount);
    std::unordered_map<std::string, size_t> collectionById;
    // Filled from last to first, so for duplicate ids the lowest index is the one that stays.
    for (qsizetype c = rawCollections.size() - 1; c >= 0; --c) {
        collectionById[text(rawCollections[c].id)] = size_t(c);
    }

    // Folders are handed out 16 at a time and items 64 at a time; chunk numbers below folderChunks
    // are folders, the rest items. With 40 folders and 1,000 items there are 3 + 16 chunks, and
    // chunk 5 covers items 128 to 191.
    constexpr size_t kFolderGrain = 16;
    constexpr size_t kItemGrain = 64;
    const size_t folderChunks = (size_t(rawFolders.size()) + kFolderGrain - 1) / kFolderGrain;
    const size_t itemChunks = (itemCount + kItemGrain - 1) / kItemGrain;
    std::atomic<size_t> nextCollection{0};
    std::atomic<size_t> nextChunk{0};
    std::vector<size_t> order;
    std::vector<QStringView> names; // side by side, as the sort reads them
    std::vector<size_t> merged;
    std::vector<size_t> bounds;
    Clock::time_point opening;
    // Zero or negative thread counts still give a team of one: the caller alone.
    const size_t team = size_t(std::max(1, threads));
    names.resize(itemCount);
    bounds.assign(team + 1, 0);
    // Every thread, the caller included, has to reach each arrive_and_wait the same number of
    // times; the completion step does nothing.
    std::barrier sync(std::ptrdiff_t(team), [&]() noexcept {});

    const auto work = [&](size_t self) {
        Opener opener;
        // A collection keeps a lock-sign name and "read" permission unless its key unwraps and its
        // name opens.
        for (size_t c = nextCollection++; c < size_t(rawCollections.size()); c = nextCollection++) {
            const RawCollection& raw = rawCollections[qsizetype(c)];
            RefCollection& collection = lists.collections[c];
            collection.id = text(raw.id);
            collection.permission = raw.permission ? text(*raw.permission) : "read";
            collection.name = QStringLiteral("🔒");
            if (raw.encryptedKey) {
                collection.key = unwrap(privateKey, *raw.encryptedKey);
            }
            if (collection.key) {
                if (const auto name = opener.open(*collection.key, text(raw.name))) {
                    collection.name = QString::fromUtf8(name->data(), qsizetype(name->size()));
                }
            }
        }
        // Items read the collections' keys, so every collection must be finished before any item
        // chunk starts.
        sync.arrive_and_wait();
        for (size_t chunk = nextChunk++; chunk < folderChunks + itemChunks; chunk = nextChunk++) {
            if (chunk < folderChunks) {
                const size_t end = std::min(size_t(rawFolders.size()), (chunk + 1) * kFolderGrain);
                for (size_t f = chunk * kFolderGrain; f < end; ++f) {
                    const RawFolder& raw = rawFolders[qsizetype(f)];
                    RefFolder& folder = lists.folders[f];
                    folder.id = text(raw.id);
                    folder.parentId = text(raw.parentId);
                    const auto name = opener.open(userKey, text(raw.name));
                    folder.name = name ? QString::fromUtf8(name->data(), qsizetype(name->size()))
                                       : QStringLiteral("⚠");
                    if (raw.style) {
                        const std::optional<RefValue> style =
                            opener.openJson(userKey, text(*raw.style));
                        if (style && style->kind == RefValue::Kind::Object) {
                            folder.icon = memberText(*style, "icon");
                            folder.color = memberText(*style, "color");
                        }
                    }
                }
                continue;
            }
            const size_t first = (chunk - folderChunks) * kItemGrain;
            const size_t end = std::min(itemCount, first + kItemGrain);
            for (size_t i = first; i < end; ++i) {
                const QByteArrayView record = *rawItems.textAt(qsizetype(i));
                listed[i] = openItem(opener, std::string_view(record.data(), size_t(record.size())),
                                     userKey, collectionById, lists.collections, opened[i])
                                ? 1
                                : 0;
            }
        }
        // All items must be opened before either the sort or the caller's compaction reads opened
        // and listed.
        sync.arrive_and_wait();
        if (!sort) {
            return;
        }
        // Thread 0 marks the end of opening; the rest counts as sorting.
        if (self == 0) {
            opening = Clock::now();
        }
        // Each core takes a slice of the items: its listed ones' positions, sorted stably.
        const size_t first = itemCount * self / team;
        // Slice bounds split evenly: 10 items over 3 threads give 0-3, 3-6 and 6-10.
        const size_t last = itemCount * (self + 1) / team;
        size_t mine = 0;
        for (size_t i = first; i < last; ++i) {
            if (listed[i]) {
                names[i] = opened[i].name;
                ++mine;
            }
        }
        // Each thread stores its count one place ahead; thread 0 then turns the counts into
        // starting offsets, e.g. counts 3, 2, 4 become 0, 3, 5, 9, the last being the total.
        bounds[self + 1] = mine;
        sync.arrive_and_wait();
        if (self == 0) {
            for (size_t t = 0; t < team; ++t) {
                bounds[t + 1] += bounds[t];
            }
            order.resize(bounds[team]);
            merged.resize(bounds[team]);
        }
        // Nobody writes into order until thread 0 has resized it.
        sync.arrive_and_wait();
        size_t next = bounds[self];
        for (size_t i = first; i < last; ++i) {
            if (listed[i]) {
                order[next++] = i;
            }
        }
        // Each thread builds its own collator for its comparisons.
        QCollator collator{QLocale()};
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        const auto byName = [&](size_t a, size_t b) {
            return collator.compare(names[a], names[b]) < 0;
        };
        std::stable_sort(order.begin() + std::ptrdiff_t(bounds[self]),
                         order.begin() + std::ptrdiff_t(bounds[self + 1]), byName);
        // The last thread also sorts folders and collections by name while the others sort their
        // slices.
        if (self == team - 1) {
            const auto folderLess = [&](const RefFolder& a, const RefFolder& b) {
                return collator.compare(a.name, b.name) < 0;
            };
            std::stable_sort(lists.folders.begin(), lists.folders.end(), folderLess);
            const auto collectionLess = [&](const RefCollection& a, const RefCollection& b) {
                return collator.compare(a.name, b.name) < 0;
            };
            std::stable_sort(lists.collections.begin(), lists.collections.end(), collectionLess);
        }
        // Slices merged pairwise, a level at a time; std::merge keeps the left slice's entries
        // first among equals, so the result stays stable.
        for (size_t width = 1; width < team; width *= 2) {
            // The barrier at the start of each level waits for the previous level. With 3 threads:
            // width 1 merges slices 0 and 1 in thread 0, thread 1 has no pair; width 2 merges
            // slices 0-1 with 2. The level count depends only on team, so every thread meets the
            // same barriers.
            sync.arrive_and_wait();
            const size_t left = self * 2 * width;
            if (left + width < team) {
                const size_t right = std::min(team, left + 2 * width);
                const auto at = [&](size_t t) {
                    return order.begin() + std::ptrdiff_t(bounds[t]);
                };
                std::merge(at(left), at(left + width), at(left + width), at(right),
                           merged.begin() + std::ptrdiff_t(bounds[left]), byName);
                std::copy(merged.begin() + std::ptrdiff_t(bounds[left]),
                          merged.begin() + std::ptrdiff_t(bounds[right]), at(left));
            }
        }
        // All merging must finish before thread 0 creates the item list, and the list must exist
        // before any thread fills it.
        sync.arrive_and_wait();
        if (self == 0) {
            lists.items = RefItems(order.size());
        }
        sync.arrive_and_wait();
        // The sorted positions are split evenly again, and each thread moves its share of items
        // into its places.
        const size_t begin = order.size() * self / team;
        const size_t end = order.size() * (self + 1) / team;
        for (size_t k = begin; k < end; ++k) {
            lists.items.make(k, std::move(opened[order[k]]));
        }
    };

    std::vector<std::thread> helpers;
    // Helpers take numbers 1 to team - 1; the caller works as thread 0.
    for (size_t t = 1; t < team; ++t) {
        helpers.emplace_back(work, t);
    }
    work(0);
    for (std::thread& helper : helpers) {
        helper.join();
    }
    if (sort) {
        // Completed only after the helpers have joined, so every slot has been filled.
        lists.items.done(order.size());
    }
    if (!sort) {
        // Without sorting, the opening time ends here and the sorting time measures only this
        // compaction, which keeps listed items in their original order.
        opening = Clock::now();
        lists.items = RefItems(itemCount);
        size_t count = 0;
        for (size_t i = 0; i < itemCount; ++i) {
            if (listed[i]) {
                lists.items.make(count++, std::move(opened[i]));
            }
        }
        lists.items.done(count);
    }
    // opening spans from start to the end of decryption, sorting from then until now.
    if (times != nullptr) {
        times->opening = std::chrono::duration<double>(opening - start).count();
        times->sorting = std::chrono::duration<double>(Clock::now() - opening).count();
    }
    return lists;
}

} // namespace ostrel::bench
