/*
 * Builds server state from a JSON seed description: accounts with their folders, items and
 * attachments, then shared collections with members and items, then breach ranges. Everything is
 * written into a copy of the ServerStore, which replaces the live store only after the whole
 * description succeeds. Contents given in clear are sealed with VaultCrypto under the account's
 * user key or the collection's key, while "raw" members are stored exactly as given. The per-seed
 * maps m_refs, m_userKeys and m_collectionKeys let later parts point at earlier ones by a ref
 * name, and the refs and keys are returned so tests can address and decrypt what was created.
 */
#include "Seeder.h"

#include "Http.h"
#include "JsonFields.h"
#include "Secrets.h"
#include "core/crypto/VaultCrypto.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace ostrel::devserver {

using namespace JsonFields;
namespace VaultCrypto = ostrel::VaultCrypto;

namespace {

// Used only when neither the account nor its "kdf" object gives "iterations".
constexpr int kDefaultIterations = 600000;

QString b64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

QByteArray compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Runs one cryptographic step of the seed; a failure is the description's fault (a bad key,
// an empty password), reported without any value.
template <typename F> auto crypto(const char* what, F&& f)
{
    // Any std::exception from the step becomes a 400 naming only the step; the exception text is
    // dropped so no derived value appears in the answer. invalid never returns, so no value is
    // needed after the catch.
    try {
        return f();
    } catch (const std::exception&) {
        invalid(QString("cannot %1").arg(what));
    }
}

} // namespace

Seeder::Seeder(ServerStore& store) : m_store(store) {}

// Refs of accounts, folders, items, attachments and collections share one namespace, so the same
// name on two of them is rejected; a description without "ref" registers nothing.
void Seeder::addRef(const QJsonObject& d, const QString& id)
{
    if (const auto ref = optText(d, "ref")) {
        if (m_refs.contains(*ref)) {
            invalid(QString("ref \"%1\" is used twice").arg(*ref));
        }
        m_refs[*ref] = id;
    }
}

// Order matters: accounts come before collections because members are found by email in `next`,
// and folders and items can only name refs registered earlier. A throw at any point leaves m_store
// untouched, though the per-seed maps are already reset.
QJsonObject Seeder::seed(const QJsonObject& description)
{
    // Work on a copy so that a bad description leaves the server as it was.
    ServerStore next = m_store;
    m_userKeys.clear();
    m_refs = {};
    m_collectionKeys = {};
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
    for (const QJsonValue& v : array(description, "breachRanges")) {
        if (!v.isObject()) {
            invalid("each breach range is an object");
        }
        seedBreachRange(next, v.toObject());
    }
    // The live store changes only here, after every loop has succeeded.
    m_store = std::move(next);
    return {{"accounts", accounts}, {"refs", m_refs}, {"collectionKeys", m_collectionKeys}};
}

