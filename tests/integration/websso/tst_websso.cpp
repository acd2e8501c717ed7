// The browser sheet of single sign-on, offscreen, against the local server, opened from its
// module as the app opens it: the server's redirect to the callback ends it with the code (the
// account is then locked, or waits for its first master password), closing it is a silent
// cancel, a start page that cannot load says why, and a missing module says so.

#include "app/LoginScreen.h"
#include "components/Busy.h"
#include "components/Buttons.h"
#include "core/l10n/L10n.h"
#include "core/records/ServerConfig.h"
#include "core/storage/Store.h"
#include "platform/web/BrowserSheet.h"
#include "session/Vault.h"
#include "support/DevServer.h"
#include "support/Tasks.h"
#include "support/VaultSandbox.h"

#include <QApplication>
#include <algorithm>
#include <QDialog>
#include <QJsonArray>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrel;
using namespace Qt::StringLiterals;

// Clicks a button once it is laid out: a card built a moment ago may not have its size yet.
#define CLICK(button)                                                                              \
    do {                                                                                           \
        QTRY_VERIFY(!(button)->rect().isEmpty());                                                  \
        QTest::mouseClick((button), Qt::LeftButton);                                               \
    } while (false)
Q_DECLARE_METATYPE(ostrel::VaultState::Case)


namespace {

const QString kLocked = u"locked@example.test"_s;
const QString kNoPassword = u"sso@example.test"_s;
const QString kUnavailable = u"Pas de navigateur"_s;

// The sheet on screen, from the module the app opened.
QDialog* shownSheet()
{
    platform::BrowserSheetModule* module = platform::BrowserSheetLoader::module();
    return module ? module->currentSheet() : nullptr;
}

} // namespace

class TestWebSso : public QObject
{
    Q_OBJECT

private:
    test::VaultSandbox m_sandbox;
    test::DevServer m_server;

    Vault* m_vault = nullptr;

