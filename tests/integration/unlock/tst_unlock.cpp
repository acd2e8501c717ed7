#include "core/crypto/VaultCrypto.h"
#include "core/crypto/VaultCryptoError.h"
#include "core/l10n/L10n.h"
#include "core/storage/Keychain.h"
#include "core/storage/Store.h"
#include "session/Vault.h"
#include "session/transport/Api.h"
#include "session/transport/ApiError.h"
#include "support/DevServer.h"
#include "support/Tasks.h"
#include "support/VaultSandbox.h"

#include <QFile>
#include <QPromise>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace ostrel;
using namespace ostrel::test;
using namespace Qt::StringLiterals;

namespace ostrel {
class VaultTestAccess
{
public:
    static bool hasPrivateKey(const Vault& vault) { return vault.m_privateKey.has_value(); }
    // The unlock's last step with a cache reading that finishes when the test says so.
    static QCoro::Task<void> unlock(Vault& vault, QByteArray userKey, Profile profile,
                                    QFuture<void> done,
                                    std::shared_ptr<std::optional<SyncResponse>> answer)
    {
        return vault.unlock(std::move(userKey), std::move(profile), false,
                            Vault::CacheReading{std::move(done), std::move(answer)});
    }
};
} // namespace ostrel

namespace {

const QString kAlice = u"alice@example.test"_s;
const QString kAlicePassword = u"correct horse battery"_s;
const QString kBob = u"bob@example.test"_s; // an account without a key pair
const QString kBobPassword = u"bob's master password"_s;

QJsonObject seedFile()
{
    QFile file(QStringLiteral(OSTREL_TEST_DATA "/vault/seed.json"));
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                          : QJsonObject();
}

} // namespace

class TestUnlock : public QObject
{
    Q_OBJECT

private:
    VaultSandbox m_sandbox;
    DevServer m_server;
    QHash<QString, QByteArray> m_userKeys; // by e-mail
    Vault* m_vault = nullptr;

    // A signed-in, locked vault of the account.
    void lockedVault(const QString& email, const QString& password)
    {
        QVERIFY2(m_sandbox.signIn(m_server, email, password), qPrintable(m_sandbox.lastError()));
        m_vault = &m_sandbox.newVault();
        QCOMPARE(m_vault->state().kind(), VaultState::Case::locked);
        m_server.clearLog();
    }

