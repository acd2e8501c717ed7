// The local server's own rules that the client relies on: proofs, tokens, revisions, trash,
// fault injection and the request log.

#include "support/DevServer.h"
#include "support/HttpClient.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using ostrel::test::DevServer;
using ostrel::test::Fault;
using ostrel::test::HttpResult;

namespace {

// Base64 of raw bytes as Latin-1 text, the form the server's JSON expects.
QString b64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// Fills n/4 32-bit words. Every caller here passes a multiple of four: 12, 16, 32 or 48.
QByteArray randomBytes(int n)
{
    QByteArray out(n, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(out.data()), n / 4);
    return out;
}

// A 32-byte proof. The login table shows a 16-byte one is refused.
QString newProof()
{
    return b64(randomBytes(32));
}

// Ciphertext in the client's format; the server never opens it.
QString sealed()
{
    // The "v1." prefix, then 12 and 48 random bytes in base64. The recovery test checks that
    // prefix on keys the server returns.
    return "v1." + b64(randomBytes(12)) + "." + b64(randomBytes(48));
}

const QString kAlice = "alice@example.test";
const QString kBob = "bob@example.test";
const QString kCarol = "carol@example.test";

} // namespace

class TestDevServer : public QObject
{
    Q_OBJECT

private:
    DevServer m_server;
    // One network manager carries every request this class makes.
    QNetworkAccessManager m_network;
    // Alice's login proof, drawn again in each init and seeded as her authHash.
    QString m_aliceProof;
    QString m_bobProof;
    // Alice's recovery proof, which the recovery test spends once.
    QString m_aliceRecovery;

    // An Undefined body is passed through as no body, and an empty token as no Authorization
    // header.
    HttpResult call(const QByteArray& method, const QString& path,
                    const QJsonValue& body = QJsonValue::Undefined, const QString& token = {})
    {
        return ostrel::test::sendRequest(m_network, method, m_server.url(path), body, token);
    }

    HttpResult login(const QString& email, const QString& proof)
    {
        return call("POST", "/api/auth/login",
                    QJsonObject{{"email", email},
                                {"authHash", proof},
                                {"deviceType", "mobile"},
                                {"deviceName", "test"}});
    }

    // Signs in and returns the access token (the refresh token through `refresh`).
    QString signIn(const QString& email, const QString& proof, QString* refresh = nullptr)
    {
        // A failed sign-in logs the answer and returns an empty token. Calls made with it then get
        // 401.
        const HttpResult r = login(email, proof);
        if (r.status != 200) {
            qWarning("sign-in of %s failed: %s", qPrintable(email), r.body.constData());
            return {};
        }
        if (refresh) {
            *refresh = r.json["refreshToken"].toString();
        }
        return r.json["accessToken"].toString();
    }

    QString revision(const QString& token)
    {
        // The account's current revision stamp, or empty text when the call fails.
        return call("GET", "/api/sync/revision", {}, token).json["revisionDate"].toString();
    }

    // Scans the full sync answer for the id. Returns an empty object when the item is not visible,
    // so contains() checks on it are false.
    QJsonObject syncItem(const QString& token, const QString& id)
    {
        for (const QJsonValue& v : call("GET", "/api/sync", {}, token).json["items"].toArray()) {
            if (v["id"].toString() == id) {
                return v.toObject();
            }
        }
        return {};
    }

