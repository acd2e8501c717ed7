// The settings sheet over a real vault: the device settings it stores, the biometric switch and
// its failures, the appearance read from the account's profile and sent to the server, the
// AutoFill row that follows the provider switch of the system's settings, and the account
// actions.

#include "components/Avatar.h"
#include "components/Busy.h"
#include "components/ErrorText.h"
#include "components/VaultTheme.h"
#include "core/json/JSON.h"
#include "core/l10n/L10n.h"
#include "core/storage/Biometric.h"
#include "core/storage/Keychain.h"
#include "core/storage/Store.h"
#include "platform/Bundle.h"
#include "platform/CredentialIdentityStore.h"
#include "platform/ProviderSettings.h"
#include "platform/ScenePhase.h"
#include "screens/Form.h"
#include "screens/SettingsView.h"
#include "session/Vault.h"
#include "support/DevServer.h"
#include "support/Tasks.h"
#include "support/VaultSandbox.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace ostrel;
using namespace ostrel::test;
using namespace Qt::StringLiterals;

namespace {

// The settings cases can sign in as either of these two seeded accounts.
const QString kAlice = u"alice@example.test"_s; // language "en", a name
const QString kAlicePassword = u"correct horse battery"_s;
const QString kBob = u"bob@example.test"_s; // no preferences
const QString kBobPassword = u"bob's master password"_s;

// A file that cannot be opened gives an empty object here instead of failing; init catches that
// through the server's seed result.
QJsonObject seedFile()
{
    QFile file(QStringLiteral(OSTREL_TEST_DATA "/vault/seed.json"));
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                          : QJsonObject();
}

// Reads biometricEnabled from the group defaults, with false when it is absent. Cases check it
// together with biometricItem, since on means both the flag and the keychain item, and off means
// neither.
bool biometricFlag()
{
    return groupDefaults().boolean(Store::Key::biometricEnabled, false);
}

bool biometricItem()
{
    return Keychain::exists(Biometric::itemName);
}

// Given to the evaluator's setAvailability to make biometry unusable;
// setAvailability(std::nullopt) makes it usable again.
platform::AuthError unavailable()
{
    return {platform::AuthErrorCode::biometryNotAvailable, u"No biometry"_s};
}

// findText returns -1 when label is not an entry, and the caller checks for that.
int indexOfLabel(QComboBox* picker, const QString& label)
{
    return picker->findText(label);
}

// Indexes of every swatch that reports itself selected. The list is empty when none is, as for an
// accent that is not in the list.
QList<int> selectedSwatches(const SettingsView& view)
{
    QList<int> selected;
    for (int i = 0; i < view.swatches().size(); ++i) {
        if (view.swatches()[i]->selected()) {
            selected.append(i);
        }
    }
    return selected;
}

} // namespace

// Shared singletons outlive each case, so init resets biometry availability, the credential store
// and the scene phase before it unlocks Alice's vault and switches to French.
class TestSettings : public QObject
{
    Q_OBJECT

private:
    VaultSandbox m_sandbox;
    DevServer m_server;
    Vault* m_vault = nullptr;

    // The server log is cleared after the sync has settled, so cases that count requests, such as
    // the single preferences PUT, see only their own.
    void unlocked(const QString& email, const QString& password)
    {
        QVERIFY2(m_sandbox.signIn(m_server, email, password), qPrintable(m_sandbox.lastError()));
        m_vault = &m_sandbox.newVault();
        finish(m_vault->unlockWithPassword(password));
        QVERIFY(m_vault->isUnlocked());
        // The background sync fills the vault; wait for it so that it does not run into the test.
        QTRY_VERIFY_WITH_TIMEOUT(!m_vault->items().isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(VaultSandbox::settled(m_server), 20000);
        m_server.clearLog();
    }

    // The 900-pixel height fits the sheet on screen; aShortWindowScrollsInsteadOfSquashingRows
    // shrinks it on purpose.
    std::unique_ptr<SettingsView> open()
    {
        auto view = std::make_unique<SettingsView>(*m_vault);
        view->resize(390, 900);
        view->show();
        return view;
    }

    // The cases use contains, integer and boolean on these defaults to tell a written value from a
    // default one.
    const platform::Defaults& defaults() const { return m_vault->store().defaults(); }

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
        // std::nullopt makes biometry usable again after a case that made it unavailable.
        m_sandbox.evaluator().setAvailability(std::nullopt);
        platform::CredentialIdentityStore::shared().setEnabled(false);
        platform::ScenePhase::shared().set(platform::ScenePhase::Phase::active);
        unlocked(kAlice, kAlicePassword);
        L10n::use(u"fr"_s);
    }

