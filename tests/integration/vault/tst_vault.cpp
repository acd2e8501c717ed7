/*
 * Integration tests for Vault that build each Vault from what the Store holds and check its state,
 * the signals it emits and what stays on disk, in the keychain and in the defaults. initTestCase
 * points the XDG config and data directories into a temporary directory, installs a keychain
 * backend and local-auth evaluator that share one ScriptedEvaluator, and starts a local DevServer.
 * init then gives every test a fresh defaults suite and erases the refresh token, profile.json and
 * vault.json. Tests write stored state first (signIn, writeData, defaults().set), then call
 * makeVault, then attach Spies so only signals from the call under test are counted.
 */
#include "core/l10n/L10n.h"
#include "core/storage/AppGroup.h"
#include "core/storage/Biometric.h"
#include "core/storage/BuildSettings.h"
#include "core/storage/Keychain.h"
#include "core/storage/Store.h"
#include "platform/CredentialIdentityStore.h"
#include "platform/KeychainBackend.h"
#include "platform/LocalAuth.h"
#include "platform/SecretServiceKeychain.h"
#include "session/Vault.h"
#include "session/transport/Api.h"
#include "support/DevServer.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

using namespace ostrel;
using namespace ostrel::platform;
using namespace Qt::StringLiterals;

namespace ostrel {
// Puts a vault into the states that later operations (unlock, sync) bring it to.
class VaultTestAccess
{
public:
    // Fakes an unlocked vault: a user key, one item, one folder, one collection, then the unlocked
    // state. It dereferences vault.profile(), so the vault must have been built after a profile
    // was stored, as signIn does.
    static void unlock(Vault& vault)
    {
        vault.m_userKey = QByteArray(32, '\x11');
        vault.setItems({Item{}});
        vault.setFolders({Folder{u"f"_s, u"Perso"_s, {}, {}, {}}});
        vault.setCollections({Collection{u"c"_s, u"Équipe"_s, u"write"_s, {}}});
        vault.setState(VaultState::unlocked(*vault.profile()));
    }
    static void setSyncError(Vault& vault, const QString& error) { vault.setSyncError(error); }
};
} // namespace ostrel

namespace {

// Fixture profile; only hasMasterPassword varies. Its 600000 iterations lie inside the 100000 to
// 10000000 range that setProfileKeepsTheLastUsableOneStored shows is accepted, so this profile is
// always stored.
Profile profile(bool hasMasterPassword)
{
    Profile p;
    p.id = u"u-1"_s;
    p.email = u"ana@example.org"_s;
    p.name = u"Ana"_s;
    p.hasMasterPassword = hasMasterPassword;
    p.kdf.algorithm = u"pbkdf2-sha256"_s;
    p.kdf.iterations = 600000;
    p.kdf.salt = u"c2FsdHNhbHRzYWx0c2FsdA=="_s;
    p.protectedUserKey = u"v1.abc"_s;
    p.preferences.language = u"en"_s;
    return p;
}

QString dataFile(const QString& name)
{
    // Path of a file in AppGroup::directory(), where the tests expect the Store to keep
    // profile.json and vault.json.
    return AppGroup::directory() + u'/' + name;
}

void writeData(const QString& name, const QByteArray& bytes)
{
    QFile file(dataFile(name));
    // QVERIFY in a void helper only returns from the helper on failure; the test is marked failed,
    // but the caller goes on running.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// What "profile.json" holds; an empty profile when it is missing or does not decode.
Profile storedProfile()
{
    QFile file(dataFile(u"profile.json"_s));
    try {
        // Profile::decode may throw on bad JSON; catching it turns a corrupt file into an empty
        // Profile, so comparisons fail instead of aborting the test.
        return file.open(QIODevice::ReadOnly) ? Profile::decode(file.readAll()) : Profile();
    } catch (...) {
        return Profile();
    }
}

// Records six Vault signals; counts start at zero when it is constructed, so build it after setup
// steps that would also emit.
struct Spies
{
    // Each spy is bound to one signal of the given vault, which must outlive the spies.
    explicit Spies(Vault* vault)
        : state(vault, &Vault::stateChanged), items(vault, &Vault::itemsChanged),
          folders(vault, &Vault::foldersChanged), collections(vault, &Vault::collectionsChanged),
          online(vault, &Vault::onlineChanged), syncError(vault, &Vault::syncErrorChanged)
    {}
    QSignalSpy state, items, folders, collections, online, syncError;
};

} // namespace

class TestVault : public QObject
{
    Q_OBJECT

private:
    // Holds the redirected XDG config and data directories for the whole run.
    QTemporaryDir m_home;
    // One evaluator is given both to the keychain backend and to LocalAuth.
    std::shared_ptr<ScriptedEvaluator> m_evaluator = std::make_shared<ScriptedEvaluator>();
    std::shared_ptr<KeychainBackend> m_backend;
    // Optional so init can emplace a new Store over a fresh defaults suite before each test.
    std::optional<Store> m_store;
    // Started once in initTestCase and shared by all tests; tests clear its request log when they
    // count requests.
    test::DevServer m_server;

