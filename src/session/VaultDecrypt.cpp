#include "core/JSON.h"
#include "session/Vault.h"

#include <QCollator>
#include <QLocale>
#include <QStringDecoder>
#include <algorithm>

namespace ostrel {

namespace {

const QString lockedName = QStringLiteral("🔒");
const QString unreadableName = QStringLiteral("⚠");
const QString unknownAttachmentName = QStringLiteral("?");

// The text sealed in an encrypted string, or nothing when it does not open with the key or its
// plaintext is not UTF-8.
std::optional<QString> open(const QByteArray& key, const QString& encrypted)
{
    QByteArray plaintext;
    try {
        plaintext = VaultCrypto::decrypt(key, encrypted);
    } catch (...) {
        return std::nullopt;
    }
    // A leading U+FEFF is part of the text, not a byte order mark to drop.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(plaintext);
    VaultCrypto::wipe(plaintext);
    if (decoder.hasError()) {
        VaultCrypto::wipe(text);
        return std::nullopt;
    }
    return text;
}

// The JSON value sealed in an encrypted string, or nothing when it does not open or parse.
std::optional<JSON> openJson(const QByteArray& key, const QString& encrypted)
{
    std::optional<QString> text = open(key, encrypted);
    if (!text) {
        return std::nullopt;
    }
    std::optional<JSON> value;
    try {
        value = JSON::parse(*text);
    } catch (...) {
        value.reset();
    }
    VaultCrypto::wipe(*text);
    return value;
}

// The text form of a member of a JSON object; nothing when missing or not a scalar.
std::optional<QString> memberText(const JSON& object, const QString& name)
{
    const JSON* member = object.find(name);
    return member != nullptr ? member->string() : std::nullopt;
}

template <typename T, typename Name> void sortByName(QList<T>& list, Name name)
{
    // Case-insensitive in the user's language; entries with equal names keep the server's order.
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(list.begin(), list.end(), [&](const T& a, const T& b) {
        return collator.compare(name(a), name(b)) < 0;
    });
}

Collection decryptCollection(const RawCollection& raw,
                             const std::optional<VaultCrypto::RsaKey>& privateKey)
{
    Collection collection;
    collection.id = raw.id;
    collection.name = lockedName;
    collection.permission = raw.permission.value_or(QStringLiteral("read"));
    collection.key = VaultCrypto::unwrapCollectionKey(raw.encryptedKey, privateKey);
    if (collection.key) {
        // A name that does not open still leaves the key usable for the collection's items.
        collection.name = open(*collection.key, raw.name).value_or(lockedName);
    }
    return collection;
}

Folder decryptFolder(const RawFolder& raw, const QByteArray& key)
{
    Folder folder;
    folder.id = raw.id;
    folder.name = open(key, raw.name).value_or(unreadableName);
    folder.parentId = raw.parentId;
    if (raw.style) {
        const std::optional<JSON> style = openJson(key, *raw.style);
        if (style && style->isObject()) {
            folder.icon = memberText(*style, QStringLiteral("icon"));
            folder.color = memberText(*style, QStringLiteral("color"));
        }
    }
    return folder;
}

Attachment decryptAttachment(const RawAttachment& raw, const QByteArray& key)
{
    Attachment attachment;
    attachment.id = raw.id;
    attachment.name = unknownAttachmentName;
    attachment.size = raw.size.value_or(0);
    attachment.fileKey = raw.fileKey;
    const std::optional<JSON> meta = openJson(key, raw.meta);
    if (meta && meta->isObject()) {
        attachment.name = memberText(*meta, QStringLiteral("name")).value_or(unknownAttachmentName);
        attachment.mime = memberText(*meta, QStringLiteral("type")).value_or(QString());
    }
    return attachment;
}

} // namespace

Vault::Decrypted Vault::decrypt(const SyncResponse& response, const QByteArray& key,
                                const std::optional<VaultCrypto::RsaKey>& privateKey)
{
    Decrypted result;

    const QList<RawCollection> collections = response.collections.value_or(QList<RawCollection>());
    result.collections.reserve(collections.size());
    for (const RawCollection& raw : collections) {
        result.collections.append(decryptCollection(raw, privateKey));
    }

    const QList<RawFolder> folders = response.folders.value_or(QList<RawFolder>());
    result.folders.reserve(folders.size());
    for (const RawFolder& raw : folders) {
        result.folders.append(decryptFolder(raw, key));
    }

    const QList<RawItem> items = response.items.value_or(QList<RawItem>());
    result.items.reserve(items.size());
    for (const RawItem& raw : items) {
        // Items in the server's trash are never shown.
        if (raw.deletedAt) {
            continue;
        }
        QByteArray itemKey = key;
        if (raw.collectionId) {
            // Looked up before sorting, so the first of two collections with one id wins.
            const auto collection =
                std::find_if(result.collections.cbegin(), result.collections.cend(),
                             [&](const Collection& c) { return c.id == *raw.collectionId; });
            if (collection == result.collections.cend() || !collection->key) {
                continue;
            }
            itemKey = *collection->key;
        }

        Item item;
        item.id = raw.id;
        item.type = raw.type;
        item.folderId = raw.folderId;
        item.collectionId = raw.collectionId;
        item.favorite = raw.favorite.value_or(false);
        item.updatedAt = raw.updatedAt;
        if (std::optional<JSON> data = openJson(itemKey, raw.data)) {
            item.data = std::move(*data);
            for (const RawAttachment& attachment :
                 raw.attachments.value_or(QList<RawAttachment>())) {
                item.attachments.append(decryptAttachment(attachment, itemKey));
            }
        } else {
            item.data = JSON::object({{QStringLiteral("name"), JSON(unreadableName)}});
            item.broken = true;
        }
        result.items.append(std::move(item));
    }

    sortByName(result.collections, [](const Collection& c) { return c.name; });
    sortByName(result.folders, [](const Folder& f) { return f.name; });
    sortByName(result.items, [](const Item& i) { return i.name(); });
    return result;
}

} // namespace ostrel
