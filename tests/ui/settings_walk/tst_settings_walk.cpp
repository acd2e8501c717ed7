// Walks through the settings as a person does: from the vault screen's sidebar, Deutsch redraws
// the sidebar, dark recolours the window and the sheet, lock closes the sheet; with the generator
// open beside the settings, the language, an accent and a 15-second clipboard expiry take effect
// at once; in the app's root view, a copy from the list expires after the chosen 15 s and an
// immediate auto-lock locks the vault as soon as the window goes to the background.

#include "app/OstrelApp.h"
#include "app/RootView.h"
#include "components/Busy.h"
#include "components/VaultTheme.h"
#include "core/l10n/L10n.h"
#include "core/storage/Store.h"
#include "platform/Pasteboard.h"
#include "screens/Form.h"
#include "screens/GeneratorView.h"
#include "screens/ItemList.h"
#include "screens/ItemListView.h"
#include "screens/SettingsView.h"
#include "screens/SheetHost.h"
#include "screens/Sidebar.h"
#include "screens/UnlockedView.h"
#include "session/Vault.h"
#include "support/DevServer.h"
#include "support/Tasks.h"
#include "support/VaultSandbox.h"
#include "ui/Appearance.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QDialog>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListWidget>
#include <QToolButton>
#include <QTest>
#include <QVBoxLayout>

using namespace ostrel;
using namespace ostrel::test;
using namespace Qt::StringLiterals;

namespace {

QJsonObject seedFile()
{
    QFile file(QStringLiteral(OSTREL_TEST_DATA "/vault/seed.json"));
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                          : QJsonObject();
}

} // namespace