    // Valid only after init has emplaced m_store.
    const platform::Defaults& defaults() const { return m_store->defaults(); }

    // Each call builds a new Vault from what is stored right now, which
    // forgetSessionErasesTheSession uses to see what the next start would make of the stored data.
    std::unique_ptr<Vault> makeVault() { return std::make_unique<Vault>(*m_store); }

    // A signed-in, locked vault with the given server address.
    void signIn(const QString& serverUrl, bool hasMasterPassword = true)
    {
        // Server address, refresh token and a decodable profile are what startsFromWhatIsStored
        // shows a vault needs to start locked (or needsMasterPassword without a master password).
        defaults().set(Store::Key::serverUrl, serverUrl);
        Store::setRefreshToken(u"refresh-token"_s);
        writeData(u"profile.json"_s, profile(hasMasterPassword).encoded());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Set before any Store or keychain use, so files and settings land inside m_home.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(u"config"_s)));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(u"data"_s)));
        // "T" followed by a random 64-bit value as 16 zero-padded hex digits, so this run's access
        // groups differ from those of other runs.
        const QString team =
            u"T%1"_s.arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
        m_backend = std::make_shared<SecretServiceKeychain>(
            QStringList{team + u".app.ostrel.Ostrel"_s,
                        team + BuildSettings::sharedAccessGroupSuffix()},
            m_evaluator);
        // Backend and evaluator are process-wide, so they are installed once here rather than per
        // test.
        Keychain::setBackend(m_backend);
        LocalAuth::setEvaluator(m_evaluator);
        // The server's last error becomes the failure message if it cannot start.
        QVERIFY2(m_server.start(), qPrintable(m_server.lastError()));
    }

    void init()
    {
        // Random 32-bit value as 8 hex digits, so every test reads and writes its own defaults
        // suite.
        const auto suite = platform::Defaults::suite(u"test.vault.%1"_s.arg(
            qulonglong(QRandomGenerator::global()->generate()), 8, 16, QLatin1Char('0')));
        QVERIFY(suite);
        m_store.emplace(*suite);
        // The keychain item and data files are not part of the defaults suite, so they are erased
        // explicitly between tests.
        Store::setRefreshToken(std::nullopt);
        Store::writeFile(u"profile.json"_s, std::nullopt);
        Store::writeFile(u"vault.json"_s, std::nullopt);
        Biometric::disable();
        // French is set each time because setProfileCachesItAndFollowsItsLanguage switches the
        // language to German.
        L10n::use(u"fr"_s);
    }

    void cleanupTestCase()
    {
        // Removes the items this run wrote so nothing stays in the keychain after the suite.
        Store::setRefreshToken(std::nullopt);
        Keychain::remove(u"probe"_s);
        Keychain::remove(u"probe-shared"_s);
    }

    // --- start-up ---

    void startsFromWhatIsStored_data()
    {
        QTest::addColumn<bool>("serverUrl");
        QTest::addColumn<QByteArray>("token");       // empty: no item
        QTest::addColumn<QByteArray>("profileFile"); // empty: no file
        QTest::addColumn<int>("expected");
        const QByteArray withPassword = profile(true).encoded();
        const QByteArray withoutPassword = profile(false).encoded();
        using C = VaultState::Case;
        // Without a server address the vault starts in setup even with a token and a valid
        // profile.
        QTest::newRow("first start") << false << QByteArray("t") << withPassword << int(C::setup);
        QTest::newRow("no token") << true << QByteArray() << withPassword << int(C::loggedOut);
        // A token whose bytes are not valid UTF-8 counts as no token.
        QTest::newRow("token not UTF-8")
            << true << QByteArray("\xff\xfe", 2) << withPassword << int(C::loggedOut);
        QTest::newRow("no profile") << true << QByteArray("t") << QByteArray() << int(C::loggedOut);
        // Truncated JSON: a profile that does not decode counts as no profile.
        QTest::newRow("corrupt profile")
            << true << QByteArray("t") << QByteArray("{\"id\": ") << int(C::loggedOut);
        QTest::newRow("locked") << true << QByteArray("t") << withPassword << int(C::locked);
        QTest::newRow("no master password")
            << true << QByteArray("t") << withoutPassword << int(C::needsMasterPassword);
    }

    void startsFromWhatIsStored()
    {
        QFETCH(bool, serverUrl);
        QFETCH(QByteArray, token);
        QFETCH(QByteArray, profileFile);
        QFETCH(int, expected);
        if (serverUrl) {
            defaults().set(Store::Key::serverUrl, m_server.baseUrl());
        }
        // An empty column passes nullopt, so no token item is left.
        Keychain::set(QString(Store::refreshTokenItem),
                      token.isEmpty() ? std::nullopt : std::optional(token));
        if (!profileFile.isEmpty()) {
            writeData(u"profile.json"_s, profileFile);
        }

        const auto vault = makeVault();
        QCOMPARE(int(vault->state().kind()), expected);
        // initialState must equal the state the constructor computed.
        QCOMPARE(vault->initialState(), vault->state());
        if (expected == int(VaultState::Case::locked)) {
            // The locked state carries exactly the stored profile.
            QCOMPARE(vault->state(), VaultState::locked(profile(true)));
        }
        if (expected == int(VaultState::Case::needsMasterPassword)) {
            QCOMPARE(vault->state(), VaultState::needsMasterPassword(profile(false)));
        }
        QVERIFY(!vault->isUnlocked());
        QVERIFY(vault->items().isEmpty());
        // Reachability stays unknown (nullopt) until a report arrives.
        QCOMPARE(vault->online(), std::nullopt);
        QCOMPARE(vault->syncError(), std::nullopt);
    }

    void cachedConfigIsReadOrIgnored_data()
    {
        QTest::addColumn<QString>("stored"); // empty: absent
        QTest::addColumn<bool>("present");
        QTest::newRow("absent") << QString() << false;
        QTest::newRow("corrupt") << u"{\"version\":"_s << false;
        QTest::newRow("not an object") << u"[1]"_s << false;
        // Only this row decodes to an object, so only it yields a config.
        QTest::newRow("valid") << u"{\"version\":\"2.1\",\"setupRequired\":false}"_s << true;
    }

    void cachedConfigIsReadOrIgnored()
    {
        QFETCH(QString, stored);
        QFETCH(bool, present);
        if (!stored.isEmpty()) {
            // An empty column leaves the key unset, giving the absent case.
            defaults().set(Store::Key::serverConfig, stored);
        }
        const auto vault = makeVault();
        QCOMPARE(vault->config().has_value(), present);
        if (present) {
            QCOMPARE(vault->config()->version, u"2.1"_s);
        }
    }

    // --- lock ---

    void lockWithoutProfileKeepsTheState()
    {
        // A server address with no token and no profile gives loggedOut.
        defaults().set(Store::Key::serverUrl, m_server.baseUrl());
        const auto vault = makeVault();
        QCOMPARE(vault->state(), VaultState::loggedOut());
        Spies spies(vault.get());
        vault->lock();
        QCOMPARE(vault->state(), VaultState::loggedOut());
        // Lock with no profile emits no stateChanged, yet each list is still published once.
        QCOMPARE(spies.state.count(), 0);
        // The lists are published, empty, once each.
        QCOMPARE(spies.items.count(), 1);
        QCOMPARE(spies.folders.count(), 1);
        QCOMPARE(spies.collections.count(), 1);
    }

    void lockDropsKeysAndLists_data()
    {
        QTest::addColumn<bool>("hasMasterPassword");
        QTest::newRow("master password") << true;
        QTest::newRow("single sign-on only") << false;
    }

    void lockDropsKeysAndLists()
    {
        QFETCH(bool, hasMasterPassword);
        signIn(m_server.baseUrl(), hasMasterPassword);
        const auto vault = makeVault();
        VaultTestAccess::unlock(*vault);
        // Set before locking to show that lock keeps the sync error.
        VaultTestAccess::setSyncError(*vault, u"Erreur 500"_s);
        // Set before locking to show that lock keeps the background time.
        vault->backgroundSince = QDateTime::currentDateTimeUtc();
        Spies spies(vault.get());

        vault->lock();
        const VaultState expected = hasMasterPassword
                                        ? VaultState::locked(profile(true))
                                        : VaultState::needsMasterPassword(profile(false));
        QCOMPARE(vault->state(), expected);
        QVERIFY(!vault->isUnlocked());
        QVERIFY(vault->items().isEmpty() && vault->folders().isEmpty() &&
                vault->collections().isEmpty());
        QCOMPARE(vault->syncError(), u"Erreur 500"_s);
        QVERIFY(vault->backgroundSince);
        // Lock keeps the cached profile on disk, so a later unlock still has it.
        QVERIFY(QFile::exists(dataFile(u"profile.json"_s)));
        // Locking again republishes the same state.
        vault->lock();
        // Two locks give two stateChanged emissions, the second with an unchanged state;
        // syncErrorChanged never fires.
        QCOMPARE(spies.state.count(), 2);
        QCOMPARE(spies.syncError.count(), 0);
    }

    // --- forget the session ---

    void forgetSessionErasesTheSession_data()
    {
        QTest::addColumn<bool>("serverUrl");
        QTest::newRow("server known") << true;
        QTest::newRow("no server address") << false;
    }

    void forgetSessionErasesTheSession()
    {
        QFETCH(bool, serverUrl);
        signIn(m_server.baseUrl());
        if (!serverUrl) {
            // The change-of-server path removes the address; the session data is still there.
            defaults().remove(Store::Key::serverUrl);
        }
        defaults().set(Store::Key::serverConfig, u"{\"version\":\"2.1\"}"_s);
        defaults().set(Store::Key::vaultSyncedAt, QDateTime::currentDateTimeUtc());
        writeData(u"vault.json"_s, "{\"items\":[]}");
        // Filled with one identity so the test can see forgetSession empty the list while leaving
        // the enabled flag set.
        CredentialIdentityStore identities = CredentialIdentityStore::shared();
        QVERIFY(identities.setEnabled(true));
        QVERIFY(identities.replaceCredentialIdentityEntries(
            {{{u"example.org"_s, CredentialServiceIdentifier::Type::domain}, u"ana"_s, u"i-1"_s}}));

        const auto vault = makeVault();
        // Enabled after the vault exists, so forgetSession, not the constructor, must be what
        // disables it.
        Biometric::enable(QByteArray(32, '\x22'));
        QCOMPARE(groupDefaults().boolean(Store::Key::biometricEnabled), true);
        // unlock dereferences the profile, which a vault without an address does not have.
        if (serverUrl) {
            VaultTestAccess::unlock(*vault);
        }
        VaultTestAccess::setSyncError(*vault, u"Erreur 503"_s);
        vault->api().setAccessToken(u"access"_s);

        vault->forgetSession();

        // loggedOut when the address survives, setup when it is missing.
        QCOMPARE(vault->state(), serverUrl ? VaultState::loggedOut() : VaultState::setup());
        QVERIFY(!vault->isUnlocked());
        QVERIFY(vault->items().isEmpty());
        QCOMPARE(vault->profile(), std::nullopt);
        QCOMPARE(vault->api().accessToken(), std::nullopt);
        QCOMPARE(Keychain::get(QString(Store::refreshTokenItem)).status,
                 KeychainStatus::itemNotFound);
        QVERIFY(!QFile::exists(dataFile(u"profile.json"_s)));
        QVERIFY(!QFile::exists(dataFile(u"vault.json"_s)));
        QVERIFY(!defaults().contains(Store::Key::vaultSyncedAt));
        QCOMPARE(groupDefaults().boolean(Store::Key::biometricEnabled), false);
        QVERIFY(!Keychain::exists(Biometric::itemName));
        QVERIFY(identities.identities().isEmpty());
        // What outlives the session.
        QCOMPARE(vault->syncError(), u"Erreur 503"_s);
        // The server address is kept only if it was there before.
        QCOMPARE(defaults().contains(Store::Key::serverUrl), serverUrl);
        QVERIFY(vault->config());
        QVERIFY(identities.state().isEnabled);
        // What the next start makes of it.
        QCOMPARE(makeVault()->state(), vault->state());
    }

    // --- auto-lock ---

    void enforceAutoLock_data()
    {
        // minutes -1 means never lock, -2 leaves the key unset so the 5-minute default applies.
        QTest::addColumn<qint64>("minutes");   // -2: not set (default 5)
        QTest::addColumn<qint64>("elapsedMs"); // -1: no background time
        QTest::addColumn<bool>("unlocked");
        QTest::addColumn<bool>("locks");
        QTest::newRow("never, after a day") << qint64(-1) << qint64(86400000) << true << false;
        QTest::newRow("immediate, at once") << qint64(0) << qint64(0) << true << true;
        // The limit is inclusive: 5 minutes is 300000 ms, so 300000 ms locks and 299900 ms does
        // not.
        QTest::newRow("5 min, at 300 s") << qint64(5) << qint64(300000) << true << true;
        QTest::newRow("5 min, at 299.9 s") << qint64(5) << qint64(299900) << true << false;
        QTest::newRow("default, at 300 s") << qint64(-2) << qint64(300000) << true << true;
        QTest::newRow("default, at 299.9 s") << qint64(-2) << qint64(299900) << true << false;
        QTest::newRow("no background time") << qint64(0) << qint64(-1) << true << false;
        // A vault that is already locked is not locked again, so no state signal.
        QTest::newRow("already locked") << qint64(0) << qint64(1000) << false << false;
    }

    void enforceAutoLock()
    {
        QFETCH(qint64, minutes);
        QFETCH(qint64, elapsedMs);
        QFETCH(bool, unlocked);
        QFETCH(bool, locks);
        signIn(m_server.baseUrl());
        if (minutes != -2) {
            defaults().set(Store::Key::autoLockMinutes, minutes);
        }
        const auto vault = makeVault();
        if (unlocked) {
            VaultTestAccess::unlock(*vault);
        }
        // Fixed starting instant; the injected clock returns it plus elapsedMs.
        const QDateTime since = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
        if (elapsedMs >= 0) {
            vault->backgroundSince = since;
        }
        // Captures by reference; since and elapsedMs outlive enforceAutoLock. Negative elapsedMs
        // is clamped to 0 so the clock still returns a valid time.
        vault->setClock([&] { return since.addMSecs(std::max<qint64>(elapsedMs, 0)); });
        Spies spies(vault.get());

        vault->enforceAutoLock();
        QCOMPARE(vault->isUnlocked(), unlocked && !locks);
        QCOMPARE(spies.state.count(), locks ? 1 : 0);
        if (locks) {
            QCOMPARE(vault->state(), VaultState::locked(profile(true)));
        }
        // It leaves the background time to the scene life cycle.
        QCOMPARE(vault->backgroundSince.has_value(), elapsedMs >= 0);
    }

    // --- reachability ---

    void reachabilityPublishesOnlyChanges()
    {
        const auto vault = makeVault();
        Spies spies(vault.get());
        // Reports arrive from the client's threads.
        QtConcurrent::run([&] { vault->api().onOnline(false); }).waitForFinished();
        vault->api().onOnline(false);
        QTRY_COMPARE(vault->online(), std::optional(false));
        // Gives any queued duplicate time to arrive before counting.
        QTest::qWait(20);
        QCOMPARE(spies.online.count(), 1);

        vault->api().onOnline(true);
        vault->api().onOnline(true);
        QTRY_COMPARE(vault->online(), std::optional(true));
        QTest::qWait(20);
        QCOMPARE(spies.online.count(), 2);
        // Reachability changes touch nothing but online.
        QCOMPARE(spies.state.count() + spies.items.count() + spies.syncError.count(), 0);
    }

    void handlersHoldTheVaultWeakly()
    {
        signIn(m_server.baseUrl());
        auto vault = makeVault();
        // Copies the handlers out so they can be called after the vault is destroyed.
        const std::function<void(bool)> onOnline = vault->api().onOnline;
        const std::function<void()> onAuthLost = vault->api().onAuthLost;
        onOnline(false);
        // Reset while the first report is still queued, so every later delivery finds no vault.
        vault.reset(); // before the queued report runs
        QTest::qWait(20);
        onOnline(true);
        onAuthLost();
        QTest::qWait(20);
        // Nothing was forgotten by a Vault that is gone.
        QVERIFY(QFile::exists(dataFile(u"profile.json"_s)));
    }

    void authLostForgetsTheSession()
    {
        signIn(m_server.baseUrl());
        const auto vault = makeVault();
        vault->api().onAuthLost();
        // Checked without waiting: the session is already forgotten when onAuthLost returns.
        QCOMPARE(vault->state(), VaultState::loggedOut());
        QVERIFY(!QFile::exists(dataFile(u"profile.json"_s)));
    }

    // --- server check ---

    void checkServerWhileLockedProbesOnce()
    {
        signIn(m_server.baseUrl());
        const auto vault = makeVault();
        const VaultState before = vault->state();
        Spies spies(vault.get());
        // Clears the log so only checkServer's requests are counted.
        QVERIFY(m_server.clearLog());

        QCoro::waitFor(vault->checkServer());
        QTRY_COMPARE(vault->online(), std::optional(true));

        const QList<test::LoggedRequest> log = m_server.log();
        QCOMPARE(log.size(), 1);
        QCOMPARE(log.first().method, u"GET"_s);
        QCOMPARE(log.first().path, u"/api/config"_s);
        // While locked the probe is sent without an authorization header.
        QVERIFY(log.first().header(u"authorization"_s).isEmpty());
        QCOMPARE(vault->state(), before);
        QCOMPARE(spies.online.count(), 1);
        QCOMPARE(spies.state.count() + spies.items.count() + spies.folders.count() +
                     spies.collections.count() + spies.syncError.count(),
                 0);
    }

    void checkServerReportsAnUnreachableServer()
    {
        // Started and stopped at once to get the address of a port nothing listens on.
        test::DevServer down;
        QVERIFY(down.start());
        const QString base = down.baseUrl();
        down.stop();
        signIn(base);
        const auto vault = makeVault();
        QCoro::waitFor(vault->checkServer());
        QTRY_COMPARE(vault->online(), std::optional(false));
        // An unreachable server changes only online; the vault stays locked.
        QCOMPARE(vault->state(), VaultState::locked(profile(true)));
    }

    void checkServerWithoutAddressSendsNothing()
    {
        // No server address is stored, so checkServer has nothing to contact.
        const auto vault = makeVault();
        QVERIFY(m_server.clearLog());
        QCoro::waitFor(vault->checkServer());
        // Gives a stray request time to reach the server before the log is read.
        QTest::qWait(20);
        QCOMPARE(m_server.log().size(), 0);
        QCOMPARE(vault->online(), std::nullopt);
    }

    // --- profile ---

    void setProfileCachesItAndFollowsItsLanguage()
    {
        defaults().set(Store::Key::serverUrl, m_server.baseUrl());
        const auto vault = makeVault();
        Spies spies(vault.get());
        Profile p = profile(true);
        p.preferences.language = u"de"_s;
        vault->setProfile(p);
        QCOMPARE(vault->profile(), p);
        QFile file(dataFile(u"profile.json"_s));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(Profile::decode(file.readAll()), p);
        // The language follows the profile's preference.
        QCOMPARE(L10n::language(), u"de"_s);
        // Setting a profile does not change the vault state.
        QCOMPARE(spies.state.count(), 0);

        // The AutoFill provider writes the same file: the same profile published again is
        // written again when the file holds anything else.
        QVERIFY(file.remove());
        vault->setProfile(p);
        QCOMPARE(storedProfile(), p);
        Profile older = p;
        older.preferences.theme = u"light"_s;
        // A different profile in the file is replaced by the vault's own.
        writeData(u"profile.json"_s, older.encoded());
        vault->setProfile(p);
        QCOMPARE(storedProfile(), p);
    }

    // A profile whose iteration count the derivation refuses never replaces a stored one: the
    // file keeps the last one an offline unlock can use. An account without a master password
    // has no derivation yet: its profile is stored whatever it names.
    void setProfileKeepsTheLastUsableOneStored_data()
    {
        QTest::addColumn<qint64>("iterations");
        QTest::addColumn<bool>("hasMasterPassword");
        QTest::addColumn<bool>("stored");
        // Limits are inclusive: 100000 and 10000000 iterations are stored, one past either end is
        // not.
        QTest::newRow("too few") << qint64(99999) << true << false;
        QTest::newRow("too many") << qint64(10000001) << true << false;
        QTest::newRow("lowest taken") << qint64(100000) << true << true;
        QTest::newRow("highest taken") << qint64(10000000) << true << true;
        // Without a master password the iteration count is not checked, so even 0 is stored.
        QTest::newRow("no master password yet") << qint64(0) << false << true;
    }

    void setProfileKeepsTheLastUsableOneStored()
    {
        QFETCH(qint64, iterations);
        QFETCH(bool, hasMasterPassword);
        QFETCH(bool, stored);
        defaults().set(Store::Key::serverUrl, m_server.baseUrl());
        const auto vault = makeVault();
        const Profile good = profile(true);
        vault->setProfile(good);
        Profile next = profile(hasMasterPassword);
        next.kdf.iterations = iterations;
        next.name = u"Ana B."_s;
        vault->setProfile(next);
        QCOMPARE(storedProfile(), stored ? next : good);
        // The vault holds the new profile in memory even when the file keeps the older one.
        QCOMPARE(vault->profile(), std::optional(next));

        // With nothing better stored, it is stored.
        QVERIFY(QFile::remove(dataFile(u"profile.json"_s)));
        vault->setProfile(next);
        QCOMPARE(storedProfile(), next);
    }
};

// Runs the test slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestVault)
#include "tst_vault.moc"
