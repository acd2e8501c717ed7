// A first master password for a single sign-on account, and the reset of a forgotten one with
// the recovery code, against the local server and the session's Secret Service.

#include "core/crypto/VaultCrypto.h"
#include "core/l10n/L10n.h"
#include "core/storage/Keychain.h"
#include "core/storage/Store.h"
#include "platform/Device.h"
#include "session/Vault.h"
#include "session/VaultRecovery.h"
#include "session/transport/Api.h"
#include "support/DevServer.h"
#include "support/Failures.h"
#include "support/HttpClient.h"
#include "support/Tasks.h"
#include "support/VaultSandbox.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

using namespace ostrel;
using namespace Qt::StringLiterals;

namespace {

// The password every setMasterPassword and recover call in this file sets; later unlocks check
// that it, and not the old one, opens the vault.
const QString kNewPassword = u"a brand new passphrase"_s;

QString describe(const std::exception_ptr& failure)
{
    return test::describeFailure(failure);
}

// Blocks on the task with QCoro::waitFor until it ends, catching whatever it threw into failure,
// so each test can compare a task's outcome as a single string. The tests compare it with
// QString() wherever the call must succeed.
QString failureOf(QCoro::Task<void> task)
{
    std::exception_ptr failure;
    QCoro::waitFor(test::settleTask(std::move(task), failure));
    return describe(failure);
}

// Runs vault.recover with kNewPassword the same way. result is an out parameter that holds the
// Recovery the caller then inspects or enters.
QString recoverWith(Vault& vault, const QString& email, const QString& code,
                    std::optional<Vault::Recovery>& result)
{
    std::exception_ptr failure;
    QCoro::waitFor(test::settleTask(vault.recover(email, code, kNewPassword), result, failure));
    return describe(failure);
}

// Reads the refresh token from the keychain. It returns nullopt when the lookup finds no data,
// which the tests use to show that no session was kept.
std::optional<QString> storedRefreshToken()
{
    const Keychain::Lookup lookup = Keychain::get(QString(Store::refreshTokenItem));
    return lookup.data ? std::optional(QString::fromUtf8(*lookup.data)) : std::nullopt;
}

// A fresh salt of a new master key: 16 random bytes as padded base64.
void verifyNewKdf(const QJsonObject& body, const QString& previousSalt)
{
    // The new key always uses 600000 iterations, whatever the account had; seeded accounts start
    // at 100000.
    QCOMPARE(body.value(u"kdfIterations"_s).toInteger(), 600000);
    const QString salt = body.value(u"kdfSalt"_s).toString();
    // 16 bytes take six base64 groups of four characters, so 24 characters including the trailing
    // padding.
    QCOMPARE(salt.size(), 24);
    QCOMPARE(VaultCrypto::fromBase64(salt)->size(), 16);
    // The salt must be freshly drawn, not the seeded account's salt.
    QVERIFY(salt != previousSalt);
}

// Eight groups of five characters from A–Z and 2–7, joined by seven dashes: 47 characters in all.
const QRegularExpression kCodeForm(u"^[A-Z2-7]{5}(-[A-Z2-7]{5}){7}$"_s);

} // namespace

// Derives from QObject directly rather than MemorySuite, with its own sandbox and server. Each
// test seeds a separate account, so one test's recovery never changes another's.
class TestRecovery : public QObject
{
    Q_OBJECT

private:
    test::VaultSandbox m_sandbox;
    test::DevServer m_server;
    // Used only by signOn, to fetch the single sign-on start page.
    QNetworkAccessManager m_network;
    // Counter that makes each seeded e-mail unique within the run.
    int m_accounts = 0;

    const platform::Defaults& defaults() const { return m_sandbox.defaults(); }

