// The server client against the local vault server: request shape, error mapping, reachability
// reports, time-outs, redirects, and the token refresh with its single flight and single retry.

#include "core/l10n/L10n.h"
#include "core/records/AuthResponses.h"
#include "core/records/ServerConfig.h"
#include "core/storage/Keychain.h"
#include "core/storage/Store.h"
#include "platform/Defaults.h"
#include "session/transport/Api.h"
#include "support/DevServer.h"
#include "support/Tasks.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>
#include <QUrlQuery>
#include <cmath>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace Qt::StringLiterals;
using ostrel::test::finish;
using ostrel::Api;
using ostrel::ApiError;
using ostrel::Keychain;
using ostrel::Store;
using ostrel::test::DevServer;
using ostrel::test::Fault;
using ostrel::test::LoggedRequest;

namespace ostrel {

// What QCOMPARE prints when two errors differ.
char* toString(const ApiError& error)
{
    // Prints status, code and message separated by spaces, with "(no code)" in place of an absent
    // code, e.g. "503 (no code) " followed by the unreachable text.
    return QTest::toString(QString::number(error.status) + u' ' +
                           error.code.value_or(u"(no code)"_s) + u' ' + error.message);
}

} // namespace ostrel

namespace std {

// Lets QCOMPARE print optional errors as well, with an empty one shown as "no error".
char* toString(const std::optional<ostrel::ApiError>& error)
{
    return error ? ostrel::toString(*error) : QTest::toString(u"no error"_s);
}

} // namespace std

// Registered so these types can serve as data-table columns read back with QFETCH.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<QJsonObject>)
Q_DECLARE_METATYPE(Fault)

namespace {

const QString kEmail = u"alice@example.test"_s;
// The keychain item the store keeps the refresh token under; tests read and clear it directly.
const QString kTokenItem = QString(Store::refreshTokenItem);

QString localized(const char* key)
{
    // Messages are compared through the same lookup the client uses, so tests do not depend on the
    // translation's wording.
    return ostrel::L10n::string(QString::fromLatin1(key));
}

QString randomProof()
{
    // 32 random bytes, written as eight 32-bit words, then base64-encoded. The result is seeded as
    // the account's authHash and sent back at login.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 8);
    return QString::fromLatin1(bytes.toBase64());
}

ApiError networkFailure()
{
    // The error every test expects when no answer comes back at all: status 0, code "network", and
    // the unreachable message.
    return ApiError{0, u"network"_s, localized("server_unreachable")};
}

// Runs a task to its end and hands back the ApiError it threw, if any.
template <typename T> std::optional<ApiError> failureOf(QCoro::Task<T> task)
{
    // Turns a task into "which ApiError did it throw", so a test can QCOMPARE the failure or
    // std::nullopt for success.
    return ostrel::test::failureOf<ApiError>(std::move(task));
}

// Catches the ApiError inside a coroutine, so many requests can be started together and each
// awaited later for its own outcome.
QCoro::Task<std::optional<ApiError>> outcome(QCoro::Task<QByteArray> task)
{
    try {
        co_await task;
    } catch (const ApiError& error) {
        co_return error;
    }
    co_return std::nullopt;
}

std::optional<QString> storedRefreshToken()
{
    // A missing item gives std::nullopt; bytes that are present are read as UTF-8.
    const Keychain::Lookup lookup = Keychain::get(kTokenItem);
    if (!lookup.data) {
        return std::nullopt;
    }
    return QString::fromUtf8(*lookup.data);
}

} // namespace

class TestApi : public QObject
{
    Q_OBJECT

private:
    DevServer m_server;
    QString m_proof;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<Api> m_api;
    // Every reachability report from the client, in the order it was made: one entry per exchange.
    QList<bool> m_online;
    // How many times the client called onAuthLost during the test.
    int m_authLost = 0;

    QList<LoggedRequest> log(const QString& method = {}, const QString& path = {})
    {
        return m_server.log(method, path);
    }

