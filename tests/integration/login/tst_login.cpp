// Signing in with e-mail and master password: what is sent, what is kept in which order, and
// what every failure leaves behind, against the local server and the session's Secret Service.

#include "core/crypto/VaultCrypto.h"
#include "core/l10n/L10n.h"
#include "core/storage/Keychain.h"
#include "core/storage/Store.h"
#include "platform/Device.h"
#include "session/Vault.h"
#include "session/transport/Api.h"
#include "support/DevServer.h"
#include "support/Failures.h"
#include "support/Tasks.h"
#include "support/VaultSandbox.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace ostrel;
using namespace Qt::StringLiterals;

namespace {

const QString kEmail = u"alice@example.test"_s;
const QString kPassword = u"correct horse"_s;

// What a task threw, as one comparable line, or empty when it did not throw.
QString failureOf(QCoro::Task<void> task)
{
    // The task is moved into the helper, which runs it to the end; an empty result means it
    // finished without throwing, so success is checked by comparing with QString().
    return test::describedFailureOf(std::move(task));
}

QString apiError(int status, const QString& code, const QString& message)
{
    // The code and message fill %2 and %3 in one call, so apiError(400, "invalid_credentials",
    // "Incorrect…") gives "ApiError 400 invalid_credentials Incorrect…".
    return u"ApiError %1 %2 %3"_s.arg(status).arg(code, message);
}

QString unexpected()
{
    // Status 0 with code "invalid" is the failure expected when an answer cannot be decoded or
    // lacks a field; the message is looked up when called, so it follows the current language.
    return apiError(0, u"invalid"_s, L10n::string(u"unexpected_response"_s));
}

QString wrongPassword()
{
    // The failure expected when the stored profile has no user key, or has one the password's key
    // cannot open.
    return u"VaultCryptoError "_s + VaultCryptoError::wrongPassword().message;
}

std::optional<QString> storedRefreshToken()
{
    // Reads the keychain item directly instead of going through the vault, so the test sees what
    // was actually persisted.
    const Keychain::Lookup lookup = Keychain::get(QString(Store::refreshTokenItem));
    // An absent item gives nullopt, which the failure rows compare against to show that no token
    // was kept.
    return lookup.data ? std::optional(QString::fromUtf8(*lookup.data)) : std::nullopt;
}

// A token answer as a server might send it, with the profile given (or none).
QByteArray tokenAnswer(const std::optional<Profile>& profile)
{
    // Fixed token values, which the rows marked "kept" in loginFailures compare against.
    QJsonObject answer{{u"accessToken"_s, u"access-1"_s}, {u"refreshToken"_s, u"refresh-1"_s}};
    if (profile) {
        // The profile is encoded with its own encoder and parsed back, so the embedded object has
        // the shape the client decodes.
        answer.insert(u"profile"_s, QJsonDocument::fromJson(profile->encoded()).object());
    }
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

} // namespace

// Shares one sandbox and one seeded server across all tests; each test makes a fresh vault, and
// init() clears what the previous test left behind.
class TestLogin : public QObject
{
    Q_OBJECT

private:
    test::VaultSandbox m_sandbox;
    test::DevServer m_server;

    const platform::Defaults& defaults() const { return m_sandbox.defaults(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_sandbox.start());
        QVERIFY2(m_server.start(), qPrintable(m_server.lastError()));
        // Seeds the account once for the whole case: the master password, 100000 iterations and
        // one item, which loginOpensTheVault later waits to see after sync.
        const QJsonObject seeded = m_server.seed(QJsonObject{
            {u"accounts"_s,
             QJsonArray{QJsonObject{
                 {u"ref"_s, u"alice"_s},
                 {u"email"_s, kEmail},
                 {u"name"_s, u"Alice"_s},
                 {u"masterPassword"_s, kPassword},
                 {u"iterations"_s, 100000},
                 {u"items"_s,
                  QJsonArray{QJsonObject{{u"type"_s, 1},
                                         {u"data"_s, QJsonObject{{u"name"_s, u"GitHub"_s}}}}}}}}}});
        // An empty reply means seeding failed; the server's last error explains why.
        QVERIFY2(!seeded.isEmpty(), qPrintable(m_server.lastError()));
    }

    void init()
    {
        // Each test starts from a reset sandbox pointed at this server, with faults and the
        // request log emptied, so log counts belong to the current test alone.
        m_sandbox.reset();
        defaults().set(Store::Key::serverUrl, m_server.baseUrl());
        QVERIFY(m_server.clearFaults());
        QVERIFY(m_server.clearLog());
    }

    void cleanup()
    {
        // No exchange of this test may run into the next one.
        QTRY_VERIFY(test::VaultSandbox::settled(m_server));
    }

    void cleanupTestCase() { m_sandbox.stop(); }

