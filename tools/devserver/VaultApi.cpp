/*
 * Answers the dev server's HTTP API on top of a ServerStore. handle clears the dirty flag, passes
 * the request to route, turns any thrown HttpError into an error answer, and then calls the change
 * callback if a handler marked the store dirty, even when that handler threw afterwards. route
 * serves the open endpoints by exact path first, then checks the path against the list of
 * protected ones before it authenticates, so an unknown path is a 404 even without a token.
 * Handlers read and check the whole body before they change an account or item, so a bad field
 * leaves the store as it was. sync writes the item list by hand and splices it into an otherwise
 * normal JSON answer.
 */
#include "VaultApi.h"

#include "JsonFields.h"
#include "Secrets.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>

namespace ostrel::devserver {

using namespace JsonFields;

namespace {

// A sign-on code must be exchanged within 60 seconds of being issued.
constexpr qint64 kSsoCodeLifetimeMs = 60 * 1000;
// The iteration count given in the made-up prelogin answers for unknown addresses; it matches the
// Account default, so real and made-up answers look the same.
constexpr int kDefaultIterations = 600000;

// A handful of well-known passwords with made-up occurrence counts: enough for a client to show
// a breach warning against this server.
const QList<QPair<const char*, int>> kBreachedPasswords = {
    {"password", 9659365}, {"123456", 42541523}, {"123456789", 7870694}, {"qwerty", 3946737},
    {"azerty", 417331},    {"letmein", 587353},  {"iloveyou", 2219350},  {"admin", 42085},
    {"motdepasse", 33912}, {"Passwort", 8012},   {"contraseña", 1421},   {"P@ssw0rd", 71934},
};

[[noreturn]] void notFound()
{
    // Also used for unknown paths behind authentication, which are checked before the token.
    throw HttpError{404, "not_found", "No such endpoint"};
}

[[noreturn]] void badMethod()
{
    // Thrown by route when the path exists but the method does not fit it.
    throw HttpError{405, "method_not_allowed", "Method not allowed on this endpoint"};
}

// A JSON string, written straight into `out` (the sync answer of a large vault is written this
// way rather than built as a document first, which took longer than the client's whole sync).
void appendString(QByteArray& out, const QString& text)
{
    static constexpr char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out += '"';
    // Fast path: when no byte needs escaping, the UTF-8 text is copied in one piece.
    const bool plain = std::none_of(utf8.begin(), utf8.end(), [](char c) {
        return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
    });
    if (plain) {
        out += utf8;
        out += '"';
        return;
    }
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 15];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// Always leaves a trailing comma, which the caller trims after the last member. The key is written
// unescaped, so it must be a plain literal.
void appendMember(QByteArray& out, const char* key, const QString& value)
{
    out += '"';
    out += key;
    out += "\":";
    appendString(out, value);
    out += ',';
}

void appendOptMember(QByteArray& out, const char* key, const std::optional<QString>& value)
{
    // An absent value writes nothing at all, not even a null.
    if (value) {
        appendMember(out, key, *value);
    }
}

// The item as rawItem() gives it, members in the same (sorted) order as the document writer's.
void appendRawItem(QByteArray& out, const Item& item)
{
    // Members are written in sorted key order: attachments, collectionId, data, deletedAt,
    // favorite, folderId, id, type, updatedAt. Attachments carry fileKey, id, meta, then size, and
    // end without a trailing comma.
    out += "{\"attachments\":[";
    for (qsizetype i = 0; i < item.attachments.size(); ++i) {
        const Attachment& at = item.attachments[i];
        if (i > 0) {
            out += ',';
        }
        out += '{';
        appendMember(out, "fileKey", at.fileKey);
        appendMember(out, "id", at.id);
        appendMember(out, "meta", at.meta);
        // Only the blob's byte count is sent; the bytes themselves come from the attachment
        // endpoint.
        out += "\"size\":" + QByteArray::number(qint64(at.blob.size())) + '}';
    }
    out += "],";
    appendOptMember(out, "collectionId", item.collectionId);
    appendMember(out, "data", item.data);
    appendOptMember(out, "deletedAt", item.deletedAt);
    out += item.favorite ? "\"favorite\":true," : "\"favorite\":false,";
    appendOptMember(out, "folderId", item.folderId);
    appendMember(out, "id", item.id);
    out += "\"type\":" + QByteArray::number(item.type) + ',';
    appendMember(out, "updatedAt", item.updatedAt);
    // updatedAt is always the last member, and it leaves the comma that this chop removes.
    out.chop(1);
    out += '}';
}

void putOpt(QJsonObject& o, const QString& key, const std::optional<QString>& value)
{
    if (value) {
        o[key] = *value;
    }
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

void requireDevice(const QJsonObject& body)
{
    // The values are only read so that a body without them is rejected; nothing keeps them.
    text(body, "deviceType");
    text(body, "deviceName");
}

QString kdfSalt(const QJsonObject& body)
{
    // The decoded bytes only prove the salt is valid base64 of at least 16 bytes; the original
    // text is what gets stored.
    const QString salt = text(body, "kdfSalt");
    const auto bytes = Secrets::decodeBase64(salt);
    if (!bytes || bytes->size() < 16) {
        invalid("\"kdfSalt\" must be the base64 of at least 16 bytes");
    }
    return salt;
}

int kdfIterations(const QJsonObject& body)
{
    const qint64 n = integer(body, "kdfIterations");
    // Read as a 64-bit number, then bounded to what an int holds: 0 is refused, as is 2147483648.
    if (n < 1 || n > std::numeric_limits<int>::max()) {
        invalid("\"kdfIterations\" is out of range");
    }
    return int(n);
}

QString publicKey(const QJsonObject& body)
{
    // Only checks that the key decodes as base64; the original text is kept.
    const QString key = text(body, "publicKey");
    if (!Secrets::decodeBase64(key)) {
        invalid("\"publicKey\" must be base64");
    }
    return key;
}

} // namespace

VaultApi::VaultApi(ServerStore& store, std::function<void()> changed)
    : m_store(store), m_changed(std::move(changed))
{
    // Builds the built-in range table: the upper-case SHA-1 hex of each password, its first 5
    // digits as the key, and the remaining digits plus ":" and the count as one CRLF-ended line.
    // Passwords sharing a prefix add lines to the same body.
    for (const auto& [password, count] : kBreachedPasswords) {
        const QByteArray hex =
            QCryptographicHash::hash(QByteArray(password), QCryptographicHash::Sha1)
                .toHex()
                .toUpper();
        m_breachLines[QString::fromLatin1(hex.left(5))] +=
            hex.mid(5) + ':' + QByteArray::number(count) + "\r\n";
    }
}

HttpResponse VaultApi::handle(const HttpRequest& request)
{
    // Cleared on every request, so one request's change does not trigger a save for the next.
    m_dirty = false;
    HttpResponse response;
    try {
        response = route(request);
    } catch (const HttpError& e) {
        response = HttpResponse::error(e.status, e.code, e.message);
        // A 401 answer adds WWW-Authenticate: Bearer, the challenge clients expect with it.
        if (e.status == 401) {
            response.headers.append(
                qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Bearer")));
        }
    }
    // Runs after an error too when the handler changed the store before throwing, as a
    // refresh-token reuse does.
    if (m_dirty && m_changed) {
        m_changed();
    }
    return response;
}

QString VaultApi::bearer(const HttpRequest& request)
{
    // Only the exact, case-sensitive "Bearer " prefix counts. Anything else gives an empty token,
    // which authenticate refuses as unauthorized.
    const QByteArray header = request.header("authorization");
    const QByteArray prefix = "Bearer ";
    return header.startsWith(prefix) ? QString::fromLatin1(header.mid(prefix.size())) : QString();
}

HttpResponse VaultApi::route(const HttpRequest& request)
{
    const QString& m = request.method;
    const QString& path = request.path;
    if (!path.startsWith("/api/")) {
        notFound();
    }
    // The segments after "/api/": "/api/items/abc" gives ["items", "abc"], and
    // "/api/breach/range/ABCDE" gives ["breach", "range", "ABCDE"].
    const QStringList parts = path.mid(5).split('/');
    const auto only = [&](const char* method) {
        if (m != QLatin1String(method)) {
            badMethod();
        }
    };
    // The body is parsed only when a handler asks for it, after the method check, so a wrong
    // method gets a 405 rather than a parse error.
    const auto body = [&] {
        return parseObject(request.body);
    };

    // Endpoints open to anyone.
    if (path == "/api/config") {
        only("GET");
        return HttpResponse::json(config());
    }
    if (path == "/api/auth/prelogin") {
        only("POST");
        return prelogin(body());
    }
    if (path == "/api/auth/login") {
        only("POST");
        return login(body());
    }
    if (path == "/api/auth/refresh") {
        only("POST");
        return refresh(body());
    }
    if (path == "/api/auth/logout") {
        only("POST");
        return logout(body());
    }
    if (path == "/api/auth/recover/start") {
        only("POST");
        return recoverStart(body());
    }
    if (path == "/api/auth/recover/finish") {
        only("POST");
        return recoverFinish(body());
    }
    if (path == "/api/sso/start") {
        only("GET");
        return ssoStart(request);
    }
    if (path == "/api/sso/authorize") {
        // The redirect of the start, on its own, for pages that embed it.
        only("GET");
        // The same callback check as ssoStart, but this always answers the redirect, never the
        // page.
        const QString redirect = request.query.queryItemValue("redirect_uri", QUrl::FullyDecoded);
        if (redirect.isEmpty() || !m_store.options.redirectUris.contains(redirect)) {
            throw HttpError{400, "invalid_redirect", "Unknown redirect_uri"};
        }
        return ssoRedirect(redirect);
    }
    if (path == "/api/sso/exchange") {
        only("POST");
        return ssoExchange(body());
    }
    // Icons need no token: host names are no secret.
    if (parts.size() == 2 && parts[0] == "icons" && !parts[1].isEmpty()) {
        only("GET");
        return icon(parts[1]);
    }

    // Everything else needs a valid access token.
    const bool known = path == "/api/account/profile" || path == "/api/account/keys" ||
                       path == "/api/account/set-master-password" ||
                       path == "/api/account/preferences" || path == "/api/sync" ||
                       path == "/api/sync/revision" || path == "/api/items" ||
                       (parts.size() == 2 && !parts[1].isEmpty() &&
                        (parts[0] == "items" || parts[0] == "attachments")) ||
                       (parts.size() == 3 && parts[0] == "breach" && parts[1] == "range");
    // Unknown paths get a 404 before any token check, so a missing token cannot turn a wrong path
    // into a 401.
    if (!known) {
        notFound();
    }
    // authenticate throws unless the token is valid and its account still exists, so account is
    // never null here.
    Account* account = m_store.account(m_store.authenticate(bearer(request)));

    if (path == "/api/account/profile") {
        only("GET");
        return HttpResponse::json(profileJson(*account));
    }
    if (path == "/api/account/keys") {
        only("POST");
        return uploadKeys(*account, body());
    }
    if (path == "/api/account/set-master-password") {
        only("POST");
        return setMasterPassword(*account, body());
    }
    if (path == "/api/account/preferences") {
        only("PUT");
        return updatePreferences(*account, body());
    }
    if (path == "/api/sync") {
        only("GET");
        return sync(*account);
    }
    if (path == "/api/sync/revision") {
        only("GET");
        return HttpResponse::json(QJsonObject{{"revisionDate", account->revisionDate}});
    }
    if (path == "/api/items") {
        only("POST");
        return createItem(*account, body());
    }
    // Only two-segment item paths reach this point; POST /api/items was handled above.
    if (parts[0] == "items") {
        if (m == "PUT") {
            return updateItem(*account, parts[1], body());
        }
        if (m == "DELETE") {
            return trashItem(*account, parts[1]);
        }
        badMethod();
    }
    if (parts[0] == "attachments") {
        only("GET");
        return attachment(*account, parts[1]);
    }
    // The only known path left is /api/breach/range/<prefix>.
    only("GET");
    return breachRange(parts[2]);
}

QJsonObject VaultApi::config() const
{
    // The built-in configuration; options.config is merged over it below.
    QJsonObject out{
        {"version", "2026.12.0-dev"},
        {"setupRequired", false},
        {"localLoginEnabled", true},
        {"sso", QJsonObject{{"enabled", true}, {"displayName", "Dev SSO"}}},
        {"features", QJsonObject{{"icons", true}, {"breachCheck", true}, {"passkeys", false}}},
        {"defaultLanguage", "fr"}};
    const QJsonObject& overrides = m_store.options.config;
    // Overrides merge one level deep: an object over an object merges their keys, and anything
    // else replaces the value. For example, {"features":{"passkeys":true}} keeps icons and
    // breachCheck, while {"sso":false} replaces the whole sso object.
    for (auto it = overrides.begin(); it != overrides.end(); ++it) {
        if (it.value().isObject() && out.value(it.key()).isObject()) {
            QJsonObject nested = out.value(it.key()).toObject();
            const QJsonObject more = it.value().toObject();
            for (auto n = more.begin(); n != more.end(); ++n) {
                nested[n.key()] = n.value();
            }
            out[it.key()] = nested;
        } else {
            out[it.key()] = it.value();
        }
    }
    return out;
}

QJsonObject VaultApi::profileJson(const Account& a) const
{
    // Neither verifier nor the recovery-wrapped key goes out here; a client sees only whether a
    // recovery key is set.
    QJsonObject o{{"id", a.id},
                  {"email", a.email},
                  {"name", a.name},
                  {"isAdmin", a.isAdmin},
                  {"hasMasterPassword", a.hasMasterPassword},
                  {"kdf", QJsonObject{{"algorithm", a.kdfAlgorithm},
                                      {"iterations", a.kdfIterations},
                                      {"salt", a.kdfSalt}}},
                  {"preferences", a.preferences},
                  {"hasRecoveryKey", a.recovery.isSet()},
                  {"revisionDate", a.revisionDate}};
    putOpt(o, "protectedUserKey", a.protectedUserKey);
    putOpt(o, "publicKey", a.publicKey);
    putOpt(o, "protectedPrivateKey", a.protectedPrivateKey);
    putOpt(o, "avatar", a.avatar);
    return o;
}

QJsonObject VaultApi::tokenAnswer(const Account& account, const IssuedTokens& tokens) const
{
    return {{"accessToken", tokens.accessToken},
            {"refreshToken", tokens.refreshToken},
            {"tokenType", "Bearer"},
            {"expiresIn", tokens.expiresInSeconds},
            {"profile", profileJson(account)}};
}

HttpResponse VaultApi::prelogin(const QJsonObject& body)
{
    const QString email = text(body, "email");
    // A known address gets its stored parameters.
    if (const Account* a = m_store.accountByEmail(email)) {
        return HttpResponse::json(QJsonObject{
            {"kdf", a->kdfAlgorithm}, {"iterations", a->kdfIterations}, {"salt", a->kdfSalt}});
    }
    // An unknown address gets stable made-up parameters, so the answer does not tell which
    // addresses have an account.
    const QByteArray salt =
        Secrets::hmacSha256(m_store.serverSecret, email.trimmed().toLower().toUtf8()).left(16);
    return HttpResponse::json(QJsonObject{{"kdf", "pbkdf2-sha256"},
                                          {"iterations", kDefaultIterations},
                                          {"salt", QString::fromLatin1(salt.toBase64())}});
}

HttpResponse VaultApi::login(const QJsonObject& body)
{
    requireDevice(body);
    const QString email = text(body, "email");
    const QByteArray proof = JsonFields::proof(body, "authHash");
    Account* a = m_store.accountByEmail(email);
    // With no account the proof is still checked against an empty verifier, which hashes too, so
    // both cases take about the same time.
    const bool ok = a ? a->auth.matches(proof) : Verifier{}.matches(proof);
    // a is null only when ok is false, so the second test runs only for a real account. An account
    // without a master password is refused with the same message even when the proof matches.
    if (!ok || !a->hasMasterPassword) {
        throw HttpError{400, "invalid_credentials", "Incorrect e-mail address or master password"};
    }
    // Issuing tokens changes the store, so the change callback must run.
    m_dirty = true;
    return HttpResponse::json(tokenAnswer(*a, m_store.issueTokens(a->id)));
}

HttpResponse VaultApi::refresh(const QJsonObject& body)
{
    const QString token = text(body, "refreshToken");
    m_dirty = true; // rotation changes the store even when it refuses (a reuse revokes)
    const IssuedTokens tokens = m_store.rotate(token);
    return HttpResponse::json(QJsonObject{{"accessToken", tokens.accessToken},
                                          {"refreshToken", tokens.refreshToken},
                                          {"tokenType", "Bearer"},
                                          {"expiresIn", tokens.expiresInSeconds}});
}

HttpResponse VaultApi::logout(const QJsonObject& body)
{
    // An unknown refresh token is ignored, so logout always answers success.
    m_store.revokeRefreshFamily(text(body, "refreshToken"));
    m_dirty = true;
    return HttpResponse::json(QJsonObject{});
}

HttpResponse VaultApi::recoverStart(const QJsonObject& body)
{
    const QString email = text(body, "email");
    const QByteArray proof = JsonFields::proof(body, "recoveryAuthHash");
    // Reads only: a matching recovery proof reveals the recovery-wrapped key and changes nothing,
    // so the store is not marked dirty.
    const Account* a = m_store.accountByEmail(email);
    const bool ok = a ? a->recovery.matches(proof) : Verifier{}.matches(proof);
    // An account whose recovery proof matches but which holds no recovery-wrapped key is refused
    // with the same message.
    if (!ok || !a->recoveryProtectedUserKey) {
        throw HttpError{400, "invalid_recovery", "Incorrect e-mail address or recovery code"};
    }
    return HttpResponse::json(
        QJsonObject{{"recoveryProtectedUserKey", *a->recoveryProtectedUserKey}});
}

HttpResponse VaultApi::recoverFinish(const QJsonObject& body)
{
    // Every field is read and checked before the account is looked up, so a malformed request
    // changes nothing.
    requireDevice(body);
    const QString email = text(body, "email");
    const QByteArray proof = JsonFields::proof(body, "recoveryAuthHash");
    const QByteArray newAuth = JsonFields::proof(body, "authHash");
    const QString protectedUserKey = encrypted(body, "protectedUserKey");
    const QString salt = kdfSalt(body);
    const int iterations = kdfIterations(body);
    const QByteArray newRecovery = JsonFields::proof(body, "newRecoveryAuthHash");
    const QString newRecoveryKey = encrypted(body, "newRecoveryProtectedUserKey");

    Account* a = m_store.accountByEmail(email);
    const bool ok = a ? a->recovery.matches(proof) : Verifier{}.matches(proof);
    if (!ok) {
        throw HttpError{400, "invalid_recovery", "Incorrect e-mail address or recovery code"};
    }
    // The master-password proof, KDF parameters, user key and recovery code are all replaced
    // together. The old recovery code stops working once it has been used.
    a->auth = Verifier::make(newAuth);
    a->kdfSalt = salt;
    a->kdfIterations = iterations;
    a->protectedUserKey = protectedUserKey;
    a->hasMasterPassword = true;
    a->recovery = Verifier::make(newRecovery);
    a->recoveryProtectedUserKey = newRecoveryKey;
    // The old master password is gone: so is every session opened with it.
    m_store.revokeAccountTokens(a->id);
    m_store.touchAccount(a->id);
    m_dirty = true;
    // With recoverReconnect set, the client gets no tokens and must sign in again with the new
    // password.
    if (m_store.options.recoverReconnect) {
        return HttpResponse::json(QJsonObject{{"reconnect", true}});
    }
    QJsonObject answer = tokenAnswer(*a, m_store.issueTokens(a->id));
    answer["reconnect"] = false;
    return HttpResponse::json(answer);
}

HttpResponse VaultApi::ssoStart(const HttpRequest& request)
{
    const QString redirect = request.query.queryItemValue("redirect_uri", QUrl::FullyDecoded);
    // Only known callback addresses: a sign-on code sent anywhere else would hand the session
    // to whoever owns that address.
    if (redirect.isEmpty() || !m_store.options.redirectUris.contains(redirect)) {
        throw HttpError{400, "invalid_redirect", "Unknown redirect_uri"};
    }
    // A non-empty ssoPage answers an HTML page instead of a redirect.
    if (!m_store.options.ssoPage.isEmpty()) {
        return ssoPage(redirect);
    }
    return ssoRedirect(redirect);
}

QStringList VaultApi::ssoPageKinds()
{
    // The page kinds ssoPage knows. Any other non-empty value falls through to its last, script
    // branch.
    return {"image", "iframe", "iframeRedirect", "fetch", "link", "script"};
}

HttpResponse VaultApi::ssoPage(const QString& redirect)
{
    // The page always issues a code, so an identity must be configured; ssoError is not consulted
    // here.
    const Account* a = m_store.accountByEmail(m_store.options.ssoEmail);
    if (!a) {
        throw HttpError{400, "access_denied", "No sign-on identity configured"};
    }
    const QString code = Secrets::newToken();
    // The code is stored under its hash, like tokens, and ssoExchange removes it after one use.
    m_store.ssoCodes.insert(ServerStore::tokenKey(code),
                            SsoCode{a->id, nowMs() + kSsoCodeLifetimeMs});
    QUrl withCode(redirect);
    // addQueryItem keeps whatever query the callback address already has and appends to it.
    QUrlQuery codeQuery(withCode);
    codeQuery.addQueryItem("code", code);
    withCode.setQuery(codeQuery);
    QUrl finished(redirect);
    QUrlQuery finishedQuery(finished);
    finishedQuery.addQueryItem("error", "page_finished");
    finished.setQuery(finishedQuery);
    // A relative address, so the frame in iframeRedirect loads the authorize endpoint from this
    // same server.
    QUrl authorize("/api/sso/authorize");
    authorize.setQuery(QUrlQuery{{"redirect_uri", redirect}});

    // Texts for the page: JSON strings in scripts, escaped text in attributes.
    const auto js = [](const QString& text) {
        // Wraps the text in a one-element JSON array, serialises it and strips the brackets, which
        // leaves a quoted, escaped script literal. For example, a"b becomes ["a\"b"] and then
        // "a\"b".
        return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
            .mid(1)
            .chopped(1);
    };
    // The callback with the code, in encoded form, used in every branch except iframeRedirect.
    const QString callback = QString::fromUtf8(withCode.toEncoded());
    const QString kind = m_store.options.ssoPage;
    QString body;
    // Each embedding tries the address with the code, then, once the attempt is over, the
    // page goes itself to the callback with error=page_finished: a client that takes only its
    // own navigations ends there, one that takes any request ends with the code.
    QString script = "function finish() { window.location.href = " +
                     js(QString::fromUtf8(finished.toEncoded())) + "; }\n";
    // finish() runs whether the image request succeeds or fails.
    if (kind == "image") {
        body = "<img src=\"" + callback.toHtmlEscaped() +
               "\" onload=\"finish()\" onerror=\"finish()\">";
    } else if (kind == "iframe" || kind == "iframeRedirect") {
        // iframeRedirect points the frame at the authorize endpoint, whose redirect carries a
        // separate code of its own; the code made above is then left unused.
        const QString src =
            kind == "iframe" ? callback : QString::fromUtf8(authorize.toEncoded());
        body = "<iframe src=\"" + src.toHtmlEscaped() + "\"></iframe>";
        // The frame's load (or its refusal) comes before the window's.
        script += "window.addEventListener('load', function () { setTimeout(finish, 300); });\n";
    } else if (kind == "fetch") {
        // Sends the callback twice, once with fetch and once with XMLHttpRequest; finish() follows
        // the fetch, whichever way it ends.
        script += "fetch(" + js(callback) + ").then(finish, finish);\n"
                  "var x = new XMLHttpRequest(); x.open('GET', " + js(callback) + ");\n"
                  "x.send();\n";
    } else if (kind == "link") {
        body = "<a id=\"go\" href=\"" + callback.toHtmlEscaped() + "\">Continue</a>";
        // The link is clicked once the window has loaded, so the navigation starts from the page
        // itself.
        script += "window.addEventListener('load', function () {\n"
                  "    document.getElementById('go').click(); });\n";
    } else { // script
        // Navigates straight to the callback; finish() is defined here but never called.
        script += "window.location.href = " + js(callback) + ";\n";
    }
    HttpResponse response;
    // Each page answer also sets a fresh session cookie.
    response.headers.append(ssoSessionCookie());
    response.contentType = "text/html; charset=utf-8";
    response.body = ("<!DOCTYPE html><html><head><title>Dev SSO</title><script>\n" + script +
                     "</script></head><body>" + body + "</body></html>")
                        .toUtf8();
    return response;
}

QPair<QByteArray, QByteArray> VaultApi::ssoSessionCookie()
{
    // The sign-on page's own session, as an identity provider keeps one: a browser that keeps
    // its cookies sends it back with its next visit.
    return qMakePair(QByteArray("Set-Cookie"), "dev_sso_session=" + Secrets::newToken().toLatin1() +
                                                   "; Path=/; HttpOnly; SameSite=Lax");
}

HttpResponse VaultApi::ssoRedirect(const QString& redirect)
{
    QUrl target(redirect);
    QUrlQuery query(target);
    const Account* a = m_store.accountByEmail(m_store.options.ssoEmail);
    // ssoError wins over everything else; a missing identity then gives access_denied; only
    // otherwise is a code issued.
    if (!m_store.options.ssoError.isEmpty()) {
        query.addQueryItem("error", m_store.options.ssoError);
    } else if (!a) {
        query.addQueryItem("error", "access_denied");
    } else {
        const QString code = Secrets::newToken();
        m_store.ssoCodes.insert(ServerStore::tokenKey(code),
                                SsoCode{a->id, nowMs() + kSsoCodeLifetimeMs});
        query.addQueryItem("code", code);
    }
    target.setQuery(query);
    HttpResponse response;
    response.headers.append(ssoSessionCookie());
    // A plain 302 with no body type; the Location header carries the callback with its code or
    // error.
    response.status = 302;
    response.contentType.clear();
    response.headers.append(qMakePair(QByteArray("Location"), target.toEncoded()));
    return response;
}

HttpResponse VaultApi::ssoExchange(const QJsonObject& body)
{
    requireDevice(body);
    const QString code = text(body, "code");
    const auto it = m_store.ssoCodes.find(ServerStore::tokenKey(code));
    if (it == m_store.ssoCodes.end()) {
        throw HttpError{400, "invalid_code", "Unknown or used sign-on code"};
    }
    const SsoCode entry = *it;
    // Erased before the expiry and account checks, so even a refused code cannot be tried again.
    m_store.ssoCodes.erase(it); // a code is good for one exchange only
    const Account* a = m_store.account(entry.accountId);
    // An expired code and a code whose account is gone give the same answer as an unknown one.
    if (entry.expiresAtMs <= nowMs() || !a) {
        throw HttpError{400, "invalid_code", "Unknown or used sign-on code"};
    }
    m_dirty = true;
    return HttpResponse::json(tokenAnswer(*a, m_store.issueTokens(a->id)));
}

HttpResponse VaultApi::uploadKeys(Account& account, const QJsonObject& body)
{
    // Both fields are checked before the existing-key refusal, so a malformed body gets a 400 even
    // on an account that already has keys.
    const QString key = publicKey(body);
    const QString privateKey = encrypted(body, "protectedPrivateKey");
    if (account.publicKey) {
        // Replacing a key pair would cut the account off from every collection key wrapped to it.
        throw HttpError{409, "keys_exist", "The account already has a key pair"};
    }
    account.publicKey = key;
    account.protectedPrivateKey = privateKey;
    m_store.touchAccount(account.id);
    m_dirty = true;
    return HttpResponse::json(profileJson(account));
}

HttpResponse VaultApi::setMasterPassword(Account& account, const QJsonObject& body)
{
    // Every field is checked before the 409, so the refusal only comes for a well-formed request.
    const QByteArray proof = JsonFields::proof(body, "authHash");
    const QString protectedUserKey = encrypted(body, "protectedUserKey");
    const QString key = publicKey(body);
    const QString privateKey = encrypted(body, "protectedPrivateKey");
    const QString salt = kdfSalt(body);
    const int iterations = kdfIterations(body);
    // Only an account without a master password gets here; the call also sets a key pair over any
    // it already had.
    if (account.hasMasterPassword) {
        throw HttpError{409, "master_password_set", "The account already has a master password"};
    }
    account.auth = Verifier::make(proof);
    account.protectedUserKey = protectedUserKey;
    account.publicKey = key;
    account.protectedPrivateKey = privateKey;
    account.kdfSalt = salt;
    account.kdfIterations = iterations;
    account.hasMasterPassword = true;
    m_store.touchAccount(account.id);
    m_dirty = true;
    return HttpResponse::json(profileJson(account));
}

HttpResponse VaultApi::updatePreferences(Account& account, const QJsonObject& body)
{
    // The edits go to a copy, which replaces the account's preferences only after every key has
    // passed, so one bad key leaves all of them as they were.
    QJsonObject prefs = account.preferences;
    for (auto it = body.begin(); it != body.end(); ++it) {
        if (it.key() != "theme" && it.key() != "accent" && it.key() != "language") {
            invalid(QString("unknown preference \"%1\"").arg(it.key()));
        }
        // A null removes the preference and a text sets it. For example,
        // {"theme":"dark","language":null} sets theme and clears language.
        if (it.value().isNull()) {
            prefs.remove(it.key());
        } else if (it.value().isString()) {
            prefs[it.key()] = it.value();
        } else {
            invalid(QString("\"%1\" must be a text or null").arg(it.key()));
        }
    }
    account.preferences = prefs;
    m_store.touchAccount(account.id);
    m_dirty = true;
    return HttpResponse::json(profileJson(account));
}

bool VaultApi::canSee(const Account& account, const Item& item) const
{
    // An item in a collection is visible to every member, whatever their permission; the
    // collection id takes precedence over accountId.
    if (item.collectionId) {
        const Collection* c = m_store.collection(*item.collectionId);
        return c && c->member(account.id);
    }
    return item.accountId == account.id;
}

bool VaultApi::canWrite(const Account& account, const std::optional<QString>& collectionId) const
{
    // A personal item is always writable here; canSee is what ties it to its owner.
    if (!collectionId) {
        return true;
    }
    const Collection* c = m_store.collection(*collectionId);
    const Member* m = c ? c->member(account.id) : nullptr;
    // A non-member, or a missing collection, gives false; "read" is refused, and every other
    // permission text is allowed.
    return m && m->permission != "read";
}

void VaultApi::touchScope(const Item& item)
{
    // A shared item moves every member's revision date, a personal one only its owner's.
    if (item.collectionId) {
        m_store.touchCollection(*item.collectionId);
    } else if (item.accountId) {
        m_store.touchAccount(*item.accountId);
    }
}

// The same shape as appendRawItem writes; attachments show their size, not their bytes.
QJsonObject VaultApi::rawItem(const Item& item) const
{
    QJsonArray attachments;
    for (const Attachment& at : item.attachments) {
        attachments.append(QJsonObject{{"id", at.id},
                                       {"meta", at.meta},
                                       {"fileKey", at.fileKey},
                                       {"size", qint64(at.blob.size())}});
    }
    QJsonObject o{{"id", item.id},     {"type", item.type},          {"favorite", item.favorite},
                  {"data", item.data}, {"attachments", attachments}, {"updatedAt", item.updatedAt}};
    putOpt(o, "folderId", item.folderId);
    putOpt(o, "collectionId", item.collectionId);
    putOpt(o, "deletedAt", item.deletedAt);
    return o;
}

HttpResponse VaultApi::sync(const Account& account)
{
    QJsonArray folders;
    // Only the caller's own folders; collections carry no folders.
    for (const Folder& f : m_store.folders) {
        if (f.accountId != account.id) {
            continue;
        }
        QJsonObject o{{"id", f.id}, {"name", f.name}};
        putOpt(o, "parentId", f.parentId);
        putOpt(o, "style", f.style);
        folders.append(o);
    }
    QJsonArray collections;
    for (const Collection& c : m_store.collections) {
        // Only collections the caller is a member of, with that member's permission and wrapped
        // collection key.
        if (const Member* m = c.member(account.id)) {
            QJsonObject o{{"id", c.id}, {"name", c.name}, {"permission", m->permission}};
            putOpt(o, "encryptedKey", m->encryptedKey);
            collections.append(o);
        }
    }
    // Sized once: grown as it fills, a vault's worth of items was copied over and over.
    qsizetype estimate = 2;
    for (const Item& i : m_store.items) {
        estimate += 192 + i.data.size();
        for (const Attachment& at : i.attachments) {
            estimate += 96 + at.meta.size() + at.fileKey.size();
        }
    }
    QByteArray items;
    items.reserve(estimate);
    items += '[';
    for (const Item& i : m_store.items) {
        if (canSee(account, i)) {
            appendRawItem(items, i);
            // A comma follows every item written; the last one is removed below.
            items += ',';
        }
    }
    // The buffer holds only "[" when no item was visible, so there is no comma to remove.
    if (items.size() > 1) {
        items.chop(1);
    }
    items += ']';
    HttpResponse response = HttpResponse::json(QJsonObject{{"profile", profileJson(account)},
                                                           {"folders", folders},
                                                           {"collections", collections},
                                                           {"items", QJsonArray()},
                                                           {"revisionDate", account.revisionDate}});
    // The members come in key order, and neither the collections nor the folders have an
    // "items" member: the first one is the answer's own.
    const QByteArray empty = "\"items\":[]";
    // Finds the placeholder as the exact text "items":[], so the serialiser must write it with no
    // space.
    const qsizetype at = response.body.indexOf(empty);
    // Replaces the two characters "[]" with the built array, for example "items":[] becoming
    // "items":[{...},{...}].
    response.body.replace(at + empty.size() - 2, 2, items);
    return response;
}

namespace {

// The writable fields of an item as a request carries them, after validation.
struct ItemFields
{
    int type;
    std::optional<QString> folderId;
    std::optional<QString> collectionId;
    bool favorite;
    QString data;
};

ItemFields itemFields(const QJsonObject& body)
{
    ItemFields f{int(integer(body, "type")), optText(body, "folderId"),
                 optText(body, "collectionId"), boolean(body, "favorite", false),
                 encrypted(body, "data")};
    // An item lives either in a personal folder or in a collection, never both.
    if (f.folderId && f.collectionId) {
        invalid("an item of a collection has no folder");
    }
    return f;
}

} // namespace

HttpResponse VaultApi::createItem(const Account& account, const QJsonObject& body)
{
    const ItemFields f = itemFields(body);
    if (f.folderId) {
        const Folder* folder = m_store.folder(*f.folderId);
        // A folder must exist and belong to the caller.
        if (!folder || folder->accountId != account.id) {
            invalid("unknown folder");
        }
    }
    if (f.collectionId) {
        const Collection* c = m_store.collection(*f.collectionId);
        // A collection the caller is not in gives a 404, the same as a missing one, so non-members
        // cannot learn that it exists; a read-only member gets a 403.
        if (!c || !c->member(account.id)) {
            throw HttpError{404, "not_found", "No such collection"};
        }
        if (!canWrite(account, f.collectionId)) {
            throw HttpError{403, "forbidden", "This collection is read-only"};
        }
    }
    Item item;
    item.id = ServerStore::newId();
    // Shared items have no owner account; personal items belong to the caller.
    item.accountId = f.collectionId ? std::nullopt : std::optional<QString>(account.id);
    item.collectionId = f.collectionId;
    item.folderId = f.folderId;
    item.type = f.type;
    item.favorite = f.favorite;
    item.data = f.data;
    item.updatedAt = m_store.stamp();
    m_store.items.append(item);
    touchScope(item);
    m_dirty = true;
    return HttpResponse::json(rawItem(item));
}

HttpResponse VaultApi::updateItem(const Account& account, const QString& id,
                                  const QJsonObject& body)
{
    Item* item = m_store.item(id);
    // Items the caller cannot see and items in the trash both answer 404.
    if (!item || !canSee(account, *item) || item->deletedAt) {
        throw HttpError{404, "not_found", "No such item"};
    }
    const ItemFields f = itemFields(body);
    // The write check runs against the item's current collection; a change of collection is also
    // checked against the target below.
    if (!canWrite(account, item->collectionId)) {
        throw HttpError{403, "forbidden", "This collection is read-only"};
    }
    if (f.folderId) {
        const Folder* folder = m_store.folder(*f.folderId);
        if (!folder || folder->accountId != account.id) {
            invalid("unknown folder");
        }
    }
    // A change of owner includes moving a personal item into a collection, out of one, or between
    // two.
    if (f.collectionId != item->collectionId) {
        if (f.collectionId) {
            const Collection* c = m_store.collection(*f.collectionId);
            if (!c || !c->member(account.id)) {
                throw HttpError{404, "not_found", "No such collection"};
            }
            if (!canWrite(account, f.collectionId)) {
                throw HttpError{403, "forbidden", "This collection is read-only"};
            }
        }
        // Attachments are sealed under the old owner's key; moving them would make them unreadable.
        if (!item->attachments.isEmpty()) {
            throw HttpError{400, "attachments", "Items with attachments cannot change owner"};
        }
    }
    // The old state is kept so both the old and the new scope get a new revision date. For
    // example, moving a personal item into a collection touches its owner and every member.
    const Item before = *item;
    item->type = f.type;
    item->folderId = f.folderId;
    item->collectionId = f.collectionId;
    item->accountId = f.collectionId ? std::nullopt : std::optional<QString>(account.id);
    item->favorite = f.favorite;
    item->data = f.data;
    item->updatedAt = m_store.stamp();
    touchScope(before);
    touchScope(*item);
    m_dirty = true;
    return HttpResponse::json(rawItem(*item));
}

HttpResponse VaultApi::trashItem(const Account& account, const QString& id)
{
    Item* item = m_store.item(id);
    if (!item || !canSee(account, *item)) {
        throw HttpError{404, "not_found", "No such item"};
    }
    if (!canWrite(account, item->collectionId)) {
        throw HttpError{403, "forbidden", "This collection is read-only"};
    }
    // Trashing is a soft delete: a second trash changes nothing and still answers success.
    if (!item->deletedAt) {
        item->deletedAt = m_store.stamp();
        // updatedAt takes the deletion stamp, so a sync can see that the item changed.
        item->updatedAt = *item->deletedAt;
        touchScope(*item);
        m_dirty = true;
    }
    return HttpResponse::json(QJsonObject{});
}

HttpResponse VaultApi::attachment(const Account& account, const QString& id)
{
    // Linear search over every attachment. Attachments of items the caller cannot see answer 404
    // like missing ones; those of trashed items are still served.
    for (const Item& item : m_store.items) {
        for (const Attachment& at : item.attachments) {
            if (at.id == id && canSee(account, item)) {
                HttpResponse response;
                response.contentType = "application/octet-stream";
                response.body = at.blob;
                return response;
            }
        }
    }
    throw HttpError{404, "not_found", "No such attachment"};
}

HttpResponse VaultApi::breachRange(const QString& prefix)
{
    static const QRegularExpression hex5("^[0-9A-Fa-f]{5}$");
    // Exactly five hex digits, in either case.
    if (!hex5.match(prefix).hasMatch()) {
        invalid("the range is the first 5 hexadecimal digits of a SHA-1");
    }
    HttpResponse response;
    response.contentType = "text/plain; charset=utf-8";
    const QString key = prefix.toUpper();
    const auto seeded = m_store.breachRanges.constFind(key);
    // A seeded range for the prefix wins over the built-in table. A prefix in neither gets an
    // empty body with status 200.
    response.body = seeded != m_store.breachRanges.cend() ? *seeded : m_breachLines.value(key);
    return response;
}

HttpResponse VaultApi::icon(const QString& host)
{
    static const QRegularExpression hostPattern(
        "^[A-Za-z0-9](?:[A-Za-z0-9.-]{0,251}[A-Za-z0-9])?$");
    // One or more letters, digits, dots or hyphens, beginning and ending with a letter or digit,
    // at most 253 characters in all; anything else answers 404.
    if (!hostPattern.match(host).hasMatch()) {
        throw HttpError{404, "not_found", "No icon for this host"};
    }
    // A square in a colour of the host's own, with a lighter centre: enough to tell sites apart.
    const QByteArray digest =
        QCryptographicHash::hash(host.toLower().toUtf8(), QCryptographicHash::Sha1);
    // The hue comes from the first digest byte: byte × 360 / 256, so a byte of 128 gives hue 180.
    const QColor colour = QColor::fromHsv(quint8(digest[0]) * 360 / 256, 170, 200);
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(colour);
    {
        QPainter painter(&image);
        // A 12×12 lighter square drawn in the middle of the 32×32 tile, covering pixels 10 to 21.
        painter.fillRect(10, 10, 12, 12, colour.lighter(160));
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // Encoded to PNG in memory and sent as the answer body.
    image.save(&buffer, "PNG");
    HttpResponse response;
    response.contentType = "image/png";
    response.body = buffer.data();
    return response;
}

} // namespace ostrel::devserver