void Seeder::seedAccount(ServerStore& store, const QJsonObject& d, QJsonArray& answers)
{
    Account a;
    a.id = ServerStore::newId();
    // The email is trimmed and lowercased before the duplicate check, so " Ann@x" and "ann@x"
    // clash with 409.
    a.email = text(d, "email").trimmed().toLower();
    if (store.accountByEmail(a.email)) {
        throw HttpError{409, "email_taken", QString("%1 already has an account").arg(a.email)};
    }
    a.name = optText(d, "name").value_or(QString());
    a.isAdmin = boolean(d, "isAdmin", false);
    a.preferences = object(d, "preferences");
    a.avatar = optText(d, "avatar");
    const QJsonObject kdf = object(d, "kdf");
    const qint64 iterations =
        optInteger(d, "iterations")
            .value_or(optInteger(kdf, "iterations").value_or(kDefaultIterations));
    if (iterations < 1 || iterations > std::numeric_limits<int>::max()) {
        invalid("\"iterations\" is out of range");
    }
    a.kdfIterations = int(iterations);
    // Without "kdf.salt" the account gets 16 random bytes as its salt, in base64.
    a.kdfSalt = optText(kdf, "salt").value_or(b64(VaultCrypto::randomBytes(16)));
    QJsonObject answer{{"id", a.id}, {"email", a.email}};

    QByteArray userKey;
    if (const auto password = optText(d, "masterPassword")) {
        // As a client sets its first master password: a master key from the password, the
        // proof and the encryption key from it, and a random user key sealed under the latter.
        const auto salt = VaultCrypto::fromBase64(a.kdfSalt);
        if (!salt) {
            invalid("\"kdf.salt\" must be base64");
        }
        // The password is stretched with PBKDF2 using the account's own salt and iteration count,
        // so a client logging in with the same values derives the same master key.
        QByteArray master = crypto("derive the master key", [&] {
            return VaultCrypto::pbkdf2(*password, *salt, iterations);
        });
        // Both keys come from the one master key through HKDF with different labels, so the proof
        // the server stores reveals nothing of the encryption key.
        const QByteArray proof = VaultCrypto::hkdf(master, "ostrel:auth");
        const QByteArray encKey = VaultCrypto::hkdf(master, "ostrel:enc");
        // The master key is wiped once both derived keys exist.
        VaultCrypto::wipe(master);
        userKey = VaultCrypto::randomBytes(32);
        a.auth = Verifier::make(proof);
        a.hasMasterPassword = true;
        a.protectedUserKey = VaultCrypto::encrypt(encKey, userKey);
        // A key pair is created unless "keys" is false; without one the account cannot be a
        // collection member unless a raw key is given.
        if (boolean(d, "keys", true)) {
            const VaultCrypto::KeyPair pair = crypto(
                "generate a key pair", [&] { return VaultCrypto::generateKeyPair(userKey); });
            a.publicKey = pair.publicKey;
            a.protectedPrivateKey = pair.protectedPrivateKey;
        }
        const QJsonValue recovery = d.value("recoveryCode");
        // true creates a fresh recovery code and returns it; a text is used as the code; false
        // matches no branch and leaves the account without recovery; any other type is rejected.
        if (recovery.isBool() && recovery.toBool()) {
            const VaultCrypto::RecoveryKey key = VaultCrypto::createRecoveryKey(userKey);
            a.recovery = Verifier::make(*VaultCrypto::fromBase64(key.authHash));
            a.recoveryProtectedUserKey = key.protectedUserKey;
            answer["recoveryCode"] = key.code;
        } else if (recovery.isString()) {
            const VaultCrypto::Credentials c = crypto("read the recovery code", [&] {
                return VaultCrypto::recoveryCredentials(recovery.toString());
            });
            a.recovery = Verifier::make(*VaultCrypto::fromBase64(c.authHash));
            a.recoveryProtectedUserKey = VaultCrypto::encrypt(c.encKey, userKey);
            answer["recoveryCode"] = recovery.toString();
        } else if (!recovery.isUndefined() && !recovery.isNull() && !recovery.isBool()) {
            invalid("\"recoveryCode\" is true or a code");
        }
        // The user key is returned in base64 so tests can decrypt what the account holds.
        answer["userKey"] = b64(userKey);
    } else {
        // Wire form: the proof and the protected keys exactly as a client produced them.
        // Without a proof the account is one that single sign-on created.
        const auto auth = optText(d, "authHash");
        // hasMasterPassword defaults to whether an "authHash" is present but can be set either way
        // explicitly.
        a.hasMasterPassword = boolean(d, "hasMasterPassword", bool(auth));
        if (auth) {
            // The proof is read again through proof() so it must be the base64 of exactly 32
            // bytes.
            a.auth = Verifier::make(proof(d, "authHash"));
        }
        a.protectedUserKey = optText(d, "protectedUserKey");
        a.publicKey = optText(d, "publicKey");
        a.protectedPrivateKey = optText(d, "protectedPrivateKey");
        if (optText(d, "recoveryAuthHash")) {
            a.recovery = Verifier::make(proof(d, "recoveryAuthHash"));
            // A recovery proof requires its protected user key as well.
            a.recoveryProtectedUserKey = text(d, "recoveryProtectedUserKey");
        }
    }
    a.revisionDate = store.stamp();
    store.accounts.append(a);
    // Wire-form accounts store an empty user key here; the folder, item and attachment steps take
    // that empty key as the signal to demand raw values.
    m_userKeys.insert(a.id, userKey);
    addRef(d, a.id);

    // Folders precede items so an item's "folder" ref can resolve; a folder's "parent" must appear
    // earlier in the list.
    for (const QJsonValue& v : array(d, "folders")) {
        seedFolder(store, v.toObject(), a.id, userKey);
    }
    for (const QJsonValue& v : array(d, "items")) {
        seedItem(store, v.toObject(), a.id, std::nullopt, userKey);
    }
    answers.append(answer);
}

