#include "Seeder.h"

#include "Http.h"
#include "JsonFields.h"
#include "Secrets.h"

#include <QJsonArray>

namespace ostrel::devserver {

using namespace JsonFields;

Seeder::Seeder(ServerStore& store) : m_store(store) {}

void Seeder::addRef(const QJsonObject& d, const QString& id)
{
    if (const auto ref = optText(d, "ref")) {
        if (m_refs.contains(*ref)) {
            invalid(QString("ref \"%1\" is used twice").arg(*ref));
        }
        m_refs[*ref] = id;
    }
}

QJsonObject Seeder::seed(const QJsonObject& description)
{
    // Work on a copy so that a bad description leaves the server as it was.
    ServerStore next = m_store;
    m_keys.clear();
    m_refs = {};
    QJsonArray accounts;
    for (const QJsonValue& v : array(description, "accounts")) {
        if (!v.isObject()) {
            invalid("each account is an object");
        }
        seedAccount(next, v.toObject(), accounts);
    }
    for (const QJsonValue& v : array(description, "collections")) {
        if (!v.isObject()) {
            invalid("each collection is an object");
        }
        seedCollection(next, v.toObject());
    }
    m_store = std::move(next);
    return {{"accounts", accounts}, {"refs", m_refs}};
}

void Seeder::seedAccount(ServerStore& store, const QJsonObject& d, QJsonArray& answers)
{
    Account a;
    a.id = ServerStore::newId();
    a.email = text(d, "email").trimmed().toLower();
    if (store.accountByEmail(a.email)) {
        throw HttpError{409, "email_taken", QString("%1 already has an account").arg(a.email)};
    }
    a.name = optText(d, "name").value_or(QString());
    a.isAdmin = boolean(d, "isAdmin", false);
    a.preferences = object(d, "preferences");
    a.avatar = optText(d, "avatar");
    QJsonObject answer{{"id", a.id}, {"email", a.email}};

    AccountKeys keys;
    if (d.contains("masterPassword")) {
        invalid("\"masterPassword\" seeding needs the vault cryptography, not built yet");
    }
    // Wire form: the proof and the protected keys exactly as a client produced them.
    const auto auth = optText(d, "authHash");
    a.hasMasterPassword = boolean(d, "hasMasterPassword", bool(auth));
    if (auth) {
        a.auth = Verifier::make(proof(d, "authHash"));
    }
    const QJsonObject kdf = object(d, "kdf");
    a.kdfIterations = int(optInteger(kdf, "iterations").value_or(600000));
    a.kdfSalt =
        optText(kdf, "salt").value_or(QString::fromLatin1(Secrets::randomBytes(16).toBase64()));
    a.protectedUserKey = optText(d, "protectedUserKey");
    a.publicKey = optText(d, "publicKey");
    a.protectedPrivateKey = optText(d, "protectedPrivateKey");
    if (optText(d, "recoveryAuthHash")) {
        a.recovery = Verifier::make(proof(d, "recoveryAuthHash"));
        a.recoveryProtectedUserKey = text(d, "recoveryProtectedUserKey");
    }
    keys.publicKey = a.publicKey;
    a.revisionDate = store.stamp();
    store.accounts.append(a);
    m_keys.insert(a.id, keys);
    addRef(d, a.id);

    for (const QJsonValue& v : array(d, "folders")) {
        const QJsonObject fd = v.toObject();
        Folder f;
        f.id = ServerStore::newId();
        f.accountId = a.id;
        if (const auto raw = optText(fd, "rawName")) {
            f.name = *raw;
        } else {
            invalid("a folder needs \"rawName\" until the vault cryptography is built");
        }
        f.style = optText(fd, "rawStyle");
        if (const auto parent = optText(fd, "parent")) {
            const QString parentId = m_refs.value(*parent).toString();
            if (parentId.isEmpty()) {
                invalid(QString("unknown parent folder \"%1\"").arg(*parent));
            }
            f.parentId = parentId;
        }
        store.folders.append(f);
        addRef(fd, f.id);
    }
    for (const QJsonValue& v : array(d, "items")) {
        seedItem(store, v.toObject(), a.id, std::nullopt, keys.userKey);
    }
    answers.append(answer);
}

void Seeder::seedItem(ServerStore& store, const QJsonObject& d,
                      const std::optional<QString>& accountId,
                      const std::optional<QString>& collectionId, const QByteArray& key)
{
    Q_UNUSED(key);
    Item item;
    item.id = ServerStore::newId();
    item.accountId = accountId;
    item.collectionId = collectionId;
    item.type = int(optInteger(d, "type").value_or(1));
    item.favorite = boolean(d, "favorite", false);
    if (const auto folder = optText(d, "folder")) {
        if (collectionId) {
            invalid("an item of a collection has no folder");
        }
        const QString folderId = m_refs.value(*folder).toString();
        const Folder* f = store.folder(folderId);
        if (!f || f->accountId != *accountId) {
            invalid(QString("unknown folder \"%1\"").arg(*folder));
        }
        item.folderId = folderId;
    }
    const QJsonValue data = d.value("data");
    if (data.isString()) {
        item.data = data.toString();
    } else {
        invalid("item \"data\" must be a text until the vault cryptography is built");
    }
    for (const QJsonValue& v : array(d, "attachments")) {
        const QJsonObject ad = v.toObject();
        Attachment at;
        at.id = ServerStore::newId();
        at.meta = text(ad, "rawMeta");
        at.fileKey = text(ad, "rawFileKey");
        const auto blob = Secrets::decodeBase64(text(ad, "rawBlob"));
        if (!blob) {
            invalid("\"rawBlob\" must be base64");
        }
        at.blob = *blob;
        item.attachments.append(at);
        addRef(ad, at.id);
    }
    item.updatedAt = store.stamp();
    if (boolean(d, "trashed", false)) {
        item.deletedAt = item.updatedAt;
    }
    store.items.append(item);
    addRef(d, item.id);
}

void Seeder::seedCollection(ServerStore& store, const QJsonObject& d)
{
    Collection c;
    c.id = ServerStore::newId();
    if (const auto raw = optText(d, "rawName")) {
        c.name = *raw;
    } else {
        invalid("a collection needs \"rawName\" until the vault cryptography is built");
    }
    for (const QJsonValue& v : array(d, "members")) {
        const QJsonObject md = v.toObject();
        const Account* a = store.accountByEmail(text(md, "email"));
        if (!a) {
            invalid(QString("unknown member \"%1\"").arg(md.value("email").toString()));
        }
        if (c.member(a->id)) {
            invalid(QString("%1 is a member twice").arg(a->email));
        }
        const QString permission = optText(md, "permission").value_or("write");
        if (permission != "read" && permission != "write" && permission != "manage") {
            invalid("a permission is \"read\", \"write\" or \"manage\"");
        }
        c.members.append(Member{a->id, permission, optText(md, "rawKey")});
    }
    store.collections.append(c);
    addRef(d, c.id);
    for (const QJsonValue& v : array(d, "items")) {
        seedItem(store, v.toObject(), std::nullopt, c.id, {});
    }
    store.touchCollection(c.id);
}

} // namespace ostrel::devserver