    // A new account of its own for each test, since recovery changes the account.
    struct Seeded
    {
        QString email;
        // Taken from the server's seed answer; recovery is expected to replace it.
        QString recoveryCode;
        // The account's key-derivation salt as the server stores it, kept so verifyNewKdf can
        // check that a new one was drawn.
        QString salt;
    };
    Seeded seedAccount(QJsonObject description = {})
    {
        const QString email = u"user%1@example.test"_s.arg(++m_accounts);
        description.insert(u"email"_s, email);
        // Without a password or proof of its own, the account is one that single sign-on made.
        if (!description.contains(u"authHash"_s) && !description.contains(u"sso"_s)) {
            // A password account with a recovery code and one item named Mail.
            // recoveryCodeAsTypedOpensTheAccount expects exactly that one item after the sync.
            description.insert(u"masterPassword"_s, u"old password"_s);
            description.insert(u"iterations"_s, 100000);
            description.insert(u"recoveryCode"_s, true);
            description.insert(
                u"items"_s, QJsonArray{QJsonObject{
                                {u"type"_s, 1}, {u"data"_s, QJsonObject{{u"name"_s, u"Mail"_s}}}}});
        }
        // "sso" is only a marker for this function and is removed before the description reaches
        // the server.
        description.remove(u"sso"_s);
        const QJsonObject answer =
            m_server.seed(QJsonObject{{u"accounts"_s, QJsonArray{description}}});
        const QJsonObject account = answer.value(u"accounts"_s).toArray().first().toObject();
        QString salt;
        // The salt is not in the seed answer, so it is looked up in the server's state by e-mail.
        for (const QJsonValue& a : m_server.state().value(u"accounts"_s).toArray()) {
            if (a.toObject().value(u"email"_s).toString() == email) {
                salt = a.toObject().value(u"kdf"_s).toObject().value(u"salt"_s).toString();
            }
        }
        return {email, account.value(u"recoveryCode"_s).toString(), salt};
    }