class TestSettingsWalk : public QObject
{
    Q_OBJECT

private:
    VaultSandbox m_sandbox;
    DevServer m_server;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_sandbox.start());
        QVERIFY2(m_server.start(), qPrintable(m_server.lastError()));
    }

    void init()
    {
        m_sandbox.reset();
        QVERIFY(m_server.reset());
        QVERIFY2(!m_server.seed(seedFile()).isEmpty(), qPrintable(m_server.lastError()));
    }

    void cleanup() { QTRY_VERIFY_WITH_TIMEOUT(VaultSandbox::settled(m_server), 20000); }

    void cleanupTestCase() { m_sandbox.stop(); }

    void theVaultScreenFollowsTheSettingsSheet()
    {
        const QString password = u"correct horse battery"_s;
        QVERIFY2(m_sandbox.signIn(m_server, u"alice@example.test"_s, password),
                 qPrintable(m_sandbox.lastError()));
        Vault& vault = m_sandbox.newVault();
        finish(vault.unlockWithPassword(password));
        QTRY_VERIFY_WITH_TIMEOUT(!vault.items().isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(VaultSandbox::settled(m_server), 20000);

        QWidget window;
        VaultTheme theme(&window);
        theme.setPreferences(vault.profile()->preferences);
        connect(&vault, &Vault::stateChanged, &window,
                [&] { theme.setPreferences(vault.profile()->preferences); });
        auto* layout = new QVBoxLayout(&window);
        auto* view = new UnlockedView(vault);
        layout->addWidget(view);
        window.resize(1280, 800);
        window.show();
        const QString allItemsBefore = view->sidebar()->list()->item(0)->text();

        // The sidebar's settings button opens the real settings sheet.
        view->sidebar()->button(u"settings"_s)->click();
        QDialog* sheet = view->sheets().dialog();
        QVERIFY(sheet);
        auto* settings = sheet->findChild<SettingsView*>();
        QVERIFY(settings);
        QTRY_VERIFY(settings->isVisible());

        QComboBox* language = settings->languageRow()->picker();
        language->setFocus();
        QTest::keyClick(language, Qt::Key_End);
        QTRY_COMPARE_WITH_TIMEOUT(L10n::language(), u"de"_s, 15000);
        QTRY_COMPARE(view->sidebar()->list()->item(0)->text(), L10n::string(u"all_items"_s));
        QVERIFY(allItemsBefore != view->sidebar()->list()->item(0)->text());

        QTest::mouseClick(settings->themePicker(), Qt::LeftButton, {},
                          settings->themePicker()->segmentRect(2).center());
        QTRY_COMPARE_WITH_TIMEOUT(ui::schemeOf(view->sidebar()), ui::ColorScheme::Dark, 15000);
        // The sheet itself follows the window's theme.
        QTRY_COMPARE(ui::schemeOf(settings), ui::ColorScheme::Dark);

        // Lock closes the sheet first.
        QTest::mouseClick(settings->lockButton(), Qt::LeftButton);
        QTRY_VERIFY(!view->sheets().dialog());
        QVERIFY(!vault.isUnlocked());
    }

    void languageAppearanceAndClipboardTakeEffectAtOnce()
    {
        const QString password = u"correct horse battery"_s;
        QVERIFY2(m_sandbox.signIn(m_server, u"alice@example.test"_s, password),
                 qPrintable(m_sandbox.lastError()));
        Vault& vault = m_sandbox.newVault();
        finish(vault.unlockWithPassword(password));
        // The sync after the unlock is over: its answer cannot bring back an older profile.
        QTRY_VERIFY_WITH_TIMEOUT(!vault.items().isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(VaultSandbox::settled(m_server), 20000);

        // The window follows the profile's appearance, as the app's root does.
        QWidget window;
        VaultTheme theme(&window);
        const auto follow = [&] {
            theme.setPreferences(vault.profile() ? std::optional(vault.profile()->preferences)
                                                 : std::nullopt);
        };
        follow();
        connect(&vault, &Vault::stateChanged, &window, follow);
        auto* layout = new QVBoxLayout(&window);
        auto* generator = new GeneratorView(vault);
        auto* settings = new SettingsView(vault);
        layout->addWidget(generator);
        layout->addWidget(settings);
        window.resize(390, 1400);
        window.show();
        QCOMPARE(L10n::language(), u"en"_s);
        QCOMPARE(generator->regenerateButton()->text(), u"Regenerate"_s);

        // Deutsch: every open screen redraws in German once the profile comes back.
        QComboBox* language = settings->languageRow()->picker();
        language->setFocus();
        QTest::keyClick(language, Qt::Key_End);
        QTRY_VERIFY_WITH_TIMEOUT(!settings->busy().busy(), 15000);
        QTRY_COMPARE(L10n::language(), u"de"_s);
        QCOMPARE(language->currentText(), u"Deutsch"_s);
        QCOMPARE(settings->autoLockRow()->title(), u"Automatisch sperren"_s);
        QCOMPARE(generator->regenerateButton()->text(), u"Neu erzeugen"_s);
        QCOMPARE(generator->closeButton()->text(), u"Schließen"_s);

        // Dark with a red accent: the window's palette changes.
        const QColor before = ui::tintOf(generator->copyButton());
        QTest::mouseClick(settings->themePicker(), Qt::LeftButton, {},
                          settings->themePicker()->segmentRect(2).center());
        QTRY_COMPARE(ui::schemeOf(generator), ui::ColorScheme::Dark);
        QTest::mouseClick(settings->swatches()[8], Qt::LeftButton);
        QTRY_COMPARE(ui::tintOf(generator->copyButton()), QColor(0xef, 0x44, 0x44));
        QVERIFY(before != ui::tintOf(generator->copyButton()));
        QCOMPARE(vault.profile()->preferences.theme, std::optional(u"dark"_s));

        // A clipboard expiry of 15 s applies to the next copy.
        QComboBox* clipboard = settings->clipboardRow()->picker();
        clipboard->setCurrentIndex(clipboard->findText(u"15 s"_s));
        QCOMPARE(vault.store().clipboardSeconds(), 15);
        QTest::mouseClick(generator->copyButton(), Qt::LeftButton);
        platform::Pasteboard& board = platform::Pasteboard::general();
        QCOMPARE(board.text(), generator->password());
        QVERIFY(board.expiration());
        QVERIFY(QDateTime::currentDateTimeUtc().secsTo(*board.expiration()) <= 15);
        QTRY_VERIFY_WITH_TIMEOUT(board.text().isEmpty(), 25000);
    }

    void aCopyFromTheListExpiresAndTheBackgroundLocks()
    {
        const QString password = u"correct horse battery"_s;
        QVERIFY2(m_sandbox.signIn(m_server, u"alice@example.test"_s, password),
                 qPrintable(m_sandbox.lastError()));
        Vault& vault = m_sandbox.newVault();
        vault.store().defaults().set(Store::Key::openingAnimation, false);
        finish(vault.unlockWithPassword(password));
        QTRY_VERIFY_WITH_TIMEOUT(!vault.items().isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(VaultSandbox::settled(m_server), 20000);

        RootView root(vault);
        root.resize(1280, 800);
        root.show();
        QApplication::setActiveWindow(&root);
        QVERIFY(QTest::qWaitForWindowActive(&root));
        auto* view = qobject_cast<UnlockedView*>(root.screen());
        QVERIFY(view);

        // Clipboard 15 s and auto-lock at once, chosen in the settings sheet.
        view->sidebar()->button(u"settings"_s)->click();
        QDialog* sheet = view->sheets().dialog();
        QVERIFY(sheet);
        auto* settings = sheet->findChild<SettingsView*>();
        QVERIFY(settings);
        QComboBox* clipboard = settings->clipboardRow()->picker();
        clipboard->setCurrentIndex(clipboard->findText(u"15 s"_s));
        QComboBox* autoLock = settings->autoLockRow()->picker();
        autoLock->setCurrentIndex(autoLock->findText(L10n::string(u"lock_immediately"_s)));
        QCOMPARE(vault.store().clipboardSeconds(), 15);
        QCOMPARE(vault.store().autoLockMinutes(), 0);
        sheet->close();
        QTRY_VERIFY(!view->sheets().dialog());
        QApplication::setActiveWindow(&root);
        QVERIFY(QTest::qWaitForWindowActive(&root));

        // Copy the login's user name from the list with the keyboard.
        QTest::keyClicks(view->list()->searchField(), u"bea"_s);
        QTest::keyClick(view->list()->searchField(), Qt::Key_Down);
        QVERIFY(view->list()->list()->hasFocus());
        QTest::keyClick(view->list()->list(), Qt::Key_B, Qt::ControlModifier);
        platform::Pasteboard& board = platform::Pasteboard::general();
        QCOMPARE(board.text(), u"bea"_s);
        QVERIFY(board.expiration());
        QVERIFY(QDateTime::currentDateTimeUtc().secsTo(*board.expiration()) <= 15);
        QTRY_VERIFY_WITH_TIMEOUT(board.text().isEmpty(), 25000);

        // The window goes to the background: locked at once, the unlock screen shown.
        OstrelApp::scenePhaseChanged(vault, platform::ScenePhase::Phase::background);
        QVERIFY(!vault.isUnlocked());
        QTRY_VERIFY(!qobject_cast<UnlockedView*>(root.screen()));
    }
};

QTEST_MAIN(TestSettingsWalk)
#include "tst_settings_walk.moc"