    void cleanup()
    {
        // The provider settings window that the AutoFill case opens is closed here, so it cannot
        // carry into the next case.
        if (platform::ProviderSettingsWindow* window = platform::SettingsHelper::openWindow()) {
            window->close();
        }
        QTRY_VERIFY_WITH_TIMEOUT(VaultSandbox::settled(m_server), 20000);
    }

    void cleanupTestCase() { m_sandbox.stop(); }

    void freshInstallShowsTheDefaultsAndWritesNothing()
    {
        auto view = open();
        // Expected fresh-install values: 5 minutes for auto-lock and 30 seconds for the clipboard,
        // both switches on, and biometric off but usable.
        QCOMPARE(view->autoLockRow()->picker()->currentText(), u"5 min"_s);
        QCOMPARE(view->autoLockRow()->picker()->currentData().toLongLong(), 5);
        QCOMPARE(view->clipboardRow()->picker()->currentText(), u"30 s"_s);
        QVERIFY(view->hideInSwitcherRow()->toggle()->isChecked());
        QVERIFY(view->openingRow()->toggle()->isChecked());
        QVERIFY(!view->biometricRow()->toggle()->isChecked());
        QVERIFY(view->biometricRow()->toggle()->isEnabled());
        QCOMPARE(view->biometricRow()->caption(), L10n::string(u"biometric_ios_hint"_s));
        for (const QLatin1String key : {Store::Key::autoLockMinutes, Store::Key::clipboardSeconds,
                                        Store::Key::hideInSwitcher, Store::Key::openingAnimation}) {
            // The failing key's name is printed.
            QVERIFY2(!defaults().contains(key), key.data());
        }
        // Who is signed in, and where.
        QCOMPARE(view->nameText()->text(), u"Alice"_s);
        QCOMPARE(view->emailText()->text(), kAlice);
        QCOMPARE(view->serverText()->text(), m_server.baseUrl());
        QCOMPARE(view->avatar()->shownInitial(), u"A"_s);
        QVERIFY(!view->errorSection()->isVisible());
        // Literal labels and the version come from the bundle.
        QCOMPARE(view->versionLabel()->text(), u"Ostrel iOS"_s);
        QCOMPARE(view->versionValue()->text(), platform::Bundle::main().shortVersion());
        // Three dot-separated numbers, such as 1.4.0.
        QVERIFY(QRegularExpression(u"^\\d+\\.\\d+\\.\\d+$"_s)
                    .match(view->versionValue()->text())
                    .hasMatch());
    }

    void eachChoiceStoresItsValue_data()
    {
        QTest::addColumn<bool>("autoLock");
        QTest::addColumn<QString>("label");
        QTest::addColumn<qint64>("value");
        // Auto-lock is stored in minutes, with 0 for immediately and -1 for never.
        QTest::newRow("auto-lock immediately") << true << L10n::string(u"lock_immediately"_s)
                                               << qint64(0);
        QTest::newRow("auto-lock 1 h") << true << u"1 h"_s << qint64(60);
        QTest::newRow("auto-lock never") << true << L10n::string(u"never"_s) << qint64(-1);
        // Clipboard time is stored in seconds, and here never is 0, not -1 as it is for auto-lock.
        QTest::newRow("clipboard 15 s") << false << u"15 s"_s << qint64(15);
        QTest::newRow("clipboard 2 min") << false << u"2 min"_s << qint64(120);
        QTest::newRow("clipboard never") << false << L10n::string(u"never"_s) << qint64(0);
    }

