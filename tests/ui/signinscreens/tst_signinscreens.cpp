// The sign-in screens against the local server: naming the server, the three layouts of the
// login card, single sign-on (followed through the server's redirects, cancelled, failed), the
// recovery form and its result card, and the first master password.

#include "app/LoginScreen.h"
#include "app/NewPassword.h"
#include "app/RecoverScreen.h"
#include "app/RootView.h"
#include "app/SetMasterPasswordScreen.h"
#include "app/SetupScreen.h"
#include "app/UnlockScreen.h"
#include "components/AuthCard.h"
#include "components/Busy.h"
#include "components/Buttons.h"
#include "components/ErrorText.h"
#include "components/StrengthMeter.h"
#include "components/TextButton.h"
#include "components/VaultField.h"
#include "core/l10n/L10n.h"
#include "core/records/ServerConfig.h"
#include "core/storage/Store.h"
#include "platform/Pasteboard.h"
#include "platform/web/WebAuthenticationSession.h"
#include "session/Vault.h"
#include "support/DevServer.h"
#include "support/Tasks.h"
#include "support/VaultSandbox.h"
#include "ui/Text.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTest>

#include <qcoro/qcoronetworkreply.h>

using namespace ostrel;
using namespace Qt::StringLiterals;

// Clicks a button once it is laid out: a card built a moment ago may not have its size yet.
#define CLICK(button)                                                                              \
    do {                                                                                           \
        QTRY_VERIFY(!(button)->rect().isEmpty());                                                  \
        QTest::mouseClick((button), Qt::LeftButton);                                               \
    } while (false)
// Registers the optional config type so QTest can use it as a data column in
// layoutFromTheConfiguration.
Q_DECLARE_METATYPE(std::optional<ostrel::ServerConfig>)


namespace {

// Seeded in init with kPassword as its master password and a recovery code.
const QString kEmail = u"alice@example.test"_s;
const QString kPassword = u"correct horse battery"_s;
// Seeded with no master password; the server's ssoEmail option makes single sign-on land on this
// account.
const QString kSsoEmail = u"sso@example.test"_s;
const QString kNewPassword = u"a brand new passphrase"_s;
// A new master password is derived with 600000 rounds: slow on a loaded machine.
constexpr int kDerivationMs = 120000;

// The browser sheet's stand-in: follows the server's redirects with plain requests, up to the
// first address of the callback scheme.
class RedirectSession final : public platform::WebAuthenticationSession
{
public:
    // Counts every call, including ones that throw, so singleSignOn expects 3 after a cancel, a
    // failure and a success.
    int calls = 0;
    // When set, authenticate throws this error before any request is made, standing in for the
    // sheet's outcome.
    std::optional<platform::WebAuthenticationError> failWith;

    // Follows at most 10 hops. Each hop is a GET, the Location header is resolved against the
    // current URL, and the first URL with the callback scheme is returned without being fetched.
    QCoro::Task<QUrl> authenticate(QUrl start, QString scheme, QWidget*) override
    {
        ++calls;
        if (failWith) {
            // Thrown inside the coroutine, so the error reaches whoever awaits the task.
            throw *failWith;
        }
        QUrl url = start;
        for (int hop = 0; hop < 10; ++hop) {
            QNetworkRequest request(url);
            // With manual redirects the reply keeps each hop's Location header; otherwise the
            // network manager could follow redirects itself and the intermediate hops would be
            // lost.
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                 QNetworkRequest::ManualRedirectPolicy);
            QNetworkReply* reply = m_network.get(request);
            co_await reply;
            // deleteLater defers the deletion, so the header can still be read below.
            reply->deleteLater();
            const QUrl next = reply->header(QNetworkRequest::LocationHeader).toUrl();
            // A reply with no Location ends the chain as a load failure.
            if (!next.isValid()) {
                throw platform::WebAuthenticationError(platform::WebAuthenticationError::loadFailed,
                                                       u"no redirect"_s);
            }
            // resolved() turns a relative Location into an absolute URL based on the current one.
            url = url.resolved(next);
            if (url.scheme() == scheme) {
                co_return url;
            }
        }
        throw platform::WebAuthenticationError(platform::WebAuthenticationError::loadFailed,
                                               u"too many redirects"_s);
    }

private:
    QNetworkAccessManager m_network;
};