    // Signs in through the client itself and keeps the refresh token where a login puts it.
    QString signIn()
    {
        // Signs in with the seeded email and proof, so the server issues a real token pair.
        const QByteArray answer = finish(m_api->send(u"POST"_s, u"/api/auth/login"_s,
                                                     QJsonObject{{u"email"_s, kEmail},
                                                                 {u"authHash"_s, m_proof},
                                                                 {u"deviceType"_s, u"mobile"_s},
                                                                 {u"deviceName"_s, u"test"_s}}));
        const ostrel::TokenResponse tokens = Api::decode<ostrel::TokenResponse>(answer);
        // The refresh token goes into the store so that later refresh calls find it.
        Store::setRefreshToken(tokens.refreshToken);
        // Reports and logged requests from the login are cleared, so assertions see only the
        // test's own exchanges. The access token is returned, not set, so each test chooses
        // whether the client holds it.
        m_online.clear();
        m_server.clearLog();
        return tokens.accessToken;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Without a running server no test can pass, so the start error is shown.
        QVERIFY2(m_server.start(), qPrintable(m_server.lastError()));
        m_proof = randomProof();
        // A single account, whose email and proof are the ones signIn uses.
        const QJsonObject seeded = m_server.seed(QJsonObject{
            {u"accounts"_s, QJsonArray{QJsonObject{{u"email"_s, kEmail},
                                                   {u"authHash"_s, m_proof},
                                                   {u"protectedUserKey"_s, u"v1.AAAA.BBBB"_s}}}}});
        QVERIFY2(!seeded.isEmpty(), qPrintable(m_server.lastError()));
        // Checks that the lookup really translates. If it handed back the key, messages compared
        // through localized would match for the wrong reason.
        QVERIFY(localized("server_unreachable") != u"server_unreachable"_s);
    }

    void init()
    {
        // Each test starts from a server with no faults, a fresh store and client, fresh
        // callbacks, no refresh token and an empty log.
        QVERIFY(m_server.clearFaults());
        const std::optional<ostrel::platform::Defaults> suite =
            ostrel::platform::Defaults::suite(u"app.ostrel.tests.api"_s);
        QVERIFY(suite.has_value());
        // The address is written to the defaults suite before the Store is built on it.
        suite->set(QString(Store::Key::serverUrl), m_server.baseUrl());
        m_store = std::make_unique<Store>(*suite);
        m_api = std::make_unique<Api>(*m_store);
        m_online.clear();
        m_authLost = 0;
        // Records each reachability report, so tests can check how many were made and their
        // values.
        m_api->onOnline = [this](bool reachable) {
            m_online.append(reachable);
        };
        m_api->onAuthLost = [this] {
            ++m_authLost;
        };
        // Each test starts signed out; signIn or the test itself puts a token back where needed.
        Keychain::remove(kTokenItem);
        QVERIFY(m_server.clearLog());
    }

    void cleanup()
    {
        // The client is released first, then the stored address is removed from the suite, and
        // only then the store.
        m_api.reset();
        m_store->defaults().remove(QString(Store::Key::serverUrl));
        m_store.reset();
    }

    // --- one exchange ----------------------------------------------------------------------

    void noAddressIsNotConfigured()
    {
        // With no address stored the client fails as not configured, before any report and before
        // sending anything.
        m_store->defaults().remove(QString(Store::Key::serverUrl));
        const auto error = failureOf(m_api->send(u"GET"_s, u"/api/config"_s));
        QCOMPARE(error, (ApiError{0, u"not_configured"_s, localized("server_url")}));
        QVERIFY(m_online.isEmpty());
        QVERIFY(log().isEmpty());
    }

    // Bases that cannot name a server: empty, no scheme, plain words, a file URL, no host, and an
    // unclosed IPv6 bracket.
    void addressThatIsNoServerUrl_data()
    {
        QTest::addColumn<QString>("base");
        QTest::newRow("empty") << QString();
        QTest::newRow("no scheme") << u"127.0.0.1:8080"_s;
        QTest::newRow("words") << u"not a server"_s;
        QTest::newRow("local file") << u"file:///etc"_s;
        QTest::newRow("no host") << u"http://"_s;
        QTest::newRow("broken brackets") << u"http://[::1"_s;
    }

