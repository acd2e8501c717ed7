// Naming the server, refreshing its configuration, single sign-on and signing out, with the
// vault controller against the local server and the session's Secret Service.

#include "core/l10n/L10n.h"
#include "core/records/ServerConfig.h"
#include "core/storage/AppGroup.h"
#include "core/storage/Biometric.h"
#include "core/storage/BuildSettings.h"
#include "core/storage/Keychain.h"
#include "core/storage/Store.h"
#include "platform/Device.h"
#include "platform/KeychainBackend.h"
#include "platform/LocalAuth.h"
#include "platform/SecretServiceKeychain.h"
#include "session/Vault.h"
#include "session/transport/Api.h"
#include "support/DevServer.h"
#include "support/HttpClient.h"
#include "support/Tasks.h"

#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace ostrel;
using namespace ostrel::platform;
using namespace Qt::StringLiterals;

namespace ostrel {
// QTest prints a value through a toString overload found by argument lookup whenever a QCOMPARE on
// it fails; this one prints status, code (or "(no code)" when it is unset) and message, so a
// failed comparison shows the whole ApiError.
char* toString(const ApiError& error)
{
    return QTest::toString(QString::number(error.status) + u' ' +
                           error.code.value_or(u"(no code)"_s) + u' ' + error.message);
}
} // namespace ostrel

namespace std {
// QCOMPARE(error, std::nullopt) compares std::optional<ApiError> values, and lookup for that type
// searches namespace std, so the overload lives there; an empty optional prints as "no error".
char* toString(const std::optional<ostrel::ApiError>& error)
{
    return error ? ostrel::toString(*error) : QTest::toString(u"no error"_s);
}
} // namespace std

namespace {

// Seeded with a master password, so single sign-on as this account ends in the locked state.
const QString kAlice = u"alice@example.test"_s;
// Seeded without a master password, so single sign-on as this account ends in the
// needsMasterPassword state.
const QString kSsoUser = u"sam@example.test"_s;

// QCoro::waitFor never returns when the awaited task throws: tasks are awaited through a
// coroutine that keeps what they threw.
std::exception_ptr run(QCoro::Task<void> task)
{
    // Stays null when the task finishes normally, which is why tests compare the result of run
    // with nullptr.
    std::exception_ptr failure;
    QCoro::waitFor(test::settleTask(std::move(task), failure));
    return failure;
}

// The same as the overload above for tasks with a result: settleTask fills value, and the task's
// exception, if any, comes back as the return value.
template <typename T> std::exception_ptr run(QCoro::Task<T> task, std::optional<T>& value)
{
    std::exception_ptr failure;
    QCoro::waitFor(test::settleTask(std::move(task), value, failure));
    return failure;
}

// Turns a captured exception into something QCOMPARE can compare and print: no exception gives
// nullopt, an ApiError comes back as it is, and anything else becomes status -1 with code "not an
// ApiError", which no expected value matches.
std::optional<ApiError> apiError(const std::exception_ptr& failure)
{
    if (!failure) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError& error) {
        return error;
    } catch (...) {
        return ApiError{-1, u"not an ApiError"_s, {}};
    }
}

// Runs a task without a result, for tests that only care about the ApiError it may throw.
std::optional<ApiError> failureOf(QCoro::Task<void> task)
{
    return apiError(run(std::move(task)));
}

// Looks the key up in the current language, which init sets to "en"; initTestCase checks that
// "no_server_at" is translated, so comparisons built from this text test real messages.
QString localized(const char* key)
{
    return L10n::string(QString::fromLatin1(key));
}

// Tests check that profile.json exists or is gone through this path, independently of the Store
// calls.
QString dataFile(const QString& name)
{
    return AppGroup::directory() + u'/' + name;
}

// Reads the keychain directly, so the check does not depend on the vault; an item without data
// counts as no token.
std::optional<QString> storedRefreshToken()
{
    const Keychain::Lookup lookup = Keychain::get(QString(Store::refreshTokenItem));
    return lookup.data ? std::optional(QString::fromUtf8(*lookup.data)) : std::nullopt;
}

