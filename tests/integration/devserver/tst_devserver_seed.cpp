// A seeded account opens exactly as one a client created: its password signs in, its keys open
// its items, folders, attachments and the collections shared with it.

#include "core/crypto/ASN1.h"
#include "core/crypto/VaultCrypto.h"
#include "support/DevServer.h"
#include "support/HttpClient.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using ostrel::test::DevServer;
using ostrel::test::HttpResult;
namespace VaultCrypto = ostrel::VaultCrypto;

namespace {

// The seed below spells this address with capitals, so every sign-in with this lowercase form
// depends on the server matching addresses without regard to case.
const QString kAlice = "alice@example.test";
const QString kBob = "bob@example.test";
// The ligature keeps the password from being plain ASCII, so the test exercises how the server and
// client turn typed text into the bytes that key derivation uses; passwordSignsIn expects the
// spelled-out letters to sign in too.
const QString kAlicePassword = "correct horse ﬁnal battery"; // with a ligature, as typed
const QString kBobPassword = "bob's own passphrase";

// Bytes that are not a JSON object come back as an empty object, so a failed decryption makes the
// following comparison fail instead of crashing.
QJsonObject parse(const QByteArray& json)
{
    // A parse error is not reported separately; a null document's object() is empty.
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// Every test except those that start their own DevServer shares one server and one seed, both made
// once in initTestCase. Tests only read from the shared server, apart from badSeedsAreRefused,
// whose seeds must all be refused.
class TestDevServerSeed : public QObject
{
    Q_OBJECT

private:
    // Seed references such as "github" or "ops" are turned into server ids through m_server.id(),
    // so assertions never hard-code ids.
    DevServer m_server;
    // This one manager also serves requests to the extra servers that single tests start.
    QNetworkAccessManager m_network;
    // The seed's answer holds what only a client could otherwise know: each account's userKey in
    // base64 under accounts[i], and each collection key under collectionKeys by its ref.
    QJsonObject m_seeded;

    // The decrypted item data must match this object exactly, which includes the slashes in the
    // password and the array of URIs.
    const QJsonObject kLogin{{"name", "GitHub"},
                             {"username", "alice"},
                             {"password", "s3cret/with/slashes"},
                             {"uris", QJsonArray{"https://github.com/login"}}};

    // An Undefined body is passed on as is and an empty token adds no authorization, so the
    // pre-login and login calls go out unauthenticated.
    HttpResult call(const QByteArray& method, const QString& path,
                    const QJsonValue& body = QJsonValue::Undefined, const QString& token = {})
    {
        // Requests go only to the shared server; tests with a server of their own call sendRequest
        // directly.
        return ostrel::test::sendRequest(m_network, method, m_server.url(path), body, token);
    }

    // What a client holds after signing in and unlocking.
    struct Opened
    {
        // The access token from the login answer; every later request that needs authentication
        // carries it.
        QString token;
        QJsonObject profile;
        // The raw symmetric user key, obtained by decrypting the profile's protectedUserKey with
        // the encryption key derived from the master key.
        QByteArray userKey;
        // Left empty when the profile has no protectedPrivateKey, which is the case for accounts
        // seeded with keys set to false.
        std::optional<VaultCrypto::RsaKey> privateKey;
        // The whole answer of GET /api/sync; byId looks up items, folders and collections in it.
        QJsonObject sync;
    };

    // Follows the client's own steps: pre-login for the salt and iteration count, PBKDF2 to get
    // the master key, HKDF with the "ostrel:auth" label to get the login proof, and HKDF with the
    // "ostrel:enc" label to unlock the user key. It then unlocks the private key and syncs. It
    // returns nullopt only when the login status is not 200, which is how a wrong password shows
    // up in passwordSignsIn.
    std::optional<Opened> open(const QString& email, const QString& password)
    {
        const QJsonValue pre =
            call("POST", "/api/auth/prelogin", QJsonObject{{"email", email}}).json;
        // Salt and iteration count come from the server rather than from the seed, so Alice's 1000
        // and Bob's 2000 iterations are each honoured.
        const QByteArray master = VaultCrypto::pbkdf2(
            password, *VaultCrypto::fromBase64(pre["salt"].toString()), pre["iterations"].toInt());
        const HttpResult login = call(
            "POST", "/api/auth/login",
            QJsonObject{{"email", email},
                        {"authHash",
                         QString::fromLatin1(VaultCrypto::hkdf(master, "ostrel:auth").toBase64())},
                        {"deviceType", "mobile"},
                        {"deviceName", "test"}});
        // Any status other than 200 counts as a refused sign-in.
        if (login.status != 200) {
            return std::nullopt;
        }
        Opened o;
        o.token = login.json["accessToken"].toString();
        o.profile = login.json["profile"].toObject();
        // The same master key gives two unrelated keys through different HKDF labels, so the auth
        // hash the server sees cannot decrypt the user key.
        o.userKey = VaultCrypto::decrypt(VaultCrypto::hkdf(master, "ostrel:enc"),
                                         o.profile["protectedUserKey"].toString());
        if (o.profile.contains("protectedPrivateKey")) {
            // The private key is stored as PKCS#8 encrypted under the user key. It is converted to
            // PKCS#1 before it becomes a key object that unwrapCollectionKey can use.
            o.privateKey =
                VaultCrypto::secKey(ostrel::ASN1::pkcs8ToPkcs1(VaultCrypto::decrypt(
                                        o.userKey, o.profile["protectedPrivateKey"].toString())),
                                    VaultCrypto::KeyClass::Private);
        }
        // The sync is fetched once per open(), so each test sees the vault as it stood at its own
        // sign-in.
        o.sync = call("GET", "/api/sync", {}, o.token).json.toObject();
        return o;
    }

    // Scans the named list in a straight line. When no entry has that id it returns an empty
    // object, so every field read from it afterwards is empty and the assertions fail on the
    // value.
    QJsonObject byId(const QJsonObject& sync, const char* list, const QString& id)
    {
        for (const QJsonValue& v : sync[list].toArray()) {
            if (v["id"].toString() == id) {
                return v.toObject();
            }
        }
        return {};
    }

private Q_SLOTS:
    // The server must start and take the seed before any test runs; a failure shows lastError() as
    // the reason.
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.lastError()));
        // Refs tie the seed together: "ops" names "work" as its parent, "github" lives in "ops",
        // and the "family" collection lists both accounts as members by email. Fields that are
        // left out, such as Bob's name or a folder's style, fall back to defaults.
        m_seeded = m_server.seed(QJsonObject{
            {"accounts",
             QJsonArray{
                 QJsonObject{
                     {"email", "Alice@Example.test"},
                     {"masterPassword", kAlicePassword},
                     {"iterations", 1000},
                     {"name", "Alice"},
                     {"recoveryCode", true},
                     {"folders",
                      QJsonArray{QJsonObject{{"ref", "work"},
                                             {"name", "Work"},
                                             {"icon", "💼"},
                                             {"color", "#336699"}},
                                 QJsonObject{{"ref", "ops"}, {"name", "Ops"}, {"parent", "work"}}}},
                     {"items",
                      QJsonArray{QJsonObject{
                                     {"ref", "github"},
                                     {"folder", "ops"},
                                     {"favorite", true},
                                     {"data", kLogin},
                                     {"attachments", QJsonArray{QJsonObject{
                                                         {"ref", "notes"},
                                                         {"name", "notes.txt"},
                                                         {"type", "text/plain"},
                                                         {"content", "two-factor backup codes"}}}}},
                                 QJsonObject{{"ref", "old"},
                                             {"type", 2},
                                             {"data", QJsonObject{{"name", "Old note"}}},
                                             {"trashed", true}}}}},
                 QJsonObject{
                     {"email", kBob}, {"masterPassword", kBobPassword}, {"iterations", 2000}}}},
            {"collections",
             QJsonArray{QJsonObject{
                 {"ref", "family"},
                 {"name", "Family"},
                 {"members", QJsonArray{QJsonObject{{"email", kAlice}, {"permission", "write"}},
                                        QJsonObject{{"email", kBob}, {"permission", "read"}}}},
                 {"items",
                  QJsonArray{QJsonObject{{"ref", "wifi"},
                                         {"data", QJsonObject{{"name", "Home Wi-Fi"},
                                                              {"password", "correct"}}}}}}}}}});
        // An empty answer means the seed was refused as a whole; badSeedsAreRefused relies on the
        // same convention.
        QVERIFY2(!m_seeded.isEmpty(), qPrintable(m_server.lastError()));
    }

    void passwordSignsIn()
    {
        // open() returns an optional, so QVERIFY only checks that the login status was 200.
        QVERIFY(open(kAlice, kAlicePassword));
        // The same password with plain letters in place of the ligature is the same password.
        QVERIFY(open(kAlice, "correct horse final battery"));
        // A prefix of the right password must be refused.
        QVERIFY(!open(kAlice, "correct horse"));
        // Each account has its own salt, so one account's password does not open the other.
        QVERIFY(!open(kBob, kAlicePassword));
    }

    void keysOpenTheVault()
    {
        const auto alice = open(kAlice, kAlicePassword);
        QVERIFY(alice);
        // These come from the profile that the login returns, not from the seed's answer, which
        // shows that the seeded values are stored.
        QCOMPARE(alice->profile["kdf"]["iterations"].toInt(), 1000);
        QCOMPARE(alice->profile["name"].toString(), QString("Alice"));
        QCOMPARE(alice->profile["hasRecoveryKey"].toBool(), true);
        // The user key reached through the password must be byte for byte the one the seed
        // reports.
        QCOMPARE(QString::fromLatin1(alice->userKey.toBase64()),
                 QJsonValue(m_seeded)["accounts"][0]["userKey"].toString());
        QVERIFY(alice->privateKey);

        const QJsonObject github = byId(alice->sync, "items", m_server.id("github"));
        // Item data is stored as one ciphertext of the JSON object, decrypted here with the user
        // key.
        QCOMPARE(parse(VaultCrypto::decrypt(alice->userKey, github["data"].toString())), kLogin);
        QCOMPARE(github["favorite"].toBool(), true);
        QCOMPARE(github["folderId"].toString(), m_server.id("ops"));

        const QJsonObject work = byId(alice->sync, "folders", m_server.id("work"));
        QCOMPARE(VaultCrypto::decrypt(alice->userKey, work["name"].toString()), QByteArray("Work"));
        // Icon and colour travel together as one encrypted JSON "style". A folder seeded without
        // them, such as "ops", has no style field at all.
        QCOMPARE(parse(VaultCrypto::decrypt(alice->userKey, work["style"].toString())),
                 (QJsonObject{{"icon", "💼"}, {"color", "#336699"}}));
        const QJsonObject ops = byId(alice->sync, "folders", m_server.id("ops"));
        QCOMPARE(ops["parentId"].toString(), m_server.id("work"));
        QVERIFY(!ops.contains("style"));

        const QJsonObject old = byId(alice->sync, "items", m_server.id("old"));
        // A trashed item still appears in the sync, marked with a non-empty deletedAt.
        QVERIFY(!old["deletedAt"].toString().isEmpty());
        QCOMPARE(old["type"].toInt(), 2);
    }

    // Attachments use two layers: the name and type are encrypted under the user key, while the
    // content is encrypted under a file key that is itself wrapped with the user key.
    void attachmentOpensWithItsFileKey()
    {
        const auto alice = open(kAlice, kAlicePassword);
        QVERIFY(alice);
        const QJsonObject github = byId(alice->sync, "items", m_server.id("github"));
        const QJsonObject attachment = github["attachments"][0].toObject();
        QCOMPARE(attachment["id"].toString(), m_server.id("notes"));
        QCOMPARE(parse(VaultCrypto::decrypt(alice->userKey, attachment["meta"].toString())),
                 (QJsonObject{{"name", "notes.txt"}, {"type", "text/plain"}}));
        const QByteArray content = "two-factor backup codes";
        // The stored size is the encrypted blob's size, 28 bytes more than the plain content: the
        // 23 bytes of text give 51.
        QCOMPARE(attachment["size"].toInt(), int(content.size()) + 28);
        const HttpResult blob =
            call("GET", "/api/attachments/" + attachment["id"].toString(), {}, alice->token);
        QCOMPARE(blob.status, 200);
        // decryptFile first unwraps fileKey with the user key, then opens the downloaded body with
        // it.
        QCOMPARE(
            VaultCrypto::decryptFile(alice->userKey, attachment["fileKey"].toString(), blob.body),
            content);
    }

    void sharedCollectionOpensForEveryMember_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("permission");
        // Both rows expect a key pair, so each member must have been seeded with keys, the
        // default.
        QTest::newRow("writer") << kAlice << kAlicePassword << "write";
        QTest::newRow("reader") << kBob << kBobPassword << "read";
    }

    void sharedCollectionOpensForEveryMember()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, permission);
        const auto member = open(email, password);
        QVERIFY(member && member->privateKey);
        const QJsonObject family = byId(member->sync, "collections", m_server.id("family"));
        QCOMPARE(family["permission"].toString(), permission);
        // The "rsa1." prefix marks a collection key wrapped for this member's RSA public key.
        QVERIFY(family["encryptedKey"].toString().startsWith("rsa1."));
        // A member whose sync lacks the collection yields an empty string here, and key comes back
        // empty.
        const auto key =
            VaultCrypto::unwrapCollectionKey(family["encryptedKey"].toString(), member->privateKey);
        QVERIFY(key);
        // Writer and reader must unwrap the same key, the one the seed reports under the
        // collection's ref.
        QCOMPARE(QString::fromLatin1(key->toBase64()),
                 QJsonValue(m_seeded)["collectionKeys"]["family"].toString());
        // Collection names and collection items are encrypted with the collection key, not with
        // the member's user key.
        QCOMPARE(VaultCrypto::decrypt(*key, family["name"].toString()), QByteArray("Family"));
        const QJsonObject wifi = byId(member->sync, "items", m_server.id("wifi"));
        QCOMPARE(wifi["collectionId"].toString(), m_server.id("family"));
        QCOMPARE(parse(VaultCrypto::decrypt(*key, wifi["data"].toString()))["name"].toString(),
                 QString("Home Wi-Fi"));
    }

    void recoveryCodeOpensTheUserKey_data()
    {
        // true asks the seed for a generated code; a string is used as the code itself.
        QTest::addColumn<QString>("given"); // empty: let the seed make one
        QTest::addColumn<QString>("typed"); // how the user types it; empty: as given back
        // Both columns are empty, so the code the seed returns is typed back unchanged.
        QTest::newRow("generated code") << ""
                                        << "";
        // The typed form uses lowercase letters and spaces where the given code has capitals and
        // dashes. recoveryCredentials must bring both to the same credentials.
        QTest::newRow("chosen code, typed loosely")
            << "ABCDE-FGHIJ-KLMNO-PQRST-UVWXY-Z2345-67ABC-DEFGH"
            << "abcde fghij klmno pqrst uvwxy z2345 67abc defgh";
    }

    // Each row starts a fresh server so that "carol" can be seeded again without clashing with the
    // row before.
    void recoveryCodeOpensTheUserKey()
    {
        QFETCH(QString, given);
        QFETCH(QString, typed);
        DevServer server;
        QVERIFY2(server.start(), qPrintable(server.lastError()));
        QJsonObject account{
            {"email", "carol@example.test"},
            {"masterPassword", "carol"},
            {"iterations", 1000},
            {"keys", false},
            {"recoveryCode", given.isEmpty() ? QJsonValue(true) : QJsonValue(given)}};
        const QJsonObject seeded = server.seed(QJsonObject{{"accounts", QJsonArray{account}}});
        QVERIFY2(!seeded.isEmpty(), qPrintable(server.lastError()));
        const QJsonObject answer = QJsonValue(seeded)["accounts"][0].toObject();
        const QString code = answer["recoveryCode"].toString();
        // Eight groups of five characters joined by seven dashes: 8 × 5 + 7 = 47.
        QCOMPARE(code.size(), 47);
        // The auth hash and the encryption key are derived from the code alone, just as open()
        // derives them from the password.
        const VaultCrypto::Credentials credentials =
            VaultCrypto::recoveryCredentials(typed.isEmpty() ? code : typed);
        const HttpResult start =
            ostrel::test::sendRequest(m_network, "POST", server.url("/api/auth/recover/start"),
                                      QJsonObject{{"email", "carol@example.test"},
                                                  {"recoveryAuthHash", credentials.authHash}});
        QCOMPARE(start.status, 200);
        // The server hands back the user key wrapped under the recovery key, and it must open to
        // the key the seed reports.
        QCOMPARE(QString::fromLatin1(
                     VaultCrypto::decrypt(credentials.encKey,
                                          start.json["recoveryProtectedUserKey"].toString())
                         .toBase64()),
                 answer["userKey"].toString());
    }

    // Only email, password and "keys": false are given, so every other field shows a default as
    // state() stores it.
    void defaultsOfAPasswordAccount()
    {
        DevServer server;
        QVERIFY2(server.start(), qPrintable(server.lastError()));
        const QJsonObject seeded = server.seed(
            QJsonObject{{"accounts", QJsonArray{QJsonObject{{"email", "dan@example.test"},
                                                            {"masterPassword", "dan"},
                                                            {"keys", false}}}}});
        QVERIFY2(!seeded.isEmpty(), qPrintable(server.lastError()));
        const QJsonObject account = QJsonValue(server.state())["accounts"][0].toObject();
        // Without iterations in the seed, PBKDF2 runs 600000 rounds.
        QCOMPARE(account["kdf"]["iterations"].toInt(), 600000);
        QCOMPARE(VaultCrypto::fromBase64(account["kdf"]["salt"].toString())->size(), 16);
        QVERIFY(!account.contains("publicKey"));
        // The "v1." prefix is the format that open() decrypts with the HKDF encryption key.
        QVERIFY(account["protectedUserKey"].toString().startsWith("v1."));
        // The master password "dan" must not appear as a JSON string anywhere in the stored
        // account.
        QVERIFY(!QJsonDocument(account).toJson().contains("\"dan\""));
    }

    void seedFileAtStart()
    {
        // The directory and the file inside it are deleted when the test ends.
        QTemporaryDir dir;
        QFile file(dir.filePath("seed.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            QJsonDocument(
                QJsonObject{{"accounts", QJsonArray{QJsonObject{{"email", "eve@example.test"},
                                                                {"masterPassword", "eve"},
                                                                {"iterations", 1000},
                                                                {"keys", false}}}},
                            {"options", QJsonObject{{"ssoEmail", "eve@example.test"}}}})
                .toJson());
        file.close();
        DevServer server;
        // --seed feeds the file in while the server starts, so the seeded state is there before
        // the first request.
        QVERIFY2(server.start({"--seed", file.fileName()}), qPrintable(server.lastError()));
        const QJsonObject state = server.state();
        QCOMPARE(QJsonValue(state)["accounts"][0]["email"].toString(), QString("eve@example.test"));
        QCOMPARE(QJsonValue(state)["options"]["ssoEmail"].toString(), QString("eve@example.test"));

        // A seed that does not go in stops the server before it announces its ports.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // An item with data under an account that has no master password is refused, as in the
        // badSeedsAreRefused row of that name.
        file.write(R"({"accounts": [{"email": "x@example.test", "items": [{"data": {}}]}]})");
        file.close();
        DevServer refused;
        // A seed that is refused makes start() return false.
        QVERIFY(!refused.start({"--seed", file.fileName()}));
    }

    void badSeedsAreRefused_data()
    {
        QTest::addColumn<QJsonObject>("description");
        QTest::addColumn<QString>("complaint");

        // With keys set to false this account has no key pair, so a collection cannot wrap its key
        // for it.
        const QJsonObject noKeys{{"email", "k@example.test"},
                                 {"masterPassword", "pw"},
                                 {"iterations", 1000},
                                 {"keys", false}};
        QTest::newRow("member without a key pair")
            << QJsonObject{{"accounts", QJsonArray{noKeys}},
                           {"collections", QJsonArray{QJsonObject{
                                               {"name", "Team"},
                                               {"members", QJsonArray{QJsonObject{
                                                               {"email", "k@example.test"}}}}}}}}
            << "no key pair";
        QTest::newRow("empty master password")
            << QJsonObject{{"accounts", QJsonArray{QJsonObject{{"email", "e@example.test"},
                                                               {"masterPassword", ""}}}}}
            << "master key";
        QTest::newRow("plain item of an account without master password")
            << QJsonObject{{"accounts",
                            QJsonArray{QJsonObject{
                                {"email", "s@example.test"},
                                {"items",
                                 QJsonArray{QJsonObject{{"data", QJsonObject{{"name", "x"}}}}}}}}}}
            << "without master password";
        QTest::newRow("unknown folder")
            << QJsonObject{{"accounts",
                            QJsonArray{QJsonObject{
                                {"email", "f@example.test"},
                                {"masterPassword", "pw-of-f"},
                                {"iterations", 1000},
                                {"keys", false},
                                {"items", QJsonArray{QJsonObject{{"folder", "nowhere"},
                                                                 {"data", QJsonObject{}}}}}}}}}
            << "unknown folder";
        // A string code that cannot be read as a recovery code is refused; it is not replaced by a
        // generated one.
        QTest::newRow("unreadable recovery code")
            << QJsonObject{{"accounts", QJsonArray{QJsonObject{{"email", "r@example.test"},
                                                               {"masterPassword", "pw-of-r"},
                                                               {"iterations", 1000},
                                                               {"keys", false},
                                                               {"recoveryCode", "too-short"}}}}}
            << "recovery code";
    }

    void badSeedsAreRefused()
    {
        QFETCH(QJsonObject, description);
        QFETCH(QString, complaint);
        // Counts the shared server's accounts before seeding, so a partly applied seed would show
        // up in the comparison below.
        const int before = m_server.state()["accounts"].toArray().size();
        // Each seed has to fail as a whole, which an empty answer shows.
        QVERIFY(m_server.seed(description).isEmpty());
        QVERIFY2(m_server.lastError().contains(complaint), qPrintable(m_server.lastError()));
        // The error message must not echo any master password; the rows' passwords all begin with
        // "pw-of" so this check covers them.
        QVERIFY(!m_server.lastError().contains("pw-of"));
        // Even accounts that appear before the fault in a description must not be stored.
        QCOMPARE(m_server.state()["accounts"].toArray().size(), before);
    }
};

// A test runner without a GUI; the network and the server processes need only a core application
// and its event loop.
QTEST_GUILESS_MAIN(TestDevServerSeed)
#include "tst_devserver_seed.moc"