    void addressThatIsNoServerUrl()
    {
        QFETCH(QString, base);
        // The fifth argument is an explicit base that takes the place of the stored address.
        const auto error =
            failureOf(m_api->send(u"GET"_s, u"/api/config"_s, std::nullopt, std::nullopt, base));
        // Each bad base is rejected as invalid before anything goes on the wire, so no report is
        // made.
        QCOMPARE(error, (ApiError{0, u"invalid"_s, u"URL invalide"_s}));
        QVERIFY(m_online.isEmpty());
        QVERIFY(log().isEmpty());
    }

    void bodyThatJsonCannotHoldIsNotSent()
    {
        // NaN has no JSON form, so building the request throws std::invalid_argument and nothing
        // is sent.
        const QJsonObject body{{u"value"_s, std::nan("")}};
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 finish(m_api->send(u"POST"_s, u"/api/items"_s, body)));
        QVERIFY(m_online.isEmpty());
        QVERIFY(log().isEmpty());
    }

    // POST and PUT without a body still send "{}" with a JSON content type. GET and DELETE without
    // a body send nothing and no content type. A given body goes out as compact JSON, even on
    // DELETE.
    void requestShape_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<std::optional<QJsonObject>>("body");
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addColumn<QByteArray>("sentBody");
        QTest::addColumn<bool>("hasContentType");

        const std::optional<QJsonObject> none;
        const std::optional<QString> noToken;
        const std::optional<QJsonObject> item{QJsonObject{{u"type"_s, 1}, {u"data"_s, u"v1.x"_s}}};
        QTest::newRow("POST without body")
            << u"POST"_s << none << noToken << QByteArray("{}") << true;
        QTest::newRow("PUT without body")
            << u"PUT"_s << none << std::optional<QString>(u"tok"_s) << QByteArray("{}") << true;
        QTest::newRow("GET") << u"GET"_s << none << std::optional<QString>(u"tok"_s) << QByteArray()
                             << false;
        QTest::newRow("DELETE") << u"DELETE"_s << none << std::optional<QString>(u"tok"_s)
                                << QByteArray() << false;
        QTest::newRow("POST with body")
            << u"POST"_s << item << noToken << QJsonDocument(*item).toJson(QJsonDocument::Compact)
            << true;
        QTest::newRow("DELETE with body")
            << u"DELETE"_s << item << std::optional<QString>(u"tok"_s)
            << QJsonDocument(*item).toJson(QJsonDocument::Compact) << true;
    }

    void requestShape()
    {
        QFETCH(QString, method);
        QFETCH(std::optional<QJsonObject>, body);
        QFETCH(std::optional<QString>, token);
        QFETCH(QByteArray, sentBody);
        QFETCH(bool, hasContentType);

        // The fault makes the server answer 200 with "ok" on this path, so the raw answer can be
        // compared.
        QVERIFY(m_server.addFault(Fault::withStatus(u"/api/shape"_s, 200, QByteArray("ok"))));
        const QByteArray answer = finish(m_api->send(method, u"/api/shape"_s, body, token));
        QCOMPARE(answer, QByteArray("ok"));
        // A successful exchange reports the server reachable exactly once.
        QCOMPARE(m_online, QList<bool>{true});

        const QList<LoggedRequest> sent = log();
        QCOMPARE(sent.size(), 1);
        const LoggedRequest& request = sent.first();
        QCOMPARE(request.method, method);
        QCOMPARE(request.path, u"/api/shape"_s);
        QCOMPARE(request.header(u"Accept"_s), u"application/json"_s);
        // The bearer header is present only when a token is given.
        QCOMPARE(request.header(u"Authorization"_s), token ? u"Bearer "_s + *token : QString());
        QCOMPARE(request.header(u"Content-Type"_s),
                 hasContentType ? u"application/json"_s : QString());
        QCOMPARE(request.body, sentBody);
    }

    void addressAndPathAreJoinedAsTheyStand()
    {
        // An address under a folder, typed with a closing slash: nothing is added or removed,
        // so the request goes to the double slash. (Right after the host, a double slash cannot
        // go on the wire as it stands: it would read as a host, so Qt sends one slash there.)
        m_store->defaults().set(QString(Store::Key::serverUrl), m_server.baseUrl() + u"/vault/"_s);
        // The answer is placed on the double-slash path, so success proves the joined path was
        // sent unchanged.
        QVERIFY(m_server.addFault(Fault::withStatus(u"/vault//api/sync"_s, 200, QByteArray("{}"))));
        const auto error = failureOf(m_api->send(u"GET"_s, u"/api/sync"_s));
        QCOMPARE(error, std::nullopt);
        const QList<LoggedRequest> sent = log();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().path, u"/vault//api/sync"_s);
    }

    void givenBaseWinsOverTheStoredAddress()
    {
        // The stored address points at port 1, where nothing listens. Success shows that the probe
        // used the base it was given.
        m_store->defaults().set(QString(Store::Key::serverUrl), u"http://127.0.0.1:1"_s);
        const ostrel::ServerConfig config = finish(m_api->probe(m_server.baseUrl(), true));
        QVERIFY(!config.version.isEmpty());
        QCOMPARE(m_online, QList<bool>{true});
        QCOMPARE(log(u"GET"_s, u"/api/config"_s).size(), 1);
    }

    // 502, 503 and 504 count as unreachable and get the unreachable message, even when the body
    // has a code. Any other status counts as reachable. The code comes from "error" only when it
    // is a string. The message comes from "message", or else is "Erreur" and the status.
    void errorAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<QString>>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("reachable");

        const std::optional<QString> none;
        QTest::newRow("503 empty")
            << 503 << QByteArray() << none << localized("server_unreachable") << false;
        QTest::newRow("502 empty")
            << 502 << QByteArray() << none << localized("server_unreachable") << false;
        QTest::newRow("504 with a code")
            << 504 << QByteArray(R"({"error":"timeout"})") << std::optional<QString>(u"timeout"_s)
            << localized("server_unreachable") << false;
        QTest::newRow("500 empty") << 500 << QByteArray() << none << u"Erreur 500"_s << true;
        QTest::newRow("400 error body") << 400 << QByteArray(R"({"error":"x","message":"y"})")
                                        << std::optional<QString>(u"x"_s) << u"y"_s << true;
        QTest::newRow("401") << 401 << QByteArray(R"({"error":"unauthorized","message":"no"})")
                             << std::optional<QString>(u"unauthorized"_s) << u"no"_s << true;
        QTest::newRow("403 code not a text")
            << 403 << QByteArray(R"({"error":5})") << none << u"Erreur 403"_s << true;
        QTest::newRow("404 not JSON")
            << 404 << QByteArray("<h1>Not Found</h1>") << none << u"Erreur 404"_s << true;
        QTest::newRow("409") << 409 << QByteArray(R"({"error":"conflict"})")
                             << std::optional<QString>(u"conflict"_s) << u"Erreur 409"_s << true;
        QTest::newRow("429") << 429 << QByteArray() << none << u"Erreur 429"_s << true;
        // Statuses a transport may have a name of its own for are answers like any other.
        QTest::newRow("305") << 305 << QByteArray(R"({"error":"proxy","message":"m"})")
                             << std::optional<QString>(u"proxy"_s) << u"m"_s << true;
        QTest::newRow("407 empty") << 407 << QByteArray() << none << u"Erreur 407"_s << true;
        QTest::newRow("407 error body")
            << 407 << QByteArray(R"({"error":"proxy_auth","message":"Proxy"})")
            << std::optional<QString>(u"proxy_auth"_s) << u"Proxy"_s << true;
    }

    void errorAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(std::optional<QString>, code);
        QFETCH(QString, message);
        QFETCH(bool, reachable);

        QVERIFY(m_server.addFault(Fault::withStatus(u"/api/sync"_s, status, body)));
        // A token is passed, so a 401 here goes through the plain send path.
        const auto error = failureOf(m_api->send(u"GET"_s, u"/api/sync"_s, std::nullopt, u"t"_s));
        QCOMPARE(error, (ApiError{status, code, message}));
        // Each answer makes exactly one report, whose value follows the status row.
        QCOMPARE(m_online, QList<bool>{reachable});
    }

    // Failures where no usable answer arrives: dropped connections, a cut-short answer, and a
    // failed TLS handshake.
    void transferFailures_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("overTls");

        QTest::newRow("connection dropped") << Fault::dropped(u"/api/config"_s) << false;
        QTest::newRow("dropped after performing")
            << Fault::dropped(u"/api/config"_s).performed() << false;
        QTest::newRow("answer cut short") << Fault::truncated(u"/api/config"_s) << false;
        // The loopback server speaks plain HTTP, so the handshake cannot succeed.
        QTest::newRow("TLS handshake fails") << Fault() << true;
    }

    void transferFailures()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, overTls);

        // The TLS row carries a default Fault of kind None, so nothing is injected and only the
        // scheme changes.
        if (fault.kind != Fault::Kind::None) {
            QVERIFY(m_server.addFault(fault));
        }
        QString base = m_server.baseUrl();
        if (overTls) {
            // Same host and port, but over https, against a server that speaks plain HTTP.
            base.replace(u"http://"_s, u"https://"_s);
        }
        const auto error = failureOf(m_api->probe(base, false));
        // Every kind of transfer failure maps to the same network error and one "unreachable"
        // report.
        QCOMPARE(error, networkFailure());
        QCOMPARE(m_online, QList<bool>{false});
    }

    void nobodyListening()
    {
        // A server is started and then stopped to obtain an address where nothing listens.
        DevServer gone;
        QVERIFY2(gone.start(), qPrintable(gone.lastError()));
        const QString base = gone.baseUrl();
        gone.stop();
        const auto error = failureOf(m_api->probe(base, true));
        QCOMPARE(error, networkFailure());
        QCOMPARE(m_online, QList<bool>{false});
    }

    void quickSessionGivesUpOnASilentServer()
    {
        // The server holds its answer for 15000 ms on this path.
        QVERIFY(m_server.addFault(Fault::delayed(u"/api/sync/revision"_s, 15000)));
        // The final true asks for the quick session, which must give up and report a network
        // failure before the delayed answer comes.
        const auto error = failureOf(
            m_api->send(u"GET"_s, u"/api/sync/revision"_s, std::nullopt, u"t"_s, {}, true));
        QCOMPARE(error, networkFailure());
        QCOMPARE(m_online, QList<bool>{false});
    }

    void undecodableAnswerIsInvalid()
    {
        // An answer that cannot be decoded is an invalid error, but still counts as the server
        // answering.
        QVERIFY(m_server.addFault(Fault::invalid(u"/api/config"_s)));
        const auto invalid = failureOf(m_api->probe(m_server.baseUrl(), true));
        QCOMPARE(invalid, (ApiError{0, u"invalid"_s, localized("unexpected_response")}));
        // The server did answer.
        QCOMPARE(m_online, QList<bool>{true});

        QVERIFY(m_server.clearFaults());
        // A well-formed JSON array where a config object is expected must fail in the same way as
        // an undecodable answer.
        QVERIFY(m_server.addFault(Fault::withStatus(u"/api/config"_s, 200, QByteArray("[]"))));
        QCOMPARE(failureOf(m_api->probe(m_server.baseUrl(), true)), invalid);
    }

    // --- redirects -------------------------------------------------------------------------

    void redirectStaysOnItsOrigin()
    {
        // The sign-on start answers with a redirect to whatever address the server allows.
        DevServer other;
        // A second server supplies a different origin, with its own log to show whether it was
        // contacted.
        QVERIFY2(other.start(), qPrintable(other.lastError()));
        const QString sameOrigin = m_server.url(u"/api/config"_s).toString();
        const QString otherOrigin = other.url(u"/api/config"_s).toString();
        // The server is allowed to redirect to both targets, so only the client decides whether to
        // follow.
        QVERIFY(m_server.setOptions(
            QJsonObject{{u"redirectUris"_s, QJsonArray{sameOrigin, otherOrigin}}}));
        // Builds the sign-on start path with the target as a fully encoded redirect_uri parameter.
        const auto startPath = [](const QString& target) {
            QUrlQuery query;
            query.addQueryItem(u"redirect_uri"_s, target);
            return u"/api/sso/start?"_s + query.toString(QUrl::FullyEncoded);
        };

        // Within the origin the redirect is followed, token and all.
        finish(m_api->send(u"GET"_s, startPath(sameOrigin), std::nullopt, u"secret"_s));
        // The followed redirect reached the same server's config path and still carried the bearer
        // token.
        const QList<LoggedRequest> followed = log(u"GET"_s, u"/api/config"_s);
        QCOMPARE(followed.size(), 1);
        QCOMPARE(followed.first().header(u"Authorization"_s), u"Bearer secret"_s);

        // To another origin it is not: the redirect itself is the answer.
        m_online.clear();
        // Across origins the 3xx answer itself comes back as the error, with the generic "Erreur"
        // message and a reachable report.
        const auto error =
            failureOf(m_api->send(u"GET"_s, startPath(otherOrigin), std::nullopt, u"secret"_s));
        QVERIFY(error.has_value());
        QVERIFY2(error->status >= 300 && error->status < 400, qPrintable(error->message));
        QCOMPARE(error->message, u"Erreur "_s + QString::number(error->status));
        QCOMPARE(m_online, QList<bool>{true});
        // The other origin never received a request, so the token never left the first server.
        QVERIFY(other.log().isEmpty());
        // Resets the allowed redirects to a single app-scheme callback before the test ends.
        QVERIFY(m_server.setOptions(
            QJsonObject{{u"redirectUris"_s, QJsonArray{u"ostrel://sso-callback"_s}}}));
    }

    // --- refresh ---------------------------------------------------------------------------

    void refreshWithoutStoredToken_data()
    {
        // A missing item and bytes that are not valid UTF-8 must both count as having no refresh
        // token.
        QTest::addColumn<std::optional<QByteArray>>("stored");
        QTest::newRow("no item") << std::optional<QByteArray>();
        QTest::newRow("not UTF-8") << std::optional<QByteArray>(QByteArray("\xff\xfe\x80", 3));
    }

    void refreshWithoutStoredToken()
    {
        QFETCH(std::optional<QByteArray>, stored);
        Keychain::set(kTokenItem, stored);
        m_api->setAccessToken(u"old"_s);

        // With no usable token, refresh fails with session_expired. It does not call onAuthLost,
        // leaves the item and the access token alone, sends nothing and reports nothing.
        const auto error = failureOf(m_api->refresh(false));
        QCOMPARE(error, (ApiError{401, u"unauthorized"_s, localized("session_expired")}));
        QCOMPARE(m_authLost, 0);
        QCOMPARE(Keychain::get(kTokenItem).data, stored);
        QCOMPARE(m_api->accessToken(), std::optional<QString>(u"old"_s));
        QVERIFY(log().isEmpty());
        QVERIFY(m_online.isEmpty());
    }

    void refreshRenewsBothTokens()
    {
        signIn();
        const std::optional<QString> before = storedRefreshToken();
        QVERIFY(before.has_value());

        finish(m_api->refresh(true));
        const QList<LoggedRequest> sent = log(u"POST"_s, u"/api/auth/refresh"_s);
        QCOMPARE(sent.size(), 1);
        // The refresh sends the stored refresh token in its JSON body and no bearer header.
        QCOMPARE(sent.first().json.toObject(), (QJsonObject{{u"refreshToken"_s, *before}}));
        QVERIFY(sent.first().header(u"Authorization"_s).isEmpty());

        const std::optional<QString> after = storedRefreshToken();
        QVERIFY(after.has_value());
        // The server issues a new refresh token, and the client stores it in place of the old one.
        QVERIFY(*after != *before);
        const std::optional<QString> access = m_api->accessToken();
        QVERIFY(access.has_value());
        // The new access token is good for an authorized call.
        finish(m_api->send(u"GET"_s, u"/api/sync/revision"_s, std::nullopt, access));
    }

    // One row uses a token the server rejects on its own. The other injects a 401 with a known
    // code and message.
    void rejectedRefreshEndsTheSession_data()
    {
        QTest::addColumn<bool>("injected");
        QTest::newRow("server's own refusal") << false;
        QTest::newRow("injected 401") << true;
    }

    void rejectedRefreshEndsTheSession()
    {
        QFETCH(bool, injected);
        std::optional<ApiError> expected;
        if (injected) {
            signIn();
            QVERIFY(m_server.addFault(
                Fault::withStatus(u"/api/auth/refresh"_s, 401,
                                  QByteArray(R"({"error":"revoked","message":"Revoked"})"))));
            expected = ApiError{401, u"revoked"_s, u"Revoked"_s};
        } else {
            // No signIn here: the stored token was never issued, so the server itself answers 401.
            Store::setRefreshToken(u"a-token-the-server-never-issued"_s);
        }
        m_api->setAccessToken(u"stale"_s);

        bool onMainThread = false;
        // Starting values that cannot occur, so the checks can tell that the callback ran and what
        // it saw.
        std::optional<QByteArray> itemWhenLost = QByteArray("unset");
        std::optional<QString> tokenWhenLost = u"unset"_s;
        // Checks that onAuthLost runs on the main thread. It also checks that the refresh token
        // and the access token are both already cleared by the time the callback runs.
        m_api->onAuthLost = [&] {
            ++m_authLost;
            onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            itemWhenLost = Keychain::get(kTokenItem).data;
            tokenWhenLost = m_api->accessToken();
        };

        const auto error = failureOf(m_api->refresh(false));
        QVERIFY(error.has_value());
        QCOMPARE(error->status, 401);
        QVERIFY(error->code.has_value());
        // Only the injected row has a known code and message. The other row checks just the status
        // and that some code is present.
        if (expected) {
            QCOMPARE(error, expected);
        }
        QCOMPARE(m_authLost, 1);
        QVERIFY(onMainThread);
        QCOMPARE(itemWhenLost, std::nullopt);
        QCOMPARE(tokenWhenLost, std::nullopt);
        QCOMPARE(Keychain::get(kTokenItem).data, std::nullopt);
        QCOMPARE(m_api->accessToken(), std::nullopt);
        // A 401 means the server was there.
        QCOMPARE(m_online, QList<bool>{true});
    }

    void otherRefreshFailuresKeepTheSession()
    {
        signIn();
        const std::optional<QString> before = storedRefreshToken();
        // A 503 on refresh is a failure to reach the server, not a refusal, so the session must
        // survive it.
        QVERIFY(m_server.addFault(Fault::withStatus(u"/api/auth/refresh"_s, 503)));
        m_api->setAccessToken(u"kept"_s);

        const auto error = failureOf(m_api->refresh(false));
        // The 503 gets the unreachable message with no code, and neither the stored token nor the
        // access token changes.
        QCOMPARE(error, (ApiError{503, std::nullopt, localized("server_unreachable")}));
        QCOMPARE(m_authLost, 0);
        QCOMPARE(storedRefreshToken(), before);
        QCOMPARE(m_api->accessToken(), std::optional<QString>(u"kept"_s));
    }

    // --- authorized requests ---------------------------------------------------------------

    void concurrentRequestsShareOneRefresh()
    {
        signIn();
        // With no access token held, every authorized request needs a refresh before it can go
        // out.
        m_api->setAccessToken(std::nullopt);

        std::vector<QCoro::Task<std::optional<ApiError>>> requests;
        // All ten are started before any is awaited, so they all wait on the same refresh.
        for (int i = 0; i < 10; ++i) {
            requests.push_back(outcome(
                m_api->authorizedRequest(u"GET"_s, u"/api/sync/revision"_s, std::nullopt, true)));
        }
        for (auto& request : requests) {
            QCOMPARE(finish(std::move(request)), std::nullopt);
        }

        const QList<LoggedRequest> sent = log();
        // Eleven exchanges: one refresh first, then ten requests that all carry the new access
        // token.
        QCOMPARE(sent.size(), 11);
        QCOMPARE(sent.first().path, u"/api/auth/refresh"_s);
        const QString bearer = u"Bearer "_s + m_api->accessToken().value_or(QString());
        for (qsizetype i = 1; i < sent.size(); ++i) {
            QCOMPARE(sent[i].path, u"/api/sync/revision"_s);
            QCOMPARE(sent[i].header(u"Authorization"_s), bearer);
        }
        // One reachability report for each of the eleven exchanges.
        QCOMPARE(m_online.size(), 11);
    }

    void expiredTokenIsRefreshedOnce()
    {
        m_api->setAccessToken(signIn());
        // The server stops accepting every access token issued so far, so the next authorized call
        // gets a 401.
        QVERIFY(m_server.expireAccessTokens());

        const QByteArray answer =
            finish(m_api->authorizedRequest(u"GET"_s, u"/api/sync/revision"_s, std::nullopt, true));
        QVERIFY(QJsonDocument::fromJson(answer).isObject());

        // Traces status and path for each logged request, to show the order: 401, refresh, and one
        // successful retry.
        QStringList paths;
        for (const LoggedRequest& request : log()) {
            paths << QString::number(request.status) + u' ' + request.path;
        }
        QCOMPARE(paths, (QStringList{u"401 /api/sync/revision"_s, u"200 /api/auth/refresh"_s,
                                     u"200 /api/sync/revision"_s}));
    }

    // With a token: a 401, one refresh, then a retry that gets 401 again. Without a token: a
    // refresh before the first try, then a second refresh after its 401, then the failing retry.
    // Either way there are two attempts.
    void secondUnauthorizedIsFinal_data()
    {
        QTest::addColumn<bool>("startsWithToken");
        QTest::addColumn<int>("refreshes");
        QTest::newRow("with a token") << true << 1;
        QTest::newRow("without a token") << false << 2;
    }

    void secondUnauthorizedIsFinal()
    {
        QFETCH(bool, startsWithToken);
        QFETCH(int, refreshes);
        const QString access = signIn();
        m_api->setAccessToken(startsWithToken ? std::optional<QString>(access) : std::nullopt);
        QVERIFY(m_server.addFault(Fault::withStatus(
            u"/api/sync"_s, 401, QByteArray(R"({"error":"denied","message":"Denied"})"))));

        const auto error = failureOf(m_api->authorizedRequest(u"GET"_s, u"/api/sync"_s));
        QCOMPARE(error, (ApiError{401, u"denied"_s, u"Denied"_s}));
        // After the second 401 the request is not tried again.
        QCOMPARE(log(u"GET"_s, u"/api/sync"_s).size(), 2);
        QCOMPARE(log(u"POST"_s, u"/api/auth/refresh"_s).size(), refreshes);
        // A 401 on the request itself does not end the session.
        QCOMPARE(m_authLost, 0);
        // The refresh token stays stored, because only a refused refresh ends the session.
        QVERIFY(storedRefreshToken().has_value());
    }

    void otherErrorsAreNotRetried()
    {
        m_api->setAccessToken(signIn());
        // A 500 is handed straight to the caller, with no refresh and no retry, so the log holds
        // one request.
        QVERIFY(m_server.addFault(Fault::withStatus(u"/api/sync"_s, 500)));
        const auto error = failureOf(m_api->authorizedRequest(u"GET"_s, u"/api/sync"_s));
        QCOMPARE(error, (ApiError{500, std::nullopt, u"Erreur 500"_s}));
        QCOMPARE(log().size(), 1);
    }

    void refreshFailureReachesTheCaller()
    {
        // No refresh token: the authorized request cannot start.
        const auto error = failureOf(m_api->authorizedRequest(u"GET"_s, u"/api/sync"_s));
        // The refresh error reaches the caller unchanged, and nothing is sent.
        QCOMPARE(error, (ApiError{401, u"unauthorized"_s, localized("session_expired")}));
        QVERIFY(log().isEmpty());
    }
};

// The tests need an event loop but no widgets, so a core application is enough.
QTEST_GUILESS_MAIN(TestApi)
#include "tst_api.moc"
