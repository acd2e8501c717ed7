// The unlock screen against the local server: password unlock from the keyboard, the one
// automatic biometric attempt, a cancelled or invalidated prompt, the recovery link and logout.

#include "app/RecoverScreen.h"
#include "app/RootView.h"
#include "app/UnlockScreen.h"
#include "components/AuthCard.h"
#include "components/Avatar.h"
#include "components/Busy.h"
#include "components/Buttons.h"
#include "components/TextButton.h"
#include "components/VaultField.h"
#include "core/l10n/L10n.h"
#include "core/storage/Biometric.h"
#include "core/storage/Store.h"
#include "platform/LocalAuth.h"
#include "screens/UnlockedView.h"
#include "session/Vault.h"
#include "support/DevServer.h"
#include "support/Tasks.h"
#include "support/VaultSandbox.h"

#include <QJsonArray>
#include <QTest>

using namespace ostrel;
using namespace Qt::StringLiterals;

// Clicks a button once it is laid out: a card built a moment ago may not have its size yet.
#define CLICK(button)                                                                              \
    do {                                                                                           \
        QTRY_VERIFY(!(button)->rect().isEmpty());                                                  \
        QTest::mouseClick((button), Qt::LeftButton);                                               \
    } while (false)
// Needed so BiometryType can be a column in biometrySymbol_data and be fetched with QFETCH.
Q_DECLARE_METATYPE(ostrel::platform::BiometryType)


namespace {

// These must match the first account seeded in initTestCase. Every sign-in and password unlock
// uses them.
const QString kEmail = u"alice@example.test"_s;
const QString kPassword = u"correct horse battery"_s;

// The scripted result for prompts that should end with no message shown.
const platform::AuthError kUserCancel{platform::AuthErrorCode::userCancel, u"Cancelled"_s};

} // namespace