    void eachChoiceStoresItsValue()
    {
        QFETCH(bool, autoLock);
        QFETCH(QString, label);
        QFETCH(qint64, value);
        auto view = open();
        QComboBox* picker = (autoLock ? view->autoLockRow() : view->clipboardRow())->picker();
        const int index = indexOfLabel(picker, label);
        QVERIFY2(index >= 0, qPrintable(label));
        // Choosing the entry is enough to store it; there is no separate confirmation.
        picker->setCurrentIndex(index);
        const QLatin1String key = autoLock ? Store::Key::autoLockMinutes
                                           : Store::Key::clipboardSeconds;
        QCOMPARE(defaults().integer(key), std::optional<qint64>(value));
        // The store's typed getter must give the same number, for example 120 for "2 min".
        QCOMPARE(autoLock ? m_vault->store().autoLockMinutes()
                          : m_vault->store().clipboardSeconds(),
                 value);
        // The next opening shows the stored choice.
        auto again = open();
        QComboBox* shown = (autoLock ? again->autoLockRow() : again->clipboardRow())->picker();
        QCOMPARE(shown->currentText(), label);
    }

    void keyboardChoosesAPickerEntry()
    {
        auto view = open();
        QComboBox* picker = view->autoLockRow()->picker();
        picker->setFocus();
        // End chooses the last entry, never, which stores -1.
        QTest::keyClick(picker, Qt::Key_End);
        QCOMPARE(defaults().integer(Store::Key::autoLockMinutes), std::optional<qint64>(-1));
        QCOMPARE(picker->accessibleName(), L10n::string(u"auto_lock"_s));
    }

    void switchesStoreTheirValues()
    {
        auto view = open();
        QTest::mouseClick(view->hideInSwitcherRow()->toggle(), Qt::LeftButton);
        QCOMPARE(defaults().boolean(Store::Key::hideInSwitcher), std::optional(false));
        // A click on the row itself, not on its toggle, flips the switch too.
        QTest::mouseClick(view->openingRow(), Qt::LeftButton, {}, QPoint(20, 12));
        QCOMPARE(defaults().boolean(Store::Key::openingAnimation), std::optional(false));
        QVERIFY(!m_vault->store().hideInSwitcher());
        QVERIFY(!m_vault->store().openingAnimation());
        auto again = open();
        QVERIFY(!again->hideInSwitcherRow()->toggle()->isChecked());
        QVERIFY(!again->openingRow()->toggle()->isChecked());
    }

    void turningBiometricUnlockOnAsksOnceAndOffAtOnce()
    {
        auto view = open();
        // Turning the switch on starts a job that runs while the view is busy, so the checks wait
        // until it ends.
        QTest::mouseClick(view->biometricRow()->toggle(), Qt::LeftButton);
        QTRY_VERIFY(!view->busy().busy());
        QVERIFY(view->biometric());
        QVERIFY(biometricFlag());
        QVERIFY(biometricItem());
        // One evaluation only, with the enable subtitle as its reason.
        QCOMPARE(m_sandbox.evaluator().evaluations(), 1);
        QCOMPARE(m_sandbox.evaluator().lastReason(), L10n::string(u"biometric_enable_subtitle"_s));
        QVERIFY(!view->errorSection()->isVisible());

        // Off: the item goes at once, without a prompt and without the runner.
        QTest::mouseClick(view->biometricRow()->toggle(), Qt::LeftButton);
        QVERIFY(!view->busy().busy());
        QVERIFY(!biometricItem());
        QVERIFY(!biometricFlag());
        QVERIFY(!view->biometric());
        // Still one: turning the switch off added no prompt.
        QCOMPARE(m_sandbox.evaluator().evaluations(), 1);
    }