// A fixed profile: signIn writes its encoding to profile.json, and a vault built afterwards must
// report VaultState::locked with exactly this value.
Profile someProfile()
{
    Profile p;
    p.id = u"u-1"_s;
    p.email = u"ana@example.org"_s;
    p.name = u"Ana"_s;
    p.kdf.iterations = 600000;
    p.kdf.salt = u"c2FsdHNhbHRzYWx0c2FsdA=="_s;
    p.protectedUserKey = u"v1.abc"_s;
    return p;
}

} // namespace

class TestServerSetup : public QObject
{
    Q_OBJECT

private:
    // Holds the XDG config and data directories set in initTestCase, so the test's files live in a
    // directory that is removed afterwards.
    QTemporaryDir m_home;
    // One evaluator is shared by the keychain backend and LocalAuth, so both see the same scripted
    // answers.
    std::shared_ptr<ScriptedEvaluator> m_evaluator = std::make_shared<ScriptedEvaluator>();
    // Replaced in init with a Store over a fresh defaults suite, so no key set by one test is seen
    // by the next.
    std::optional<Store> m_store;
    // One local server for the whole run; init clears its injected failures, options and request
    // log before each test.
    test::DevServer m_server;
    QNetworkAccessManager m_network;

    // Only valid after init has filled m_store.
    const platform::Defaults& defaults() const { return m_store->defaults(); }
    // Each test arranges the store first and only then builds the vault, since the tests check the
    // state the vault reports right after construction.
    std::unique_ptr<Vault> makeVault() { return std::make_unique<Vault>(*m_store); }

    // A locked session of some account at the given address, as an earlier sign-in left it.
    void signIn(const QString& serverUrl)
    {
        // Only the address, the refresh token and the profile file are written; there is no vault
        // file, so the session is locked rather than unlocked.
        defaults().set(Store::Key::serverUrl, serverUrl);
        Store::setRefreshToken(u"refresh-token"_s);
        Store::writeFile(u"profile.json"_s, QString::fromUtf8(someProfile().encoded()));
    }

    // The address that the server's sign-on page sends the browser back to.
    QUrl followSignOn(const QUrl& start)
    {
        // The sign-on page answers with a redirect; its Location header is the callback address,
        // which carries the code to exchange.
        const test::HttpResult page = test::sendRequest(m_network, "GET", start);
        // Any other answer is logged and gives an empty QUrl, so the calling test fails on its own
        // checks rather than on an unexpected value.
        if (page.status != 302) {
            qWarning() << "sign-on page answered" << page.status << page.body;
            return {};
        }
        return QUrl(QString::fromUtf8(page.header("location")));
    }