    // Waits for the background sync of an unlock to have been answered and published.
    void waitForBackgroundSync()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!m_server.log(u"GET"_s, u"/api/sync"_s).isEmpty() &&
                                     m_server.log(u"GET"_s, u"/api/sync"_s).last().status != -1,
                                 20000);
        QTRY_VERIFY(VaultSandbox::readData(u"vault.json"_s).has_value());
        // The answer is decrypted after the cache is written: both seeded accounts have items.
        QTRY_VERIFY_WITH_TIMEOUT(!m_vault->items().isEmpty(), 20000);
    }

    // Alice's vault, locked after an unlock that wrote its five items to the cache.
    void lockedWithCache()
    {
        lockedVault(kAlice, kAlicePassword);
        finish(m_vault->unlockWithPassword(kAlicePassword));
        waitForBackgroundSync();
        QTRY_COMPARE(m_vault->items().size(), 5);
        m_vault->lock();
    }

    // Makes the vault's last exchange a failed one, so that it counts as offline.
    void goOffline()
    {
        const int fault = m_server.addFault(Fault::withStatus(u"/api/config"_s, 503));
        finish(m_vault->checkServer());
        QTRY_COMPARE(m_vault->online(), std::optional<bool>(false));
        m_server.removeFault(fault);
        m_server.clearLog();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_sandbox.start());
        QVERIFY2(m_server.start(), qPrintable(m_server.lastError()));
    }

    void init()
    {
        m_vault = nullptr;
        m_sandbox.reset();
        QVERIFY(m_server.reset());
        const QJsonObject answer = m_server.seed(seedFile());
        QVERIFY2(!answer.isEmpty(), qPrintable(m_server.lastError()));
        for (const QJsonValue& account : answer.value(u"accounts"_s).toArray()) {
            m_userKeys.insert(account[u"email"_s].toString(),
                              QByteArray::fromBase64(account[u"userKey"_s].toString().toLatin1()));
        }
    }

    void cleanup()
    {
        QTRY_VERIFY(VaultSandbox::settled(m_server));
        QTest::qWait(50);
    }

    void cleanupTestCase()
    {
        m_vault = nullptr;
        m_sandbox.stop();
    }

    void unlocksThenFillsTheVault()
    {
        lockedVault(kAlice, kAlicePassword);
        int itemsWhenUnlocked = -1;
        const QObject context; // the connection ends with this test
        connect(m_vault, &Vault::stateChanged, &context, [&] {
            if (m_vault->state().isUnlocked() && itemsWhenUnlocked < 0) {
                itemsWhenUnlocked = int(m_vault->items().size());
            }
        });

        finish(m_vault->unlockWithPassword(kAlicePassword));
        QCOMPARE(m_server.log(u"GET"_s, u"/api/account/profile"_s).size(), 1);
        QCOMPARE(m_vault->userKey(), std::optional(m_userKeys.value(kAlice)));
        QVERIFY(VaultTestAccess::hasPrivateKey(*m_vault));
        QCOMPARE(m_vault->state(), VaultState::unlocked(*m_vault->profile()));
        QVERIFY(!m_vault->backgroundSince);
        // Without a cache the vault opens empty; the background sync fills it.
        QCOMPARE(itemsWhenUnlocked, 0);
        waitForBackgroundSync();
        QTRY_COMPARE(m_vault->items().size(), 5);
        // The shared collections open with the private key.
        QCOMPARE(m_vault->collections().size(), 2);
        QVERIFY(m_vault->collections().first().key);
        QCOMPARE(m_vault->state(), VaultState::unlocked(*m_vault->profile()));
    }

    void showsTheCachedVaultFirst()
    {
        lockedWithCache();

        int itemsWhenUnlocked = -1;
        const QObject context; // the connection ends with this test
        connect(m_vault, &Vault::stateChanged, &context, [&] {
            if (m_vault->state().isUnlocked() && itemsWhenUnlocked < 0) {
                itemsWhenUnlocked = int(m_vault->items().size());
            }
        });
        m_server.addFault(Fault::withStatus(u"/api/sync"_s, 503));
        finish(m_vault->unlockWithPassword(kAlicePassword));
        QCOMPARE(itemsWhenUnlocked, 5);
    }

    // A lock that comes while the cached vault is still being read wins: nothing is shown and
    // the vault never counts as unlocked, whether or not the reading finds a cache.
    void lockingWhileTheCacheIsReadKeepsTheVaultLocked_data()
    {
        QTest::addColumn<bool>("cached");
        QTest::newRow("cache read") << true;
        QTest::newRow("no cache") << false;
    }

    void lockingWhileTheCacheIsReadKeepsTheVaultLocked()
    {
        QFETCH(bool, cached);
        lockedWithCache();
        const std::optional<QByteArray> file = VaultSandbox::readData(u"vault.json"_s);
        QVERIFY(file);
        QSignalSpy items(m_vault, &Vault::itemsChanged);
        QSignalSpy state(m_vault, &Vault::stateChanged);

        QPromise<void> reading;
        reading.start();
        const auto answer = std::make_shared<std::optional<SyncResponse>>();
        QCoro::Task<void> unlocking = VaultTestAccess::unlock(
            *m_vault, m_userKeys.value(kAlice), *m_vault->profile(), reading.future(), answer);
        QVERIFY(m_vault->isUnlocked()); // the key is held while the cache is read
        m_vault->lock();
        const int itemsAfterLock = int(items.size());
        const int stateAfterLock = int(state.size());
        if (cached) {
            *answer = SyncResponse::decode(*file);
        }
        reading.finish();
        finish(std::move(unlocking));

        QVERIFY(!m_vault->isUnlocked());
        QCOMPARE(m_vault->state().kind(), VaultState::Case::locked);
        QVERIFY(m_vault->items().isEmpty());
        QCOMPARE(items.size(), itemsAfterLock);
        QCOMPARE(state.size(), stateAfterLock);
    }

    void unlocksOffline_data()
    {
        QTest::addColumn<QString>("fault"); // on the profile request; "offline": none is sent
        QTest::addColumn<int>("profileRequests");
        QTest::newRow("known to be offline") << u"offline"_s << 0;
        QTest::newRow("gateway answer") << u"503"_s << 1;
        QTest::newRow("transport failure") << u"drop"_s << 1; // sent once, never again
    }

    void unlocksOffline()
    {
        QFETCH(QString, fault);
        QFETCH(int, profileRequests);
        lockedVault(kAlice, kAlicePassword);
        if (fault == u"offline"_s) {
            goOffline();
        } else if (fault == u"503"_s) {
            m_server.addFault(Fault::withStatus(u"/api/account/profile"_s, 503));
        } else {
            m_server.addFault(Fault::dropped(u"/api/account/profile"_s));
        }
        const Profile held = *m_vault->profile();

        finish(m_vault->unlockWithPassword(kAlicePassword));
        QCOMPARE(m_server.log(u"GET"_s, u"/api/account/profile"_s).size(), profileRequests);
        QCOMPARE(m_vault->userKey(), std::optional(m_userKeys.value(kAlice)));
        QCOMPARE(m_vault->state(), VaultState::unlocked(held));
    }

    void offlineWithoutProfileFails_data()
    {
        QTest::addColumn<bool>("drop"); // else a 503 answer
        QTest::newRow("gateway answer") << false;
        QTest::newRow("transport failure") << true;
    }

    void offlineWithoutProfileFails()
    {
        QFETCH(bool, drop);
        lockedVault(kAlice, kAlicePassword);
        // A vault that holds no profile: the cached one is gone.
        Store::writeFile(u"profile.json"_s, std::nullopt);
        m_vault = &m_sandbox.newVault();
        QVERIFY(!m_vault->profile());
        m_server.addFault(drop ? Fault::dropped(u"/api/account/profile"_s)
                               : Fault::withStatus(u"/api/account/profile"_s, 503));

        const auto error = failureOf<ApiError>(m_vault->unlockWithPassword(kAlicePassword));
        QVERIFY(error);
        QVERIFY(error->isNetworkFailure());
        QCOMPARE(error->status, drop ? 0 : 503);
        QVERIFY(!m_vault->isUnlocked());
        QCOMPARE(m_vault->state().kind(), VaultState::Case::loggedOut);
    }

    void serverErrorFailsEvenWithProfile()
    {
        lockedVault(kAlice, kAlicePassword);
        const VaultState before = m_vault->state();
        m_server.addFault(Fault::withStatus(u"/api/account/profile"_s, 500));
        const auto error = failureOf<ApiError>(m_vault->unlockWithPassword(kAlicePassword));
        QVERIFY(error);
        QCOMPARE(error->status, 500);
        QVERIFY(!m_vault->isUnlocked());
        QCOMPARE(m_vault->state(), before);
    }

    void wrongPasswordChangesNothing()
    {
        lockedVault(kAlice, kAlicePassword);
        const VaultState before = m_vault->state();
        QSignalSpy items(m_vault, &Vault::itemsChanged);
        const auto error =
            failureOf<VaultCryptoError>(m_vault->unlockWithPassword(u"wrong password"_s));
        QVERIFY(error);
        QCOMPARE(*error, VaultCryptoError::wrongPassword());
        QVERIFY(!m_vault->userKey());
        QCOMPARE(m_vault->state(), before);
        QCOMPARE(items.size(), 0);
        QCOMPARE(m_server.log(u"GET"_s, u"/api/sync"_s).size(), 0);
    }

    void derivationErrors_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("salt");
        QTest::addColumn<QString>("message");
        QTest::newRow("salt not base64") << u"pw"_s << u"not base64!"_s << u"Base64 invalide"_s;
        QTest::newRow("empty password") << QString() << u"c2FsdA=="_s << u"Mot de passe vide"_s;
    }

    void derivationErrors()
    {
        QFETCH(QString, password);
        QFETCH(QString, salt);
        QFETCH(QString, message);
        const auto error = failureOf<VaultCryptoError>(Vault::derive(password, salt, 100000));
        QVERIFY(error);
        QCOMPARE(error->message, message);
    }

    void derivationMatchesTheServer()
    {
        // The proof the server accepted at sign-in comes from the same derivation.
        lockedVault(kAlice, kAlicePassword);
        const Profile profile = *m_vault->profile();
        const VaultCrypto::Credentials credentials =
            finish(Vault::derive(kAlicePassword, profile.kdf.salt, profile.kdf.iterations));
        QCOMPARE(credentials.encKey.size(), 32);
        QCOMPARE(VaultCrypto::decrypt(credentials.encKey, *profile.protectedUserKey),
                 m_userKeys.value(kAlice));
    }

    void uploadsAKeyPairWhenMissing_data()
    {
        QTest::addColumn<QString>("answer"); // "profile", "null" or "error"
        QTest::newRow("profile answer") << u"profile"_s;
        QTest::newRow("null answer") << u"null"_s;
        QTest::newRow("refused") << u"error"_s;
    }

    void uploadsAKeyPairWhenMissing()
    {
        QFETCH(QString, answer);
        lockedVault(kBob, kBobPassword);
        QVERIFY(!m_vault->profile()->publicKey);
        if (answer == u"null"_s) {
            m_server.addFault(Fault::withStatus(u"/api/account/keys"_s, 200, "null"));
        } else if (answer == u"error"_s) {
            m_server.addFault(Fault::withStatus(u"/api/account/keys"_s, 500));
        }

        finish(m_vault->unlockWithPassword(kBobPassword));
        const QList<LoggedRequest> uploads = m_server.log(u"POST"_s, u"/api/account/keys"_s);
        QCOMPARE(uploads.size(), 1);
        const QJsonObject body = uploads.first().json.toObject();
        QVERIFY(!body.value(u"publicKey"_s).toString().isEmpty());
        QVERIFY(body.value(u"protectedPrivateKey"_s).toString().startsWith(u"v1."_s));
        QVERIFY(m_vault->isUnlocked());

        const bool stored = answer == u"profile"_s;
        QCOMPARE(m_vault->profile()->publicKey.has_value(), stored);
        QCOMPARE(VaultTestAccess::hasPrivateKey(*m_vault), stored);
        QCOMPARE(m_vault->state(), VaultState::unlocked(*m_vault->profile()));
        if (stored) {
            QCOMPARE(*m_vault->profile()->publicKey, body.value(u"publicKey"_s).toString());
            const auto cached = VaultSandbox::readData(u"profile.json"_s);
            QVERIFY(cached && Profile::decode(*cached).publicKey);
        }
        waitForBackgroundSync();
    }

    void unlockWithoutSyncSendsNothing()
    {
        lockedVault(kBob, kBobPassword);
        const Profile profile = *m_vault->profile();
        m_server.clearLog();
        finish(m_vault->unlock(m_userKeys.value(kBob), profile, /*sync=*/false));
        QVERIFY(m_vault->isUnlocked());
        QCOMPARE(m_vault->state(), VaultState::unlocked(profile));
        QVERIFY(!VaultTestAccess::hasPrivateKey(*m_vault));
        // Give a background task that should not exist the time to show itself.
        QTest::qWait(300);
        QCOMPARE(m_server.lastSeq(), 0);
    }

    void refreshProfileFollowsTheAccount()
    {
        lockedVault(kAlice, kAlicePassword);
        Profile changed = *m_vault->profile();
        changed.hasMasterPassword = false;
        changed.name = u"Alice B."_s;
        const int fault = m_server.addFault(
            Fault::withStatus(u"/api/account/profile"_s, 200, changed.encoded()));
        finish(m_vault->refreshProfile());
        QCOMPARE(m_vault->state(), VaultState::needsMasterPassword(changed));
        QCOMPARE(Profile::decode(*VaultSandbox::readData(u"profile.json"_s)), changed);
        m_server.removeFault(fault);

        // While unlocked the state keeps unlocked, with the new profile.
        finish(m_vault->refreshProfile());
        QCOMPARE(m_vault->state().kind(), VaultState::Case::locked);
        finish(m_vault->unlockWithPassword(kAlicePassword));
        waitForBackgroundSync();
        m_server.addFault(Fault::withStatus(u"/api/account/profile"_s, 200, changed.encoded()));
        finish(m_vault->refreshProfile());
        QCOMPARE(m_vault->state(), VaultState::unlocked(changed));

        // A failed refresh changes nothing.
        m_server.clearFaults();
        m_server.addFault(Fault::withStatus(u"/api/account/profile"_s, 500));
        QVERIFY(failureOf<ApiError>(m_vault->refreshProfile()));
        QCOMPARE(m_vault->state(), VaultState::unlocked(changed));
    }

    // The session forgotten (by hand, or by a refresh the server refuses) or the vault locked
    // while the unlock uploads a key pair wins: nothing is shown, nothing is written back, and
    // the state is the one they set.
    void endingTheSessionDuringTheKeyUploadWins_data()
    {
        QTest::addColumn<QString>("event"); // "forget", "refused" (the upload's refresh) or "lock"
        QTest::newRow("session forgotten") << u"forget"_s;
        QTest::newRow("refresh refused") << u"refused"_s;
        QTest::newRow("vault locked") << u"lock"_s;
    }

    void endingTheSessionDuringTheKeyUploadWins()
    {
        QFETCH(QString, event);
        lockedVault(kBob, kBobPassword);
        // A first unlock whose upload the server answers with null: the account keeps no key
        // pair, and the cache holds its items.
        m_server.addFault(Fault::withStatus(u"/api/account/keys"_s, 200, "null").only(1));
        finish(m_vault->unlockWithPassword(kBobPassword));
        waitForBackgroundSync();
        m_vault->lock();
        QVERIFY(!m_vault->profile()->publicKey);
        QTRY_VERIFY(VaultSandbox::settled(m_server));
        const std::optional<QByteArray> profileFile = VaultSandbox::readData(u"profile.json"_s);
        QVERIFY(profileFile);
        m_server.clearLog();
        if (event == u"refused"_s) {
            // The access token is no longer taken, and neither is the refresh token.
            m_server.addFault(Fault::withStatus(u"/api/account/keys"_s, 401).only(1));
            m_server.addFault(Fault::withStatus(u"/api/auth/refresh"_s, 401));
        } else {
            m_server.addFault(Fault::delayed(u"/api/account/keys"_s, 800).on(u"POST"_s));
        }
        int shown = 0;
        bool unlocked = false;
        const QObject context; // the connections end with this test
        connect(m_vault, &Vault::itemsChanged, &context,
                [&] { shown += m_vault->items().isEmpty() ? 0 : 1; });
        connect(m_vault, &Vault::stateChanged, &context,
                [&] { unlocked = unlocked || m_vault->state().isUnlocked(); });

        QCoro::Task<void> unlocking = m_vault->unlockWithPassword(kBobPassword);
        if (event != u"refused"_s) {
            QTRY_COMPARE_WITH_TIMEOUT(m_server.log(u"POST"_s, u"/api/account/keys"_s).size(), 1,
                                      20000);
            if (event == u"forget"_s) {
                m_vault->forgetSession();
            } else {
                m_vault->lock();
            }
        }
        finish(std::move(unlocking));
        QTRY_VERIFY(VaultSandbox::settled(m_server));
        QCOMPARE(m_server.log(u"POST"_s, u"/api/account/keys"_s).size(), 1);

        QVERIFY(!m_vault->isUnlocked());
        QVERIFY(!unlocked);
        QCOMPARE(shown, 0);
        QVERIFY(m_vault->items().isEmpty());
        QCOMPARE(m_server.log(u"GET"_s, u"/api/sync"_s).size(), 0);
        if (event == u"lock"_s) {
            QCOMPARE(m_vault->state().kind(), VaultState::Case::locked);
            QCOMPARE(VaultSandbox::readData(u"profile.json"_s), profileFile);
        } else {
            QCOMPARE(m_vault->state().kind(), VaultState::Case::loggedOut);
            QVERIFY(!m_vault->profile());
            QVERIFY(!VaultSandbox::readData(u"profile.json"_s));
            QVERIFY(!VaultSandbox::readData(u"vault.json"_s));
            QVERIFY(!Keychain::get(QString(Store::refreshTokenItem)).data);
        }
    }

    // A forgotten session while the unlock waits for the profile or the derivation wins too.
    void forgettingBeforeTheKeyIsOpenWins_data()
    {
        QTest::addColumn<bool>("duringProfile"); // else during the derivation
        QTest::newRow("profile request") << true;
        QTest::newRow("derivation") << false;
    }

    void forgettingBeforeTheKeyIsOpenWins()
    {
        QFETCH(bool, duringProfile);
        lockedWithCache();
        m_server.clearLog();
        if (duringProfile) {
            m_server.addFault(Fault::delayed(u"/api/account/profile"_s, 800));
        }
        int shown = 0;
        const QObject context; // the connection ends with this test
        connect(m_vault, &Vault::itemsChanged, &context,
                [&] { shown += m_vault->items().isEmpty() ? 0 : 1; });

        if (!duringProfile) {
            // Keeping the fresh profile switches to its language, right before the derivation
            // starts: the session is forgotten there.
            L10n::use(u"fr"_s);
            connect(&L10n::notifier(), &L10n::Notifier::languageChanged, &context, [&] {
                if (m_vault->profile()) {
                    m_vault->forgetSession();
                }
            });
        }

        QCoro::Task<void> unlocking = m_vault->unlockWithPassword(kAlicePassword);
        if (duringProfile) {
            QTRY_COMPARE(m_server.log(u"GET"_s, u"/api/account/profile"_s).size(), 1);
            m_vault->forgetSession();
        }
        finish(std::move(unlocking));
        QTRY_VERIFY(VaultSandbox::settled(m_server));

        QVERIFY(!m_vault->isUnlocked());
        QCOMPARE(shown, 0);
        QCOMPARE(m_vault->state().kind(), VaultState::Case::loggedOut);
        QVERIFY(!m_vault->profile());
        QVERIFY(!VaultSandbox::readData(u"profile.json"_s));
        QCOMPARE(m_server.log(u"GET"_s, u"/api/sync"_s).size(), 0);
    }

    // A profile whose iteration count the derivation refuses is refused before it is kept: the
    // unlock and the refresh fail with "kdf_unsafe", and the held and stored profile stay the
    // last good one, so that the offline unlock still works.
    void refusedIterationsAreNeverKept_data()
    {
        QTest::addColumn<bool>("refresh"); // else the unlock's own profile request
        QTest::addColumn<qint64>("iterations");
        QTest::newRow("unlock, too few") << false << qint64(1000);
        QTest::newRow("unlock, too many") << false << qint64(50000000);
        QTest::newRow("refresh, too few") << true << qint64(1000);
    }

    void refusedIterationsAreNeverKept()
    {
        QFETCH(bool, refresh);
        QFETCH(qint64, iterations);
        lockedVault(kAlice, kAlicePassword);
        const Profile held = *m_vault->profile();
        const std::optional<QByteArray> stored = VaultSandbox::readData(u"profile.json"_s);
        QVERIFY(stored);
        Profile refused = held;
        refused.kdf.iterations = iterations;
        refused.name = u"Alice B."_s;
        const int fault =
            m_server.addFault(Fault::withStatus(u"/api/account/profile"_s, 200, refused.encoded()));

        const auto error = failureOf<VaultCryptoError>(
            refresh ? m_vault->refreshProfile() : m_vault->unlockWithPassword(kAlicePassword));
        QVERIFY(error);
        QCOMPARE(error->message, L10n::string(u"kdf_unsafe"_s));
        QCOMPARE(m_vault->profile(), std::optional(held));
        QCOMPARE(VaultSandbox::readData(u"profile.json"_s), stored);
        QCOMPARE(m_vault->state(), VaultState::locked(held));
        QCOMPARE(m_sandbox.newVault().profile(), std::optional(held));

        // Offline, the held profile still unlocks.
        m_server.removeFault(fault);
        goOffline();
        finish(m_vault->unlockWithPassword(kAlicePassword));
        QVERIFY(m_vault->isUnlocked());
        waitForBackgroundSync();
    }

    // "profile.json" always holds the newest profile: an unlock from the cached vault (here the
    // AutoFill provider's, without sync) never puts the cache's older profile back over a
    // preference changed since, and the app writes the file again when anything else replaced
    // it. A cache newer than the file (synced while locked) does replace it.
    void theNewestProfileStaysStored()
    {
        lockedWithCache();
        QSignalSpy items(m_vault, &Vault::itemsChanged);
        finish(m_vault->unlockWithPassword(kAlicePassword));
        // The cached vault, then the background sync's.
        QTRY_COMPARE_WITH_TIMEOUT(items.size(), 2, 20000);
        const Profile cachedProfile =
            SyncResponse::decode(*VaultSandbox::readData(u"vault.json"_s)).profile;
        finish(m_vault->updatePreferences(QJsonObject{{u"theme"_s, u"dark"_s}}));
        const Profile dark = *m_vault->profile();
        QCOMPARE(dark.preferences.theme, std::optional(u"dark"_s));
        const auto storedTheme = [] {
            return Profile::decode(*VaultSandbox::readData(u"profile.json"_s)).preferences.theme;
        };
        QCOMPARE(storedTheme(), std::optional(u"dark"_s));

        // The provider opens the cached vault, whose profile has the old theme.
        Vault& provider = m_sandbox.newVault();
        finish(provider.unlock(m_userKeys.value(kAlice), *provider.profile(), /*sync=*/false));
        QCOMPARE(provider.items().size(), 5);
        QCOMPARE(storedTheme(), std::optional(u"dark"_s));
        QCOMPARE(provider.profile(), std::optional(dark));
        QCOMPARE(provider.state(), VaultState::unlocked(dark));

        // Whoever put an older profile in its place, the app's next sync writes the newest back;
        // so does its next unlock.
        QVERIFY(VaultSandbox::writeData(u"profile.json"_s, cachedProfile.encoded()));
        finish(m_vault->sync());
        QCOMPARE(storedTheme(), std::optional(u"dark"_s));
        m_vault->lock();
        QVERIFY(VaultSandbox::writeData(u"profile.json"_s, cachedProfile.encoded()));
        finish(m_vault->unlockWithPassword(kAlicePassword));
        waitForBackgroundSync();
        QTRY_VERIFY(VaultSandbox::settled(m_server));
        QCOMPARE(storedTheme(), std::optional(u"dark"_s));

        // A sync while locked leaves the cache newer than the file: its profile is then kept.
        m_vault->lock();
        finish(m_vault->updatePreferences(QJsonObject{{u"theme"_s, u"light"_s}}));
        finish(m_vault->sync());
        QVERIFY(VaultSandbox::writeData(u"profile.json"_s, dark.encoded()));
        Vault& later = m_sandbox.newVault();
        finish(later.unlock(m_userKeys.value(kAlice), *later.profile(), /*sync=*/false));
        QCOMPARE(storedTheme(), std::optional(u"light"_s));
        QCOMPARE(later.profile()->preferences.theme, std::optional(u"light"_s));
    }
};

QTEST_GUILESS_MAIN(TestUnlock)
#include "tst_unlock.moc"