// The display name is set only when one is given; otherwise the config keeps its default, which
// ssoButtonFollowsTheLanguage expects to be "SSO".
ServerConfig config(bool local, bool sso, std::optional<QString> name = std::nullopt)
{
    ServerConfig c;
    c.localLoginEnabled = local;
    c.sso.enabled = sso;
    if (name) {
        c.sso.displayName = *name;
    }
    return c;
}

} // namespace

// One dev server and one sandbox serve the whole test case and are reset before each test. The
// redirect session is installed once as the app's web-authentication session.
class TestSignInScreens : public QObject
{
    Q_OBJECT

private:
    test::VaultSandbox m_sandbox;
    test::DevServer m_server;
    // Shared with platform::WebAuthentication, so tests can change failWith and read calls after
    // installing it.
    std::shared_ptr<RedirectSession> m_session = std::make_shared<RedirectSession>();
    // Refilled in init from the seed response, because the server issues a new code on each
    // seeding.
    QString m_recoveryCode;

    const platform::Defaults& defaults() const { return m_sandbox.defaults(); }

    // The server's configuration, as the devserver answers it with these options merged in.
    void serve(const ServerConfig& c)
    {
        QVERIFY(m_server.setOptions(QJsonObject{
            {u"config"_s,
             QJsonObject{{u"localLoginEnabled"_s, c.localLoginEnabled},
                         {u"sso"_s, QJsonObject{{u"enabled"_s, c.sso.enabled},
                                                {u"displayName"_s, c.sso.displayName}}}}}}));
    }