    // An address where nothing answers.
    static QString deadAddress()
    {
        // Starting a server picks a free port; stopping it leaves an address that refuses
        // connections. An empty string comes back if the server cannot start.
        test::DevServer down;
        if (!down.start()) {
            return {};
        }
        const QString base = down.baseUrl();
        down.stop();
        return base;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Both XDG variables point into the temporary directory, so the locations derived from
        // them do not reach the user's own configuration or data.
        QVERIFY(m_home.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(u"config"_s)));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(u"data"_s)));
        // Sixteen hexadecimal digits from the system generator, zero-padded, make the access
        // groups unique to this run, so keychain items of other runs are not read or removed.
        const QString team =
            u"T%1"_s.arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
        Keychain::setBackend(std::make_shared<SecretServiceKeychain>(
            QStringList{team + u".app.ostrel.Ostrel"_s,
                        team + BuildSettings::sharedAccessGroupSuffix()},
            m_evaluator));
        // LocalAuth shares the evaluator with the keychain backend created just above.
        LocalAuth::setEvaluator(m_evaluator);
        // Every test talks to this server, so nothing can run if it does not start.
        QVERIFY2(m_server.start(), qPrintable(m_server.lastError()));
        // Two accounts: alice with a master password and 100000 iterations, and sam made without
        // one. An empty answer means seeding failed, and lastError says why.
        const QJsonObject seeded = m_server.seed(QJsonObject{
            {u"accounts"_s, QJsonArray{QJsonObject{{u"ref"_s, u"alice"_s},
                                                   {u"email"_s, kAlice},
                                                   {u"name"_s, u"Alice"_s},
                                                   {u"masterPassword"_s, u"correct horse"_s},
                                                   {u"iterations"_s, 100000},
                                                   {u"keys"_s, false}},
                                       // Made by single sign-on: no master password yet.
                                       QJsonObject{{u"ref"_s, u"sam"_s},
                                                   {u"email"_s, kSsoUser},
                                                   {u"name"_s, u"Sam"_s}}}}});
        QVERIFY2(!seeded.isEmpty(), qPrintable(m_server.lastError()));
        // If the key came back unchanged, the strings would be missing and every message
        // comparison would only compare keys.
        QVERIFY(localized("no_server_at") != u"no_server_at"_s);
    }

    void init()
    {
        // A random eight-digit hexadecimal suite name gives each test its own empty defaults.
        const auto suite = platform::Defaults::suite(u"test.setup.%1"_s.arg(
            qulonglong(QRandomGenerator::global()->generate()), 8, 16, QLatin1Char('0')));
        QVERIFY(suite);
        m_store.emplace(*suite);
        // The keychain and the data files outlive the Store, so the token, the profile and the
        // vault cache are removed by hand.
        Store::setRefreshToken(std::nullopt);
        Store::writeFile(u"profile.json"_s, std::nullopt);
        Store::writeFile(u"vault.json"_s, std::nullopt);
        Biometric::disable();
        L10n::use(u"en"_s);
        QVERIFY(m_server.clearFaults());
        // Restores the server options that tests change: sign-on as alice, no sign-on error, and
        // the server's own configuration.
        QVERIFY(m_server.setOptions(QJsonObject{
            {u"ssoEmail"_s, kAlice}, {u"ssoError"_s, QString()}, {u"config"_s, QJsonObject{}}}));
        // Cleared last, so the request counts checked by the tests start at zero.
        QVERIFY(m_server.clearLog());
    }

    // Removes what the run may leave in the Secret Service, which outlives the temporary
    // directory.
    void cleanupTestCase()
    {
        Store::setRefreshToken(std::nullopt);
        Keychain::remove(u"probe"_s);
        Keychain::remove(u"probe-shared"_s);
    }

    // --- naming the server ---

    void configureStoresTheNormalisedAddress_data()
    {
        QTest::addColumn<QString>("typed");  // %1: "127.0.0.1:<port>"
        QTest::addColumn<QString>("stored"); // what is probed, and stored when it answers
        QTest::addColumn<bool>("answers");
        QTest::newRow("http, messy") << u" \t http://%1///\n"_s << u"http://%1"_s << true;
        QTest::newRow("http, clean") << u"http://%1"_s << u"http://%1"_s << true;
        QTest::newRow("http, one slash") << u"http://%1/"_s << u"http://%1"_s << true;
        // Without a scheme it is https, which the local server does not speak.
        QTest::newRow("bare, messy") << u"  %1//\r\n"_s << u"https://%1"_s << false;
        QTest::newRow("capital scheme") << u"HTTP://%1"_s << u"https://HTTP://%1"_s << false;
        QTest::newRow("blank") << u" \n "_s << u"https://"_s << false;
    }

    void configureStoresTheNormalisedAddress()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(bool, answers);
        const QString host = u"127.0.0.1:%1"_s.arg(m_server.port());
        // arg is applied only where the placeholder appears, since rows such as "blank" have none.
        typed = typed.contains(u"%1"_s) ? typed.arg(host) : typed;
        stored = stored.contains(u"%1"_s) ? stored.arg(host) : stored;
        const auto vault = makeVault();
        QCOMPARE(vault->state(), VaultState::setup());
        QSignalSpy states(vault.get(), &Vault::stateChanged);

        std::optional<ServerConfig> config;
        // configure both probes and stores, so the expectations below check what it did and what
        // it left untouched.
        const auto error = apiError(run(vault->configure(typed), config));
        if (answers) {
            QCOMPARE(error, std::nullopt);
            QCOMPARE(defaults().string(Store::Key::serverUrl), stored);
            QCOMPARE(config->version, u"2026.12.0-dev"_s);
            QCOMPARE(vault->config(), config);
            QCOMPARE(ServerConfig::decode(defaults().string(Store::Key::serverConfig)->toUtf8()),
                     *config);
            QCOMPARE(vault->state(), VaultState::loggedOut());
            // Going from setup to loggedOut emits stateChanged exactly once.
            QCOMPARE(states.count(), 1);
            const auto probes = m_server.log(u"GET"_s, u"/api/config"_s);
            QCOMPARE(probes.size(), 1);
            // The configuration is fetched without credentials.
            QVERIFY(probes.first().header(u"authorization"_s).isEmpty());
        } else {
            // A failed probe has status 0, code no_server and the translated message with the
            // probed address filled in, not the typed text.
            QCOMPARE(error, (ApiError{0, u"no_server"_s,
                                      L10n::format(localized("no_server_at"), {stored})}));
            QVERIFY(error->message.contains(stored));
            // On failure neither the address nor the configuration is stored, and the vault stays
            // in setup.
            QVERIFY(!defaults().contains(Store::Key::serverUrl));
            QVERIFY(!defaults().contains(Store::Key::serverConfig));
            QCOMPARE(vault->config(), std::nullopt);
            QCOMPARE(vault->state(), VaultState::setup());
            QCOMPARE(states.count(), 0);
        }
    }

    void configureFailsForWhatIsNoServer_data()
    {
        QTest::addColumn<int>("fault"); // 0 status 500, 1 not JSON, 2 an array
        QTest::newRow("server error") << 0;
        QTest::newRow("not JSON") << 1;
        QTest::newRow("not a configuration") << 2;
    }

    void configureFailsForWhatIsNoServer()
    {
        QFETCH(int, fault);
        // The three injected failures, in the order of the data rows: status 500, a body that is
        // not JSON, and a JSON array where an object is expected. Each one must count as no
        // server.
        const QList<test::Fault> faults{test::Fault::withStatus(u"/api/config"_s, 500),
                                        test::Fault::invalid(u"/api/config"_s),
                                        test::Fault::withStatus(u"/api/config"_s, 200, "[1]")};
        QVERIFY(m_server.addFault(faults.at(fault)));
        const auto vault = makeVault();
        std::optional<ServerConfig> config;
        const auto error = apiError(run(vault->configure(m_server.baseUrl()), config));
        QVERIFY(error);
        QCOMPARE(error->status, 0);
        QCOMPARE(error->code, u"no_server"_s);
        QVERIFY(!defaults().contains(Store::Key::serverUrl));
    }

    void configureKeepsOrForgetsTheAccount_data()
    {
        QTest::addColumn<QString>("next"); // "same", "other", "dead"
        QTest::newRow("the stored address again") << u"same"_s;
        QTest::newRow("another server") << u"other"_s;
        QTest::newRow("an address that does not answer") << u"dead"_s;
    }

    void configureKeepsOrForgetsTheAccount()
    {
        QFETCH(QString, next);
        test::DevServer other;
        if (next == u"other") {
            QVERIFY2(other.start(), qPrintable(other.lastError()));
        }
        // "same" adds "/ ", which normalises back to the stored address; "dead" is an address
        // where nothing answers.
        const QString address = next == u"same"    ? m_server.baseUrl() + u"/ "_s
                                : next == u"other" ? other.baseUrl()
                                                   : deadAddress();
        signIn(m_server.baseUrl());
        const QString oldConfig = u"{\"version\":\"old\"}"_s;
        // An old cached configuration, which must survive a probe that fails.
        defaults().set(Store::Key::serverConfig, oldConfig);
        const auto vault = makeVault();
        QCOMPARE(vault->state(), VaultState::locked(someProfile()));

        std::optional<ServerConfig> config;
        const auto error = apiError(run(vault->configure(address), config));

        // The same server keeps the signed-in account, its token and its profile, and only the
        // configuration is refreshed.
        if (next == u"same") {
            QCOMPARE(error, std::nullopt);
            QCOMPARE(vault->state(), VaultState::locked(someProfile()));
            QCOMPARE(storedRefreshToken(), u"refresh-token"_s);
            QVERIFY(QFile::exists(dataFile(u"profile.json"_s)));
            QCOMPARE(vault->config()->version, u"2026.12.0-dev"_s);
        } else if (next == u"other") {
            QCOMPARE(error, std::nullopt);
            QCOMPARE(defaults().string(Store::Key::serverUrl), other.baseUrl());
            QCOMPARE(vault->state(), VaultState::loggedOut());
            QCOMPARE(vault->profile(), std::nullopt);
            QCOMPARE(storedRefreshToken(), std::nullopt);
            QVERIFY(!QFile::exists(dataFile(u"profile.json"_s)));
            QCOMPARE(other.log(u"GET"_s, u"/api/config"_s).size(), 1);
        } else {
            QCOMPARE(error->code, u"no_server"_s);
            QCOMPARE(defaults().string(Store::Key::serverUrl), m_server.baseUrl());
            QCOMPARE(defaults().string(Store::Key::serverConfig), oldConfig);
            QCOMPARE(vault->config()->version, u"old"_s);
            QCOMPARE(vault->state(), VaultState::locked(someProfile()));
            QCOMPARE(storedRefreshToken(), u"refresh-token"_s);
            QVERIFY(QFile::exists(dataFile(u"profile.json"_s)));
        }
    }

    // --- the cached configuration ---

    void refreshConfigRenewsTheCache()
    {
        signIn(m_server.baseUrl());
        const auto vault = makeVault();
        const VaultState before = vault->state();
        QSignalSpy states(vault.get(), &Vault::stateChanged);
        // The server now answers with a changed configuration, so the refresh has something new to
        // store.
        QVERIFY(m_server.setOptions(
            QJsonObject{{u"config"_s,
                         QJsonObject{{u"version"_s, u"9.9"_s}, {u"localLoginEnabled"_s, false}}}}));

        // The refresh replaces both the vault's configuration and the cached copy, with no change
        // of state and no stateChanged signal.
        QCOMPARE(run(vault->refreshConfig()), nullptr);
        QCOMPARE(vault->config()->version, u"9.9"_s);
        QCOMPARE(vault->config()->localLoginEnabled, false);
        QCOMPARE(ServerConfig::decode(defaults().string(Store::Key::serverConfig)->toUtf8()),
                 *vault->config());
        QCOMPARE(vault->state(), before);
        QCOMPARE(states.count(), 0);
    }

    void refreshConfigChangesNothingWhenItCannot_data()
    {
        QTest::addColumn<bool>("address");
        QTest::newRow("no address") << false;
        QTest::newRow("server down") << true;
    }

    void refreshConfigChangesNothingWhenItCannot()
    {
        QFETCH(bool, address);
        const QString cached = u"{\"version\":\"cached\"}"_s;
        // With no address, or with an address where nothing answers, refreshConfig finishes
        // without throwing and keeps this cache.
        defaults().set(Store::Key::serverConfig, cached);
        if (address) {
            defaults().set(Store::Key::serverUrl, deadAddress());
        }
        const auto vault = makeVault();
        QCOMPARE(run(vault->refreshConfig()), nullptr);
        QCOMPARE(vault->config()->version, u"cached"_s);
        QCOMPARE(defaults().string(Store::Key::serverConfig), cached);
        // The dead address is on another port, so the test server's empty log shows that no
        // request reached it.
        QCOMPARE(m_server.log().size(), 0);
    }

    // --- single sign-on ---

    void ssoStartUrlNamesTheCallback()
    {
        defaults().set(Store::Key::serverUrl, m_server.baseUrl());
        const auto vault = makeVault();
        const QUrl start = vault->ssoStartUrl();
        // The start address is the stored server address followed by /api/sso/start, with the
        // app's callback as redirect_uri.
        QCOMPARE(start.toString(QUrl::FullyEncoded),
                 m_server.baseUrl() + u"/api/sso/start?redirect_uri=ostrel://sso-callback"_s);
        // The server accepts it and sends the browser to the callback.
        const QUrl callback = followSignOn(start);
        QCOMPARE(callback.scheme(), u"ostrel"_s);
        QCOMPARE(callback.host(), u"sso-callback"_s);
    }

    void ssoStartUrlNeedsAServerAddress_data()
    {
        QTest::addColumn<QString>("stored"); // empty: none
        QTest::newRow("none") << QString();
        QTest::newRow("not an address") << u"http://exa mple.test"_s;
        QTest::newRow("no host") << u"https://"_s;
    }

    void ssoStartUrlNeedsAServerAddress()
    {
        QFETCH(QString, stored);
        // No stored address gives not_configured with the translated "server_url" text; an address
        // that does not parse, or has no host, gives invalid with a fixed message.
        const ApiError expected = stored.isEmpty()
                                      ? ApiError{0, u"not_configured"_s, localized("server_url")}
                                      : ApiError{0, u"invalid"_s, u"URL invalide"_s};
        if (!stored.isEmpty()) {
            defaults().set(Store::Key::serverUrl, stored);
        }
        const auto vault = makeVault();
        std::optional<ApiError> error;
        // ssoStartUrl throws right away instead of returning a task, so it is caught here
        // directly.
        try {
            vault->ssoStartUrl();
        } catch (const ApiError& e) {
            error = e;
        }
        QCOMPARE(error, expected);
    }

    void completeSsoSignsInLocked_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("hasMasterPassword");
        QTest::newRow("with a master password") << kAlice << true;
        QTest::newRow("without a master password") << kSsoUser << false;
    }

    void completeSsoSignsInLocked()
    {
        QFETCH(QString, email);
        QFETCH(bool, hasMasterPassword);
        // The ssoEmail option decides which seeded account the sign-on page signs in.
        QVERIFY(m_server.setOptions(QJsonObject{{u"ssoEmail"_s, email}}));
        defaults().set(Store::Key::serverUrl, m_server.baseUrl());
        const auto vault = makeVault();
        QCOMPARE(vault->state(), VaultState::loggedOut());
        const QUrl callback = followSignOn(vault->ssoStartUrl());
        QVERIFY(QUrlQuery(callback).hasQueryItem(u"code"_s));

        QCOMPARE(failureOf(vault->completeSso(callback)), std::nullopt);

        QVERIFY(vault->profile());
        QCOMPARE(vault->profile()->email, email);
        QCOMPARE(vault->profile()->hasMasterPassword, hasMasterPassword);
        // Whether the account has a master password decides between locked and
        // needsMasterPassword.
        QCOMPARE(vault->state(), hasMasterPassword
                                     ? VaultState::locked(*vault->profile())
                                     : VaultState::needsMasterPassword(*vault->profile()));
        QVERIFY(!vault->isUnlocked());
        QVERIFY(vault->api().accessToken());
        QVERIFY(storedRefreshToken());
        QVERIFY(QFile::exists(dataFile(u"profile.json"_s)));
        // Single sign-on leaves the login screen's e-mail alone.
        QVERIFY(!defaults().contains(Store::Key::lastEmail));

        const auto exchanges = m_server.log(u"POST"_s, u"/api/sso/exchange"_s);
        QCOMPARE(exchanges.size(), 1);
        const QJsonObject body = exchanges.first().json.toObject();
        // The exchange sends back exactly the code from the callback, together with the device
        // type and name.
        QCOMPARE(body.value(u"code"_s).toString(), QUrlQuery(callback).queryItemValue(u"code"_s));
        QCOMPARE(body.value(u"deviceType"_s).toString(), u"mobile"_s);
        QCOMPARE(body.value(u"deviceName"_s).toString(),
                 u"iOS \u2014 "_s + platform::Device::model());
        // The exchange, like the configuration probe, carries no authorization header.
        QVERIFY(exchanges.first().header(u"authorization"_s).isEmpty());
        // The session it opened is a real one.
        const test::HttpResult profile =
            test::sendRequest(m_network, "GET", m_server.url(u"/api/account/profile"_s),
                              QJsonValue::Undefined, *vault->api().accessToken());
        QCOMPARE(profile.status, 200);
        QCOMPARE(profile.json.toObject().value(u"email"_s).toString(), email);
    }

    void completeSsoReadsTheCallback_data()
    {
        QTest::addColumn<QString>("query"); // appended to the callback; %1: a fresh code
        QTest::addColumn<QString>("code");  // of the error; empty: the code is exchanged
        // An error item wins even when a code is also present; only the first error value is used,
        // and it is percent-decoded, so "temporarily%20unavailable" gives "temporarily
        // unavailable".
        QTest::newRow("the server's refusal") << u"?error=access_denied"_s << u"access_denied"_s;
        QTest::newRow("a refusal after a code") << u"?code=%1&error=denied"_s << u"denied"_s;
        QTest::newRow("an encoded refusal, twice")
            << u"?error=temporarily%20unavailable&error=second"_s << u"temporarily unavailable"_s;
        // An error item without a value is skipped, so the code that follows it is exchanged.
        QTest::newRow("an error without value, then a code") << u"?error&code=%1"_s << QString();
        // With no usable code and no error, the code is invalid with the "unexpected_response"
        // text.
        QTest::newRow("no query") << QString() << u"invalid"_s;
        QTest::newRow("a code without value") << u"?code"_s << u"invalid"_s;
        QTest::newRow("other items only") << u"?state=x"_s << u"invalid"_s;
    }

    void completeSsoReadsTheCallback()
    {
        QFETCH(QString, query);
        QFETCH(QString, code);
        defaults().set(Store::Key::serverUrl, m_server.baseUrl());
        const auto vault = makeVault();
        // A real code is fetched only for rows that exchange one; the log is cleared afterwards,
        // so the exchange count below counts only completeSso.
        if (query.contains(u"%1"_s)) {
            const QUrl real = followSignOn(vault->ssoStartUrl());
            query = query.arg(QUrlQuery(real).queryItemValue(u"code"_s));
        }
        QVERIFY(m_server.clearLog());

        const auto error = failureOf(vault->completeSso(QUrl(u"ostrel://sso-callback"_s + query)));

        if (code.isEmpty()) {
            QCOMPARE(error, std::nullopt);
            QCOMPARE(vault->state(), VaultState::locked(*vault->profile()));
        } else {
            // Refusals named by the server use the "sso_failed" text with the server's code filled
            // in.
            const QString message = code == u"invalid"
                                        ? localized("unexpected_response")
                                        : L10n::format(localized("sso_failed"), {code});
            QCOMPARE(error, (ApiError{0, code, message}));
            QCOMPARE(vault->state(), VaultState::loggedOut());
            QCOMPARE(vault->api().accessToken(), std::nullopt);
            QCOMPARE(storedRefreshToken(), std::nullopt);
        }
        // The exchange is sent once on success, and never when the callback is rejected before it.
        QCOMPARE(m_server.log(u"POST"_s, u"/api/sso/exchange"_s).size(), code.isEmpty() ? 1 : 0);
    }

    void completeSsoWithARefusedExchangeChangesNothing()
    {
        defaults().set(Store::Key::serverUrl, m_server.baseUrl());
        const auto vault = makeVault();
        const QUrl callback = followSignOn(vault->ssoStartUrl());
        QCOMPARE(failureOf(vault->completeSso(callback)), std::nullopt);
        // Forgetting the session between the two exchanges means the second one starts from
        // loggedOut.
        vault->forgetSession();

        // A code is good for one exchange only.
        const auto error = failureOf(vault->completeSso(callback));
        QVERIFY(error);
        QCOMPARE(error->status, 400);
        QCOMPARE(error->code, u"invalid_code"_s);
        QCOMPARE(vault->state(), VaultState::loggedOut());
        QCOMPARE(vault->api().accessToken(), std::nullopt);
        QCOMPARE(storedRefreshToken(), std::nullopt);

        // An answer that is no token answer.
        const QUrl another = followSignOn(vault->ssoStartUrl());
        // An exchange answer that does not decode is reported as invalid with the
        // "unexpected_response" text.
        QVERIFY(m_server.addFault(test::Fault::invalid(u"/api/sso/exchange"_s)));
        QCOMPARE(failureOf(vault->completeSso(another)),
                 (ApiError{0, u"invalid"_s, localized("unexpected_response")}));
        QCOMPARE(vault->state(), VaultState::loggedOut());
        QCOMPARE(storedRefreshToken(), std::nullopt);
    }

    // --- signing out ---

    void logoutWithoutTokenSendsNothing()
    {
        signIn(m_server.baseUrl());
        // The refresh token is removed after signIn, so there is nothing to revoke, while the
        // in-memory profile and access token remain.
        Store::setRefreshToken(std::nullopt);
        const auto vault = makeVault();
        vault->setProfile(someProfile());
        vault->api().setAccessToken(u"access"_s);

        // With no refresh token, logout sends nothing, yet it still clears the profile, the access
        // token and profile.json. The server address is kept.
        QCOMPARE(run(vault->logout()), nullptr);

        QCOMPARE(m_server.log().size(), 0);
        QCOMPARE(vault->state(), VaultState::loggedOut());
        QCOMPARE(vault->profile(), std::nullopt);
        QCOMPARE(vault->api().accessToken(), std::nullopt);
        QVERIFY(!QFile::exists(dataFile(u"profile.json"_s)));
        QCOMPARE(defaults().string(Store::Key::serverUrl), m_server.baseUrl());
    }

    void logoutRevokesTheTokenAndForgets_data()
    {
        QTest::addColumn<int>("fault"); // 0 none, 1 status 500, 2 dropped
        QTest::newRow("accepted") << 0;
        QTest::newRow("refused") << 1;
        QTest::newRow("no answer") << 2;
    }

    void logoutRevokesTheTokenAndForgets()
    {
        QFETCH(int, fault);
        defaults().set(Store::Key::serverUrl, m_server.baseUrl());
        const auto vault = makeVault();
        // A real session from single sign-on gives a refresh token that the server can revoke.
        QCOMPARE(failureOf(vault->completeSso(followSignOn(vault->ssoStartUrl()))), std::nullopt);
        const QString token = *storedRefreshToken();
        if (fault == 1) {
            QVERIFY(m_server.addFault(test::Fault::withStatus(u"/api/auth/logout"_s, 500)));
        } else if (fault == 2) {
            QVERIFY(m_server.addFault(test::Fault::dropped(u"/api/auth/logout"_s)));
        }
        QVERIFY(m_server.clearLog());

        // logout completes without throwing, whether the revocation is accepted, refused with 500,
        // or gets no answer at all.
        QCOMPARE(run(vault->logout()), nullptr);

        const auto sent = m_server.log(u"POST"_s, u"/api/auth/logout"_s);
        QVERIFY(!sent.isEmpty());
        // The revocation sends only the refresh token, in the body, with no authorization header.
        QCOMPARE(sent.first().json.toObject(), (QJsonObject{{u"refreshToken"_s, token}}));
        QVERIFY(sent.first().header(u"authorization"_s).isEmpty());
        // The local session is forgotten in all three cases, whatever the server answered.
        QCOMPARE(vault->state(), VaultState::loggedOut());
        QCOMPARE(storedRefreshToken(), std::nullopt);
        QCOMPARE(vault->profile(), std::nullopt);
        QVERIFY(!QFile::exists(dataFile(u"profile.json"_s)));
        // Only when the revocation was accepted does the server refuse to trade the token,
        // answering 401.
        if (fault == 0) {
            // The server no longer trades the token.
            test::HttpResult trade =
                test::sendRequest(m_network, "POST", m_server.url(u"/api/auth/refresh"_s),
                                  QJsonObject{{u"refreshToken"_s, token}});
            QCOMPARE(trade.status, 401);
        }
    }
};

// Runs the test class under a QCoreApplication, since none of these tests need widgets.
QTEST_GUILESS_MAIN(TestServerSetup)
#include "tst_server_setup.moc"