    // Signs an account in through single sign-on, as the login screen would.
    void signOn(Vault& vault, const QString& email)
    {
        // Tells the server which account the next single sign-on yields.
        QVERIFY(m_server.setOptions(QJsonObject{{u"ssoEmail"_s, email}}));
        // The start URL must answer with a redirect. Its Location header is the callback URL that
        // completeSso consumes, standing in for the browser.
        const test::HttpResult page = test::sendRequest(m_network, "GET", vault.ssoStartUrl());
        QCOMPARE(page.status, 302);
        QCOMPARE(failureOf(vault.completeSso(QUrl(QString::fromUtf8(page.header("location"))))),
                 QString());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_sandbox.start());
        QVERIFY2(m_server.start(), qPrintable(m_server.lastError()));
    }

    void init()
    {
        // Every test starts from an empty sandbox pointed at this server. It also starts with no
        // faults, recoverReconnect off (one test turns it on) and an empty request log, so the log
        // counts below cover only that test.
        m_sandbox.reset();
        defaults().set(Store::Key::serverUrl, m_server.baseUrl());
        QVERIFY(m_server.clearFaults());
        QVERIFY(m_server.setOptions(QJsonObject{{u"recoverReconnect"_s, false}}));
        QVERIFY(m_server.clearLog());
    }

    void cleanup()
    {
        // No exchange of this test may run into the next one.
        QTRY_VERIFY(test::VaultSandbox::settled(m_server));
    }

    void cleanupTestCase() { m_sandbox.stop(); }

    // --- the first master password ---

    void setMasterPasswordOpensTheVault()
    {
        // Made by single sign-on: no master password, no keys.
        const Seeded account = seedAccount(QJsonObject{{u"sso"_s, true}});
        Vault* const vault = &m_sandbox.newVault();
        signOn(*vault, account.email);
        // A single sign-on account without a master password lands in this state instead of locked
        // or unlocked.
        QCOMPARE(vault->state().kind(), VaultState::Case::needsMasterPassword);

        QCOMPARE(failureOf(vault->setMasterPassword(kNewPassword)), QString());

        QVERIFY(vault->isUnlocked());
        QCOMPARE(vault->state().kind(), VaultState::Case::unlocked);
        QVERIFY(vault->profile()->hasMasterPassword);
        QVERIFY(vault->profile()->publicKey);
        QCOMPARE(vault->profile()->kdf.iterations, 600000);
        // Exactly one request, authorised with the bearer token from the single sign-on session.
        const auto sent = m_server.log(u"POST"_s, u"/api/account/set-master-password"_s);
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent.first().header(u"authorization"_s).startsWith(u"Bearer "_s));
        const QJsonObject body = sent.first().json.toObject();
        // QJsonObject lists keys sorted, so this compares the exact set of fields; any extra or
        // missing field fails.
        QCOMPARE(body.keys(),
                 (QStringList{u"authHash"_s, u"kdfIterations"_s, u"kdfSalt"_s,
                              u"protectedPrivateKey"_s, u"protectedUserKey"_s, u"publicKey"_s}));
        verifyNewKdf(body, account.salt);
        // The unlock found the key pair in the answer: it uploads none of its own.
        QCOMPARE(m_server.log(u"POST"_s, u"/api/account/keys"_s).size(), 0);

        // From now on the ordinary unlock opens it with the new password.
        vault->lock();
        // A wrong password fails with the crypto error, which proves the vault is now bound to the
        // new password.
        QCOMPARE(failureOf(vault->unlockWithPassword(u"not it"_s)),
                 u"VaultCryptoError "_s + VaultCryptoError::wrongPassword().message);
        QCOMPARE(failureOf(vault->unlockWithPassword(kNewPassword)), QString());
        QVERIFY(vault->isUnlocked());
    }

    void setMasterPasswordFailures_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("faultStatus"); // -1 none, 0 an answer that is not JSON
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("serverHasIt");
        // An empty password is refused before any request; the log count for it is 0 because
        // faultStatus is -1.
        QTest::newRow("empty password")
            << QString() << -1 << u"VaultCryptoError Mot de passe vide"_s << false;
        QTest::newRow("refused") << kNewPassword << 500 << u"ApiError 500 - Erreur 500"_s << false;
        // The server stores the password but its answer is not JSON, so the client fails even
        // though the server now has a master password.
        QTest::newRow("answer is no profile") << kNewPassword << 0 << u"unexpected"_s << true;
    }

    void setMasterPasswordFailures()
    {
        QFETCH(QString, password);
        QFETCH(int, faultStatus);
        QFETCH(QString, expected);
        QFETCH(bool, serverHasIt);
        const Seeded account = seedAccount(QJsonObject{{u"sso"_s, true}});
        Vault* const vault = &m_sandbox.newVault();
        signOn(*vault, account.email);
        // Snapshot of the state, so that a failure must leave the vault exactly as it found it.
        const VaultState before = vault->state();
        const QString path = u"/api/account/set-master-password"_s;
        if (faultStatus == 0) {
            QVERIFY(m_server.addFault(test::Fault::invalid(path)));
        } else if (faultStatus > 0) {
            QVERIFY(m_server.addFault(test::Fault::withStatus(path, faultStatus)));
        }
        // The placeholder becomes the localised message at run time, since L10n is needed to build
        // it.
        if (expected == u"unexpected") {
            expected = u"ApiError 0 invalid "_s + L10n::string(u"unexpected_response"_s);
        }

        QCOMPARE(failureOf(vault->setMasterPassword(password)), expected);

        QCOMPARE(vault->state(), before);
        QVERIFY(!vault->isUnlocked());
        // A fault status of -1 means no request was made; otherwise exactly one was sent and
        // failed.
        QCOMPARE(m_server.log(u"POST"_s, path).size(), faultStatus < 0 ? 0 : 1);
        // Reloads the profile from the server to see whether it kept the password despite the
        // client's failure.
        QCOMPARE(failureOf(vault->refreshProfile()), QString());
        QCOMPARE(vault->profile()->hasMasterPassword, serverHasIt);
    }

    // --- recovery ---

    void recoveryCodeAsTypedOpensTheAccount_data()
    {
        QTest::addColumn<int>("form");
        QTest::newRow("as shown") << 0;
        QTest::newRow("lower case with spaces") << 1;
        QTest::newRow("no dashes, padded") << 2;
    }

    void recoveryCodeAsTypedOpensTheAccount()
    {
        QFETCH(int, form);
        const Seeded account = seedAccount();
        QString typed = account.recoveryCode;
        if (form == 1) {
            // Dashes become spaces and letters lower case, e.g. "ABCDE-FGHJK" becomes "abcde
            // fghjk".
            typed = typed.toLower().replace(u'-', u' ');
        } else if (form == 2) {
            // Dashes removed, then leading spaces and a trailing newline added.
            typed = u"  "_s + typed.remove(u'-') + u"\n"_s;
        }
        Vault* const vault = &m_sandbox.newVault();
        QCOMPARE(vault->state(), VaultState::loggedOut());

        std::optional<Vault::Recovery> result;
        // The e-mail is also upper-cased and padded. The lastEmail check below shows that recovery
        // stores it trimmed and in its seeded case.
        QCOMPARE(recoverWith(*vault, u" "_s + account.email.toUpper() + u"\t"_s, typed, result),
                 QString());

        // Nothing changes until the user goes on.
        QCOMPARE(vault->state(), VaultState::loggedOut());
        QCOMPARE(vault->api().accessToken(), std::nullopt);
        QCOMPARE(storedRefreshToken(), std::nullopt);
        QCOMPARE(defaults().string(Store::Key::lastEmail), account.email);
        // Recovery issues a new code in the same form, and it differs from the one just used.
        QVERIFY(result->code() != account.recoveryCode);
        QVERIFY2(kCodeForm.match(result->code()).hasMatch(), qPrintable(result->code()));
        QVERIFY(!result->reconnect());

        const auto starts = m_server.log(u"POST"_s, u"/api/auth/recover/start"_s);
        const auto finishes = m_server.log(u"POST"_s, u"/api/auth/recover/finish"_s);
        QCOMPARE(starts.size(), 1);
        QCOMPARE(finishes.size(), 1);
        const QJsonObject start = starts.first().json.toObject();
        const QJsonObject finish = finishes.first().json.toObject();
        QCOMPARE(start.keys(), (QStringList{u"email"_s, u"recoveryAuthHash"_s}));
        QCOMPARE(start.value(u"email"_s).toString(), account.email);
        QCOMPARE(finish.keys(),
                 (QStringList{u"authHash"_s, u"deviceName"_s, u"deviceType"_s, u"email"_s,
                              u"kdfIterations"_s, u"kdfSalt"_s, u"newRecoveryAuthHash"_s,
                              u"newRecoveryProtectedUserKey"_s, u"protectedUserKey"_s,
                              u"recoveryAuthHash"_s}));
        // The finish request repeats the proof that the start request sent.
        QCOMPARE(finish.value(u"recoveryAuthHash"_s), start.value(u"recoveryAuthHash"_s));
        QCOMPARE(finish.value(u"deviceType"_s).toString(), u"mobile"_s);
        QCOMPARE(finish.value(u"deviceName"_s).toString(),
                 u"iOS \u2014 "_s + platform::Device::model());
        verifyNewKdf(finish, account.salt);

        // entering takes the session from the finish answer: unlocked, refresh token stored, the
        // seeded item synced.
        QCOMPARE(failureOf(result->enter()), QString());
        QVERIFY(vault->isUnlocked());
        QCOMPARE(vault->state().kind(), VaultState::Case::unlocked);
        QVERIFY(storedRefreshToken());
        QTRY_COMPARE(vault->items().size(), 1);

        // The new password opens it, and the new code is the account's code now.
        vault->lock();
        QCOMPARE(failureOf(vault->unlockWithPassword(kNewPassword)), QString());
        std::optional<Vault::Recovery> again;
        // The new code recovers again and rotates once more. The old code is then refused, because
        // recovery replaced it.
        QCOMPARE(recoverWith(*vault, account.email, result->code(), again), QString());
        QVERIFY(again->code() != result->code());
        QCOMPARE(recoverWith(*vault, account.email, account.recoveryCode, again),
                 u"ApiError 400 invalid_recovery Incorrect e-mail address or recovery code"_s);
    }

    void recoveryFailures_data()
    {
        QTest::addColumn<int>("kind");
        // Expected number of start and finish requests, showing how far each failure got.
        QTest::addColumn<int>("starts");
        QTest::addColumn<int>("finishes");
        // A malformed code fails locally, with no request.
        QTest::newRow("malformed code") << 0 << 0 << 0;
        // A well-formed code unknown to the server is refused at start.
        QTest::newRow("code of no account") << 1 << 1 << 0;
        QTest::newRow("start answer does not open") << 2 << 1 << 0;
        QTest::newRow("finish refused") << 3 << 1 << 1;
        QTest::newRow("finish undecodable") << 4 << 1 << 1;
    }

    void recoveryFailures()
    {
        QFETCH(int, kind);
        QFETCH(int, starts);
        QFETCH(int, finishes);
        Seeded account;
        QString code;
        QString expected;
        const QString unexpected =
            u"ApiError 0 invalid "_s + L10n::string(u"unexpected_response"_s);
        // kind 2 seeds an account with random keys and a recovery proof derived from code.
        if (kind == 2) {
            // The server knows the code's proof, but what it hands back is sealed under another
            // key: a damaged or foreign recovery entry.
            code = VaultCrypto::createRecoveryKey(VaultCrypto::randomBytes(32)).code;
            account = seedAccount(QJsonObject{
                {u"authHash"_s, QString::fromLatin1(VaultCrypto::randomBytes(32).toBase64())},
                {u"protectedUserKey"_s,
                 VaultCrypto::encrypt(VaultCrypto::randomBytes(32), VaultCrypto::randomBytes(32))},
                {u"recoveryAuthHash"_s, VaultCrypto::recoveryCredentials(code).authHash},
                {u"recoveryProtectedUserKey"_s,
                 VaultCrypto::encrypt(VaultCrypto::randomBytes(32),
                                      VaultCrypto::randomBytes(32))}});
            expected = u"VaultCryptoError "_s + L10n::string(u"recovery_wrong"_s);
        } else {
            account = seedAccount();
            code = account.recoveryCode;
        }
        if (kind == 0) {
            code = u"not-a-code"_s;
            expected = u"VaultCryptoError "_s + VaultCryptoError::recoveryInvalid().message;
        } else if (kind == 1) {
            // A fresh, well-formed code from random bytes, so only the server can refuse it.
            code = VaultCrypto::createRecoveryKey(VaultCrypto::randomBytes(32)).code;
            expected = u"ApiError 400 invalid_recovery Incorrect e-mail address or recovery code"_s;
        } else if (kind == 3) {
            QVERIFY(m_server.addFault(test::Fault::withStatus(u"/api/auth/recover/finish"_s, 503)));
            expected = u"ApiError 503 - "_s + L10n::string(u"server_unreachable"_s);
        } else if (kind == 4) {
            QVERIFY(m_server.addFault(test::Fault::invalid(u"/api/auth/recover/finish"_s)));
            expected = unexpected;
        }
        Vault* const vault = &m_sandbox.newVault();

        std::optional<Vault::Recovery> result;
        QCOMPARE(recoverWith(*vault, account.email, code, result), expected);

        // Whatever the failure, nothing is kept: no lastEmail, no session, no token.
        QCOMPARE(m_server.log(u"POST"_s, u"/api/auth/recover/start"_s).size(), starts);
        QCOMPARE(m_server.log(u"POST"_s, u"/api/auth/recover/finish"_s).size(), finishes);
        QVERIFY(!defaults().contains(Store::Key::lastEmail));
        QCOMPARE(vault->state(), VaultState::loggedOut());
        QCOMPARE(storedRefreshToken(), std::nullopt);
    }

    void enterWithoutSessionForgetsIt_data()
    {
        QTest::addColumn<bool>("reconnect"); // else: an answer without tokens
        QTest::newRow("server asks to reconnect") << true;
        QTest::newRow("no session in the answer") << false;
    }

    void enterWithoutSessionForgetsIt()
    {
        QFETCH(bool, reconnect);
        const Seeded account = seedAccount();
        // Recovery from the unlock screen of a signed-in account.
        Vault* const vault = &m_sandbox.newVault();
        // This account has a master password, so single sign-on leaves it locked rather than
        // asking for one.
        signOn(*vault, account.email);
        QCOMPARE(vault->state().kind(), VaultState::Case::locked);
        if (reconnect) {
            QVERIFY(m_server.setOptions(QJsonObject{{u"recoverReconnect"_s, true}}));
        } else {
            // finish answers 200 with an empty object, so no tokens reach the client.
            QVERIFY(m_server.addFault(
                test::Fault::withStatus(u"/api/auth/recover/finish"_s, 200, "{}")));
        }

        std::optional<Vault::Recovery> result;
        QCOMPARE(recoverWith(*vault, account.email, account.recoveryCode, result), QString());
        QCOMPARE(result->reconnect(), reconnect);
        // recover itself leaves the vault locked until enter is called.
        QCOMPARE(vault->state().kind(), VaultState::Case::locked);

        // Without a session to take, enter signs out completely: profile, token and profile.json
        // are gone, but lastEmail stays for the login screen.
        QCOMPARE(failureOf(result->enter()), QString());
        QCOMPARE(vault->state(), VaultState::loggedOut());
        QVERIFY(!vault->isUnlocked());
        QCOMPARE(vault->profile(), std::nullopt);
        QCOMPARE(storedRefreshToken(), std::nullopt);
        QVERIFY(!QFile::exists(test::VaultSandbox::dataFile(u"profile.json"_s)));
        QCOMPARE(defaults().string(Store::Key::lastEmail), account.email);
    }

    void enterAfterTheVaultIsGoneDoesNothing()
    {
        const Seeded account = seedAccount();
        // Made outside the sandbox so that it can be destroyed while the Recovery is still held.
        auto vault = std::make_unique<Vault>(m_sandbox.store());
        std::optional<Vault::Recovery> result;
        QCOMPARE(recoverWith(*vault, account.email, account.recoveryCode, result), QString());
        vault.reset();
        // enter must end without failure after its vault is gone, and write neither a token nor a
        // profile file.
        QCOMPARE(failureOf(result->enter()), QString());
        QCOMPARE(storedRefreshToken(), std::nullopt);
        QVERIFY(!QFile::exists(test::VaultSandbox::dataFile(u"profile.json"_s)));
    }
};

// Runs the suite without a GUI application.
QTEST_GUILESS_MAIN(TestRecovery)
#include "tst_recovery.moc"