    void loginOpensTheVault()
    {
        Vault* const vault = &m_sandbox.newVault();
        QCOMPARE(vault->state(), VaultState::loggedOut());

        // Typed with upper-case letters, a leading space and tab, and trailing spaces; the
        // assertions below expect every request and the stored "lastEmail" to carry the trimmed,
        // lower-case kEmail.
        QCOMPARE(failureOf(vault->loginLocal(u" \tAlice@Example.TEST  "_s, kPassword)), QString());

        QVERIFY(vault->isUnlocked());
        QVERIFY(vault->profile());
        QCOMPARE(vault->profile()->email, kEmail);
        QCOMPARE(vault->state().kind(), VaultState::Case::unlocked);
        QCOMPARE(defaults().string(Store::Key::lastEmail), kEmail);
        QVERIFY(storedRefreshToken());
        QVERIFY(vault->api().accessToken());
        QVERIFY(QFile::exists(test::VaultSandbox::dataFile(u"profile.json"_s)));

        // Exactly one prelogin is expected, and its body holds only the normalised address.
        const auto prelogins = m_server.log(u"POST"_s, u"/api/auth/prelogin"_s);
        QCOMPARE(prelogins.size(), 1);
        QCOMPARE(prelogins.first().json.toObject(), (QJsonObject{{u"email"_s, kEmail}}));
        const auto logins = m_server.log(u"POST"_s, u"/api/auth/login"_s);
        QCOMPARE(logins.size(), 1);
        const QJsonObject body = logins.first().json.toObject();
        // QJsonObject keys come back sorted, so this pins the exact field set: no password or
        // other extra field is sent.
        QCOMPARE(body.keys(),
                 (QStringList{u"authHash"_s, u"deviceName"_s, u"deviceType"_s, u"email"_s}));
        QCOMPARE(body.value(u"email"_s).toString(), kEmail);
        QCOMPARE(body.value(u"deviceType"_s).toString(), u"mobile"_s);
        QCOMPARE(body.value(u"deviceName"_s).toString(),
                 u"iOS \u2014 "_s + platform::Device::model());
        // The proof sent is base64 of 32 bytes, not the password itself.
        QCOMPARE(VaultCrypto::fromBase64(body.value(u"authHash"_s).toString())->size(), 32);
        // Login is sent before any token exists, so it carries no authorization header.
        QVERIFY(logins.first().header(u"authorization"_s).isEmpty());
        // The vault syncs in the background and shows the account's item.
        QTRY_COMPARE(vault->items().size(), 1);
    }

    void emailKeepsItsLineBreaks()
    {
        Vault* const vault = &m_sandbox.newVault();
        // The local server itself is lenient about the address; the client sends it as typed.
        QCOMPARE(failureOf(vault->loginLocal(u" "_s + kEmail + u"\n"_s, kPassword)), QString());
        const auto prelogins = m_server.log(u"POST"_s, u"/api/auth/prelogin"_s);
        const auto logins = m_server.log(u"POST"_s, u"/api/auth/login"_s);
        QCOMPARE(prelogins.size(), 1);
        QCOMPARE(logins.size(), 1);
        // The leading space is dropped but the trailing newline is kept, in both requests and in
        // "lastEmail".
        QCOMPARE(prelogins.first().json.toObject().value(u"email"_s).toString(), kEmail + u"\n"_s);
        QCOMPARE(logins.first().json.toObject().value(u"email"_s).toString(), kEmail + u"\n"_s);
        QCOMPARE(defaults().string(Store::Key::lastEmail), kEmail + u"\n"_s);
    }

    void loginFailures_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("faultPath");
        QTest::addColumn<int>("faultStatus");      // 0: an answer that is not JSON
        QTest::addColumn<QByteArray>("faultBody"); // the answer of a status fault
        QTest::addColumn<QString>("expected");     // "unexpected", "unreachable" or the failure
        QTest::addColumn<int>("logins");           // login requests sent
        QTest::addColumn<bool>("kept");            // tokens and "lastEmail" stored
        QTest::addColumn<bool>("profile");         // profile stored

        // A profile with KDF settings but no protected user key.
        Profile noKey;
        noKey.id = u"u-1"_s;
        noKey.email = kEmail;
        noKey.kdf.iterations = 100000;
        noKey.kdf.salt = u"c2FsdHNhbHRzYWx0c2FsdA=="_s;
        Profile foreignKey = noKey;
        // The user key is encrypted under a random key, so the key derived from the password
        // cannot open it.
        foreignKey.protectedUserKey =
            VaultCrypto::encrypt(VaultCrypto::randomBytes(32), VaultCrypto::randomBytes(32));

