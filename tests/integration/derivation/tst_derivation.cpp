// The iteration count of a derivation comes from the server, or from the profile it gave. A
// count that makes the login proof cheap to guess from, or that would hold the client for hours,
// is refused before anything is derived or sent: at login, at unlock and offline.

#include "core/crypto/VaultCryptoError.h"
#include "core/l10n/L10n.h"
#include "core/storage/Store.h"
#include "session/Vault.h"
#include "session/transport/Api.h"
#include "support/DevServer.h"
#include "support/Tasks.h"
#include "support/VaultSandbox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace ostrel;
using namespace ostrel::test;
using namespace Qt::StringLiterals;

namespace {

const QString kEmail = u"alice@example.test"_s;
const QString kPassword = u"correct horse battery"_s;
// A base64 salt passed straight to Vault::derive and placed in the faked prelogin answer.
const QString kSalt = u"c2FsdC1vZi1hbGljZS0xNg=="_s;

// The exact error expected for every refused count. Comparison is by equality, so its text must
// come from the same localized key.
VaultCryptoError unsafe()
{
    return VaultCryptoError(L10n::string(u"kdf_unsafe"_s));
}

} // namespace

class TestDerivation : public QObject
{
    Q_OBJECT

private:
    VaultSandbox m_sandbox;
    DevServer m_server;

    // Resets the server and seeds one account with the given count, so prelogin and the account
    // profile both carry it.
    void seed(qint64 iterations)
    {
        QVERIFY(m_server.reset());
        const QJsonObject seeded = m_server.seed(QJsonObject{
            {u"accounts"_s, QJsonArray{QJsonObject{{u"ref"_s, u"alice"_s},
                                                   {u"email"_s, kEmail},
                                                   {u"masterPassword"_s, kPassword},
                                                   {u"iterations"_s, iterations}}}}});
        QVERIFY2(!seeded.isEmpty(), qPrintable(m_server.lastError()));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_sandbox.start());
        QVERIFY2(m_server.start(), qPrintable(m_server.lastError()));
    }

    void init()
    {
        m_sandbox.reset();
        // Points the sandbox's client at this server's address before each test.
        m_sandbox.defaults().set(Store::Key::serverUrl, m_server.baseUrl());
    }

    void cleanup()
    {
        // Tests add faults, so they are cleared after each test to keep later tests from hitting
        // them.
        QVERIFY(m_server.clearFaults());
        QTRY_VERIFY(VaultSandbox::settled(m_server));
    }

    void cleanupTestCase() { m_sandbox.stop(); }

    // 10,000,000 itself is accepted too; deriving that many rounds takes too long for a test.
    void boundsOfTheCount_data()
    {
        QTest::addColumn<qint64>("iterations");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("negative") << qint64(-1) << false;
        QTest::newRow("zero") << qint64(0) << false;
        QTest::newRow("one") << qint64(1) << false;
        QTest::newRow("just below the floor") << qint64(99'999) << false;
        QTest::newRow("the floor") << qint64(100'000) << true;
        QTest::newRow("just above the ceiling") << qint64(10'000'001) << false;
        // Cut to 32 signed bits this would read as -1.
        QTest::newRow("largest 32-bit count") << qint64(4'294'967'295) << false;
        // 2^32. Cut to 32 bits it would wrap to 0, so a refusal shows the full 64-bit value is
        // checked.
        QTest::newRow("beyond 32 bits") << qint64(4'294'967'296) << false;
    }

    void boundsOfTheCount()
    {
        QFETCH(qint64, iterations);
        QFETCH(bool, accepted);
        if (accepted) {
            const VaultCrypto::Credentials credentials =
                finish(Vault::derive(kPassword, kSalt, iterations));
            // An accepted count yields a 32-byte encryption key.
            QCOMPARE(credentials.encKey.size(), 32);
        } else {
            // failureOf gives the task's VaultCryptoError when there is one, and an empty optional
            // when the task succeeds.
            QCOMPARE(failureOf<VaultCryptoError>(Vault::derive(kPassword, kSalt, iterations)),
                     std::optional(unsafe()));
        }
    }

    void loginSendsNoProofForAnUnsafeCount_data()
    {
        QTest::addColumn<qint64>("iterations");
        QTest::newRow("one round") << qint64(1);
        QTest::newRow("below the floor") << qint64(99'999);
        QTest::newRow("hours of work") << qint64(2'000'000'000);
    }

    void loginSendsNoProofForAnUnsafeCount()
    {
        QFETCH(qint64, iterations);
        // The stored account has a safe count. Only the faked prelogin answer is unsafe.
        seed(100'000);
        // The server (or anyone on the way) answers the prelogin with a weaker count.
        QVERIFY(m_server.addFault(Fault::withStatus(
            u"/api/auth/prelogin"_s, 200,
            QJsonDocument(QJsonObject{{u"iterations"_s, iterations}, {u"salt"_s, kSalt}})
                .toJson(QJsonDocument::Compact))));
        Vault& vault = m_sandbox.newVault();

        QCOMPARE(failureOf<VaultCryptoError>(vault.loginLocal(kEmail, kPassword)),
                 std::optional(unsafe()));
        // One prelogin and no login request: the count was refused before a proof was derived or
        // sent.
        QCOMPARE(m_server.log(u"POST"_s, u"/api/auth/prelogin"_s).size(), 1);
        QVERIFY(m_server.log(u"POST"_s, u"/api/auth/login"_s).isEmpty());
        QCOMPARE(vault.state().kind(), VaultState::Case::loggedOut);
    }

    void unlockRefusesAnUnsafeProfile_data()
    {
        QTest::addColumn<bool>("offline"); // the held profile, without asking the server
        QTest::newRow("fresh profile") << false;
        QTest::newRow("held profile, offline") << true;
    }

    void unlockRefusesAnUnsafeProfile()
    {
        QFETCH(bool, offline);
        // An account whose server gives a single round.
        seed(1);
        QVERIFY2(m_sandbox.signIn(m_server, kEmail, kPassword), qPrintable(m_sandbox.lastError()));
        Vault& vault = m_sandbox.newVault();
        QCOMPARE(vault.profile()->kdf.iterations, 1);
        if (offline) {
            // /api/config answers 503, so checkServer leaves the vault offline and the unlock uses
            // the held profile.
            QVERIFY(m_server.addFault(Fault::withStatus(u"/api/config"_s, 503)));
            finish(vault.checkServer());
            QTRY_COMPARE(vault.online(), std::optional<bool>(false));
        }
        const VaultState before = vault.state();
        // Clearing the log here means the profile check below counts only requests made by the
        // unlock.
        QVERIFY(m_server.clearLog());

        QCOMPARE(failureOf<VaultCryptoError>(vault.unlockWithPassword(kPassword)),
                 std::optional(unsafe()));
        // The online unlock fetches the profile once and then refuses it. The offline unlock asks
        // for nothing.
        QCOMPARE(m_server.log(u"GET"_s, u"/api/account/profile"_s).size(), offline ? 0 : 1);
        QVERIFY(!vault.userKey());
        // The refused unlock leaves no user key and the same state as before.
        QCOMPARE(vault.state(), before);
    }
};

QTEST_GUILESS_MAIN(TestDerivation)
#include "tst_derivation.moc"