    // Null folder and collection mean a personal item outside any folder. data is sealed afresh on
    // every call.
    static QJsonObject itemBody(const QJsonValue& folderId = QJsonValue::Null,
                                const QJsonValue& collectionId = QJsonValue::Null)
    {
        return {{"type", 1},
                {"folderId", folderId},
                {"collectionId", collectionId},
                {"favorite", false},
                {"data", sealed()}};
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.lastError())); }

    // Alice and Bob share "team" (Alice writes, Bob reads); Carol was created by single sign-on
    // and has no master password yet.
    void init()
    {
        QVERIFY(m_server.reset());
        m_aliceProof = newProof();
        m_bobProof = newProof();
        m_aliceRecovery = newProof();
        // Alice has the folder "work", the item "mail" inside it and the item "scan" with one
        // attachment. Bob has only a key. Carol has no authHash at all.
        const QJsonObject seeded = m_server.seed(QJsonObject{
            {"accounts",
             QJsonArray{
                 QJsonObject{
                     {"email", kAlice},
                     {"ref", "alice"},
                     {"authHash", m_aliceProof},
                     {"kdf", QJsonObject{{"iterations", 1000}, {"salt", b64("salt-of-alice-16")}}},
                     {"protectedUserKey", sealed()},
                     {"publicKey", b64("public key of alice")},
                     {"protectedPrivateKey", sealed()},
                     {"recoveryAuthHash", m_aliceRecovery},
                     {"recoveryProtectedUserKey", sealed()},
                     {"folders", QJsonArray{QJsonObject{{"ref", "work"}, {"rawName", sealed()}}}},
                     {"items",
                      QJsonArray{
                          QJsonObject{{"ref", "mail"}, {"folder", "work"}, {"data", sealed()}},
                          QJsonObject{
                              {"ref", "scan"},
                              {"data", sealed()},
                              {"attachments", QJsonArray{QJsonObject{
                                                  {"ref", "scan.pdf"},
                                                  {"rawMeta", sealed()},
                                                  {"rawFileKey", sealed()},
                                                  {"rawBlob", b64("blob bytes of the scan")}}}}}}}},
                 QJsonObject{{"email", kBob},
                             {"ref", "bob"},
                             {"authHash", m_bobProof},
                             {"protectedUserKey", sealed()}},
                 QJsonObject{{"email", kCarol}, {"ref", "carol"}}}},
            {"collections",
             QJsonArray{QJsonObject{
                 {"ref", "team"},
                 {"rawName", sealed()},
                 {"members", QJsonArray{QJsonObject{{"email", kAlice},
                                                    {"permission", "write"},
                                                    {"rawKey", "rsa1.AAAA"}},
                                        QJsonObject{{"email", kBob},
                                                    {"permission", "read"},
                                                    {"rawKey", "rsa1.BBBB"}}}},
                 {"items", QJsonArray{QJsonObject{{"ref", "wifi"}, {"data", sealed()}}}}}}}});
        QVERIFY2(!seeded.isEmpty(), qPrintable(m_server.lastError()));
    }

    void login_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("proof");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");

        // The proof words "alice", "bob" and "fresh" are placeholders that login() swaps for real
        // proofs.
        QTest::newRow("right proof") << kAlice << "alice" << 200 << "";
        // A leading space and capitals still sign in to Alice's account, so addresses are matched
        // trimmed and without regard to case.
        QTest::newRow("address typed in capitals") << " Alice@Example.TEST"
                                                   << "alice" << 200 << "";
        QTest::newRow("wrong proof") << kAlice << "fresh" << 400 << "invalid_credentials";
        QTest::newRow("another account's proof") << kAlice << "bob" << 400 << "invalid_credentials";
        QTest::newRow("unknown account") << "nobody@example.test"
                                         << "alice" << 400 << "invalid_credentials";
        QTest::newRow("account without master password")
            << kCarol << "fresh" << 400 << "invalid_credentials";
        // A proof that is not base64, or the wrong length, is invalid_request rather than
        // invalid_credentials.
        QTest::newRow("proof not base64") << kAlice << "not*base64" << 400 << "invalid_request";
        QTest::newRow("proof of 16 bytes")
            << kAlice << b64(QByteArray(16, 'x')) << 400 << "invalid_request";
    }

    void login()
    {
        QFETCH(QString, email);
        QFETCH(QString, proof);
        QFETCH(int, status);
        QFETCH(QString, error);
        // "fresh" draws a new random proof, and any other text is sent as it stands.
        const QString sent = proof == "alice"   ? m_aliceProof
                             : proof == "bob"   ? m_bobProof
                             : proof == "fresh" ? newProof()
                                                : proof;
        const HttpResult r = this->login(email, sent);
        QCOMPARE(r.status, status);
        // A refusal carries an error code and a message and never an access token.
        if (status != 200) {
            QCOMPARE(r.errorCode(), error);
            QVERIFY(!r.json["message"].toString().isEmpty());
            QVERIFY(!r.json.toObject().contains("accessToken"));
            return;
        }
        QVERIFY(!r.json["accessToken"].toString().isEmpty());
        QVERIFY(!r.json["refreshToken"].toString().isEmpty());
        QCOMPARE(r.json["profile"]["email"].toString(), kAlice);
        // 1000 is the count seeded for Alice.
        QCOMPARE(r.json["profile"]["kdf"]["iterations"].toInt(), 1000);
        // The answer never echoes the proof it was given.
        QVERIFY(!r.body.contains(sent.toLatin1()));
    }

    void preloginDoesNotTellWhichAccountsExist()
    {
        const auto prelogin = [&](const QString& email) {
            return call("POST", "/api/auth/prelogin", QJsonObject{{"email", email}}).json;
        };
        QCOMPARE(prelogin(kAlice)["salt"].toString(), b64("salt-of-alice-16"));
        QCOMPARE(prelogin(kAlice)["iterations"].toInt(), 1000);
        // An unknown address gets 600000 rounds and a 16-byte salt. The same address keeps its
        // salt and another address gets a different one, so the answer looks like a real
        // account's.
        const QJsonValue ghost = prelogin("ghost@example.test");
        QCOMPARE(ghost["iterations"].toInt(), 600000);
        QCOMPARE(QByteArray::fromBase64(ghost["salt"].toString().toLatin1()).size(), 16);
        QCOMPARE(prelogin("ghost@example.test")["salt"], ghost["salt"]);
        QVERIFY(prelogin("other-ghost@example.test")["salt"] != ghost["salt"]);
    }

    // The state file keeps verifiers and token hashes only, and they survive a restart.
    void proofIsNeverStored()
    {
        // A server of its own with a state file, apart from m_server, so it can be stopped and
        // restarted.
        QTemporaryDir dir;
        const QString path = dir.filePath("state.json");
        DevServer server;
        QVERIFY2(server.start({"--state", path}), qPrintable(server.lastError()));
        const QString proof = newProof();
        const QString recovery = newProof();
        QVERIFY(!server
                     .seed(QJsonObject{
                         {"accounts", QJsonArray{QJsonObject{{"email", kAlice},
                                                             {"authHash", proof},
                                                             {"recoveryAuthHash", recovery},
                                                             {"recoveryProtectedUserKey", sealed()},
                                                             {"protectedUserKey", sealed()}}}}})
                     .isEmpty());
        const auto post = [&](const QString& p, const QJsonObject& body) {
            return ostrel::test::sendRequest(m_network, "POST", server.url(p), body);
        };
        const QJsonObject loginBody{
            {"email", kAlice}, {"authHash", proof}, {"deviceType", "mobile"}, {"deviceName", "t"}};
        const HttpResult signedIn = post("/api/auth/login", loginBody);
        QCOMPARE(signedIn.status, 200);
        const QString access = signedIn.json["accessToken"].toString();
        const QString refresh = signedIn.json["refreshToken"].toString();

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray stored = file.readAll();
        // The state file has no read bits for group or others.
        QCOMPARE(int(file.permissions() & (QFile::ReadOther | QFile::ReadGroup)), 0);
        QVERIFY(stored.contains(kAlice.toLatin1()));
        // None of the four secrets appears in the file in its base64 form.
        for (const QString& secret : {proof, recovery, access, refresh}) {
            QVERIFY2(!stored.contains(secret.toLatin1()), qPrintable(secret));
        }
        // Nor do the two proofs appear as hex of their raw bytes.
        for (const QString& secret : {proof, recovery}) {
            QVERIFY(!stored.contains(QByteArray::fromBase64(secret.toLatin1()).toHex()));
        }
        // The control state dump holds no proof or refresh token either.
        const QByteArray dump = QJsonDocument(server.state()).toJson();
        QVERIFY(!dump.contains(proof.toLatin1()) && !dump.contains(refresh.toLatin1()));

        // A restart reads the same file: the proof still signs in, the refresh token still works.
        server.stop();
        QVERIFY2(server.start({"--state", path}), qPrintable(server.lastError()));
        QCOMPARE(post("/api/auth/login", loginBody).status, 200);
        QCOMPARE(post("/api/auth/refresh", QJsonObject{{"refreshToken", refresh}}).status, 200);
    }

    void accessTokens_data()
    {
        // "how" picks the token and the setup for each row, in the branches below.
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");

        QTest::newRow("fresh token") << "fresh" << 200 << "";
        QTest::newRow("lifetime over") << "lifetime" << 401 << "token_expired";
        QTest::newRow("expired on demand") << "expire" << 401 << "token_expired";
        QTest::newRow("unknown token") << "unknown" << 401 << "invalid_token";
        QTest::newRow("no token") << "none" << 401 << "unauthorized";
        QTest::newRow("refresh token as bearer") << "refresh" << 401 << "invalid_token";
    }

    void accessTokens()
    {
        QFETCH(QString, how);
        QFETCH(int, status);
        QFETCH(QString, error);
        if (how == "lifetime") {
            // A 1 ms access lifetime. The 20 ms wait below is enough for the token to run out.
            QVERIFY(m_server.setOptions(QJsonObject{{"accessTokenTtlMs", 1}}));
        }
        QString refresh;
        QString token = signIn(kAlice, m_aliceProof, &refresh);
        QVERIFY(!token.isEmpty());
        if (how == "lifetime") {
            QTest::qWait(20);
        } else if (how == "expire") {
            QVERIFY(m_server.expireAccessTokens());
        } else if (how == "unknown") {
            token = newProof();
        } else if (how == "none") {
            token.clear();
        } else if (how == "refresh") {
            token = refresh;
        }
        const HttpResult r = call("GET", "/api/sync", {}, token);
        QCOMPARE(r.status, status);
        if (status == 401) {
            QCOMPARE(r.errorCode(), error);
            // Every 401 names the Bearer scheme.
            QCOMPARE(r.header("WWW-Authenticate"), QByteArray("Bearer"));
        } else {
            QCOMPARE(r.json["profile"]["email"].toString(), kAlice);
        }
    }

    void refreshTokenRotation()
    {
        QString first;
        QVERIFY(!signIn(kAlice, m_aliceProof, &first).isEmpty());
        const auto refresh = [&](const QString& token) {
            return call("POST", "/api/auth/refresh", QJsonObject{{"refreshToken", token}});
        };

        const HttpResult rotated = refresh(first);
        QCOMPARE(rotated.status, 200);
        const QString second = rotated.json["refreshToken"].toString();
        const QString access = rotated.json["accessToken"].toString();
        // Each refresh hands out a new refresh token, and the one traded in cannot be used again.
        QVERIFY(!second.isEmpty() && second != first);
        QCOMPARE(call("GET", "/api/sync/revision", {}, access).status, 200);

        // Someone replays the traded token: refused, and the whole sign-in ends with it.
        const HttpResult replay = refresh(first);
        QCOMPARE(replay.status, 401);
        QCOMPARE(replay.errorCode(), QString("token_reused"));
        QCOMPARE(refresh(second).status, 401);
        QCOMPARE(call("GET", "/api/sync/revision", {}, access).status, 401);

        // Another sign-in of the same account is not affected.
        QString other;
        const QString otherAccess = signIn(kAlice, m_aliceProof, &other);
        // Refresh with an unknown token is 401, and with an empty one it is 400.
        QCOMPARE(refresh(other).status, 200);
        QCOMPARE(refresh("not-a-token").status, 401);
        QCOMPARE(refresh("").status, 400);
        Q_UNUSED(otherAccess);
    }

    void refreshTokenLifetime()
    {
        // A 1 ms lifetime for refresh tokens. The 20 ms wait runs it out.
        QVERIFY(m_server.setOptions(QJsonObject{{"refreshTokenTtlMs", 1}}));
        QString refresh;
        QVERIFY(!signIn(kAlice, m_aliceProof, &refresh).isEmpty());
        QTest::qWait(20);
        const HttpResult r =
            call("POST", "/api/auth/refresh", QJsonObject{{"refreshToken", refresh}});
        QCOMPARE(r.status, 401);
        QCOMPARE(r.errorCode(), QString("token_expired"));
    }

    void logoutEndsTheSignIn()
    {
        QString refresh;
        const QString access = signIn(kAlice, m_aliceProof, &refresh);
        // Logout with the refresh token ends both the refresh token and the access token issued
        // with it.
        QCOMPARE(call("POST", "/api/auth/logout", QJsonObject{{"refreshToken", refresh}}).status,
                 200);
        QCOMPARE(call("POST", "/api/auth/refresh", QJsonObject{{"refreshToken", refresh}}).status,
                 401);
        QCOMPARE(call("GET", "/api/sync", {}, access).status, 401);
        // An unknown token logs out nothing and still answers.
        QCOMPARE(call("POST", "/api/auth/logout", QJsonObject{{"refreshToken", "x"}}).status, 200);
    }

    void faults_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("transportError");
        // The text "json" is a marker meaning the normal config answer with a string version.
        QTest::addColumn<QByteArray>("body"); // "json": the normal answer
        // The least time the call must take, in milliseconds.
        QTest::addColumn<int>("minimumMs");

        QTest::newRow("status without body")
            << Fault::withStatus("/api/config", 503) << 503 << false << QByteArray() << 0;
        QTest::newRow("status with body")
            << Fault::withStatus("/api/config", 400, R"({"error":"x","message":"y"})") << 400
            << false << QByteArray(R"({"error":"x","message":"y"})") << 0;
        QTest::newRow("dropped") << Fault::dropped("/api/config") << 0 << true << QByteArray() << 0;
        QTest::newRow("truncated")
            << Fault::truncated("/api/config") << 200 << true << QByteArray() << 0;
        QTest::newRow("invalid body")
            << Fault::invalid("/api/config") << 200 << false << QByteArray("<html>not json") << 0;
        // An invalid-body fault whose body is replaced by a cut-off JSON text, built in a lambda
        // that runs at once.
        QTest::newRow("custom invalid body") <<
            [] {
                auto f = Fault::invalid("/api/config");
                f.body = "{\"version\":";
                return f;
            }() << 200 << false << QByteArray("{\"version\":")
                                             << 0;
        QTest::newRow("delay") << Fault::delayed("/api/config", 300) << 200 << false
                               << QByteArray("json") << 300;
        // after(300) delays the status answer by 300 ms.
        QTest::newRow("delay then status") << Fault::withStatus("/api/config", 504).after(300)
                                           << 504 << false << QByteArray() << 300;
    }

    void faults()
    {
        QFETCH(Fault, fault);
        QFETCH(int, status);
        QFETCH(bool, transportError);
        QFETCH(QByteArray, body);
        QFETCH(int, minimumMs);
        // The network layer sends a request once more when its connection closes before any
        // answer byte, so a drop takes two hits to fail one call.
        const int hits = fault.kind == Fault::Kind::Drop ? 2 : 1;
        // only(hits) limits the fault to that many matching requests. addFault returns a positive
        // id on success.
        QVERIFY(m_server.addFault(fault.only(hits)) > 0);

        // Another path is untouched while the fault waits for its request.
        QCOMPARE(call("GET", "/api/icons/example.com").status, 200);

        // log(..., mark) returns only entries with a higher sequence number, so earlier traffic is
        // left out.
        const int mark = m_server.lastSeq();
        QElapsedTimer timer;
        timer.start();
        const HttpResult r = call("GET", "/api/config");
        QVERIFY(timer.elapsed() >= minimumMs);
        const auto logged = m_server.log("GET", "/api/config", mark);
        QCOMPARE(logged.size(), hits);
        // A dropped request is logged with status 0.
        QCOMPARE(logged.last().status, fault.kind == Fault::Kind::Drop ? 0 : status);
        if (transportError) {
            QVERIFY(r.error != QNetworkReply::NoError);
        } else {
            // Qt also sets a reply error for an HTTP error status, so an error is accepted only
            // when the status is 400 or above.
            QCOMPARE(r.error == QNetworkReply::NoError || status >= 400, true);
            QCOMPARE(r.status, status);
            if (body == "json") {
                QVERIFY(r.json["version"].isString());
            } else {
                QCOMPARE(r.body, body);
            }
        }
        if (!transportError && status == 200) {
            QCOMPARE(r.status, 200);
        }

        // It hit once: the next request gets the normal answer.
        const HttpResult after = call("GET", "/api/config");
        QCOMPARE(after.status, 200);
        QVERIFY(after.json["version"].isString());
    }

    void faultMatching_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("hit");

        QTest::newRow("exact path")
            << Fault::withStatus("/api/config", 418) << QByteArray("GET") << "/api/config" << true;
        // The query string is not part of the matched path.
        QTest::newRow("query is not part of the path")
            << Fault::withStatus("/api/sso/start", 418) << QByteArray("GET")
            << "/api/sso/start?redirect_uri=ostrel://sso-callback" << true;
        QTest::newRow("exact path does not cover paths below")
            << Fault::withStatus("/api/items", 418) << QByteArray("DELETE") << "/api/items/abc"
            << false;
        // underPrefix makes the fault cover every path below the given one.
        QTest::newRow("prefix covers paths below")
            << Fault::withStatus("/api/items", 418).underPrefix() << QByteArray("DELETE")
            << "/api/items/abc" << true;
        QTest::newRow("prefix misses other paths")
            << Fault::withStatus("/api/items", 418).underPrefix() << QByteArray("GET")
            << "/api/config" << false;
        // on() limits the fault to one method.
        QTest::newRow("method matches") << Fault::withStatus("/api/config", 418).on("GET")
                                        << QByteArray("GET") << "/api/config" << true;
        QTest::newRow("method differs") << Fault::withStatus("/api/config", 418).on("POST")
                                        << QByteArray("GET") << "/api/config" << false;
    }

    void faultMatching()
    {
        QFETCH(Fault, fault);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(bool, hit);
        const int id = m_server.addFault(fault);
        QVERIFY(id > 0);
        QCOMPARE(call(method, path).status == 418, hit);
        // A fault with no count stays until removeFault.
        QCOMPARE(call(method, path).status == 418, hit); // without a count it stays
        QVERIFY(m_server.removeFault(id));
        // After removal, the same request no longer gets 418.
        QVERIFY(call(method, path).status != 418);
    }

    void badFaultsAreRefused_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::newRow("no path") << QJsonObject{{"kind", "drop"}};
        QTest::newRow("unknown kind") << QJsonObject{{"path", "/api/sync"}, {"kind", "melt"}};
        QTest::newRow("status out of range")
            << QJsonObject{{"path", "/api/sync"}, {"kind", "status"}, {"status", 1000}};
        // A path with no kind gives the fault nothing to do, so it is refused.
        QTest::newRow("nothing to do") << QJsonObject{{"path", "/api/sync"}};
        QTest::newRow("zero times")
            << QJsonObject{{"path", "/api/sync"}, {"kind", "drop"}, {"times", 0}};
    }

    void badFaultsAreRefused()
    {
        QFETCH(QJsonObject, fault);
        const DevServer::Reply r = m_server.control("POST", "/_dev/faults", fault);
        QCOMPARE(r.status, 400);
        QCOMPARE(r.json["error"].toString(), QString("invalid_fault"));
        // A refused fault is not stored: the list stays empty.
        QCOMPARE(m_server.control("GET", "/_dev/faults").json.toArray().size(), 0);
    }

    // A status or a plain drop fails before the server does anything; the mangled answers come
    // after the write went through, which is what a client must cope with.
    void faultsAndWrites_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("written");

        QTest::newRow("status") << Fault::withStatus("/api/items", 500) << 0;
        // Both the request and the network layer's resend are dropped before the write, so nothing
        // is stored.
        QTest::newRow("dropped") << Fault::dropped("/api/items").only(2) << 0;
        // The network layer's own resend after a lost answer performs the write twice.
        QTest::newRow("dropped after the write")
            << Fault::dropped("/api/items").performed().only(2) << 2;
        // A truncated or invalid answer comes after a single write.
        QTest::newRow("truncated") << Fault::truncated("/api/items").only(1) << 1;
        QTest::newRow("invalid body") << Fault::invalid("/api/items").only(1) << 1;
    }

    void faultsAndWrites()
    {
        QFETCH(Fault, fault);
        QFETCH(int, written);
        const QString token = signIn(kAlice, m_aliceProof);
        const int before = call("GET", "/api/sync", {}, token).json["items"].toArray().size();
        // Limited to POST, so the sync calls that count items are not hit.
        QVERIFY(m_server.addFault(fault.on("POST")) > 0);
        const HttpResult r = call("POST", "/api/items", itemBody(), token);
        // However the fault shows, the caller sees a failure: a status other than 200, a transport
        // error or a body that is not an object.
        QVERIFY(r.status != 200 || r.error != QNetworkReply::NoError || !r.json.isObject());
        const int after = call("GET", "/api/sync", {}, token).json["items"].toArray().size();
        // The item count grows by exactly the number of writes the row expects.
        QCOMPARE(after, before + written);
    }

    void requestLog()
    {
        QVERIFY(m_server.clearLog());
        const QString token = signIn(kAlice, m_aliceProof);
        // The mark comes after the sign-in, so since holds only the write and the syncs. The log
        // itself was cleared before the sign-in.
        const int mark = m_server.lastSeq();
        QVERIFY(mark > 0);
        const QJsonObject body = itemBody();
        QCOMPARE(call("POST", "/api/items", body, token).status, 200);
        // Two drops cover the sync request and its resend.
        QVERIFY(m_server.addFault(Fault::dropped("/api/sync").only(2)) > 0);
        call("GET", "/api/sync", {}, token);
        m_server.state(); // control traffic is never logged

        const QList<ostrel::test::LoggedRequest> since = m_server.log({}, {}, mark);
        QCOMPARE(since.size(), 3); // the write, the sync and its resend
        const auto& write = since[0];
        QCOMPARE(write.method, QString("POST"));
        QCOMPARE(write.path, QString("/api/items"));
        // Headers are logged as sent, including the bearer token.
        QCOMPARE(write.header("Authorization"), "Bearer " + token);
        QCOMPARE(write.header("content-type"), QString("application/json"));
        QCOMPARE(write.header("Accept"), QString("application/json"));
        QCOMPARE(write.json.toObject(), body);
        QCOMPARE(write.status, 200);
        QCOMPARE(since[1].path, QString("/api/sync"));
        QCOMPARE(since[1].status, 0); // dropped
        QCOMPARE(since[2].status, 0);

        const auto logins = m_server.log("POST", "/api/auth/login");
        QCOMPARE(logins.size(), 1);
        // The log keeps the login body, proof included.
        QCOMPARE(logins[0].json["authHash"].toString(), m_aliceProof);
        // logUnder matches the path as a prefix, and log matches method and exact path, so GET
        // /api/items finds nothing.
        QCOMPARE(m_server.logUnder("/api/items").size(), 1);
        QCOMPARE(m_server.log("GET", "/api/items").size(), 0);

        QVERIFY(m_server.clearLog());
        QCOMPARE(m_server.log().size(), 0);
    }

    void revisionMovesOnWrites_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("movesAlice");
        QTest::addColumn<bool>("movesBob");

        QTest::newRow("sync only reads") << "read" << false << false;
        QTest::newRow("personal item created") << "create" << true << false;
        QTest::newRow("personal item updated") << "update" << true << false;
        QTest::newRow("personal item trashed") << "trash" << true << false;
        // wifi is in the shared collection, so Alice's write moves Bob's revision as well.
        QTest::newRow("shared item updated") << "shared" << true << true;
        QTest::newRow("preferences changed") << "preferences" << true << false;
        // A refused write must move nobody's revision.
        QTest::newRow("refused write") << "refused" << false << false;
    }

    void revisionMovesOnWrites()
    {
        QFETCH(QString, operation);
        QFETCH(bool, movesAlice);
        QFETCH(bool, movesBob);
        const QString alice = signIn(kAlice, m_aliceProof);
        const QString bob = signIn(kBob, m_bobProof);
        const QString aliceBefore = revision(alice);
        const QString bobBefore = revision(bob);
        QVERIFY(!aliceBefore.isEmpty() && !bobBefore.isEmpty());

        int status = 0;
        if (operation == "read") {
            status = call("GET", "/api/sync", {}, alice).status;
        } else if (operation == "create") {
            status = call("POST", "/api/items", itemBody(), alice).status;
        } else if (operation == "update") {
            status = call("PUT", "/api/items/" + m_server.id("mail"), itemBody(), alice).status;
        } else if (operation == "trash") {
            status = call("DELETE", "/api/items/" + m_server.id("mail"), {}, alice).status;
        } else if (operation == "shared") {
            status = call("PUT", "/api/items/" + m_server.id("wifi"),
                          itemBody(QJsonValue::Null, m_server.id("team")), alice)
                         .status;
        } else if (operation == "preferences") {
            status = call("PUT", "/api/account/preferences", QJsonObject{{"theme", "dark"}}, alice)
                         .status;
        } else if (operation == "refused") {
            // Bob only reads the collection. The expected 403 is mapped to 200 so it passes the
            // common status check, and any other status fails.
            status = call("PUT", "/api/items/" + m_server.id("wifi"),
                          itemBody(QJsonValue::Null, m_server.id("team")), bob)
                                 .status == 403
                         ? 200
                         : -1;
        }
        QCOMPARE(status, 200);

        const QString aliceAfter = revision(alice);
        const QString bobAfter = revision(bob);
        // Stamps are fixed-width ISO texts, so their order is their text order.
        QCOMPARE(aliceAfter > aliceBefore, movesAlice);
        QCOMPARE(aliceAfter == aliceBefore, !movesAlice);
        QCOMPARE(bobAfter > bobBefore, movesBob);
        QCOMPARE(bobAfter == bobBefore, !movesBob);

        const HttpResult sync = call("GET", "/api/sync", {}, alice);
        // The sync answer and its profile both carry the same revision stamp as
        // /api/sync/revision.
        QCOMPARE(sync.json["revisionDate"].toString(), aliceAfter);
        QCOMPARE(sync.json["profile"]["revisionDate"].toString(), aliceAfter);
    }

    void trash()
    {
        const QString alice = signIn(kAlice, m_aliceProof);
        const QString bob = signIn(kBob, m_bobProof);
        const QString mail = m_server.id("mail");
        // Before trashing, the item has no deletedAt.
        QVERIFY(!syncItem(alice, mail).contains("deletedAt"));

        QCOMPARE(call("DELETE", "/api/items/" + mail, {}, alice).status, 200);
        const QJsonObject trashed = syncItem(alice, mail);
        QVERIFY(!trashed.isEmpty()); // still sent, with its trash stamp
        const QString deletedAt = trashed["deletedAt"].toString();
        QVERIFY(!deletedAt.isEmpty());
        QCOMPARE(trashed["data"], QJsonValue(trashed["data"]));

        // Trashing again changes nothing; a trashed item cannot be edited.
        const QString stamp = revision(alice);
        QCOMPARE(call("DELETE", "/api/items/" + mail, {}, alice).status, 200);
        QCOMPARE(syncItem(alice, mail)["deletedAt"].toString(), deletedAt);
        QCOMPARE(revision(alice), stamp);
        // Once trashed, an item cannot be edited: PUT gives 404.
        QCOMPARE(call("PUT", "/api/items/" + mail, itemBody(), alice).status, 404);

        // Only writers trash; nobody trashes what they cannot see.
        const QString wifi = m_server.id("wifi");
        // Bob reads wifi but cannot trash it, and the item stays untrashed.
        QCOMPARE(call("DELETE", "/api/items/" + wifi, {}, bob).status, 403);
        QVERIFY(!syncItem(bob, wifi).contains("deletedAt"));
        // Alice's scan is hidden from Bob, so he gets 404 rather than 403.
        QCOMPARE(call("DELETE", "/api/items/" + m_server.id("scan"), {}, bob).status, 404);
        QCOMPARE(call("DELETE", "/api/items/no-such-item", {}, alice).status, 404);
    }

    void itemWrites_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("target"); // ref of the item, empty for a new one
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");

        QJsonObject plain = itemBody();
        // data that is not in the sealed format is refused as plaintext.
        plain["data"] = R"({"name":"GitHub","password":"hunter2"})";
        QTest::newRow("new personal item")
            << "alice" << QByteArray("POST") << "" << itemBody() << 200 << "";
        QTest::newRow("plaintext data refused")
            << "alice" << QByteArray("POST") << "" << plain << 400 << "invalid_request";
        QTest::newRow("no data") << "alice" << QByteArray("POST") << "" << QJsonObject{{"type", 1}}
                                 << 400 << "invalid_request";
        QTest::newRow("folder and collection at once")
            << "alice" << QByteArray("POST") << "" << itemBody("work", "team") << 400
            << "invalid_request";
        QTest::newRow("unknown folder") << "alice" << QByteArray("POST") << ""
                                        << itemBody("no-such-folder") << 400 << "invalid_request";
        // Bob names Alice's folder. The id is mapped, but the folder is not his.
        QTest::newRow("another account's folder")
            << "bob" << QByteArray("POST") << "" << itemBody("work") << 400 << "invalid_request";
        QTest::newRow("new shared item") << "alice" << QByteArray("POST") << ""
                                         << itemBody(QJsonValue::Null, "team") << 200 << "";
        QTest::newRow("read-only collection")
            << "bob" << QByteArray("POST") << "" << itemBody(QJsonValue::Null, "team") << 403
            << "forbidden";
        // "no-such" has no id, so it is sent as it stands and answers 404.
        QTest::newRow("collection of others")
            << "bob" << QByteArray("POST") << "" << itemBody(QJsonValue::Null, "no-such") << 404
            << "not_found";
        QTest::newRow("update into a folder")
            << "alice" << QByteArray("PUT") << "mail" << itemBody("work") << 200 << "";
        QTest::newRow("move without attachments into a collection")
            << "alice" << QByteArray("PUT") << "mail" << itemBody(QJsonValue::Null, "team") << 200
            << "";
        // An item with attachments cannot move into a collection. The error code is "attachments".
        QTest::newRow("move with attachments refused")
            << "alice" << QByteArray("PUT") << "scan" << itemBody(QJsonValue::Null, "team") << 400
            << "attachments";
        // Another account's item is hidden, so the answer is 404.
        QTest::newRow("update of an item of others")
            << "bob" << QByteArray("PUT") << "mail" << itemBody() << 404 << "not_found";
    }

    void itemWrites()
    {
        QFETCH(QString, who);
        QFETCH(QByteArray, method);
        QFETCH(QString, target);
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        // Refs in the table stand for the seeded ids.
        for (const char* key : {"folderId", "collectionId"}) {
            const QString ref = body[key].toString();
            // Only refs the server knows are replaced. Unknown ones such as "no-such-folder" are
            // sent as plain text.
            if (!m_server.id(ref).isEmpty()) {
                body[key] = m_server.id(ref);
            }
        }
        const QString token =
            who == "alice" ? signIn(kAlice, m_aliceProof) : signIn(kBob, m_bobProof);
        const QString path = target.isEmpty() ? "/api/items" : "/api/items/" + m_server.id(target);
        const HttpResult r = call(method, path, body, token);
        QCOMPARE(r.status, status);
        if (status != 200) {
            QCOMPARE(r.errorCode(), error);
            return;
        }
        const QJsonObject item = r.json.toObject();
        QVERIFY(!item["id"].toString().isEmpty());
        QCOMPARE(item["data"], body["data"]);
        QCOMPARE(item["collectionId"].toString(), body["collectionId"].toString());
        QCOMPARE(item["folderId"].toString(), body["folderId"].toString());
        QVERIFY(!item["updatedAt"].toString().isEmpty());
        // The stored data comes back through sync unchanged.
        QCOMPARE(syncItem(token, item["id"].toString())["data"], body["data"]);
    }

    void attachments()
    {
        const QString alice = signIn(kAlice, m_aliceProof);
        const QString bob = signIn(kBob, m_bobProof);
        const QJsonObject scan = syncItem(alice, m_server.id("scan"));
        const QJsonObject attachment = scan["attachments"].toArray().at(0).toObject();
        QCOMPARE(attachment["id"].toString(), m_server.id("scan.pdf"));
        // size counts the blob bytes: 22 for this seed.
        QCOMPARE(attachment["size"].toInt(), int(QByteArray("blob bytes of the scan").size()));
        const QString path = "/api/attachments/" + attachment["id"].toString();
        const HttpResult blob = call("GET", path, {}, alice);
        QCOMPARE(blob.status, 200);
        QCOMPARE(blob.body, QByteArray("blob bytes of the scan"));
        // Bob gets 404 for Alice's attachment, and a call without a token gets 401.
        QCOMPARE(call("GET", path, {}, bob).status, 404);
        QCOMPARE(call("GET", path).status, 401);
    }

    void syncShowsEachAccountItsOwnView()
    {
        const QJsonValue alice = call("GET", "/api/sync", {}, signIn(kAlice, m_aliceProof)).json;
        const QJsonValue bob = call("GET", "/api/sync", {}, signIn(kBob, m_bobProof)).json;
        // Alice sees mail, scan and the shared wifi. Bob sees only wifi.
        QCOMPARE(alice["items"].toArray().size(), 3);
        QCOMPARE(alice["folders"].toArray().size(), 1);
        QCOMPARE(bob["items"].toArray().size(), 1);
        QCOMPARE(bob["folders"].toArray().size(), 0);
        const QJsonValue team = bob["collections"].toArray().at(0);
        QCOMPARE(team["permission"].toString(), QString("read"));
        // Each member's encryptedKey is the rawKey seeded for that member.
        QCOMPARE(team["encryptedKey"].toString(), QString("rsa1.BBBB"));
        QCOMPARE(alice["collections"][0]["permission"].toString(), QString("write"));
        QCOMPARE(alice["collections"][0]["encryptedKey"].toString(), QString("rsa1.AAAA"));
        QCOMPARE(bob["items"][0]["collectionId"].toString(), m_server.id("team"));
    }

    // Stored texts come back exactly, whatever they hold, in an answer that reads as the same
    // compact document again: members in key order, nothing added or lost.
    void syncAnswerHoldsTheTextsAsStored()
    {
        const QString proof = newProof();
        // Quote and backslash, raw control characters, text outside ASCII, and the empty string.
        const QStringList texts{QStringLiteral("quote \" and backslash \\ and slash /"),
                                QStringLiteral("tab\tnew line\ncarriage\rbell\u0001 delete\u007f"),
                                QStringLiteral("été, 東京, 😀"), QString()};
        QJsonArray items;
        for (const QString& text : texts) {
            // Each item gets one attachment whose meta and key are the text with an "m" or a "k"
            // in front.
            items.append(QJsonObject{{"data", text},
                                     {"favorite", true},
                                     {"attachments", QJsonArray{QJsonObject{{"rawMeta", "m" + text},
                                                                            {"rawFileKey", "k" + text},
                                                                            {"rawBlob", b64("x")}}}}});
        }
        const QJsonObject seeded = m_server.seed(QJsonObject{
            {"accounts", QJsonArray{QJsonObject{{"email", "dave@example.test"},
                                                {"authHash", proof},
                                                {"protectedUserKey", sealed()},
                                                {"items", items}}}}});
        QVERIFY2(!seeded.isEmpty(), qPrintable(m_server.lastError()));

        const HttpResult answer = call("GET", "/api/sync", {}, signIn("dave@example.test", proof));
        QCOMPARE(answer.status, 200);
        // The answer bytes equal their own compact re-encoding.
        QCOMPARE(QJsonDocument(answer.json.toObject()).toJson(QJsonDocument::Compact), answer.body);
        QStringList data;
        for (const QJsonValue& item : answer.json["items"].toArray()) {
            data.append(item["data"].toString());
            QCOMPARE(item["favorite"], QJsonValue(true));
            // Seeded rawMeta and rawFileKey come back as meta and fileKey.
            QCOMPARE(item["attachments"][0]["meta"].toString(), "m" + item["data"].toString());
            QCOMPARE(item["attachments"][0]["fileKey"].toString(), "k" + item["data"].toString());
            // b64("x") decodes to one byte, so the size is 1.
            QCOMPARE(item["attachments"][0]["size"].toInt(), 1);
        }
        // The texts come back in seeding order, the empty one included.
        QCOMPARE(data, texts);
    }

    void singleSignOn()
    {
        // The redirect address is percent-encoded into the query.
        const auto start = [&](const QString& redirect) {
            QUrlQuery q;
            q.addQueryItem("redirect_uri", redirect);
            return call("GET", "/api/sso/start?" + q.toString(QUrl::FullyEncoded));
        };
        const auto exchange = [&](const QString& code) {
            return call("POST", "/api/sso/exchange",
                        QJsonObject{{"code", code}, {"deviceType", "mobile"}, {"deviceName", "t"}});
        };
        // ssoEmail picks the account that single sign-on lands on.
        QVERIFY(m_server.setOptions(QJsonObject{{"ssoEmail", kCarol}}));
        const HttpResult started = start("ostrel://sso-callback");
        // A 302 whose Location is the callback address carrying a one-time code.
        QCOMPARE(started.status, 302);
        const QUrl callback(QString::fromUtf8(started.header("Location")));
        QCOMPARE(callback.scheme(), QString("ostrel"));
        QCOMPARE(callback.host(), QString("sso-callback"));
        const QString code = QUrlQuery(callback).queryItemValue("code");
        QVERIFY(!code.isEmpty());

        const HttpResult exchanged = exchange(code);
        QCOMPARE(exchanged.status, 200);
        QCOMPARE(exchanged.json["profile"]["email"].toString(), kCarol);
        // Carol's profile shows no master password yet.
        QCOMPARE(exchanged.json["profile"]["hasMasterPassword"].toBool(), false);
        QVERIFY(!exchanged.json["refreshToken"].toString().isEmpty());
        QCOMPARE(exchange(code).status, 400); // one exchange per code
        QCOMPARE(exchange("made-up").errorCode(), QString("invalid_code"));

        // Codes only go to known callback addresses.
        QCOMPARE(start("https://evil.example/steal").status, 400);
        QCOMPARE(start("").errorCode(), QString("invalid_redirect"));

        // With ssoError set, the callback carries that error and no code.
        QVERIFY(m_server.setOptions(QJsonObject{{"ssoError", "access_denied"}}));
        const QUrl refused(QString::fromUtf8(start("ostrel://sso-callback").header("Location")));
        QCOMPARE(QUrlQuery(refused).queryItemValue("error"), QString("access_denied"));
        QVERIFY(!QUrlQuery(refused).hasQueryItem("code"));
    }

    void firstMasterPasswordAndKeys()
    {
        QVERIFY(m_server.setOptions(QJsonObject{{"ssoEmail", kCarol}}));
        // Signs Carol in through single sign-on to get her access token.
        const QUrl callback(QString::fromUtf8(
            call("GET", "/api/sso/start?redirect_uri=ostrel://sso-callback").header("Location")));
        const QString carol = call("POST", "/api/sso/exchange",
                                   QJsonObject{{"code", QUrlQuery(callback).queryItemValue("code")},
                                               {"deviceType", "mobile"},
                                               {"deviceName", "t"}})
                                  .json["accessToken"]
                                  .toString();
        const QString proof = newProof();
        // The proof, the protected user key, a key pair and the derivation settings, all given at
        // once.
        const QJsonObject body{{"authHash", proof},
                               {"protectedUserKey", sealed()},
                               {"publicKey", b64("carol public key")},
                               {"protectedPrivateKey", sealed()},
                               {"kdfSalt", b64(randomBytes(16))},
                               {"kdfIterations", 600000}};
        const HttpResult set = call("POST", "/api/account/set-master-password", body, carol);
        QCOMPARE(set.status, 200);
        QCOMPARE(set.json["hasMasterPassword"].toBool(), true);
        QCOMPARE(set.json["kdf"]["iterations"].toInt(), 600000);
        QCOMPARE(set.json["publicKey"].toString(), body["publicKey"].toString());
        // A second attempt is 409: the master password can be set only once.
        QCOMPARE(call("POST", "/api/account/set-master-password", body, carol).status, 409);
        // The new proof then signs in with the usual login.
        QCOMPARE(login(kCarol, proof).status, 200);

        // A key pair is given once: replacing it would orphan the wrapped collection keys.
        const QJsonObject keys{{"publicKey", b64("other")}, {"protectedPrivateKey", sealed()}};
        const HttpResult again = call("POST", "/api/account/keys", keys, carol);
        QCOMPARE(again.status, 409);
        QCOMPARE(again.errorCode(), QString("keys_exist"));
    }

    void keysUploadWhenMissing()
    {
        // Bob was seeded without a key pair.
        const QString bob = signIn(kBob, m_bobProof);
        const QJsonObject keys{{"publicKey", b64("bob public")}, {"protectedPrivateKey", sealed()}};
        // A private key not in the sealed format is refused.
        const HttpResult bad =
            call("POST", "/api/account/keys",
                 QJsonObject{{"publicKey", b64("x")}, {"protectedPrivateKey", "plain"}}, bob);
        QCOMPARE(bad.status, 400);
        const HttpResult r = call("POST", "/api/account/keys", keys, bob);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json["publicKey"].toString(), keys["publicKey"].toString());
        // The uploaded private key is kept as sent and returned in the profile.
        QCOMPARE(call("GET", "/api/account/profile", {}, bob).json["protectedPrivateKey"],
                 keys["protectedPrivateKey"]);
    }

    void recovery()
    {
        // A refresh token from before the recovery. It must stop working afterward.
        QString oldRefresh;
        QVERIFY(!signIn(kAlice, m_aliceProof, &oldRefresh).isEmpty());
        const auto start = [&](const QString& proof) {
            return call("POST", "/api/auth/recover/start",
                        QJsonObject{{"email", kAlice}, {"recoveryAuthHash", proof}});
        };
        // A wrong recovery proof gives 400 invalid_recovery.
        QCOMPARE(start(newProof()).status, 400);
        QCOMPARE(start(newProof()).errorCode(), QString("invalid_recovery"));
        const HttpResult started = start(m_aliceRecovery);
        QCOMPARE(started.status, 200);
        // The answer carries the recovery-protected user key in sealed form.
        QVERIFY(started.json["recoveryProtectedUserKey"].toString().startsWith("v1."));

        const QString newAuth = newProof();
        const QString newRecovery = newProof();
        // Sets a new login proof, user key and derivation, plus the next recovery pair.
        QJsonObject finish{{"deviceType", "mobile"},
                           {"deviceName", "t"},
                           {"email", kAlice},
                           {"recoveryAuthHash", m_aliceRecovery},
                           {"authHash", newAuth},
                           {"protectedUserKey", sealed()},
                           {"kdfSalt", b64(randomBytes(16))},
                           {"kdfIterations", 600000},
                           {"newRecoveryAuthHash", newRecovery},
                           {"newRecoveryProtectedUserKey", sealed()}};
        const HttpResult finished = call("POST", "/api/auth/recover/finish", finish);
        QCOMPARE(finished.status, 200);
        // reconnect false means the answer opens a session with its own tokens.
        QCOMPARE(finished.json["reconnect"].toBool(), false);
        QCOMPARE(finished.json["profile"]["protectedUserKey"], finish["protectedUserKey"]);
        QCOMPARE(call("GET", "/api/sync", {}, finished.json["accessToken"].toString()).status, 200);

        // The old password, its sessions and the used recovery code are all gone.
        QCOMPARE(login(kAlice, m_aliceProof).status, 400);
        QCOMPARE(login(kAlice, newAuth).status, 200);
        QCOMPARE(
            call("POST", "/api/auth/refresh", QJsonObject{{"refreshToken", oldRefresh}}).status,
            401);
        // The used recovery proof is refused, and the new one is accepted.
        QCOMPARE(start(m_aliceRecovery).status, 400);
        QCOMPARE(start(newRecovery).status, 200);

        // A server may ask for a fresh sign-in instead of opening a session.
        QVERIFY(m_server.setOptions(QJsonObject{{"recoverReconnect", true}}));
        // The first recovery proof is spent, so the new one is sent.
        finish["recoveryAuthHash"] = newRecovery;
        const HttpResult reconnect = call("POST", "/api/auth/recover/finish", finish);
        QCOMPARE(reconnect.status, 200);
        QCOMPARE(reconnect.json["reconnect"].toBool(), true);
        QVERIFY(!reconnect.json.toObject().contains("accessToken"));
    }

    void breachRange_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("lowerCase");
        QTest::addColumn<bool>("listed");
        QTest::newRow("common password") << "password" << false << true;
        QTest::newRow("range asked in lower case") << "123456" << true << true;
        QTest::newRow("unlisted password") << "a long unlisted passphrase" << false << false;
    }

    void breachRange()
    {
        QFETCH(QString, password);
        QFETCH(bool, lowerCase);
        QFETCH(bool, listed);
        // Upper-case hex SHA-1 of the password. The first five digits are sent, and the rest is
        // what the answer lists before a colon.
        const QString hash = QString::fromLatin1(
            QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha1)
                .toHex()
                .toUpper());
        // A lower-case prefix is accepted too.
        const QString prefix = lowerCase ? hash.left(5).toLower() : hash.left(5);
        const QString token = signIn(kAlice, m_aliceProof);
        const HttpResult r = call("GET", "/api/breach/range/" + prefix, {}, token);
        QCOMPARE(r.status, 200);
        QVERIFY(r.header("Content-Type").startsWith("text/plain"));
        QCOMPARE(r.body.contains(hash.mid(5).toLatin1() + ":"), listed);
        // For a listed password the body does not contain the prefix, since each line holds only
        // the rest of the hash.
        QVERIFY(!r.body.contains(hash.left(5).toLatin1()) || !listed);
        // Without a token the range gives 401.
        QCOMPARE(call("GET", "/api/breach/range/" + hash.left(5)).status, 401);
    }

    void breachRangeWantsFiveHexDigits_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::newRow("four digits") << "ABCD";
        QTest::newRow("six digits") << "ABCDEF";
        QTest::newRow("not hexadecimal") << "XYZ12";
    }

    void breachRangeWantsFiveHexDigits()
    {
        QFETCH(QString, prefix);
        const HttpResult r =
            call("GET", "/api/breach/range/" + prefix, {}, signIn(kAlice, m_aliceProof));
        QCOMPARE(r.status, 400);
        QCOMPARE(r.errorCode(), QString("invalid_request"));
    }

    // A seeded range answers exactly the seeded bytes, in place of the built-in list, until reset.
    void seededBreachRange()
    {
        // Bytes that are not valid UTF-8. They go through bodyBase64, while plain text goes
        // through body.
        const QByteArray odd("\xff\xfe not text\r\n", 13);
        QVERIFY2(!m_server
                      .seed(QJsonObject{
                          {"breachRanges",
                           QJsonArray{QJsonObject{{"prefix", "5baa6"}, {"body", "ABC:1\n"}},
                                      QJsonObject{{"prefix", "00000"},
                                                  {"bodyBase64", QString(odd.toBase64())}}}}})
                      .isEmpty(),
                 qPrintable(m_server.lastError()));
        const QString token = signIn(kAlice, m_aliceProof);
        // 5BAA6 is the range of "password", listed by default.
        QCOMPARE(call("GET", "/api/breach/range/5BAA6", {}, token).body, QByteArray("ABC:1\n"));
        QCOMPARE(call("GET", "/api/breach/range/00000", {}, token).body, odd);
        // Seeded prefixes appear upper case in the state, however they were written.
        QVERIFY(m_server.state()["breachRanges"].toObject().contains("5BAA6"));

        // "12G45" is not five hex digits, so the seed is refused and returns an empty object.
        QVERIFY(m_server
                    .seed(QJsonObject{{"breachRanges",
                                       QJsonArray{QJsonObject{{"prefix", "12G45"}, {"body", ""}}}}})
                    .isEmpty());

        // reset drops the seeded ranges and the accounts, so Alice is seeded again to get a token.
        QVERIFY(m_server.reset());
        QVERIFY(m_server
                    .seed(QJsonObject{
                        {"accounts", QJsonArray{QJsonObject{{"email", kAlice},
                                                            {"authHash", m_aliceProof},
                                                            {"protectedUserKey", sealed()}}}}})
                    .size());
        const HttpResult builtIn =
            call("GET", "/api/breach/range/5BAA6", {}, signIn(kAlice, m_aliceProof));
        // After reset the built-in list answers for the range again.
        QVERIFY(builtIn.body.contains("1E4C9B93F3F0682250B6CF8331B7EE68FD8:"));
    }

    void icons()
    {
        // Icons need no token. The answer is a PNG image.
        const HttpResult icon = call("GET", "/api/icons/github.com");
        QCOMPARE(icon.status, 200);
        QCOMPARE(icon.header("Content-Type"), QByteArray("image/png"));
        QVERIFY(icon.body.startsWith("\x89PNG"));
        // A host with a space gets 404.
        QCOMPARE(call("GET", "/api/icons/bad%20host").status, 404);
    }

    void preferences()
    {
        const QString token = signIn(kAlice, m_aliceProof);
        const auto put = [&](const QJsonObject& body) {
            return call("PUT", "/api/account/preferences", body, token);
        };
        // PUT merges with stored preferences. A null value removes its key, as accent shows.
        QCOMPARE(put(QJsonObject{{"theme", "dark"}, {"accent", "#112233"}}).status, 200);
        const HttpResult r = put(QJsonObject{{"language", "de"}, {"accent", QJsonValue::Null}});
        QCOMPARE(r.json["preferences"].toObject(),
                 (QJsonObject{{"theme", "dark"}, {"language", "de"}}));
        // An unknown key, or a value that is not a string, is refused.
        QCOMPARE(put(QJsonObject{{"font", "big"}}).status, 400);
        QCOMPARE(put(QJsonObject{{"theme", 3}}).status, 400);
    }

    void errorsHaveOneShape_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown endpoint")
            << QByteArray("GET") << "/api/nothing" << QByteArray() << 404 << "not_found";
        // The control path answers 404 to a plain request made through url().
        QTest::newRow("outside the api")
            << QByteArray("GET") << "/_dev/state" << QByteArray() << 404 << "not_found";
        QTest::newRow("wrong method")
            << QByteArray("DELETE") << "/api/config" << QByteArray() << 405 << "method_not_allowed";
        QTest::newRow("body not JSON") << QByteArray("POST") << "/api/auth/prelogin"
                                       << QByteArray("email=x") << 400 << "invalid_request";
        QTest::newRow("body not an object") << QByteArray("POST") << "/api/auth/prelogin"
                                            << QByteArray("[1]") << 400 << "invalid_request";
        QTest::newRow("member missing")
            << QByteArray("POST") << "/api/auth/login" << QByteArray(R"({"email":"a@b"})") << 400
            << "invalid_request";
    }

    void errorsHaveOneShape()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        // Built by hand because call() takes a JSON value and cannot send a body that is not JSON.
        QNetworkRequest request(m_server.url(path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply* reply = m_network.sendCustomRequest(request, method, body);
        QSignalSpy done(reply, &QNetworkReply::finished);
        // The reply may already be finished before the spy is attached.
        QVERIFY(reply->isFinished() || done.wait(10000));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        QCOMPARE(answer["error"].toString(), error);
        QVERIFY(!answer["message"].toString().isEmpty());
        reply->deleteLater();
    }

    void seedIsAllOrNothing()
    {
        const int accounts = m_server.state()["accounts"].toArray().size();
        // The second account repeats Alice's address. The whole seed is refused with 409, and the
        // first account is not added either.
        const QJsonObject bad{{"accounts", QJsonArray{QJsonObject{{"email", "dave@example.test"}},
                                                      QJsonObject{{"email", kAlice}}}}};
        QVERIFY(m_server.seed(bad).isEmpty());
        QVERIFY(m_server.lastError().contains("409"));
        QCOMPARE(m_server.state()["accounts"].toArray().size(), accounts);
    }
};

QTEST_GUILESS_MAIN(TestDevServer)
#include "tst_devserver.moc"