        QTest::newRow("wrong password")
            << u"wrong horse"_s << QString() << 0 << QByteArray()
            << apiError(400, u"invalid_credentials"_s,
                        u"Incorrect e-mail address or master password"_s)
            << 1 << false << false;
        // Fails before any request is made (0 logins); this text is compared literally, not looked
        // up through L10n.
        QTest::newRow("empty password")
            << QString() << QString() << 0 << QByteArray()
            << u"VaultCryptoError Mot de passe vide"_s << 0 << false << false;
        // A 503 on prelogin stops the flow before login, so no login request is logged.
        QTest::newRow("prelogin unreachable")
            << kPassword << u"/api/auth/prelogin"_s << 503 << QByteArray()
            << apiError(503, u"-"_s, L10n::string(u"server_unreachable"_s)) << 0 << false << false;
        QTest::newRow("prelogin undecodable")
            << kPassword << u"/api/auth/prelogin"_s << 0 << QByteArray() << u"unexpected"_s << 0
            << false << false;
        QTest::newRow("login undecodable") << kPassword << u"/api/auth/login"_s << 0 << QByteArray()
                                           << u"unexpected"_s << 1 << false << false;
        // Tokens are kept although the profile is missing, so the tokens are stored before the
        // profile is checked.
        QTest::newRow("answer without profile")
            << kPassword << u"/api/auth/login"_s << 200 << tokenAnswer(std::nullopt)
            << u"unexpected"_s << 1 << true << false;
        // The profile is stored even though unlocking then fails.
        QTest::newRow("profile without user key")
            << kPassword << u"/api/auth/login"_s << 200 << tokenAnswer(noKey) << wrongPassword()
            << 1 << true << true;
        QTest::newRow("user key that does not open")
            << kPassword << u"/api/auth/login"_s << 200 << tokenAnswer(foreignKey)
            << wrongPassword() << 1 << true << true;
    }

    void loginFailures()
    {
        QFETCH(QString, password);
        QFETCH(QString, faultPath);
        QFETCH(int, faultStatus);
        QFETCH(QByteArray, faultBody);
        QFETCH(QString, expected);
        QFETCH(int, logins);
        QFETCH(bool, kept);
        QFETCH(bool, profile);
        // Texts in the language of this moment, which the data table cannot know.
        if (expected == u"unexpected") {
            expected = unexpected();
        } else if (expected == u"unreachable") {
            expected = apiError(503, u"-"_s, L10n::string(u"server_unreachable"_s));
        }
        if (!faultPath.isEmpty()) {
            // A status of 0 selects a fault whose answer is not JSON; otherwise the fault carries
            // the status, and a body only when one was given.
            QVERIFY(m_server.addFault(
                faultStatus == 0
                    ? test::Fault::invalid(faultPath)
                    : test::Fault::withStatus(faultPath, faultStatus,
                                              faultBody.isEmpty() ? std::nullopt
                                                                  : std::optional(faultBody))));
        }
        Vault* const vault = &m_sandbox.newVault();

        QCOMPARE(failureOf(vault->loginLocal(kEmail, password)), expected);

        QCOMPARE(m_server.log(u"POST"_s, u"/api/auth/login"_s).size(), logins);
        // Whatever the failure, the vault must end logged out and locked.
        QCOMPARE(vault->state(), VaultState::loggedOut());
        QVERIFY(!vault->isUnlocked());
        if (kept) {
            QCOMPARE(vault->api().accessToken(), u"access-1"_s);
            QCOMPARE(storedRefreshToken(), u"refresh-1"_s);
            QCOMPARE(defaults().string(Store::Key::lastEmail), kEmail);
        } else {
            QCOMPARE(vault->api().accessToken(), std::nullopt);
            QCOMPARE(storedRefreshToken(), std::nullopt);
            QVERIFY(!defaults().contains(Store::Key::lastEmail));
        }
        // The profile in memory and profile.json on disk must both be present or both absent.
        QCOMPARE(vault->profile().has_value(), profile);
        QCOMPARE(QFile::exists(test::VaultSandbox::dataFile(u"profile.json"_s)), profile);
    }

    // The server answers 200 with only an access token: login fails as unexpected, the new access
    // token is still adopted, and the earlier refresh token is left in place.
    void answerWithoutRefreshTokenKeepsTheStoredOne()
    {
        Store::setRefreshToken(u"earlier"_s);
        const QByteArray answer = QJsonDocument(QJsonObject{{u"accessToken"_s, u"access-2"_s}})
                                      .toJson(QJsonDocument::Compact);
        QVERIFY(m_server.addFault(test::Fault::withStatus(u"/api/auth/login"_s, 200, answer)));
        Vault* const vault = &m_sandbox.newVault();
        QCOMPARE(failureOf(vault->loginLocal(kEmail, kPassword)), unexpected());
        QCOMPARE(vault->api().accessToken(), u"access-2"_s);
        QCOMPARE(storedRefreshToken(), u"earlier"_s);
    }
};

// Runs the suite without a GUI application object.
QTEST_GUILESS_MAIN(TestLogin)
#include "tst_login.moc"