class TestUnlockScreen : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests and reset in init. The vaults it hands out live in it, so they outlive
    // each test function.
    test::VaultSandbox m_sandbox;
    // Started and seeded once for the whole run. Only its log is cleared between tests.
    test::DevServer m_server;

    // Signs in, then returns a new vault from the sandbox that is still locked. qFatal stops the
    // whole run, since no later step can work without a session.
    Vault& lockedVault()
    {
        if (!m_sandbox.signIn(m_server, kEmail, kPassword)) {
            qFatal("sign-in failed: %s", qPrintable(m_sandbox.lastError()));
        }
        // Turns the opening animation off for the screens these tests build.
        m_sandbox.defaults().set(Store::Key::openingAnimation, false);
        return m_sandbox.newVault();
    }

    // A locked vault whose key the biometric unlock holds.
    Vault& biometricVault()
    {
        // The password unlock is needed first, because enabling the biometric unlock takes the
        // vault's user key. The vault is locked again afterwards so the tests start from the
        // unlock screen.
        Vault& vault = lockedVault();
        test::finish(vault.unlockWithPassword(kPassword));
        Biometric::enable(*vault.userKey());
        vault.lock();
        return vault;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_sandbox.start());
        QVERIFY2(m_server.start(), qPrintable(m_server.lastError()));
        // Alice has a name and a recovery code, and Bob has neither. An empty answer means the
        // seed failed, and the server's error is reported.
        const QJsonObject seeded = m_server.seed(QJsonObject{
            {u"accounts"_s,
             QJsonArray{QJsonObject{{u"email"_s, kEmail},
                                    {u"name"_s, u"Alice"_s},
                                    {u"masterPassword"_s, kPassword},
                                    {u"iterations"_s, 100000},
                                    {u"recoveryCode"_s, true}},
                        QJsonObject{{u"email"_s, u"bob@example.test"_s},
                                    {u"masterPassword"_s, kPassword},
                                    {u"iterations"_s, 100000}}}}});
        QVERIFY2(!seeded.isEmpty(), qPrintable(m_server.lastError()));
    }

    void init()
    {
        m_sandbox.reset();
        // nullopt means biometry is available. unavailableBiometryOffersNoButton shows that an
        // error here hides the button.
        m_sandbox.evaluator().setAvailability(std::nullopt);
        QVERIFY(m_server.clearLog());
    }

    // Waits until the sandbox and server are settled, so requests from one test cannot reach into
    // the next.
    void cleanup() { QTRY_VERIFY(test::VaultSandbox::settled(m_server)); }

    void cleanupTestCase() { m_sandbox.stop(); }

    void subtitle_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("subtitle");
        // Without a name the subtitle is the e-mail alone. With one it is "name · e-mail".
        QTest::newRow("no name") << QString() << u"alice@example.test"_s;
        QTest::newRow("name") << u"Alice"_s << u"Alice \u00B7 alice@example.test"_s;
    }

    void subtitle()
    {
        QFETCH(QString, name);
        QFETCH(QString, subtitle);
        Profile profile;
        profile.id = u"u1"_s;
        profile.email = kEmail;
        profile.name = name;
        UnlockScreen screen(m_sandbox.newVault(), profile, false);
        QCOMPARE(screen.card()->subtitle(), subtitle);
        // The card's header is the very same avatar widget the screen exposes.
        QCOMPARE(screen.card()->header(), static_cast<QWidget*>(screen.avatar()));
    }

    void passwordUnlockFromTheKeyboard()
    {
        Vault& vault = lockedVault();
        UnlockScreen screen(vault, *vault.profile(), false);
        screen.resize(390, 844);
        screen.show();
        // Built with biometrics off, so the button is hidden even on a shown screen.
        QVERIFY(!screen.biometricButton()->isVisible());
        QLineEdit* input = screen.passwordField()->input();

        // Empty: the button is disabled and Return does nothing.
        QVERIFY(!screen.unlockButton()->isEnabled());
        QTest::keyClick(input, Qt::Key_Return);
        // Busy never started, so a Return on an empty field sent no attempt.
        QVERIFY(!screen.busy().busy());

        QTest::keyClicks(input, u"wrong password"_s);
        QVERIFY(screen.unlockButton()->isEnabled());
        QTest::keyClick(input, Qt::Key_Return);
        // A wrong password ends with the localized error, keeps the typed text, and leaves the
        // vault locked.
        QTRY_VERIFY(!screen.busy().busy());
        QCOMPARE(screen.busy().error(), L10n::string(u"wrong_master_password"_s));
        QCOMPARE(input->text(), u"wrong password"_s);
        QVERIFY(!vault.isUnlocked());

        input->clear();
        QTest::keyClicks(input, kPassword);
        CLICK(screen.unlockButton());
        // The key comes first; the state switches once the cached vault is shown.
        QTRY_COMPARE(vault.state().kind(), VaultState::Case::unlocked);
        QVERIFY(vault.isUnlocked());
    }

    void oneAutomaticBiometricAttempt()
    {
        Vault& vault = biometricVault();
        // Offered because biometricVault stored the key and init left biometry available.
        QVERIFY(RootView::biometricOffered());
        platform::ScriptedEvaluator& evaluator = m_sandbox.evaluator();
        const int before = evaluator.evaluations();
        // The first prompt is cancelled, and later prompts use the evaluator's default.
        evaluator.script({kUserCancel});

        RootView root(vault);
        root.resize(390, 844);
        root.show();
        auto* screen = qobject_cast<UnlockScreen*>(root.screen());
        QVERIFY(screen);
        QVERIFY(screen->biometricButton()->isVisible());
        // Showing the root's unlock screen starts one prompt by itself, with the localized reason
        // text.
        QTRY_COMPARE(evaluator.evaluations(), before + 1);
        QCOMPARE(evaluator.lastReason(), L10n::string(u"biometric_unlock_subtitle"_s));
        QTRY_VERIFY(!screen->busy().busy());
        // A cancelled prompt shows nothing.
        QCOMPARE(screen->busy().error(), std::nullopt);
        QVERIFY(!vault.isUnlocked());

        // A redraw, the window coming back, or a return from the recovery form: no new attempt.
        vault.setState(vault.state());
        root.hide();
        root.show();
        CLICK(screen->forgotButton());
        QVERIFY(screen->recovering());
        CLICK(screen->recoverScreen()->cancelButton());
        QVERIFY(!screen->recovering());
        // Gives a stray attempt time to run before the count is checked. QTRY cannot wait for
        // something that must not happen.
        QTest::qWait(50);
        QCOMPARE(evaluator.evaluations(), before + 1);

        // The button tries again, and this time the prompt succeeds.
        CLICK(screen->biometricButton());
        QTRY_VERIFY(vault.isUnlocked());
        QCOMPARE(evaluator.evaluations(), before + 2);
        // After the unlock the root swaps the unlock screen for the unlocked view.
        QTRY_VERIFY(qobject_cast<UnlockedView*>(root.screen()));

        // Locking again puts up a new screen, which tries by itself again.
        evaluator.script({kUserCancel});
        vault.lock();
        // The old screen is gone, and the new one counts as a fresh screen, so it makes its own
        // automatic attempt.
        QTRY_COMPARE(evaluator.evaluations(), before + 3);
    }

    void invalidatedBiometry()
    {
        Vault& vault = biometricVault();
        // A changed enrolment makes the stored biometric key invalid.
        m_sandbox.evaluator().changeEnrolment();
        RootView root(vault);
        root.resize(390, 844);
        root.show();
        auto* screen = qobject_cast<UnlockScreen*>(root.screen());
        QVERIFY(screen);
        // The screen reports the invalidation, and the biometric unlock is switched off, so
        // biometricOffered turns false.
        QTRY_COMPARE(screen->busy().error(), L10n::string(u"biometric_invalidated"_s));
        QVERIFY(!vault.isUnlocked());
        // Switched off: the next locked screen offers no button.
        QVERIFY(!RootView::biometricOffered());
        UnlockScreen next(vault, *vault.profile(), RootView::biometricOffered());
        QVERIFY(next.biometricButton()->isHidden());
    }

    void biometricFailureMessage_data()
    {
        QTest::addColumn<int>("code");
        // Cancel, system cancel and fallback are the rows that expect no message.
        QTest::addColumn<QString>("shown"); // empty: no message
        QTest::newRow("not recognised") << platform::AuthErrorCode::authenticationFailed
                                        << u"Face not recognised"_s;
        QTest::newRow("locked out") << platform::AuthErrorCode::biometryLockout
                                    << u"Too many attempts"_s;
        QTest::newRow("cancelled") << platform::AuthErrorCode::userCancel << QString();
        QTest::newRow("system cancel") << platform::AuthErrorCode::systemCancel << QString();
        QTest::newRow("fallback") << platform::AuthErrorCode::userFallback << QString();
    }

    // A failed prompt other than a cancel shows the system's reason; a cancel shows nothing.
    void biometricFailureMessage()
    {
        QFETCH(int, code);
        QFETCH(QString, shown);
        Vault& vault = biometricVault();
        // Cancel rows still get a reason text, and the test checks it is not shown.
        const QString reason = shown.isEmpty() ? u"Cancelled"_s : shown;
        m_sandbox.evaluator().script({platform::AuthError{code, reason}});
        const int before = m_sandbox.evaluator().evaluations();
        // The screen makes one automatic attempt on show, and that attempt consumes the scripted
        // error.
        UnlockScreen screen(vault, *vault.profile(), true);
        screen.resize(390, 844);
        screen.show();
        QTRY_COMPARE(m_sandbox.evaluator().evaluations(), before + 1);
        QTRY_VERIFY(!screen.busy().busy());
        // Other failures show the system's reason as it is.
        QCOMPARE(screen.busy().error(), shown.isEmpty() ? std::nullopt : std::optional(shown));
        QVERIFY(!vault.isUnlocked());
        // The way back stays open: the key is still there, and the button asks again.
        QVERIFY(RootView::biometricOffered());
        QVERIFY(screen.biometricButton()->isEnabled());
    }

    // The profile refresh may renew the account while the screen is shown: the biometric unlock
    // opens the vault with the vault's profile, never the copy the screen was built with.
    void biometricUnlockUsesTheCurrentProfile()
    {
        Vault& vault = biometricVault();
        Profile stale = *vault.profile();
        stale.name = u"Stale copy"_s;
        stale.preferences.language = u"de"_s;
        QVERIFY(vault.profile()->name != stale.name);
        std::optional<Profile> opened;
        // Records the profile of the first unlocked state, which is the one the biometric unlock
        // opened the vault with.
        connect(&vault, &Vault::stateChanged, this, [&] {
            if (!opened && vault.state().kind() == VaultState::Case::unlocked) {
                opened = vault.state().profile();
            }
        });
        UnlockScreen screen(vault, stale, true);
        screen.resize(390, 844);
        screen.show();
        QTRY_VERIFY(opened);
        QVERIFY(screen.busy().error() == std::nullopt);
        // The vault's own profile was used: Alice's name, and not the stale copy's language.
        QCOMPARE(opened->name, u"Alice"_s);
        QVERIFY(opened->preferences.language != stale.preferences.language);
        // The lambda captures locals by reference, and the vault outlives this function. Without
        // disconnecting, a later state change would call into a finished frame.
        disconnect(&vault, &Vault::stateChanged, this, nullptr);
    }

    void unavailableBiometryOffersNoButton()
    {
        biometricVault();
        // The stored key alone is not enough: any availability error stops the offer, and clearing
        // it brings the offer back.
        m_sandbox.evaluator().setAvailability(
            platform::AuthError{platform::AuthErrorCode::biometryLockout, u"Locked out"_s});
        QVERIFY(!RootView::biometricOffered());
        m_sandbox.evaluator().setAvailability(std::nullopt);
        QVERIFY(RootView::biometricOffered());
    }

    void biometrySymbol_data()
    {
        QTest::addColumn<platform::BiometryType>("type");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("Face ID") << platform::BiometryType::faceID << u"faceid"_s;
        QTest::newRow("Touch ID") << platform::BiometryType::touchID << u"touchid"_s;
    }

    void biometrySymbol()
    {
        QFETCH(platform::BiometryType, type);
        QFETCH(QString, symbol);
        // LocalAuth holds one evaluator for the whole process. It is swapped for one that reports
        // the given type, then restored so later tests use the sandbox's evaluator again.
        auto previous = platform::LocalAuth::evaluator();
        platform::LocalAuth::setEvaluator(std::make_shared<platform::ScriptedEvaluator>(type));
        Profile profile;
        profile.id = u"u1"_s;
        UnlockScreen screen(m_sandbox.newVault(), profile, true);
        // Each biometry type maps to its own symbol name.
        QCOMPARE(screen.biometricSymbol(), symbol);
        platform::LocalAuth::setEvaluator(previous);
    }

    void recoveryOnlyWithARecoveryKeyAndLogout()
    {
        Vault& vault = lockedVault();
        Profile profile = *vault.profile();
        profile.hasRecoveryKey = false;
        UnlockScreen screen(vault, profile, false);
        screen.resize(390, 844);
        screen.show();
        // The forgot link appears only when the profile has a recovery key, while logout is always
        // offered.
        QVERIFY(!screen.forgotButton()->isVisible());
        QVERIFY(screen.logoutButton()->isVisible());
        QCOMPARE(screen.logoutButton()->accessibleName(), L10n::string(u"logout"_s));

        profile.hasRecoveryKey = true;
        // setProfile updates a screen that is already shown, without rebuilding it.
        screen.setProfile(profile);
        QVERIFY(screen.forgotButton()->isVisible());
        CLICK(screen.forgotButton());
        QVERIFY(screen.recovering());
        // The recovery is for this account: its e-mail, fixed.
        QCOMPARE(screen.recoverScreen()->emailField()->text(), kEmail);
        // The recovery form is filled with this account's e-mail and locked to it.
        QVERIFY(!screen.recoverScreen()->emailField()->isEnabled());
        CLICK(screen.recoverScreen()->cancelButton());
        QVERIFY(!screen.recovering());

        CLICK(screen.logoutButton());
        // Logout takes the vault to the logged-out state, not just back to locked.
        QTRY_COMPARE(vault.state(), VaultState::loggedOut());
    }
};

QTEST_MAIN(TestUnlockScreen)
#include "tst_unlockscreen.moc"
