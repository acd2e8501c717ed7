// The app's shell on the real vault against the local server: the screen of each session state,
// the scene's life cycle (background date, auto-lock, the check on return), the privacy cover,
// the opening animation's replay rules and the opened attachments deleted on lock.

#include "app/LoginScreen.h"
#include "app/OstrelApp.h"
#include "app/RootView.h"
#include "app/SetMasterPasswordScreen.h"
#include "app/SetupScreen.h"
#include "app/UnlockScreen.h"
#include "app/VaultOpening.h"
#include "components/VaultField.h"
#include "core/storage/Store.h"
#include "platform/Directories.h"
#include "platform/MotionPreference.h"
#include "platform/ScenePhase.h"
#include "screens/AttachmentFiles.h"
#include "screens/SheetHost.h"
#include "screens/UnlockedView.h"
#include "session/Vault.h"
#include "support/DevServer.h"
#include "support/Tasks.h"
#include "support/VaultSandbox.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVariantAnimation>

using namespace ostrel;
using namespace Qt::StringLiterals;
using Phase = platform::ScenePhase::Phase;

namespace {

// The account seeded in initTestCase; lockedVault and the unlocks sign in with these.
const QString kEmail = u"alice@example.test"_s;
const QString kPassword = u"correct horse battery"_s;

} // namespace

// One devserver, seeded once, serves every test; init() resets the device side and clears the
// request log before each one.
class TestAppShell : public QObject
{
    Q_OBJECT

private:
    test::VaultSandbox m_sandbox;
    test::DevServer m_server;

    const platform::Defaults& defaults() const { return m_sandbox.defaults(); }

    // A signed-in, locked vault.
    Vault& lockedVault()
    {
        // A failed sign-in ends the whole run through qFatal, with the reason from lastError().
        const std::optional<Profile> profile = m_sandbox.signIn(m_server, kEmail, kPassword);
        if (!profile) {
            qFatal("sign-in failed: %s", qPrintable(m_sandbox.lastError()));
        }
        // The vault is made after the sign-in, on the settings and files it left.
        return m_sandbox.newVault();
    }

    Vault& unlockedVault()
    {
        Vault& vault = lockedVault();
        // finish rethrows whatever the unlock throws, which fails the calling test.
        test::finish(vault.unlockWithPassword(kPassword));
        return vault;
    }

