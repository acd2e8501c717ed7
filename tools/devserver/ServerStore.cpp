/*
 * Keeps the dev server's whole state in memory and turns it into a JSON document and back. The
 * state is a set of lists for accounts, folders, collections and items, plus hash maps of access
 * tokens, refresh tokens and sign-on codes, each keyed by the SHA-256 of the token text rather
 * than the text itself. Each sign-in opens a token family: issue creates a pair in that family,
 * rotate marks the refresh token used and issues the next pair in the same family, and presenting
 * a used refresh token again revokes the whole family. stamp hands out strictly rising UTC times,
 * and touchAccount writes them into revision dates. fromJson fills a separate store and assigns it
 * to this one only at its last step, so a load that stops partway leaves the current state as it
 * was.
 */
#include "ServerStore.h"

#include "Http.h"
#include "JsonFields.h"
#include "Secrets.h"

#include <QDateTime>
#include <QJsonArray>
#include <QUuid>
#include <algorithm>

namespace ostrel::devserver {

using namespace JsonFields;

namespace {

// Wall-clock milliseconds since the epoch; token expiries and stamp() are both measured against
// this clock.
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// An empty optional writes no key at all rather than a null, and fromJson reads such keys back
// with optText, so absent values round-trip as absent.
void putOpt(QJsonObject& o, const QString& key, const std::optional<QString>& value)
{
    if (value) {
        o[key] = *value;
    }
}

// Salt and hash go out as base64 text; verifierFrom is the reverse and checks the sizes again on
// load.
QJsonObject verifierJson(const Verifier& v)
{
    return {{"salt", QString::fromLatin1(v.salt.toBase64())},
            {"hash", QString::fromLatin1(v.hash.toBase64())}};
}

// A stored hash must decode to exactly 32 bytes, the SHA-256 size, while the salt may have any
// length that decodes.
Verifier verifierFrom(const QJsonObject& o)
{
    // An empty object gives a default Verifier, whose empty hash makes isSet false; toJson writes
    // no key for such a verifier, so both sides agree.
    if (o.isEmpty()) {
        return {};
    }
    const auto salt = Secrets::decodeBase64(text(o, "salt"));
    const auto hash = Secrets::decodeBase64(text(o, "hash"));
    if (!salt || !hash || hash->size() != 32) {
        invalid("a stored verifier is damaged");
    }
    return {*salt, *hash};
}

// Writes every Options field; fromJson falls back to the built-in defaults for any TTL that is
// missing when it reads them back.
QJsonObject optionsJson(const Options& o)
{
    return {{"accessTokenTtlMs", o.accessTokenTtlMs},
            {"refreshTokenTtlMs", o.refreshTokenTtlMs},
            {"config", o.config},
            {"ssoEmail", o.ssoEmail},
            {"ssoError", o.ssoError},
            {"ssoPage", o.ssoPage},
            {"redirectUris", QJsonArray::fromStringList(o.redirectUris)},
            {"recoverReconnect", o.recoverReconnect}};
}

} // namespace

// Each call draws a fresh 16-byte salt, so two verifiers made from the same proof have different
// hashes; matches recomputes sha256(salt + proof) with the stored salt.
Verifier Verifier::make(const QByteArray& proof)
{
    Verifier v;
    v.salt = Secrets::randomBytes(16);
    v.hash = Secrets::sha256(v.salt + proof);
    return v;
}

bool Verifier::matches(const QByteArray& proof) const
{
    if (!isSet()) {
        // Still hash, so an account without a proof answers as slowly as one with.
        Secrets::sha256(proof);
        return false;
    }
    // Compares in constant time, so how long a check takes does not show how many leading bytes of
    // a guessed proof were right.
    return Secrets::constantTimeEqual(hash, Secrets::sha256(salt + proof));
}

// Linear scan over the members; returns a pointer into the members list, or null for a non-member,
// and that pointer is good only until the list changes.
const Member* Collection::member(const QString& accountId) const
{
    for (const Member& m : members) {
        if (m.accountId == accountId) {
            return &m;
        }
    }
    return nullptr;
}

// Starts from reset() so a new store already has a random 32-byte server secret before anything
// reads it.
ServerStore::ServerStore()
{
    reset();
}

// Clears every collection and draws a new server secret, which changes the made-up prelogin salts
// VaultApi derives from it. m_lastStampMs is left as it was, so stamps keep rising across a reset.
void ServerStore::reset()
{
    accounts.clear();
    folders.clear();
    collections.clear();
    items.clear();
    accessTokens.clear();
    refreshTokens.clear();
    ssoCodes.clear();
    serverSecret = Secrets::randomBytes(32);
    options = Options{};
    breachRanges.clear();
}

// Linear search that returns the first entry with a matching id, or null. The pointer goes into
// the QList, so it stays valid only until that list is appended to or has entries removed.
template <typename T> static T* findById(QList<T>& list, const QString& id)
{
    const auto it = std::find_if(list.begin(), list.end(), [&](const T& t) { return t.id == id; });
    return it == list.end() ? nullptr : &*it;
}

Account* ServerStore::account(const QString& id)
{
    return findById(accounts, id);
}

Account* ServerStore::accountByEmail(const QString& email)
{
    const QString wanted = email.trimmed().toLower();
    for (Account& a : accounts) {
        if (a.email == wanted) {
            return &a;
        }
    }
    return nullptr;
}

Folder* ServerStore::folder(const QString& id)
{
    return findById(folders, id);
}

Collection* ServerStore::collection(const QString& id)
{
    return findById(collections, id);
}

Item* ServerStore::item(const QString& id)
{
    return findById(items, id);
}

QString ServerStore::stamp()
{
    // Takes the later of the clock and one past the last stamp, so stamps never repeat or go back.
    // For example, with the last stamp at 1000 and the clock still reading 1000, the result is
    // 1001.
    m_lastStampMs = std::max(nowMs(), m_lastStampMs + 1);
    return QDateTime::fromMSecsSinceEpoch(m_lastStampMs, Qt::UTC).toString(Qt::ISODateWithMs);
}

void ServerStore::touchAccount(const QString& accountId)
{
    // An unknown id is ignored, so touching a deleted account is harmless.
    if (Account* a = account(accountId)) {
        a->revisionDate = stamp();
    }
}

void ServerStore::touchCollection(const QString& collectionId)
{
    // Every member takes its own stamp(), so members of one collection end up with distinct,
    // increasing revision dates.
    if (const Collection* c = collection(collectionId)) {
        for (const Member& m : c->members) {
            touchAccount(m.accountId);
        }
    }
}

QString ServerStore::newId()
{
    // A random UUID without braces; nothing checks it against existing ids.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QByteArray ServerStore::tokenKey(const QString& token)
{
    // Only this digest is ever stored. A presented token is hashed again and looked up, so the
    // saved state holds no token that can be used directly.
    return Secrets::sha256(token.toUtf8());
}

IssuedTokens ServerStore::issue(const QString& accountId, const QString& family)
{
    // Both tokens share the account and the family, and each gets its own lifetime from options.
    IssuedTokens out;
    out.accessToken = Secrets::newToken();
    out.refreshToken = Secrets::newToken();
    // Whole seconds, rounded down: the default of 15 minutes (900000 ms) gives 900.
    out.expiresInSeconds = options.accessTokenTtlMs / 1000;
    accessTokens.insert(tokenKey(out.accessToken),
                        Token{accountId, family, nowMs() + options.accessTokenTtlMs, false});
    refreshTokens.insert(tokenKey(out.refreshToken),
                         Token{accountId, family, nowMs() + options.refreshTokenTtlMs, false});
    return out;
}

IssuedTokens ServerStore::issueTokens(const QString& accountId)
{
    // A fresh family id per sign-in, so revoking one sign-in leaves the account's other sessions
    // alone.
    return issue(accountId, newId());
}

QString ServerStore::authenticate(const QString& accessToken)
{
    // The checks run in a fixed order, and each gives a distinct code: no token gives
    // unauthorized, an unknown one invalid_token, an expired one token_expired, and a token whose
    // account is gone invalid_token.
    if (accessToken.isEmpty()) {
        throw HttpError{401, "unauthorized", "Sign-in required"};
    }
    const auto it = accessTokens.constFind(tokenKey(accessToken));
    if (it == accessTokens.constEnd()) {
        throw HttpError{401, "invalid_token", "Session expired"};
    }
    // Expired entries are refused but not removed here; they stay in the map until a revoke or
    // reset drops them.
    if (it->expiresAtMs <= nowMs()) {
        throw HttpError{401, "token_expired", "Session expired"};
    }
    if (!account(it->accountId)) {
        throw HttpError{401, "invalid_token", "Session expired"};
    }
    return it->accountId;
}

IssuedTokens ServerStore::rotate(const QString& refreshToken)
{
    // Uses a non-const find because the entry is changed below, either marked used or erased.
    const auto it = refreshTokens.find(tokenKey(refreshToken));
    if (it == refreshTokens.end()) {
        throw HttpError{401, "invalid_token", "Session expired"};
    }
    if (it->used) {
        // The token was already traded: someone holds a copy. End that whole sign-in.
        revokeFamily(it->family);
        throw HttpError{401, "token_reused", "Session expired"};
    }
    // An expired token, or one whose account is gone, is erased alone; the rest of its family
    // stays.
    if (it->expiresAtMs <= nowMs() || !account(it->accountId)) {
        refreshTokens.erase(it);
        throw HttpError{401, "token_expired", "Session expired"};
    }
    // The token is marked used rather than erased, so that a second use can still be recognised as
    // reuse.
    it->used = true;
    // Copied before issue(), which inserts into refreshTokens; that insert may rehash the map and
    // leave the iterator it dangling.
    const Token old = *it;
    return issue(old.accountId, old.family);
}

void ServerStore::revokeFamily(const QString& family)
{
    // Drops the access and refresh tokens of one sign-in; tokens of the account's other families
    // stay.
    accessTokens.removeIf([&](const auto& e) { return e.value().family == family; });
    refreshTokens.removeIf([&](const auto& e) { return e.value().family == family; });
}

void ServerStore::revokeRefreshFamily(const QString& refreshToken)
{
    // An unknown refresh token is ignored, so a logout with a stale token still succeeds.
    const auto it = refreshTokens.constFind(tokenKey(refreshToken));
    if (it != refreshTokens.constEnd()) {
        revokeFamily(it->family);
    }
}

void ServerStore::revokeAccountTokens(const QString& accountId)
{
    // Every family of the account goes, so all of its sessions end at once.
    accessTokens.removeIf([&](const auto& e) { return e.value().accountId == accountId; });
    refreshTokens.removeIf([&](const auto& e) { return e.value().accountId == accountId; });
}

void ServerStore::expireAccessTokens()
{
    // Every access token now counts as expired on its next use (token_expired), while refresh
    // tokens stay good, so clients are pushed to refresh.
    for (Token& t : accessTokens) {
        t.expiresAtMs = 0;
    }
}

// Access tokens and sign-on codes are not written out, so after a load every session has to
// refresh. Refresh tokens are written under their hashes.
QJsonObject ServerStore::toJson() const
{
    QJsonArray accountsJson;
    for (const Account& a : accounts) {
        QJsonObject o{{"id", a.id},
                      {"email", a.email},
                      {"name", a.name},
                      {"isAdmin", a.isAdmin},
                      {"hasMasterPassword", a.hasMasterPassword},
                      {"kdf", QJsonObject{{"algorithm", a.kdfAlgorithm},
                                          {"iterations", a.kdfIterations},
                                          {"salt", a.kdfSalt}}},
                      {"preferences", a.preferences},
                      {"revisionDate", a.revisionDate}};
        // Unset verifiers are left out; verifierFrom reads a missing one back as unset.
        if (a.auth.isSet()) {
            o["auth"] = verifierJson(a.auth);
        }
        if (a.recovery.isSet()) {
            o["recovery"] = verifierJson(a.recovery);
        }
        putOpt(o, "protectedUserKey", a.protectedUserKey);
        putOpt(o, "publicKey", a.publicKey);
        putOpt(o, "protectedPrivateKey", a.protectedPrivateKey);
        putOpt(o, "avatar", a.avatar);
        putOpt(o, "recoveryProtectedUserKey", a.recoveryProtectedUserKey);
        accountsJson.append(o);
    }
    QJsonArray foldersJson;
    for (const Folder& f : folders) {
        QJsonObject o{{"id", f.id}, {"accountId", f.accountId}, {"name", f.name}};
        putOpt(o, "parentId", f.parentId);
        putOpt(o, "style", f.style);
        foldersJson.append(o);
    }
    QJsonArray collectionsJson;
    for (const Collection& c : collections) {
        QJsonArray members;
        for (const Member& m : c.members) {
            QJsonObject mo{{"accountId", m.accountId}, {"permission", m.permission}};
            putOpt(mo, "encryptedKey", m.encryptedKey);
            members.append(mo);
        }
        collectionsJson.append(QJsonObject{{"id", c.id}, {"name", c.name}, {"members", members}});
    }
    QJsonArray itemsJson;
    for (const Item& i : items) {
        QJsonArray attachments;
        for (const Attachment& at : i.attachments) {
            attachments.append(QJsonObject{{"id", at.id},
                                           {"meta", at.meta},
                                           {"fileKey", at.fileKey},
                                           {"blob", QString::fromLatin1(at.blob.toBase64())}});
        }
        QJsonObject o{{"id", i.id},
                      {"type", i.type},
                      {"favorite", i.favorite},
                      {"data", i.data},
                      {"attachments", attachments},
                      {"updatedAt", i.updatedAt}};
        putOpt(o, "accountId", i.accountId);
        putOpt(o, "collectionId", i.collectionId);
        putOpt(o, "folderId", i.folderId);
        putOpt(o, "deletedAt", i.deletedAt);
        itemsJson.append(o);
    }
    QJsonArray refreshJson;
    for (auto it = refreshTokens.begin(); it != refreshTokens.end(); ++it) {
        // The key is already the token's SHA-256, so the hash is saved rather than the token.
        refreshJson.append(QJsonObject{{"hash", QString::fromLatin1(it.key().toBase64())},
                                       {"accountId", it->accountId},
                                       {"family", it->family},
                                       {"expiresAtMs", it->expiresAtMs},
                                       {"used", it->used}});
    }
    QJsonObject breachJson;
    for (auto it = breachRanges.begin(); it != breachRanges.end(); ++it) {
        breachJson[it.key()] = QString::fromLatin1(it.value().toBase64());
    }
    // The format number is the first thing fromJson checks.
    return {{"format", 1},
            {"serverSecret", QString::fromLatin1(serverSecret.toBase64())},
            {"breachRanges", breachJson},
            {"options", optionsJson(options)},
            {"accounts", accountsJson},
            {"folders", foldersJson},
            {"collections", collectionsJson},
            {"items", itemsJson},
            {"refreshTokens", refreshJson}};
}

void ServerStore::fromJson(const QJsonObject& json)
{
    // The format is checked before anything else is read.
    if (json.value("format").toInt() != 1) {
        invalid("unknown state format");
    }
    // A fresh store to fill. Its own random secret is overwritten with the saved one just below,
    // and it becomes the live store only at the end.
    ServerStore next;
    const auto secret = Secrets::decodeBase64(text(json, "serverSecret"));
    // The secret must be 32 bytes; the prelogin salts of unknown addresses depend on it staying
    // the same across restarts.
    if (!secret || secret->size() != 32) {
        invalid("\"serverSecret\" is damaged");
    }
    next.serverSecret = *secret;

    const QJsonObject opts = object(json, "options");
    // A missing TTL keeps the default from Options.
    next.options.accessTokenTtlMs =
        optInteger(opts, "accessTokenTtlMs").value_or(next.options.accessTokenTtlMs);
    next.options.refreshTokenTtlMs =
        optInteger(opts, "refreshTokenTtlMs").value_or(next.options.refreshTokenTtlMs);
    next.options.config = object(opts, "config");
    next.options.ssoEmail = optText(opts, "ssoEmail").value_or(QString());
    next.options.ssoError = optText(opts, "ssoError").value_or(QString());
    next.options.ssoPage = optText(opts, "ssoPage").value_or(QString());
    // The default callback list is replaced only when the key is present. A present but empty
    // array leaves no allowed redirect, so every sign-on start is refused.
    if (opts.contains("redirectUris")) {
        next.options.redirectUris.clear();
        for (const QJsonValue& v : array(opts, "redirectUris")) {
            next.options.redirectUris.append(v.toString());
        }
    }
    next.options.recoverReconnect = boolean(opts, "recoverReconnect", false);

    for (const QJsonValue& v : array(json, "accounts")) {
        const QJsonObject o = v.toObject();
        Account a;
        a.id = text(o, "id");
        // Stored addresses are lower-cased so that accountByEmail, which compares exactly, finds
        // them.
        a.email = text(o, "email").toLower();
        a.name = optText(o, "name").value_or(QString());
        a.isAdmin = boolean(o, "isAdmin", false);
        // An account with no saved flag counts as having a master password, matching the Account
        // default.
        a.hasMasterPassword = boolean(o, "hasMasterPassword", true);
        const QJsonObject kdf = object(o, "kdf");
        a.kdfAlgorithm = optText(kdf, "algorithm").value_or(a.kdfAlgorithm);
        // Iterations are required and narrowed to int.
        a.kdfIterations = int(integer(kdf, "iterations"));
        a.kdfSalt = text(kdf, "salt");
        // A missing or empty verifier object leaves the verifier unset: a login or recovery with
        // it then always fails.
        a.auth = verifierFrom(object(o, "auth"));
        a.recovery = verifierFrom(object(o, "recovery"));
        a.protectedUserKey = optText(o, "protectedUserKey");
        a.publicKey = optText(o, "publicKey");
        a.protectedPrivateKey = optText(o, "protectedPrivateKey");
        a.preferences = object(o, "preferences");
        a.avatar = optText(o, "avatar");
        a.recoveryProtectedUserKey = optText(o, "recoveryProtectedUserKey");
        a.revisionDate = optText(o, "revisionDate").value_or(QString());
        next.accounts.append(a);
    }
    for (const QJsonValue& v : array(json, "folders")) {
        const QJsonObject o = v.toObject();
        // Folder fields are positional: id, accountId, name, parentId, style.
        next.folders.append(Folder{text(o, "id"), text(o, "accountId"), text(o, "name"),
                                   optText(o, "parentId"), optText(o, "style")});
    }
    for (const QJsonValue& v : array(json, "collections")) {
        const QJsonObject o = v.toObject();
        Collection c{text(o, "id"), text(o, "name"), {}};
        for (const QJsonValue& m : array(o, "members")) {
            const QJsonObject mo = m.toObject();
            c.members.append(
                Member{text(mo, "accountId"), text(mo, "permission"), optText(mo, "encryptedKey")});
        }
        next.collections.append(c);
    }
    for (const QJsonValue& v : array(json, "items")) {
        const QJsonObject o = v.toObject();
        Item i;
        i.id = text(o, "id");
        // Ownership fields are taken as stored; nothing here checks that the account or collection
        // they name exists.
        i.accountId = optText(o, "accountId");
        i.collectionId = optText(o, "collectionId");
        i.folderId = optText(o, "folderId");
        i.type = int(integer(o, "type"));
        i.favorite = boolean(o, "favorite", false);
        i.data = text(o, "data");
        i.updatedAt = optText(o, "updatedAt").value_or(QString());
        i.deletedAt = optText(o, "deletedAt");
        for (const QJsonValue& av : array(o, "attachments")) {
            const QJsonObject ao = av.toObject();
            const auto blob = Secrets::decodeBase64(optText(ao, "blob").value_or(QString()));
            // A blob that does not decode as base64 rejects the whole load.
            if (!blob) {
                invalid("an attachment blob is damaged");
            }
            i.attachments.append(
                Attachment{text(ao, "id"), text(ao, "meta"), text(ao, "fileKey"), *blob});
        }
        next.items.append(i);
    }
    for (const QJsonValue& v : array(json, "refreshTokens")) {
        const QJsonObject o = v.toObject();
        // The saved hash becomes the map key directly, without hashing it again, matching what
        // toJson wrote.
        const auto hash = Secrets::decodeBase64(text(o, "hash"));
        if (!hash) {
            invalid("a stored token is damaged");
        }
        next.refreshTokens.insert(*hash,
                                  Token{text(o, "accountId"), text(o, "family"),
                                        integer(o, "expiresAtMs"), boolean(o, "used", false)});
    }
    const QJsonObject breachJson = object(json, "breachRanges");
    for (auto it = breachJson.begin(); it != breachJson.end(); ++it) {
        const auto body = Secrets::decodeBase64(it.value().toString());
        if (!body) {
            invalid("a stored breach range is damaged");
        }
        // Prefixes are upper-cased because VaultApi::breachRange upper-cases the requested prefix
        // before it looks one up.
        next.breachRanges.insert(it.key().toUpper(), *body);
    }
    // Stamps stay strictly increasing across a restart, even when a large seed ran them ahead
    // of the clock.
    next.m_lastStampMs = m_lastStampMs;
    // Parses one saved stamp and raises the floor to it. For example, with the floor at 5000 and
    // an item stamped 9000, the next stamp() gives at least 9001.
    const auto keep = [&](const QString& stamp) {
        const QDateTime t = QDateTime::fromString(stamp, Qt::ISODateWithMs);
        if (t.isValid()) {
            next.m_lastStampMs = std::max(next.m_lastStampMs, t.toMSecsSinceEpoch());
        }
    };
    // Account revision dates and item update times are the stamps this store writes.
    for (const Account& a : next.accounts) {
        keep(a.revisionDate);
    }
    for (const Item& i : next.items) {
        keep(i.updatedAt);
    }
    *this = std::move(next);
}

} // namespace ostrel::devserver