    LoginScreen* loginScreen(const QString& server)
    {
        m_sandbox.defaults().set(Store::Key::serverUrl, server);
        ServerConfig config;
        config.localLoginEnabled = false;
        config.sso.enabled = true;
        m_sandbox.defaults().set(Store::Key::serverConfig, QString::fromUtf8(config.encoded()));
        m_vault = &m_sandbox.newVault();
        auto* login = new LoginScreen(*m_vault);
        login->resize(390, 844);
        login->show();
        return login;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_sandbox.start());
        QVERIFY2(m_server.start(), qPrintable(m_server.lastError()));
        const QJsonObject seeded = m_server.seed(QJsonObject{
            {u"accounts"_s,
             QJsonArray{QJsonObject{{u"email"_s, kLocked},
                                    {u"masterPassword"_s, u"correct horse battery"_s},
                                    {u"iterations"_s, 1000}},
                        QJsonObject{{u"email"_s, kNoPassword}}}}});
        QVERIFY2(!seeded.isEmpty(), qPrintable(m_server.lastError()));
        platform::BrowserSheetLoader::setModuleDirectories(
            {QStringLiteral(OSTREL_BROWSER_SHEET_DIR)});
        platform::WebAuthentication::setSession(std::make_shared<platform::BrowserSheetLoader>(
            [] { return u"Annuler"_s; }, [] { return kUnavailable; }));
    }

    void init() { m_sandbox.reset(); }

    void cleanup()
    {
        QTRY_VERIFY_WITH_TIMEOUT(test::VaultSandbox::settled(m_server), 30000);
        QVERIFY(m_server.setOptions(QJsonObject{{u"ssoPage"_s, QString()}}));
        QVERIFY(m_server.clearLog());
    }

    void cleanupTestCase()
    {
        platform::WebAuthentication::setSession(nullptr);
        m_sandbox.stop();
    }

    // Runs first, before anything has opened the module.
    void missingModuleSaysSo()
    {
        QTemporaryDir empty;
        QVERIFY(empty.isValid());
        platform::BrowserSheetLoader::setModuleDirectories({empty.path()});
        std::unique_ptr<LoginScreen> login(loginScreen(m_server.baseUrl()));
        CLICK(login->ssoButton());
        QTRY_VERIFY_WITH_TIMEOUT(!login->busy().busy(), 30000);
        platform::BrowserSheetLoader::setModuleDirectories(
            {QStringLiteral(OSTREL_BROWSER_SHEET_DIR)});
        QCOMPARE(login->busy().error(), kUnavailable);
        QVERIFY(m_server.log(u"GET"_s, u"/api/sso/start"_s).isEmpty());
        // Found again, the module opens on the next try.
        CLICK(login->ssoButton());
        QTRY_VERIFY_WITH_TIMEOUT(shownSheet(), 30000);
        QTest::keyClick(shownSheet(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!login->busy().busy(), 30000);
        QCOMPARE(login->busy().error(), std::nullopt);
    }

    void redirectToTheCallbackEndsTheSheet_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<VaultState::Case>("state");
        QTest::newRow("locked") << kLocked << VaultState::Case::locked;
        QTest::newRow("no master password") << kNoPassword << VaultState::Case::needsMasterPassword;
    }

    void redirectToTheCallbackEndsTheSheet()
    {
        QFETCH(QString, email);
        QFETCH(VaultState::Case, state);
        QVERIFY(m_server.setOptions(QJsonObject{{u"ssoEmail"_s, email}}));
        std::unique_ptr<LoginScreen> login(loginScreen(m_server.baseUrl()));
        CLICK(login->ssoButton());
        QTRY_VERIFY_WITH_TIMEOUT(!login->busy().busy(), 60000);
        QCOMPARE(login->busy().error(), std::nullopt);
        QCOMPARE(m_vault->state().kind(), state);
        QCOMPARE(m_vault->state().profile()->email, email);
        // The sheet is gone, and the server saw one exchange of the code it gave.
        QTRY_VERIFY(!shownSheet());
        QCOMPARE(m_server.log(u"GET"_s, u"/api/sso/start"_s).size(), 1);
        QCOMPARE(m_server.log(u"POST"_s, u"/api/sso/exchange"_s).size(), 1);
        const std::optional<QByteArray> profile = test::VaultSandbox::readData(u"profile.json"_s);
        QVERIFY(profile && profile->contains(email.toUtf8()));
        QVERIFY(m_server.clearLog());
    }

    // Only the sheet's own page, going to the callback itself (a server redirect, a link, a
    // script), hands over the address. A request the page merely makes for the address (an
    // image, a frame, even one redirected there, a fetch) fails and the sheet stays open: the
    // page then sends itself to the callback with error=page_finished.
    void onlyTheSheetsOwnNavigationEndsIt_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("endsWithCode");
        QTest::newRow("image") << u"image"_s << false;
        QTest::newRow("frame") << u"iframe"_s << false;
        QTest::newRow("frame redirected") << u"iframeRedirect"_s << false;
        QTest::newRow("fetch") << u"fetch"_s << false;
        QTest::newRow("link") << u"link"_s << true;
        QTest::newRow("script") << u"script"_s << true;
    }

    void onlyTheSheetsOwnNavigationEndsIt()
    {
        QFETCH(QString, page);
        QFETCH(bool, endsWithCode);
        QVERIFY(m_server.setOptions(QJsonObject{{u"ssoEmail"_s, kLocked}, {u"ssoPage"_s, page}}));
        std::unique_ptr<LoginScreen> login(loginScreen(m_server.baseUrl()));
        CLICK(login->ssoButton());
        QTRY_VERIFY_WITH_TIMEOUT(!login->busy().busy(), 60000);
        QTRY_VERIFY(!shownSheet());
        if (endsWithCode) {
            QCOMPARE(login->busy().error().value_or(QString()), QString());
            QCOMPARE(m_vault->state().kind(), VaultState::Case::locked);
            QCOMPARE(m_server.log(u"POST"_s, u"/api/sso/exchange"_s).size(), 1);
        } else {
            QVERIFY(login->busy().error());
            QVERIFY2(login->busy().error()->contains(u"page_finished"_s),
                     qPrintable(*login->busy().error()));
            QCOMPARE(m_vault->state().kind(), VaultState::Case::loggedOut);
            QVERIFY(m_server.log(u"POST"_s, u"/api/sso/exchange"_s).isEmpty());
        }
    }

    // Each sheet starts with an empty browser session: the cookie that the sign-on page set
    // goes back to it within its sheet (the page's frame), never with the next sheet.
    void sheetsShareNoCookies()
    {
        QVERIFY(m_server.setOptions(
            QJsonObject{{u"ssoEmail"_s, kLocked}, {u"ssoPage"_s, u"iframeRedirect"_s}}));
        std::unique_ptr<LoginScreen> login(loginScreen(m_server.baseUrl()));
        CLICK(login->ssoButton());
        QTRY_VERIFY_WITH_TIMEOUT(!login->busy().busy(), 60000);
        const QList<test::LoggedRequest> framed =
            m_server.log(u"GET"_s, u"/api/sso/authorize"_s);
        QCOMPARE(framed.size(), 1);
        QVERIFY2(framed[0].header(u"cookie"_s).contains(u"dev_sso_session="_s),
                 qPrintable(framed[0].header(u"cookie"_s)));

        QVERIFY(m_server.setOptions(QJsonObject{{u"ssoPage"_s, QString()}}));
        QVERIFY(m_server.clearLog());
        CLICK(login->ssoButton());
        QTRY_VERIFY_WITH_TIMEOUT(!login->busy().busy(), 60000);
        QCOMPARE(m_vault->state().kind(), VaultState::Case::locked);
        const QList<test::LoggedRequest> started = m_server.log(u"GET"_s, u"/api/sso/start"_s);
        QCOMPARE(started.size(), 1);
        QCOMPARE(started[0].header(u"cookie"_s), QString());
    }

    void closingTheSheetIsSilent()
    {
        std::unique_ptr<LoginScreen> login(loginScreen(m_server.baseUrl()));
        CLICK(login->ssoButton());
        QTRY_VERIFY(shownSheet());
        QDialog* sheet = shownSheet();
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        const QList<QWidget*> parts = sheet->findChildren<QWidget*>();
        QVERIFY(std::any_of(parts.begin(), parts.end(),
                            [](QWidget* part) { return part->inherits("QWebEngineView"); }));
        auto* cancel = sheet->findChild<QPushButton*>();
        QVERIFY(cancel);
        QCOMPARE(cancel->accessibleName(), u"Annuler"_s);
        // Escape closes it, as the window's close would.
        QTest::keyClick(sheet, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!login->busy().busy(), 30000);
        QCOMPARE(login->busy().error(), std::nullopt);
        QVERIFY(m_server.log(u"POST"_s, u"/api/sso/exchange"_s).isEmpty());
    }

    void startPageThatCannotLoad()
    {
        // A port that nobody listens on.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        std::unique_ptr<LoginScreen> login(loginScreen(u"http://127.0.0.1:%1"_s.arg(port)));
        CLICK(login->ssoButton());
        QTRY_VERIFY_WITH_TIMEOUT(!login->busy().busy(), 60000);
        QVERIFY(login->busy().error());
        QVERIFY(!login->busy().error()->isEmpty());
    }
};

int main(int argc, char* argv[])
{
    // As the app starts: the module registers the callback scheme and makes the shared OpenGL
    // context when it opens.
    QApplication app(argc, argv);
    TestWebSso test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_websso.moc"