    void everyFailureLeavesBiometricUnlockFullyOff_data()
    {
        QTest::addColumn<QString>("failure");
        // An empty shown means that neither an error nor the error section may appear, as for a
        // cancelled prompt.
        QTest::addColumn<QString>("shown"); // empty: nothing
        QTest::newRow("no user key") << u"locked"_s << L10n::string(u"lock"_s);
        QTest::newRow("item not made") << u"no item"_s << L10n::string(u"biometric_unavailable"_s);
        QTest::newRow("prompt cancelled") << u"cancelled"_s << QString();
        QTest::newRow("prompt failed") << u"failed"_s << u"Not recognised"_s;
    }

    void everyFailureLeavesBiometricUnlockFullyOff()
    {
        QFETCH(QString, failure);
        QFETCH(QString, shown);
        auto view = open();
        if (failure == u"locked"_s) {
            // Locking after the view opens leaves no user key for the job, and the "lock" text is
            // expected as the error.
            m_vault->lock();
        } else if (failure == u"no item"_s) {
            // The keychain refuses the item, as without a passcode.
            m_sandbox.evaluator().setAvailability(unavailable());
        } else if (failure == u"cancelled"_s) {
            // script queues the result of the next evaluation.
            m_sandbox.evaluator().script({platform::AuthError{platform::AuthErrorCode::userCancel,
                                                              u"Cancelled"_s}});
        } else {
            m_sandbox.evaluator().script({platform::AuthError{
                platform::AuthErrorCode::authenticationFailed, u"Not recognised"_s}});
        }
        QTest::mouseClick(view->biometricRow()->toggle(), Qt::LeftButton);
        QTRY_VERIFY(!view->busy().busy());
        // Whatever the failure, the view, the toggle, the flag and the keychain item all end up
        // off.
        QVERIFY(!view->biometric());
        QVERIFY(!view->biometricRow()->toggle()->isChecked());
        QVERIFY(!biometricFlag());
        QVERIFY(!biometricItem());
        if (shown.isEmpty()) {
            QVERIFY(!view->busy().error());
            QVERIFY(!view->errorSection()->isVisible());
        } else {
            QCOMPARE(view->busy().error(), std::optional(shown));
            QVERIFY(view->errorSection()->isVisible());
            QCOMPARE(view->errorText()->text(), shown);
        }
    }

    void withoutBiometryTheSwitchCanOnlyBeTurnedOff()
    {
        m_sandbox.evaluator().setAvailability(unavailable());
        {
            auto view = open();
            QVERIFY(!view->biometricRow()->toggle()->isEnabled());
            QCOMPARE(view->biometricRow()->caption(), L10n::string(u"biometric_unavailable"_s));
        }
        // Turned on while the biometry worked.
        m_sandbox.evaluator().setAvailability(std::nullopt);
        // The flag and the item are set directly while biometry works; availability is then
        // withdrawn before the view opens.
        Biometric::enable(*m_vault->userKey());
        m_sandbox.evaluator().setAvailability(unavailable());
        auto view = open();
        QVERIFY(view->biometricRow()->toggle()->isChecked());
        // The switch stays usable while it is on, so it can still be turned off.
        QVERIFY(view->biometricRow()->toggle()->isEnabled());
        QTest::mouseClick(view->biometricRow()->toggle(), Qt::LeftButton);
        QVERIFY(!biometricFlag());
        QVERIFY(!biometricItem());
        // Once it is off, it becomes unusable, like the first view's switch.
        QVERIFY(!view->biometricRow()->toggle()->isEnabled());
    }