void Seeder::seedFolder(ServerStore& store, const QJsonObject& d, const QString& accountId,
                        const QByteArray& userKey)
{
    Folder f;
    f.id = ServerStore::newId();
    f.accountId = accountId;
    if (const auto raw = optText(d, "rawName")) {
        f.name = *raw;
    } else if (userKey.isEmpty()) {
        invalid("a folder of an account without master password needs \"rawName\"");
    } else {
        // Without a raw value the name is sealed under the user key.
        f.name = VaultCrypto::encryptString(userKey, text(d, "name"));
    }
    const auto icon = optText(d, "icon");
    const auto color = optText(d, "color");
    // rawStyle wins; otherwise a style is sealed only when icon or color is given and a user key
    // exists, and without a key they are silently left out.
    if (const auto raw = optText(d, "rawStyle")) {
        f.style = *raw;
    } else if ((icon || color) && !userKey.isEmpty()) {
        QJsonObject style;
        if (icon) {
            style["icon"] = *icon;
        }
        if (color) {
            style["color"] = *color;
        }
        f.style = VaultCrypto::encrypt(userKey, compact(style));
    }
    if (const auto parent = optText(d, "parent")) {
        // The ref must resolve to a folder already in the store that belongs to this account; a
        // folder of another account is rejected like an unknown one.
        const QString parentId = m_refs.value(*parent).toString();
        const Folder* p = store.folder(parentId);
        if (!p || p->accountId != accountId) {
            invalid(QString("unknown parent folder \"%1\"").arg(*parent));
        }
        f.parentId = parentId;
    }
    store.folders.append(f);
    addRef(d, f.id);
}