    // Drives the shared scene phase; the cover tests watch RootView react to it.
    static void setPhase(Phase phase) { platform::ScenePhase::shared().set(phase); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_sandbox.start());
        QVERIFY2(m_server.start(), qPrintable(m_server.lastError()));
        // The account is seeded only here: tests clear the log but never reset the server, so
        // every test signs in to the same account.
        const QJsonObject seeded = m_server.seed(QJsonObject{
            {u"accounts"_s,
             QJsonArray{QJsonObject{{u"ref"_s, u"alice"_s},
                                    {u"email"_s, kEmail},
                                    {u"name"_s, u"Alice"_s},
                                    {u"masterPassword"_s, kPassword},
                                    {u"iterations"_s, 100000},
                                    {u"recoveryCode"_s, true}}}}});
        QVERIFY2(!seeded.isEmpty(), qPrintable(m_server.lastError()));
    }

    void init()
    {
        // Each test starts on a fresh settings suite, in the active phase, with motion allowed and
        // an empty request log, so log() sees only its own requests.
        m_sandbox.reset();
        setPhase(Phase::active);
        platform::MotionPreference::overrideReduceMotion(false);
        QVERIFY(m_server.clearLog());
    }

    void cleanup() { QTRY_VERIFY(test::VaultSandbox::settled(m_server)); }

    void cleanupTestCase() { m_sandbox.stop(); }

    void screenOfEachState()
    {
        // With no server address stored the root shows setup; once an address is set, a new vault
        // shows the login screen.
        Vault& fresh = m_sandbox.newVault();
        {
            RootView root(fresh);
            QVERIFY(qobject_cast<SetupScreen*>(root.screen()));
        }
        defaults().set(Store::Key::serverUrl, m_server.baseUrl());
        {
            RootView root(m_sandbox.newVault());
            QVERIFY(qobject_cast<LoginScreen*>(root.screen()));
        }
        // The opening animation is off, so after the unlock opening() must be null.
        defaults().set(Store::Key::openingAnimation, false);
        Vault& vault = lockedVault();
        RootView root(vault);
        root.resize(390, 844);
        root.show();
        auto* unlock = qobject_cast<UnlockScreen*>(root.screen());
        QVERIFY(unlock);
        // The password is typed and submitted through the real field; the switch to the unlocked
        // view is not immediate, hence QTRY.
        QTest::keyClicks(unlock->passwordField()->input(), kPassword);
        QTest::keyClick(unlock->passwordField()->input(), Qt::Key_Return);
        QTRY_VERIFY(qobject_cast<UnlockedView*>(root.screen()));
        QVERIFY(!root.opening());

        // A lock leads back to the unlock screen; a state that needs a master password, from a
        // profile marked as having none, shows its own screen at once.
        vault.lock();
        QTRY_VERIFY(qobject_cast<UnlockScreen*>(root.screen()));
        Profile sso = *vault.profile();
        sso.hasMasterPassword = false;
        vault.setState(VaultState::needsMasterPassword(sso));
        QVERIFY(qobject_cast<SetMasterPasswordScreen*>(root.screen()));
    }

    void lockedScreenFollowsTheAccount()
    {
        Vault& vault = lockedVault();
        RootView root(vault);
        root.resize(390, 844);
        root.show();
        // QPointer lets the test see when the first screen is destroyed.
        QPointer<UnlockScreen> first = qobject_cast<UnlockScreen*>(root.screen());
        QVERIFY(first);
        first->passwordField()->setText(u"typed"_s);

        // The same account, renewed: the same screen, the typed password kept.
        Profile renewed = *vault.profile();
        renewed.name = u"Alice Renewed"_s;
        // Same id with a new name: the root keeps the screen and hands it the new profile.
        vault.setState(VaultState::locked(renewed));
        QCOMPARE(root.screen(), first.data());
        QCOMPARE(first->passwordField()->text(), u"typed"_s);
        QCOMPARE(first->profile().name, u"Alice Renewed"_s);

        // Another account: a new screen with empty fields.
        Profile other = renewed;
        // Only the id changes, so a new screen means the screen follows the profile's id.
        other.id = u"someone-else"_s;
        vault.setState(VaultState::locked(other));
        auto* second = qobject_cast<UnlockScreen*>(root.screen());
        QVERIFY(second);
        QVERIFY(second != first.data());
        QVERIFY(second->passwordField()->text().isEmpty());
        // The old screen goes away later, so the check waits for its pointer to clear.
        QTRY_VERIFY(!first);
    }

    void backgroundKeepsTheFirstDate()
    {
        Vault& vault = unlockedVault();
        // With a 5-minute delay entering the background does not lock; a second background after
        // inactive keeps the first date, so a pass through inactive does not restart the count.
        defaults().set(Store::Key::autoLockMinutes, 5);
        OstrelApp::scenePhaseChanged(vault, Phase::background);
        QVERIFY(vault.backgroundSince);
        const QDateTime first = *vault.backgroundSince;
        // The 5 ms pause makes a new date differ from the first, had it been taken again.
        QTest::qWait(5);
        OstrelApp::scenePhaseChanged(vault, Phase::inactive);
        OstrelApp::scenePhaseChanged(vault, Phase::background);
        QCOMPARE(*vault.backgroundSince, first);
        QVERIFY(vault.isUnlocked());

        OstrelApp::scenePhaseChanged(vault, Phase::active);
        QVERIFY(!vault.backgroundSince);
        QVERIFY(vault.isUnlocked());
        // The server check started on return: an unlocked vault asks for the revision.
        QTRY_VERIFY(!m_server.log(u"GET"_s, u"/api/sync/revision"_s).isEmpty());
    }

    void immediateAutoLockLocksInTheBackground()
    {
        // A delay of 0 locks as soon as the background is entered; the settings are written before
        // the vault and root exist.
        defaults().set(Store::Key::autoLockMinutes, 0);
        defaults().set(Store::Key::openingAnimation, false);
        Vault& vault = unlockedVault();
        RootView root(vault);
        root.show();
        QVERIFY(qobject_cast<UnlockedView*>(root.screen()));
        // An opened attachment lies decrypted in the temporary folder.
        const QString opened = AttachmentFiles::write(u"secret.txt"_s, "decrypted");
        QVERIFY(QFile::exists(opened));
        const std::optional<QString> folder = AttachmentFiles::folder();
        QVERIFY(folder);

        // The lock happens inside scenePhaseChanged itself, and it removes the whole attachment
        // folder, not just the file.
        OstrelApp::scenePhaseChanged(vault, Phase::background);
        QVERIFY(!vault.isUnlocked());
        QVERIFY(qobject_cast<UnlockScreen*>(root.screen()));
        QVERIFY(!QDir(*folder).exists());
    }

    void startClearsAttachmentsLeftOpen_data()
    {
        QTest::addColumn<bool>("signedIn");
        // One row starts on a signed-in, locked account, the other on a vault with no account at
        // all.
        QTest::newRow("locked") << true;
        QTest::newRow("signed out") << false;
    }

    // A program killed while an attachment was open left it decrypted: the next start deletes
    // it, before anyone unlocks.
    void startClearsAttachmentsLeftOpen()
    {
        QFETCH(bool, signedIn);
        Vault& vault = signedIn ? lockedVault() : m_sandbox.newVault();
        const QString opened = AttachmentFiles::write(u"secret.txt"_s, "decrypted");
        QVERIFY(QFile::exists(opened));
        const std::optional<QString> folder = AttachmentFiles::folder();
        QVERIFY(folder);

        // Only building the root, before any show or unlock, has to delete the file and its
        // folder.
        RootView root(vault);
        QVERIFY(!QFile::exists(opened));
        QVERIFY(!QDir(*folder).exists());
    }

    // What the unlocked screens showed goes at the lock: their text widgets are emptied at once
    // and the screens themselves are gone with the next turn of the event loop.
    void lockEmptiesAndDestroysTheUnlockedScreens()
    {
        defaults().set(Store::Key::openingAnimation, false);
        Vault& vault = unlockedVault();
        RootView root(vault);
        root.show();
        QPointer<QWidget> unlocked = qobject_cast<UnlockedView*>(root.screen());
        QVERIFY(unlocked);
        // Every line edit in the unlocked view gets text, so the check after the lock covers all
        // of them.
        const QList<QLineEdit*> fields = unlocked->findChildren<QLineEdit*>();
        QVERIFY(!fields.isEmpty());
        for (QLineEdit* field : fields) {
            field->setText(u"shown secret"_s);
        }
        QList<QPointer<QLineEdit>> watched(fields.cbegin(), fields.cend());

        vault.lock();
        QVERIFY(qobject_cast<UnlockScreen*>(root.screen()));
        for (const QPointer<QLineEdit>& field : watched) {
            // Right after lock(), with no event processed yet, each field is either already gone
            // or empty.
            QVERIFY(!field || field->text().isEmpty());
        }
        // Processing only deferred deletions is enough to destroy the unlocked view, so it was
        // deleted later rather than merely hidden.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!unlocked);
    }

    void returnAfterTheDelayLocksBeforeTheCheck_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<int>("awaySeconds");
        QTest::addColumn<bool>("locks");
        // With a 5-minute delay, 300 seconds away locks and 240 does not; -1 does not lock after
        // any absence.
        QTest::newRow("5 minutes, 5 away") << 5 << 300 << true;
        QTest::newRow("5 minutes, 4 away") << 5 << 240 << false;
        QTest::newRow("never") << -1 << 100000 << false;
    }

    void returnAfterTheDelayLocksBeforeTheCheck()
    {
        QFETCH(int, minutes);
        QFETCH(int, awaySeconds);
        QFETCH(bool, locks);
        defaults().set(Store::Key::autoLockMinutes, minutes);
        Vault& vault = unlockedVault();
        OstrelApp::scenePhaseChanged(vault, Phase::background);
        // The absence is simulated by backdating backgroundSince; the log is cleared once the
        // background's requests have settled, so only what the return sends is seen.
        vault.backgroundSince = QDateTime::currentDateTimeUtc().addSecs(-awaySeconds);
        QTRY_VERIFY(test::VaultSandbox::settled(m_server));
        QVERIFY(m_server.clearLog());

        OstrelApp::scenePhaseChanged(vault, Phase::active);
        QCOMPARE(vault.isUnlocked(), !locks);
        QVERIFY(!vault.backgroundSince);
        // Locked first, so the check that follows only probes the server.
        const QString checked = locks ? u"/api/config"_s : u"/api/sync/revision"_s;
        QTRY_VERIFY(!m_server.log(u"GET"_s, checked).isEmpty());
        if (locks) {
            QVERIFY(m_server.log(u"GET"_s, u"/api/sync/revision"_s).isEmpty());
        }
    }

    void privacyCover_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<bool>("hide");
        QTest::addColumn<bool>("unlocked");
        QTest::addColumn<bool>("shown");
        // The cover shows only when the setting is on, the vault is unlocked and the phase is
        // inactive or background.
        QTest::newRow("inactive") << Phase::inactive << true << true << true;
        QTest::newRow("background") << Phase::background << true << true << true;
        QTest::newRow("active") << Phase::active << true << true << false;
        QTest::newRow("setting off") << Phase::inactive << false << true << false;
        QTest::newRow("locked") << Phase::inactive << true << false << false;
    }

    void privacyCover()
    {
        QFETCH(Phase, phase);
        QFETCH(bool, hide);
        QFETCH(bool, unlocked);
        QFETCH(bool, shown);
        defaults().set(Store::Key::hideInSwitcher, hide);
        defaults().set(Store::Key::openingAnimation, false);
        // A delay of -1 keeps the vault unlocked through the phase changes, so only the cover
        // reacts.
        defaults().set(Store::Key::autoLockMinutes, -1);
        Vault& vault = unlocked ? unlockedVault() : lockedVault();
        RootView root(vault);
        root.resize(390, 844);
        root.show();
        setPhase(phase);
        QCOMPARE(root.coverShown(), shown);
        QCOMPARE(root.cover()->isVisible(), shown);
        if (shown) {
            // It covers the whole window, above the vault.
            QCOMPARE(root.cover()->geometry(), root.rect());
            // (195, 422) is the centre of the 390×844 window; what lies there must be the cover or
            // inside it.
            QVERIFY(root.cover()->isAncestorOf(root.childAt(195, 422)) ||
                    root.childAt(195, 422) == root.cover());
            // Back to active, it goes away.
            setPhase(Phase::active);
            QVERIFY(!root.coverShown());
            // coverShown() drops at once while the widget is hidden later, so only the visibility
            // is waited for.
            QTRY_VERIFY(!root.cover()->isVisible());
        }
    }

    // Each window of the app makes its own preview: a sheet over the vault (the generated
    // password in it), a window of its own, and one that opens while the app is away.
    void coverOnEveryWindow()
    {
        defaults().set(Store::Key::hideInSwitcher, true);
        defaults().set(Store::Key::openingAnimation, false);
        defaults().set(Store::Key::autoLockMinutes, -1);
        Vault& vault = unlockedVault();
        RootView root(vault);
        root.resize(390, 844);
        root.show();
        auto* unlocked = qobject_cast<UnlockedView*>(root.screen());
        QVERIFY(unlocked);
        // The generator sheet opens as its own dialog; preview is a plain visible window, and
        // hidden stays hidden until the phase changes.
        unlocked->present(VaultSheet::generator());
        QPointer<QDialog> sheet = unlocked->sheets().dialog();
        QVERIFY(sheet);
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        QWidget preview;
        preview.resize(300, 200);
        preview.show();
        QWidget hidden;
        hidden.resize(300, 200);

        // For the root its own cover is checked; any other window needs a cover from
        // windowCovers() parented to it that fills it and lies topmost at its centre.
        const auto covered = [&root](QWidget* window) {
            if (window == &root) {
                return root.cover()->isVisible() && root.cover()->geometry() == root.rect();
            }
            for (QWidget* cover : root.windowCovers()) {
                if (cover->parentWidget() == window) {
                    // The whole window, above its content.
                    QWidget* top = window->childAt(window->rect().center());
                    return cover->isVisible() && cover->geometry() == window->rect() &&
                           (top == cover || cover->isAncestorOf(top));
                }
            }
            return false;
        };

        setPhase(Phase::inactive);
        // Every visible top-level widget, the sheet and the test windows included, must be
        // covered.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible()) {
                QVERIFY2(covered(window), qPrintable(window->metaObject()->className()));
            }
        }
        QVERIFY(covered(sheet));
        QVERIFY(covered(&preview));
        QVERIFY(!covered(&hidden));
        // A window shown or resized meanwhile is covered too, whole.
        hidden.show();
        QVERIFY(covered(&hidden));
        sheet->resize(sheet->width() + 40, sheet->height() - 40);
        QVERIFY(covered(sheet));
        // Content added to a covered window stays under the cover.
        auto* added = new QLabel(u"added"_s, &preview);
        added->setGeometry(preview.rect());
        added->show();
        QVERIFY(covered(&preview));

        setPhase(Phase::background);
        QVERIFY(covered(sheet));

        // Back to active every cover goes: none visible, no child named privacyCover left and the
        // list of window covers empty.
        setPhase(Phase::active);
        QTRY_VERIFY(!root.cover()->isVisible());
        for (QWidget* window : QApplication::topLevelWidgets()) {
            QVERIFY(!covered(window));
            QVERIFY(!window->findChild<QWidget*>(u"privacyCover"_s));
        }
        QVERIFY(root.windowCovers().isEmpty());
    }

    void openingAnimation_data()
    {
        QTest::addColumn<bool>("setting");
        QTest::addColumn<bool>("reduceMotion");
        QTest::newRow("on") << true << false;
        QTest::newRow("reduce motion") << true << true;
        QTest::newRow("setting off") << false << false;
    }

    void openingAnimation()
    {
        QFETCH(bool, setting);
        QFETCH(bool, reduceMotion);
        defaults().set(Store::Key::openingAnimation, setting);
        platform::MotionPreference::overrideReduceMotion(reduceMotion);
        Vault& vault = lockedVault();
        RootView root(vault);
        root.resize(390, 844);
        root.show();
        // The root is already shown when the unlock happens, so it sees the switch and starts the
        // opening overlay.
        test::finish(vault.unlockWithPassword(kPassword));
        QVERIFY(qobject_cast<UnlockedView*>(root.screen()));
        if (!setting) {
            QVERIFY(!root.opening());
            return;
        }
        QPointer<VaultOpening> opening = root.opening();
        QVERIFY(opening);
        // It lets the vault below be used at once.
        QVERIFY(opening->testAttribute(Qt::WA_TransparentForMouseEvents));
        if (reduceMotion) {
            QTRY_VERIFY(!root.opening());
            // With reduced motion the overlay ends at once; if it still exists when checked, its
            // progress must already be 1.
            QCOMPARE(opening ? opening->progress() : 1.0, 1.0);
            return;
        }
        // The full animation lasts 450 ms on a Bézier curve and is already running right after the
        // unlock.
        QCOMPARE(opening->animation()->duration(), 450);
        QCOMPARE(opening->animation()->easingCurve().type(), QEasingCurve::BezierSpline);
        QVERIFY(opening->animation()->state() == QAbstractAnimation::Running);
        QTRY_VERIFY(!root.opening());

        // The same state published again (a profile refresh, a sync) does not replay it.
        vault.setState(vault.state());
        QVERIFY(!root.opening());
        test::finish(vault.refreshProfile());
        QVERIFY(!root.opening());
        // A new unlock does.
        vault.lock();
        test::finish(vault.unlockWithPassword(kPassword));
        QVERIFY(root.opening());
    }
};

// QTEST_MAIN creates the application object the widgets need and runs each private slot as a test.
QTEST_MAIN(TestAppShell)
#include "tst_appshell.moc"