    void disabledSwitchLooksDisabled_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("on");
        // In dark mode both states compare the knob; in light mode with the switch on, the track
        // is compared.
        QTest::addColumn<bool>("knob"); // which part must change: the knob, else the track
        QTest::newRow("dark, off") << u"dark"_s << false << true;
        QTest::newRow("dark, on") << u"dark"_s << true << true;
        QTest::newRow("light, on") << u"light"_s << true << false;
    }

    // The biometric switch of a device without usable biometry cannot be used: it must not look
    // like one that can. A white knob on a light page stays white; its track fades instead.
    void disabledSwitchLooksDisabled()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, on);
        QFETCH(bool, knob);
        // Two toggles with the same checked state and theme, differing only in whether they are
        // enabled, so any pixel difference comes from that.
        QWidget root;
        auto* layout = new QHBoxLayout(&root);
        auto* usable = new Toggle;
        auto* unusable = new Toggle;
        usable->setChecked(on);
        unusable->setChecked(on);
        unusable->setEnabled(false);
        layout->addWidget(usable);
        layout->addWidget(unusable);
        VaultTheme theme(&root);
        theme.setPreferences(scheme, std::nullopt);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        const QImage a = usable->grab().toImage();
        const QImage b = unusable->grab().toImage();
        QCOMPARE(a.size(), b.size());
        // The knob's centre is taken to be half the height in from the end it sits at, and the
        // track point 4 pixels past the opposite half-height. For a 50×30 grab that is on, knobX =
        // 50 − 15 − 1 = 34 and trackX = 15 − 4 = 11. When it is off, they are 15 and 39.
        const int knobX = on ? a.width() - a.height() / 2 - 1 : a.height() / 2;
        const int trackX = on ? a.height() / 2 - 4 : a.width() - a.height() / 2 + 4;
        const int x = knob ? knobX : trackX;
        const int y = a.height() / 2;
        // Lightness runs from 0 to 1; the two pixels must differ by more than 0.2.
        QVERIFY2(qAbs(a.pixelColor(x, y).lightnessF() - b.pixelColor(x, y).lightnessF()) > 0.2,
                 "the disabled switch looks enabled");
    }

    void accentRingFollowsTheProfile_data()
    {
        QTest::addColumn<QString>("accent"); // empty: no accent preference
        QTest::addColumn<QList<int>>("selected");
        // With no accent the system swatch, index 0, is ringed.
        QTest::newRow("no accent") << QString() << QList<int>{0};
        // An accent in capitals still selects swatch 1, whose name is in lower case, so the match
        // ignores case.
        QTest::newRow("capital letters") << u"#2F5BEA"_s << QList<int>{1};
        QTest::newRow("lower case") << u"#ec4899"_s << QList<int>{9};
        // An accent that is not in the list selects no swatch at all.
        QTest::newRow("outside the list") << u"#123456"_s << QList<int>{};
    }

    void accentRingFollowsTheProfile()
    {
        QFETCH(QString, accent);
        QFETCH(QList<int>, selected);
        if (!accent.isEmpty()) {
            // The preference is sent and finished before the view opens, so the view reads it from
            // the profile.
            finish(m_vault->updatePreferences({{u"accent"_s, accent}}));
        }
        auto view = open();
        QCOMPARE(selectedSwatches(*view), selected);
        QCOMPARE(view->swatches().size(), 12);
        QCOMPARE(view->swatches()[0]->accessibleName(), L10n::string(u"theme_system"_s));
        QCOMPARE(view->swatches()[1]->accessibleName(), u"#2f5bea"_s);
    }

    void choosingAnAccentSendsItAndShowsTheAnswer()
    {
        auto view = open();
        QTest::mouseClick(view->swatches()[6], Qt::LeftButton);
        // The ring stays until the server's profile comes back.
        QCOMPARE(selectedSwatches(*view), QList<int>{0});
        QTRY_COMPARE(selectedSwatches(*view), QList<int>{6});
        const QList<LoggedRequest> sent = m_server.log(u"PUT"_s, u"/api/account/preferences"_s);
        QCOMPARE(sent.size(), 1);
        // The body holds only the accent, #f59e0b, the colour of swatch 6.
        QCOMPARE(sent.first().json.toObject(), (QJsonObject{{u"accent"_s, u"#f59e0b"_s}}));
        QCOMPARE(m_vault->profile()->preferences.accent, std::optional(u"#f59e0b"_s));
    }

    void themeAndLanguageAreReadFromTheProfile()
    {
        {
            // Alice chose English and no theme.
            auto view = open();
            QCOMPARE(view->themePicker()->selected(), 0);
            QCOMPARE(view->languageRow()->picker()->currentText(), u"English"_s);
        }
        finish(m_vault->updatePreferences({{u"theme"_s, u"dark"_s}}));
        auto view = open();
        // With the theme set to dark, segment 2 is selected; 0 means no theme chosen.
        QCOMPARE(view->themePicker()->selected(), 2);
        QCOMPARE(view->themePicker()->accessibleName(), L10n::string(u"appearance"_s));
    }

    void withoutLanguageTheAppsLanguageIsSelected()
    {
        // Another account on a fresh device.
        m_sandbox.reset();
        unlocked(kBob, kBobPassword);
        L10n::use(u"es"_s);
        auto view = open();
        QCOMPARE(view->themePicker()->selected(), 0);
        // Bob has no language, so the app's current language, Spanish, is selected. There are four
        // entries, with Français first.
        QCOMPARE(view->languageRow()->picker()->currentText(), u"Español"_s);
        QCOMPARE(view->languageRow()->picker()->count(), 4);
        QCOMPARE(view->languageRow()->picker()->itemText(0), u"Français"_s);
    }

    void choosingAThemeOrLanguageSendsItAndFollowsTheAnswer()
    {
        auto view = open();
        QTest::mouseClick(view->themePicker(), Qt::LeftButton, {},
                          view->themePicker()->segmentRect(2).center());
        // The segment changes only once the server answers, as with the accent.
        QCOMPARE(view->themePicker()->selected(), 0);
        QTRY_COMPARE(view->themePicker()->selected(), 2);
        // Keyboard: left goes to "light".
        view->themePicker()->setFocus();
        QTest::keyClick(view->themePicker(), Qt::Key_Left);
        QTRY_COMPARE(view->themePicker()->selected(), 1);
        QCOMPARE(m_vault->profile()->preferences.theme, std::optional(u"light"_s));

        QComboBox* language = view->languageRow()->picker();
        language->setFocus();
        // End chooses the last entry; English stays selected until the answer arrives.
        QTest::keyClick(language, Qt::Key_End); // Deutsch
        QCOMPARE(language->currentText(), u"English"_s);
        QTRY_COMPARE(language->currentText(), u"Deutsch"_s);
        // The answer switched the app's language, and the sheet redrew itself in it.
        QCOMPARE(L10n::language(), u"de"_s);
        QCOMPARE(view->autoLockRow()->title(), u"Automatisch sperren"_s);
        QCOMPARE(view->syncButton()->text(), u"Synchronisieren"_s);
    }

    void aRefusedPreferenceIsShownAndTheSelectionKept_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("server refuses") << 400;
        QTest::newRow("server unreachable") << 503;
    }

    void aRefusedPreferenceIsShownAndTheSelectionKept()
    {
        QFETCH(int, status);
        // Every preferences request fails with this status and body. The case compares the shown
        // text with the busy error, not with the body's message.
        m_server.addFault(Fault::withStatus(u"/api/account/preferences"_s, status,
                                            R"({"error":"bad","message":"Refusé"})"_ba));
        auto view = open();
        QTest::mouseClick(view->themePicker(), Qt::LeftButton, {},
                          view->themePicker()->segmentRect(2).center());
        QTRY_VERIFY(!view->busy().busy());
        QVERIFY(view->busy().error());
        QVERIFY(view->errorSection()->isVisible());
        QCOMPARE(view->errorText()->text(), *view->busy().error());
        // The theme segment stays at 0 and the profile has no theme, so nothing was applied on the
        // client's side.
        QCOMPARE(view->themePicker()->selected(), 0);
        QVERIFY(!m_vault->profile()->preferences.theme);
    }

    void syncFailureIsShownAndTheButtonWaits()
    {
        m_server.addFault(Fault::withStatus(u"/api/sync"_s, 500, R"({"message":"Panne"})"_ba)
                              .after(300));
        auto view = open();
        QTest::mouseClick(view->syncButton(), Qt::LeftButton);
        QVERIFY(view->busy().busy());
        // The sync button stays disabled while the request runs and is enabled again once it has
        // failed.
        QVERIFY(!view->syncButton()->isEnabled());
        QTRY_VERIFY(!view->busy().busy());
        QVERIFY(view->syncButton()->isEnabled());
        // The error shown is the message from the fault's body.
        QCOMPARE(view->busy().error(), std::optional(u"Panne"_s));
        QVERIFY(view->errorSection()->isVisible());
    }

    void autofillRowFollowsTheProvidersSwitch()
    {
        Item login;
        // A login (type 1) with one URI is saved and waited for, so there is exactly one identity
        // to register.
        login.type = 1;
        login.data = JSON(JSON::Object{{u"name"_s, JSON(u"Forum"_s)},
                                       {u"username"_s, JSON(u"alice"_s)},
                                       {u"uris"_s, JSON(JSON::Array{JSON(u"https://forum.example.org"_s)})}});
        const QString id = finish(m_vault->save(login));
        QTRY_VERIFY(std::any_of(m_vault->items().begin(), m_vault->items().end(),
                                [&](const Item& item) { return item.id == id; }));
        auto view = open();
        QVERIFY(!view->autofillOn());
        QCOMPARE(view->autofillLabel()->text(), L10n::string(u"autofill_disabled"_s));
        QCOMPARE(view->autofillSymbol()->name(), u"exclamationmark.circle"_s);
        QVERIFY(view->autofillEnableButton()->isVisible());
        QVERIFY(platform::CredentialIdentityStore::shared().identities().isEmpty());

        // The enable button opens the system provider window, and the scene is inactive while it
        // is open.
        QTest::mouseClick(view->autofillEnableButton(), Qt::LeftButton);
        platform::ProviderSettingsWindow* window = platform::SettingsHelper::openWindow();
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QCOMPARE(platform::ScenePhase::shared().phase(), platform::ScenePhase::Phase::inactive);
        window->providerSwitch()->setFocus();
        // Space on the focused provider switch turns AutoFill on in the credential store.
        QTest::keyClick(window->providerSwitch(), Qt::Key_Space);
        QVERIFY(platform::CredentialIdentityStore::shared().state().isEnabled);
        // Still off here: the app has not looked again yet.
        QVERIFY(!view->autofillOn());

        // Closing the window makes the scene active again. The view then looks again and shows
        // AutoFill on, with the check symbol and without the button.
        window->close();
        QCOMPARE(platform::ScenePhase::shared().phase(), platform::ScenePhase::Phase::active);
        QVERIFY(view->autofillOn());
        QCOMPARE(view->autofillLabel()->text(), L10n::string(u"autofill_enabled"_s));
        QCOMPARE(view->autofillSymbol()->name(), u"checkmark.circle.fill"_s);
        QVERIFY(!view->autofillEnableButton()->isVisible());
        // Finding it on registers the logins again.
        QTRY_COMPARE(platform::CredentialIdentityStore::shared().identities().size(), 1);
        // The single identity carries the saved item's id.
        QCOMPARE(platform::CredentialIdentityStore::shared().identities().first().recordIdentifier,
                 id);
    }

    void lockDismissesFirst()
    {
        auto view = open();
        bool unlockedWhenDismissed = false;
        QSignalSpy closing(view.get(), &SettingsView::closeRequested);
        // The lambda records the lock state at the moment the signal arrives; since it is true,
        // the sheet asks to close before the vault locks.
        connect(view.get(), &SettingsView::closeRequested, this,
                [&] { unlockedWhenDismissed = m_vault->isUnlocked(); });
        QTest::mouseClick(view->lockButton(), Qt::LeftButton);
        QCOMPARE(closing.size(), 1);
        QVERIFY(unlockedWhenDismissed);
        QVERIFY(!m_vault->isUnlocked());
        QCOMPARE(m_vault->state().kind(), VaultState::Case::locked);
    }

    void logoutAsksFirst()
    {
        auto view = open();
        QTest::mouseClick(view->logoutButton(), Qt::LeftButton);
        QMessageBox* confirm = view->logoutConfirmation();
        QVERIFY(confirm);
        QTRY_VERIFY(confirm->isVisible());
        QCOMPARE(confirm->text(), L10n::string(u"logout_confirm"_s));
        QCOMPARE(confirm->windowTitle(), L10n::string(u"logout"_s));
        // Escape cancels: nothing happens.
        QTest::keyClick(confirm, Qt::Key_Escape);
        // After Escape the confirmation is gone and the vault stays unlocked.
        QTRY_VERIFY(!view->logoutConfirmation());
        QVERIFY(m_vault->isUnlocked());

        QTest::mouseClick(view->logoutButton(), Qt::LeftButton);
        confirm = view->logoutConfirmation();
        QVERIFY(confirm);
        QAbstractButton* logout = nullptr;
        for (QAbstractButton* button : confirm->buttons()) {
            // The logout button is found by its destructive role, not by its text or position.
            if (confirm->buttonRole(button) == QMessageBox::DestructiveRole) {
                logout = button;
            }
        }
        QVERIFY(logout);
        QCOMPARE(logout->text(), L10n::string(u"logout"_s));
        QTest::mouseClick(logout, Qt::LeftButton);
        QTRY_COMPARE(m_vault->state().kind(), VaultState::Case::loggedOut);
        // Logging out sends exactly one logout POST.
        QTRY_COMPARE(m_server.log(u"POST"_s, u"/api/auth/logout"_s).size(), 1);
    }

    void closeAndEscapeAskToDismiss()
    {
        auto view = open();
        QSignalSpy closing(view.get(), &SettingsView::closeRequested);
        QTest::mouseClick(view->closeButton(), Qt::LeftButton);
        // Escape sent to a toggle inside the sheet still reaches the view and asks it to close.
        QTest::keyClick(view->openingRow()->toggle(), Qt::Key_Escape);
        QCOMPARE(closing.size(), 2);
    }

    void aShortWindowScrollsInsteadOfSquashingRows()
    {
        auto view = open();
        view->resize(390, 420);
        // The last swatch keeps its 40-pixel height, and the form scrolls instead.
        QTRY_COMPARE(view->swatches().last()->height(), 40);
        QVERIFY(view->findChild<Form*>()->verticalScrollBar()->maximum() > 0);
    }

    void everyControlHasAnAccessibleName()
    {
        auto view = open();
        for (QWidget* control : view->findChildren<QWidget*>()) {
            // Buttons, combo boxes and segmented pickers count as controls; hidden ones are
            // skipped.
            const bool interactive = qobject_cast<QAbstractButton*>(control) ||
                                     qobject_cast<QComboBox*>(control) ||
                                     qobject_cast<SegmentedPicker*>(control);
            if (interactive && control->isVisibleTo(view.get())) {
                // A control without a name fails the case and prints its class name.
                QVERIFY2(!control->accessibleName().isEmpty(), control->metaObject()->className());
            }
        }
    }
};

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