void Seeder::seedItem(ServerStore& store, const QJsonObject& d,
                      const std::optional<QString>& accountId,
                      const std::optional<QString>& collectionId, const QByteArray& key)
{
    Item item;
    item.id = ServerStore::newId();
    item.accountId = accountId;
    item.collectionId = collectionId;
    // The item type defaults to 1.
    item.type = int(optInteger(d, "type").value_or(1));
    item.favorite = boolean(d, "favorite", false);
    if (const auto folder = optText(d, "folder")) {
        // Collection items never carry a folder, so a "folder" on them is an error rather than
        // ignored.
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
    // A text is stored as ciphertext unchanged; an object is serialised compactly and sealed under
    // the account or collection key.
    if (data.isString()) {
        item.data = data.toString();
    } else if (data.isObject() && !key.isEmpty()) {
        item.data = VaultCrypto::encrypt(key, compact(data.toObject()));
    } else if (data.isObject()) {
        invalid("items of an account without master password need a text \"data\"");
    } else {
        invalid("item \"data\" is an object (the content) or a text (ciphertext)");
    }
    for (const QJsonValue& v : array(d, "attachments")) {
        const QJsonObject ad = v.toObject();
        const Attachment at = seedAttachment(ad, key);
        item.attachments.append(at);
        // Each attachment's ref is registered before the item's own ref.
        addRef(ad, at.id);
    }
    item.updatedAt = store.stamp();
    // A trashed item gets the same stamp as deletion time and update time.
    if (boolean(d, "trashed", false)) {
        item.deletedAt = item.updatedAt;
    }
    store.items.append(item);
    addRef(d, item.id);
}

Attachment Seeder::seedAttachment(const QJsonObject& d, const QByteArray& itemKey)
{
    Attachment at;
    at.id = ServerStore::newId();
    // The presence of "rawBlob" switches to raw mode, in which "rawMeta" and "rawFileKey" become
    // required too.
    if (optText(d, "rawBlob")) {
        at.meta = text(d, "rawMeta");
        at.fileKey = text(d, "rawFileKey");
        const auto blob = Secrets::decodeBase64(text(d, "rawBlob"));
        if (!blob) {
            invalid("\"rawBlob\" must be base64");
        }
        at.blob = *blob;
        return at;
    }
    if (itemKey.isEmpty()) {
        invalid("attachments of an account without master password need raw values");
    }
    QByteArray content;
    if (const auto base64 = optText(d, "contentBase64")) {
        const auto bytes = Secrets::decodeBase64(*base64);
        if (!bytes) {
            invalid("\"contentBase64\" must be base64");
        }
        content = *bytes;
    } else {
        // Without either content member the file is empty.
        content = optText(d, "content").value_or(QString()).toUtf8();
    }
    // The file under its own random key; the blob is IV ‖ ciphertext ‖ tag, the same sealing
    // as an encrypted string without its text form.
    const QByteArray fileKey = VaultCrypto::randomBytes(32);
    // The encrypted string has the form "v1.<iv>.<sealed>", so parts 1 and 2 decode to the IV and
    // to ciphertext with tag, and their concatenation is the blob.
    const QStringList sealed = VaultCrypto::encrypt(fileKey, content).split('.');
    at.blob = *VaultCrypto::fromBase64(sealed[1]) + *VaultCrypto::fromBase64(sealed[2]);
    // The file key is sealed under the item's key, and so is the metadata holding the required
    // name and a type that defaults to application/octet-stream.
    at.fileKey = VaultCrypto::encrypt(itemKey, fileKey);
    at.meta = VaultCrypto::encrypt(
        itemKey, compact({{"name", text(d, "name")},
                          {"type", optText(d, "type").value_or("application/octet-stream")}}));
    return at;
}

void Seeder::seedCollection(ServerStore& store, const QJsonObject& d)
{
    Collection c;
    c.id = ServerStore::newId();
    // Each collection gets its own random 32-byte key, which seals its name and items and is
    // returned under its ref.
    const QByteArray key = VaultCrypto::randomBytes(32);
    if (const auto raw = optText(d, "rawName")) {
        c.name = *raw;
    } else {
        c.name = VaultCrypto::encryptString(key, text(d, "name"));
    }
    for (const QJsonValue& v : array(d, "members")) {
        const QJsonObject md = v.toObject();
        // Members must be accounts already in `next`, including those seeded earlier in this
        // description.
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
        std::optional<QString> wrapped = optText(md, "rawKey");
        // An explicit "rawKey": null reads as no value yet is present, so the member is stored
        // without any wrapped key; only an absent "rawKey" triggers wrapping.
        if (!wrapped && !md.contains("rawKey")) {
            // Wrapped to the member's published key, as the sharing member's client would.
            if (!a->publicKey) {
                invalid(QString("%1 has no key pair to share with").arg(a->email));
            }
            wrapped = Secrets::wrapCollectionKey(key, *a->publicKey);
            if (!wrapped) {
                invalid(QString("the public key of %1 does not parse").arg(a->email));
            }
        }
        c.members.append(Member{a->id, permission, wrapped});
    }
    store.collections.append(c);
    addRef(d, c.id);
    if (const auto ref = optText(d, "ref")) {
        m_collectionKeys[*ref] = b64(key);
    }
    for (const QJsonValue& v : array(d, "items")) {
        // Collection items have no account and are sealed under the collection key instead of a
        // user key.
        seedItem(store, v.toObject(), std::nullopt, c.id, key);
    }
    // Called once after all members and items are in place.
    store.touchCollection(c.id);
}

void Seeder::seedBreachRange(ServerStore& store, const QJsonObject& d)
{
    static const QRegularExpression hex5("^[0-9A-Fa-f]{5}$");
    const QString prefix = text(d, "prefix");
    // Exactly five hex digits in either case; the prefix is stored uppercased, so "abcde" and
    // "ABCDE" address the same range.
    if (!hex5.match(prefix).hasMatch()) {
        invalid("a breach range \"prefix\" is 5 hexadecimal digits");
    }
    QByteArray body;
    if (const auto base64 = optText(d, "bodyBase64")) {
        const auto bytes = Secrets::decodeBase64(*base64);
        if (!bytes) {
            invalid("\"bodyBase64\" must be base64");
        }
        body = *bytes;
    } else {
        // Without "bodyBase64" a non-empty text "body" is required and stored as its UTF-8 bytes.
        body = text(d, "body").toUtf8();
    }
    store.breachRanges.insert(prefix.toUpper(), body);
}

} // namespace ostrel::devserver
