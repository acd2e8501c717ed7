#pragma once

#include "ServerStore.h"

#include <QHash>
#include <QJsonObject>

namespace ostrel::devserver {

// Adds accounts, folders, items and shared collections from a JSON description (format in
// tools/devserver/README.md). Values given in plain form (a master password, item content,
// names, files) are encrypted exactly as a client would; values given in wire form ("authHash",
// "rawName", a text "data", ...) are stored as they are, so tests can also plant damaged or
// foreign ciphertext.
class Seeder
{
public:
    explicit Seeder(ServerStore& store);

    // Throws HttpError (400 for a bad description, 409 for an e-mail already in use). Nothing
    // is added unless the whole description goes in.
    QJsonObject seed(const QJsonObject& description);

private:
    void seedAccount(ServerStore& store, const QJsonObject& d, QJsonArray& answers);
    void seedFolder(ServerStore& store, const QJsonObject& d, const QString& accountId,
                    const QByteArray& userKey);
    void seedItem(ServerStore& store, const QJsonObject& d, const std::optional<QString>& accountId,
                  const std::optional<QString>& collectionId, const QByteArray& key);
    Attachment seedAttachment(const QJsonObject& d, const QByteArray& itemKey);
    void seedCollection(ServerStore& store, const QJsonObject& d);
    // A breach-range answer that replaces the built-in one for its prefix.
    void seedBreachRange(ServerStore& store, const QJsonObject& d);
    void addRef(const QJsonObject& d, const QString& id);

    ServerStore& m_store;
    QHash<QString, QByteArray> m_userKeys; // by account id, for this seed only
    QJsonObject m_refs;
    QJsonObject m_collectionKeys;
};

} // namespace ostrel::devserver