    // An account that signed in by single sign-on and has no master password yet.
    Vault& ssoVault()
    {
        // Runs the whole SSO flow without any screen. It starts the redirect session on the
        // vault's start URL with the "ostrel" scheme, then completes the sign-in with the
        // callback. firstMasterPassword expects the vault to end up in needsMasterPassword.
        defaults().set(Store::Key::serverUrl, m_server.baseUrl());
        Vault& vault = m_sandbox.newVault();
        const QUrl callback =
            test::finish(m_session->authenticate(vault.ssoStartUrl(), u"ostrel"_s, nullptr));
        test::finish(vault.completeSso(callback));
        return vault;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_sandbox.start());
        // On failure, the server's last error is shown in the message.
        QVERIFY2(m_server.start(), qPrintable(m_server.lastError()));
        platform::WebAuthentication::setSession(m_session);
    }

    void init()
    {
        // Each test starts with cleared settings and data, a reset server and freshly seeded
        // accounts.
        m_sandbox.reset();
        QVERIFY(m_server.reset());
        const QJsonObject seeded = m_server.seed(QJsonObject{
            {u"accounts"_s,
             QJsonArray{QJsonObject{{u"email"_s, kEmail},
                                    {u"name"_s, u"Alice"_s},
                                    {u"masterPassword"_s, kPassword},
                                    {u"iterations"_s, 100000},
                                    {u"recoveryCode"_s, true}},
                        QJsonObject{{u"email"_s, kSsoEmail}, {u"name"_s, u"Sso"_s}}}},
            {u"options"_s, QJsonObject{{u"ssoEmail"_s, kSsoEmail}}}});
        // The seed answer is empty when seeding failed.
        QVERIFY2(!seeded.isEmpty(), qPrintable(m_server.lastError()));
        m_recoveryCode.clear();
        // Picks the recovery code issued for kEmail, which is found only in the seed answer.
        for (const QJsonValue& account : seeded.value(u"accounts"_s).toArray()) {
            if (account[u"email"_s].toString() == kEmail) {
                m_recoveryCode = account[u"recoveryCode"_s].toString();
            }
        }
        QVERIFY(!m_recoveryCode.isEmpty());
        // Clears what the previous test left on the shared session.
        m_session->calls = 0;
        m_session->failWith.reset();
        defaults().set(Store::Key::openingAnimation, false);
    }

    // Retries until the sandbox reports the server settled, before the next init resets
    // everything.
    void cleanup() { QTRY_VERIFY(test::VaultSandbox::settled(m_server)); }

    void cleanupTestCase()
    {
        // The session is removed before the sandbox stops.
        platform::WebAuthentication::setSession(nullptr);
        m_sandbox.stop();
    }

    // ---- Every screen ---------------------------------------------------------------------

    void firstEmptyFieldHasTheFocus_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::newRow("first setup") << u"setup"_s;
        QTest::newRow("setup after a change of server") << u"changed server"_s;
        QTest::newRow("login") << u"login"_s;
        QTest::newRow("login, e-mail known") << u"login with e-mail"_s;
        QTest::newRow("unlock") << u"unlock"_s;
        QTest::newRow("first master password") << u"first master password"_s;
    }

    // Typing right away fills the first field still empty, and Tab goes on from there.
    void firstEmptyFieldHasTheFocus()
    {
        // Each row arranges the settings so that RootView opens the screen under test. With no
        // server URL it opens setup; signing in first leads to unlock; SSO leads to the first
        // master password; a server URL alone leads to login. A known e-mail makes the password
        // the first empty field.
        QFETCH(QString, screen);
        Vault* vault = nullptr;
        if (screen == u"setup"_s) {
            vault = &m_sandbox.newVault();
        } else if (screen == u"unlock"_s) {
            QVERIFY(m_sandbox.signIn(m_server, kEmail, kPassword));
            vault = &m_sandbox.newVault();
        } else if (screen == u"first master password"_s) {
            vault = &ssoVault();
        } else {
            defaults().set(Store::Key::serverUrl, m_server.baseUrl());
            if (screen == u"login with e-mail"_s) {
                defaults().set(Store::Key::lastEmail, kEmail);
            }
            vault = &m_sandbox.newVault();
        }
        RootView root(*vault);
        root.resize(390, 844);
        root.show();
        // Focus goes to a widget only in an active window, so the test waits for activation.
        QVERIFY(QTest::qWaitForWindowActive(&root));
        if (screen == u"changed server"_s) {
            auto* login = qobject_cast<LoginScreen*>(root.screen());
            QVERIFY(login);
            CLICK(login->changeServerButton());
            QTRY_VERIFY(qobject_cast<SetupScreen*>(root.screen()));
        }

        // The expected field is chosen from the screen actually shown; QVERIFY fails if none of
        // the four types matched.
        VaultField* expected = nullptr;
        if (auto* setup = qobject_cast<SetupScreen*>(root.screen())) {
            expected = setup->urlField();
        } else if (auto* login = qobject_cast<LoginScreen*>(root.screen())) {
            expected = screen == u"login with e-mail"_s ? login->passwordField()
                                                         : login->emailField();
        } else if (auto* unlock = qobject_cast<UnlockScreen*>(root.screen())) {
            expected = unlock->passwordField();
        } else if (auto* master = qobject_cast<SetMasterPasswordScreen*>(root.screen())) {
            expected = master->passwordField();
        }
        QVERIFY(expected);
        QVERIFY(expected->text().isEmpty());
        // Retries because focus may be given after show, through the event loop.
        QTRY_COMPARE(QApplication::focusWidget(), expected->input());
        // Typing into whatever has focus shows that keystrokes land in the expected field.
        QTest::keyClicks(QApplication::focusWidget(), u"typed"_s);
        QCOMPARE(expected->text(), u"typed"_s);
    }

    // ---- Setup --------------------------------------------------------------------------

    void continueNeedsMoreThanBlanks_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("spaces") << u"   "_s << false;
        QTest::newRow("tab and no-break space") << u"\t\u00A0\u2003"_s << false;
        QTest::newRow("spaces then a line break") << u"  \n"_s << true;
        QTest::newRow("address") << u" vault.example.com "_s << true;
    }

    // Blank characters include a tab, a no-break space and an em space, but a line break counts as
    // content. The static canContinue and the button's enabled state must agree.
    void continueNeedsMoreThanBlanks()
    {
        QFETCH(QString, address);
        QFETCH(bool, enabled);
        QCOMPARE(SetupScreen::canContinue(address), enabled);
        SetupScreen screen(m_sandbox.newVault());
        screen.urlField()->setText(address);
        QCOMPARE(screen.continueButton()->isEnabled(), enabled);
    }

    void goOnAnEmptyFieldSaysNoServer()
    {
        Vault& vault = m_sandbox.newVault();
        SetupScreen screen(vault);
        screen.resize(390, 844);
        screen.show();
        QCOMPARE(screen.urlField()->input()->placeholderText(), SetupScreen::placeholderAddress);
        // Return still submits even though Continue is disabled for an empty field, and that
        // submission must end in the no-server error.
        QTest::keyClick(screen.urlField()->input(), Qt::Key_Return);
        QTRY_VERIFY(!screen.busy().busy());
        QVERIFY(screen.busy().error());
        // Only the part before the "%@" placeholder is compared, since the rest of the message
        // holds the address.
        QVERIFY(screen.busy().error()->startsWith(
            L10n::string(u"no_server_at"_s).section(u"%@"_s, 0, 0)));
        QCOMPARE(vault.state(), VaultState::setup());
    }

    void namingTheServerLeadsToLogin()
    {
        Vault& vault = m_sandbox.newVault();
        SetupScreen screen(vault);
        screen.show();
        QTest::keyClicks(screen.urlField()->input(), m_server.baseUrl());
        QTest::keyClick(screen.urlField()->input(), Qt::Key_Return);
        QTRY_COMPARE(vault.state(), VaultState::loggedOut());
        QCOMPARE(defaults().string(Store::Key::serverUrl), m_server.baseUrl());
    }

    // The vault is signed in, unlocked and its session forgotten, leaving a logged-out vault with
    // local data. Changing server must remove the server URL and the profile and vault files. A
    // new setup screen then starts empty, and naming the server again reaches loggedOut.
    void changeServerForgetsEverything()
    {
        QVERIFY(m_sandbox.signIn(m_server, kEmail, kPassword));
        Vault& vault = m_sandbox.newVault();
        test::finish(vault.unlockWithPassword(kPassword));
        vault.forgetSession();
        defaults().set(Store::Key::serverUrl, m_server.baseUrl());
        vault.setState(VaultState::loggedOut());
        LoginScreen login(vault);
        login.show();
        CLICK(login.changeServerButton());
        QCOMPARE(vault.state(), VaultState::setup());
        QVERIFY(!defaults().contains(Store::Key::serverUrl));
        QVERIFY(!test::VaultSandbox::readData(u"profile.json"_s));
        QVERIFY(!test::VaultSandbox::readData(u"vault.json"_s));
        SetupScreen setup(vault);
        QVERIFY(setup.urlField()->text().isEmpty());
        setup.urlField()->setText(m_server.baseUrl());
        // submit() is called directly because this setup screen is never shown.
        setup.submit();
        QTRY_COMPARE(vault.state(), VaultState::loggedOut());
    }

    // ---- Login ------------------------------------------------------------------------

    void layoutFromTheConfiguration_data()
    {
        QTest::addColumn<std::optional<ServerConfig>>("cached");
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("divider");
        QTest::addColumn<bool>("sso");
        QTest::newRow("no configuration") << std::optional<ServerConfig>() << true << false << false;
        QTest::newRow("password only") << std::optional(config(true, false)) << true << false << false;
        QTest::newRow("both") << std::optional(config(true, true)) << true << true << true;
        QTest::newRow("single sign-on only") << std::optional(config(false, true)) << false << false
                                             << true;
    }

    // With no config, only the password form appears. A config allowing both adds the divider and
    // the SSO button; SSO only hides all password controls. The change-server button shows in
    // every case.
    void layoutFromTheConfiguration()
    {
        QFETCH(std::optional<ServerConfig>, cached);
        QFETCH(bool, local);
        QFETCH(bool, divider);
        QFETCH(bool, sso);
        defaults().set(Store::Key::serverUrl, m_server.baseUrl());
        if (cached) {
            // The cached config and the served one are identical, so the refresh after showing
            // cannot change the layout under test.
            defaults().set(Store::Key::serverConfig, QString::fromUtf8(cached->encoded()));
            serve(*cached);
        } else {
            // Nothing cached and the server unreachable: the refresh leaves it so.
            QVERIFY(m_server.addFault(test::Fault::withStatus(u"/api/config"_s, 503)));
        }
        Vault& vault = m_sandbox.newVault();
        LoginScreen login(vault);
        login.resize(390, 844);
        login.show();
        QCOMPARE(login.card()->subtitle(), m_server.baseUrl());
        QCOMPARE(login.emailField()->isVisible(), local);
        QCOMPARE(login.passwordField()->isVisible(), local);
        QCOMPARE(login.loginButton()->isVisible(), local);
        QCOMPARE(login.forgotButton()->isVisible(), local);
        QCOMPARE(login.divider()->isVisible(), divider);
        QCOMPARE(login.ssoButton()->isVisible(), sso);
        QVERIFY(login.changeServerButton()->isVisible());
        // If the busy state holds an error, the error text must be shown.
        QVERIFY(!login.errorText()->isHidden() || !login.busy().error());
        QTRY_VERIFY(test::VaultSandbox::settled(m_server));
        // Faults are cleared only after the refresh has settled, so the 503 cannot reach a later
        // test.
        QVERIFY(m_server.clearFaults());
    }

    void ssoButtonFollowsTheLanguage()
    {
        defaults().set(Store::Key::serverUrl, m_server.baseUrl());
        defaults().set(Store::Key::serverConfig,
                       QString::fromUtf8(config(true, true, u"Acme ID"_s).encoded()));
        serve(config(true, true, u"Acme ID"_s));
        LoginScreen login(m_sandbox.newVault());
        const auto expected = [] {
            // The expected name is formatted again after each language change.
            return L10n::format(L10n::string(u"login_sso"_s), {u"Acme ID"_s});
        };
        QCOMPARE(login.ssoButton()->accessibleName(), expected());
        // Checks that the display name really appears, not just a text equal to the lookup.
        QVERIFY(expected().contains(u"Acme ID"_s));
        L10n::use(u"de"_s);
        QCOMPARE(login.ssoButton()->accessibleName(), expected());
        QCOMPARE(login.loginButton()->title(), L10n::string(u"login"_s));
        // Puts French back for the tests that follow.
        L10n::use(u"fr"_s);
        // Without a display name, the configuration's default.
        QCOMPARE(ServerConfig().sso.displayName, u"SSO"_s);
    }

    // The remembered e-mail prefills the form. Return on an empty password starts no work, Return
    // on the e-mail moves to the password, and a wrong password keeps the typed text and shows an
    // error.
    void passwordLoginFromTheKeyboard()
    {
        defaults().set(Store::Key::serverUrl, m_server.baseUrl());
        defaults().set(Store::Key::lastEmail, kEmail);
        Vault& vault = m_sandbox.newVault();
        LoginScreen login(vault);
        login.resize(390, 844);
        login.show();
        QCOMPARE(login.emailField()->text(), kEmail);
        QVERIFY(login.passwordField()->text().isEmpty());
        QVERIFY(!login.loginButton()->isEnabled());
        QTest::keyClick(login.passwordField()->input(), Qt::Key_Return);
        QVERIFY(!login.busy().busy());

        // Return on the e-mail moves to the password; Return there signs in.
        login.emailField()->input()->setFocus();
        QTest::keyClick(login.emailField()->input(), Qt::Key_Return);
        // The focus check is skipped when the window is not active, since focus cannot move there.
        QVERIFY(login.passwordField()->input()->hasFocus() || !login.isActiveWindow());
        QTest::keyClicks(login.passwordField()->input(), u"not it"_s);
        QTest::keyClick(login.passwordField()->input(), Qt::Key_Return);
        QTRY_VERIFY(!login.busy().busy());
        QVERIFY(login.busy().error());
        QCOMPARE(login.passwordField()->text(), u"not it"_s);

        // The recovery form and back: both fields as they were.
        CLICK(login.forgotButton());
        // The recovery form takes the e-mail from the login form, editable; cancelling it must
        // restore both login fields.
        QVERIFY(login.recovering());
        QCOMPARE(login.recoverScreen()->emailField()->text(), kEmail);
        QVERIFY(login.recoverScreen()->emailField()->isEnabled());
        CLICK(login.recoverScreen()->cancelButton());
        QVERIFY(!login.recovering());
        QCOMPARE(login.emailField()->text(), kEmail);
        QCOMPARE(login.passwordField()->text(), u"not it"_s);

        login.passwordField()->setText(kPassword);
        CLICK(login.loginButton());
        QTRY_COMPARE(vault.state().kind(), VaultState::Case::unlocked);
    }

    void singleSignOn_data()
    {
        QTest::addColumn<bool>("local");
        QTest::newRow("beside the password") << true;
        QTest::newRow("alone") << false;
    }

    // Tried in both layouts. A cancelled sheet shows no error, a load failure shows its message
    // verbatim, and a successful run lands on the SSO account awaiting its first master password.
    void singleSignOn()
    {
        QFETCH(bool, local);
        defaults().set(Store::Key::serverUrl, m_server.baseUrl());
        defaults().set(Store::Key::serverConfig, QString::fromUtf8(config(local, true).encoded()));
        serve(config(local, true));
        Vault& vault = m_sandbox.newVault();
        LoginScreen login(vault);
        login.resize(390, 844);
        login.show();

        // Closing the sheet is no failure.
        m_session->failWith =
            platform::WebAuthenticationError(platform::WebAuthenticationError::canceledLogin, {});
        CLICK(login.ssoButton());
        QTRY_VERIFY(!login.busy().busy());
        QCOMPARE(login.busy().error(), std::nullopt);
        QCOMPARE(vault.state(), VaultState::loggedOut());

        // A page that cannot be shown says why, in the error line of either layout.
        m_session->failWith = platform::WebAuthenticationError(
            platform::WebAuthenticationError::loadFailed, u"net::ERR_CONNECTION_REFUSED"_s);
        CLICK(login.ssoButton());
        QTRY_VERIFY(!login.busy().busy());
        QCOMPARE(login.busy().error(), u"net::ERR_CONNECTION_REFUSED"_s);
        QVERIFY(login.errorText()->isVisible());

        // The server's identity page sends the browser back with a code: the account without
        // a master password waits for its first one.
        m_session->failWith.reset();
        CLICK(login.ssoButton());
        QTRY_COMPARE(vault.state().kind(), VaultState::Case::needsMasterPassword);
        QCOMPARE(vault.state().profile()->email, kSsoEmail);
        // Three clicks, three calls: the cancel and the failure count too.
        QCOMPARE(m_session->calls, 3);
    }

    // With the server's ssoError option set, the sign-in fails. The error line shows the localized
    // reason, and the raw code is kept as the detail and the tooltip.
    void failedSignOnShowsTheServersReason()
    {
        defaults().set(Store::Key::serverUrl, m_server.baseUrl());
        defaults().set(Store::Key::serverConfig, QString::fromUtf8(config(false, true).encoded()));
        serve(config(false, true));
        QVERIFY(m_server.setOptions(QJsonObject{{u"ssoError"_s, u"access_denied"_s}}));
        LoginScreen login(m_sandbox.newVault());
        login.show();
        // Called directly instead of clicking, since the window is not waited on.
        login.startSso();
        QTRY_VERIFY(!login.busy().busy());
        // The reason in the window's language; the page's code stays as the detail.
        QCOMPARE(login.busy().error(), L10n::format(L10n::string(u"sso_failed"_s),
                                                    {L10n::string(u"sso_access_denied"_s)}));
        QVERIFY(!login.busy().error()->contains(u"access_denied"_s));
        QCOMPARE(login.busy().errorDetail(), std::optional(u"access_denied"_s));
        QVERIFY(login.errorText()->isVisible());
        QCOMPARE(login.errorText()->toolTip(), u"access_denied"_s);
    }

    // ---- New master password rules ----------------------------------------------------

    void newPasswordRules_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("message");
        const QString tooShort = u"password_too_short"_s;
        const QString differ = u"passwords_differ"_s;
        QTest::newRow("11, confirmation differs") << u"abcdefghijk"_s << u"x"_s << tooShort;
        QTest::newRow("12, confirmation differs") << u"abcdefghijkl"_s << u"x"_s << differ;
        QTest::newRow("12, empty confirmation") << u"abcdefghijkl"_s << QString() << differ;
        QTest::newRow("12 accented letters") << u"éèêëàâäîïôöû"_s << u"éèêëàâäîïôöû"_s << QString();
        // e + combining acute, and a family emoji: each one character as the user sees it.
        QTest::newRow("12 clusters of several code points")
            << u"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧"_s
            << u"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧"_s << QString();
        QTest::newRow("11 clusters of many bytes")
            << u"👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧"_s
            << QString() << tooShort;
    }

    void newPasswordRules()
    {
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(QString, message);
        const std::optional<QString> problem = NewPassword::problem(password, confirmation);
        // An empty message column means no problem is expected.
        QCOMPARE(problem, message.isEmpty() ? std::nullopt
                                            : std::optional(L10n::string(message)));
    }

    // ---- Recovery ---------------------------------------------------------------------

    void recoveryFormRules()
    {
        defaults().set(Store::Key::serverUrl, m_server.baseUrl());
        // No e-mail is passed, so the e-mail field is editable.
        RecoverScreen screen(m_sandbox.newVault(), std::nullopt, [] {});
        screen.resize(390, 844);
        screen.show();
        QVERIFY(!screen.submitButton()->isEnabled());
        screen.emailField()->setText(kEmail);
        screen.codeField()->setText(m_recoveryCode);
        QVERIFY(!screen.strengthMeter()->isVisible());
        QTest::keyClicks(screen.passwordField()->input(), u"s"_s);
        QVERIFY(screen.strengthMeter()->isVisible());
        QTest::keyClick(screen.passwordField()->input(), Qt::Key_Backspace);
        QVERIFY(!screen.strengthMeter()->isVisible());
        screen.passwordField()->setText(u"abcdefghijkl"_s);
        // Enabled without a confirmation; pressing it then says the two differ.
        QVERIFY(screen.submitButton()->isEnabled());
        CLICK(screen.submitButton());
        QCOMPARE(screen.busy().error(), L10n::string(u"passwords_differ"_s));
        screen.passwordField()->setText(u"short"_s);
        QTest::keyClick(screen.confirmField()->input(), Qt::Key_Return);
        QCOMPARE(screen.busy().error(), L10n::string(u"password_too_short"_s));
        QVERIFY(!screen.busy().busy());
        QVERIFY(m_server.log(u"POST"_s, u"/api/auth/recover/start"_s).isEmpty());
    }

    void recoveryShowsTheNewCodeUntilSaved()
    {
        defaults().set(Store::Key::serverUrl, m_server.baseUrl());
        Vault& vault = m_sandbox.newVault();
        RecoverScreen screen(vault, std::nullopt, [] {});
        screen.resize(390, 844);
        screen.show();
        screen.emailField()->setText(kEmail);
        screen.codeField()->setText(m_recoveryCode);
        screen.passwordField()->setText(kNewPassword);
        QTest::keyClicks(screen.confirmField()->input(), kNewPassword);
        QTest::keyClick(screen.confirmField()->input(), Qt::Key_Return);
        // Deriving the new master password can take up to kDerivationMs.
        QTRY_VERIFY_WITH_TIMEOUT(screen.showsResult(), kDerivationMs);
        QCOMPARE(screen.busy().error(), std::nullopt);
        const QString code = screen.codeText()->text();
        // The new code must be 47 characters long and differ from the one used.
        QCOMPARE(code.size(), 47);
        QVERIFY(code != m_recoveryCode);

        // The card is laid out before it can be clicked.
        QTRY_VERIFY(!screen.copyButton()->rect().isEmpty());
        QTRY_VERIFY(!screen.continueButton()->rect().isEmpty());
        // Copied for good: no expiry.
        CLICK(screen.copyButton());
        QCOMPARE(QGuiApplication::clipboard()->text(), code);
        // The copy must carry no expiry, unlike secrets that are cleared later.
        QCOMPARE(platform::Pasteboard::general().expiration(), std::nullopt);

        // The saved switch gates the button, both ways.
        QVERIFY(!screen.continueButton()->isEnabled());
        screen.savedSwitch()->setChecked(true);
        QVERIFY(screen.continueButton()->isEnabled());
        screen.savedSwitch()->setChecked(false);
        QVERIFY(!screen.continueButton()->isEnabled());
        screen.savedSwitch()->setChecked(true);
        QCOMPARE(screen.continueButton()->title(), L10n::string(u"open_vault"_s));
        CLICK(screen.continueButton());
        QTRY_COMPARE(vault.state().kind(), VaultState::Case::unlocked);
        QCOMPARE(defaults().string(Store::Key::lastEmail), kEmail);
    }

    // With the server's recoverReconnect option, the result card sends the user back to log in.
    // The e-mail typed with a leading space and capitals must come back as kEmail in the login
    // form.
    void reconnectAfterRecoveryGoesBackToTheLoginForm()
    {
        defaults().set(Store::Key::serverUrl, m_server.baseUrl());
        QVERIFY(m_server.setOptions(QJsonObject{{u"recoverReconnect"_s, true}}));
        Vault& vault = m_sandbox.newVault();
        LoginScreen login(vault);
        login.resize(390, 844);
        login.show();
        CLICK(login.forgotButton());
        RecoverScreen* recover = login.recoverScreen();
        QVERIFY(recover);
        recover->emailField()->setText(u" Alice@Example.test"_s);
        recover->codeField()->setText(m_recoveryCode);
        recover->passwordField()->setText(kNewPassword);
        recover->confirmField()->setText(kNewPassword);
        recover->submit();
        QTRY_VERIFY_WITH_TIMEOUT(recover->showsResult(), kDerivationMs);
        QCOMPARE(recover->continueButton()->title(), L10n::string(u"back_to_login"_s));
        QCOMPARE(recover->card()->subtitle(), L10n::string(u"recovered_reconnect"_s));
        recover->savedSwitch()->click();
        QVERIFY(recover->continueButton()->isEnabled());
        QTRY_VERIFY(!recover->continueButton()->rect().isEmpty());
        // The recovery screen may be deleted once the login form returns, so the failure message
        // reads its error only while it still exists.
        const QPointer<RecoverScreen> shown(recover);
        CLICK(recover->continueButton());
        // The session is forgotten; the login form is back for the new master password (and the
        // recovery screen goes away with it).
        QTRY_VERIFY2(!login.recovering(),
                     qPrintable(shown ? shown->busy().error().value_or(u"no error"_s)
                                      : u"closed"_s));
        QCOMPARE(vault.state(), VaultState::loggedOut());
        QCOMPARE(login.emailField()->text(), kEmail);
        login.passwordField()->setText(kNewPassword);
        login.submit();
        QTRY_COMPARE_WITH_TIMEOUT(vault.state().kind(), VaultState::Case::unlocked, kDerivationMs);
    }

    // Passing the e-mail prefills the field and disables it. A bad code must leave the form in
    // place with the typed code kept.
    void wrongRecoveryCodeKeepsTheForm()
    {
        defaults().set(Store::Key::serverUrl, m_server.baseUrl());
        RecoverScreen screen(m_sandbox.newVault(), kEmail, [] {});
        screen.show();
        QCOMPARE(screen.emailField()->text(), kEmail);
        QVERIFY(!screen.emailField()->isEnabled());
        screen.codeField()->setText(u"not a code"_s);
        screen.passwordField()->setText(kNewPassword);
        screen.confirmField()->setText(kNewPassword);
        screen.submit();
        QTRY_VERIFY(!screen.busy().busy());
        QVERIFY(screen.busy().error());
        QVERIFY(!screen.showsResult());
        QCOMPARE(screen.codeField()->text(), u"not a code"_s);
    }

    // ---- First master password --------------------------------------------------------

    void firstMasterPassword()
    {
        Vault& vault = ssoVault();
        QCOMPARE(vault.state().kind(), VaultState::Case::needsMasterPassword);
        SetMasterPasswordScreen screen(vault, *vault.state().profile());
        screen.resize(390, 844);
        screen.show();
        QVERIFY(!screen.saveButton()->isEnabled());
        QVERIFY(!screen.strengthMeter()->isVisible());
        QTest::keyClicks(screen.passwordField()->input(), u"short"_s);
        QVERIFY(screen.strengthMeter()->isVisible());
        QVERIFY(screen.saveButton()->isEnabled());
        QTest::keyClick(screen.confirmField()->input(), Qt::Key_Return);
        QCOMPARE(screen.busy().error(), L10n::string(u"password_too_short"_s));
        screen.passwordField()->setText(kNewPassword);
        QTest::keyClicks(screen.confirmField()->input(), u"something else"_s);
        CLICK(screen.saveButton());
        QCOMPARE(screen.busy().error(), L10n::string(u"passwords_differ"_s));
        QVERIFY(m_server.log(u"POST"_s, u"/api/account/set-master-password"_s).isEmpty());

        screen.confirmField()->setText(kNewPassword);
        QTest::keyClick(screen.confirmField()->input(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(vault.state().kind(), VaultState::Case::unlocked, kDerivationMs);
        QVERIFY(vault.state().profile()->hasMasterPassword);
    }

    void firstMasterPasswordLogout()
    {
        Vault& vault = ssoVault();
        SetMasterPasswordScreen screen(vault, *vault.state().profile());
        screen.resize(390, 844);
        screen.show();
        QVERIFY(screen.logoutButton()->isVisible());
        // Logging out from the first master password screen must leave the vault logged out.
        CLICK(screen.logoutButton());
        QTRY_COMPARE(vault.state(), VaultState::loggedOut());
    }
};

// Creates the application object and runs the slots in order, each wrapped in init and cleanup.
QTEST_MAIN(TestSignInScreens)
#include "tst_signinscreens.moc"
