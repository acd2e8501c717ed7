// The password generator sheet: the stored options it opens with, the slider and switches that
// store each change, regenerating, and copying to the expiring clipboard with its toast.

#include "components/StrengthMeter.h"
#include "components/Toast.h"
#include "core/crypto/PasswordGenerator.h"
#include "core/crypto/PasswordStrength.h"
#include "core/l10n/L10n.h"
#include "core/storage/Store.h"
#include "platform/Pasteboard.h"
#include "screens/Form.h"
#include "screens/GeneratorView.h"
#include "screens/SheetHost.h"
#include "session/Vault.h"
#include "support/ClipboardExpiry.h"
#include "support/DevServer.h"
#include "support/Tasks.h"
#include "support/VaultSandbox.h"
#include "ui/Text.h"

#include <QApplication>
#include <QDialog>
#include <QScrollArea>
#include <QScrollBar>
#include <QClipboard>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

using namespace ostrel;
using namespace ostrel::test;
using namespace Qt::StringLiterals;

namespace {

// The account that init signs in with on the freshly seeded server.
const QString kAlice = u"alice@example.test"_s;
const QString kAlicePassword = u"correct horse battery"_s;

// A file that cannot be opened gives an empty object here instead of failing; init catches that
// through the server's seed result.
QJsonObject seedFile()
{
    QFile file(QStringLiteral(OSTREL_TEST_DATA "/vault/seed.json"));
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                          : QJsonObject();
}

// True when every character of text occurs in alphabet, so an empty text also passes. That is why
// callers check the password's length separately. This is only a subset check: it shows which
// characters are absent, not which ones appear.
bool onlyFrom(const QString& text, const QString& alphabet)
{
    for (const QChar c : text) {
        if (!alphabet.contains(c)) {
            return false;
        }
    }
    return true;
}

} // namespace

// init gives each case a freshly reset sandbox and server, a signed-in and unlocked vault, and
// French as the language.
class TestGenerator : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase, reset before each case, and stopped in cleanupTestCase.
    VaultSandbox m_sandbox;
    DevServer m_server;
    // Not owned: it points at the vault that m_sandbox.newVault() returns, and init replaces it
    // for every case.
    Vault* m_vault = nullptr;

    // The caller owns the view. The 390×760 size is phone-like, and the view is destroyed when its
    // unique_ptr leaves the test.
    std::unique_ptr<GeneratorView> open()
    {
        auto view = std::make_unique<GeneratorView>(*m_vault);
        view->resize(390, 760);
        view->show();
        return view;
    }

    // Reads the options back from the vault's store, where the view writes each change. Tests
    // compare this with view->options() to tell what is stored from what is shown.
    VaultCrypto::GeneratorOptions stored() const { return m_vault->store().generatorOptions(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_sandbox.start());
        QVERIFY2(m_server.start(), qPrintable(m_server.lastError()));
    }

    // Order matters. The server is reset and seeded before sign-in, which talks to it, and the
    // vault is unlocked before waiting for the sync that the unlock starts.
    void init()
    {
        m_sandbox.reset();
        QVERIFY(m_server.reset());
        QVERIFY2(!m_server.seed(seedFile()).isEmpty(), qPrintable(m_server.lastError()));
        QVERIFY2(m_sandbox.signIn(m_server, kAlice, kAlicePassword),
                 qPrintable(m_sandbox.lastError()));
        m_vault = &m_sandbox.newVault();
        finish(m_vault->unlockWithPassword(kAlicePassword));
        QVERIFY(m_vault->isUnlocked());
        // The sync that follows the unlock is under way before its request reaches the server:
        // wait for it, so that no test ends (and no process exits) with it still in flight.
        QTRY_VERIFY_WITH_TIMEOUT(!m_server.log(u"GET"_s, u"/api/sync"_s).isEmpty() &&
                                     VaultSandbox::settled(m_server),
                                 20000);
        // French is set only after the sync has settled, so every case starts in it;
        // switchingTheLanguageRedrawsTheTexts then moves to German.
        L10n::use(u"fr"_s);
    }

    void cleanup()
    {
        // Requests started during a case are allowed to finish before the next init resets the
        // server.
        QTRY_VERIFY_WITH_TIMEOUT(VaultSandbox::settled(m_server), 20000);
    }

    void cleanupTestCase() { m_sandbox.stop(); }

    void opensWithTheDefaultsWithoutStoringThem()
    {
        auto view = open();
        // The defaults are a default-constructed GeneratorOptions: length 20 on a slider from 8 to
        // 64, the four character classes on, and avoidAmbiguous off.
        QCOMPARE(view->options(), VaultCrypto::GeneratorOptions{});
        QCOMPARE(view->lengthSlider()->value(), 20);
        QCOMPARE(view->lengthSlider()->minimum(), 8);
        QCOMPARE(view->lengthSlider()->maximum(), 64);
        QCOMPARE(view->password().size(), 20);
        QCOMPARE(view->passwordText()->text(), view->password());
        // The meter's score must equal a fresh strength computation for the very password shown.
        QCOMPARE(view->meter()->score(), VaultCrypto::strength(view->password()));
        QCOMPARE(view->lengthLabel()->text(),
                 L10n::format(L10n::string(u"length_n"_s), {20}));
        for (auto which : {GeneratorView::Switch::upper, GeneratorView::Switch::lower,
                           GeneratorView::Switch::digits, GeneratorView::Switch::symbols}) {
            QVERIFY(view->switchRow(which)->toggle()->isChecked());
        }
        QVERIFY(!view->switchRow(GeneratorView::Switch::avoidAmbiguous)->toggle()->isChecked());
        // Opening writes nothing.
        QVERIFY(!m_vault->store().defaults().contains(Store::Key::generator));
    }

    void opensWithTheStoredOptions()
    {
        // Stores the options before the view exists, to check that the view reads the store when
        // it is built. Setting length 33 with upper and symbols off and avoidAmbiguous on leaves
        // lower case and digits.
        VaultCrypto::GeneratorOptions options;
        options.length = 33;
        options.upper = false;
        options.symbols = false;
        options.avoidAmbiguous = true;
        m_vault->store().setGeneratorOptions(options);
        auto view = open();
        QCOMPARE(view->options(), options);
        QCOMPARE(view->lengthSlider()->value(), 33);
        QCOMPARE(view->password().size(), 33);
        // The alphabet is lower case and digits with l, o, 0 and 1 left out, as avoidAmbiguous
        // requires.
        QVERIFY(onlyFrom(view->password(), u"abcdefghijkmnpqrstuvwxyz23456789"_s));
        QVERIFY(!view->switchRow(GeneratorView::Switch::upper)->toggle()->isChecked());
        QVERIFY(view->switchRow(GeneratorView::Switch::avoidAmbiguous)->toggle()->isChecked());
    }

    void eachLengthTheSliderPassesIsStoredAndUsed()
    {
        auto view = open();
        QStringList passwords;
        QList<int> storedLengths;
        // The slider gets the focus so that arrow keys reach it as on the device.
        view->lengthSlider()->setFocus();
        for (int step = 0; step < 4; ++step) {
            QTest::keyClick(view->lengthSlider(), Qt::Key_Right);
            // Reading back after every single press shows that each step is stored and
            // regenerated, not only the last one.
            storedLengths.append(stored().length);
            passwords.append(view->password());
        }
        QCOMPARE(storedLengths, (QList<int>{21, 22, 23, 24}));
        for (int i = 0; i < passwords.size(); ++i) {
            // Password i has length 21 + i; for example, the third press (i = 2) gives 23.
            QCOMPARE(passwords[i].size(), 21 + i);
        }
        QCOMPARE(view->options().length, 24);
        QCOMPARE(view->lengthLabel()->text(), L10n::format(L10n::string(u"length_n"_s), {24}));
        // The other options were stored as they were.
        VaultCrypto::GeneratorOptions expected;
        // Only the length differs from a default GeneratorOptions, so storing the length must not
        // have changed any other option.
        expected.length = 24;
        QCOMPARE(stored(), expected);
        // The editor's regenerate button and the next opening use what was stored.
        QCOMPARE(VaultCrypto::generatePassword(m_vault->store().generatorOptions()).size(), 24);
        // A second view is built while the first still exists. It reads 24 from the store instead
        // of the default 20.
        auto again = open();
        QCOMPARE(again->lengthSlider()->value(), 24);
        QCOMPARE(again->password().size(), 24);
    }

    void everyClassOffStoresThatAndGivesLowerCase()
    {
        auto view = open();
        for (auto which : {GeneratorView::Switch::upper, GeneratorView::Switch::lower,
                           GeneratorView::Switch::digits, GeneratorView::Switch::symbols}) {
            // Every class switch is turned off, one click each.
            QTest::mouseClick(view->switchRow(which)->toggle(), Qt::LeftButton);
        }
        // A click on the row's text toggles its switch too.
        QTest::mouseClick(view->switchRow(GeneratorView::Switch::avoidAmbiguous), Qt::LeftButton,
                          {}, QPoint(20, 10));
        const VaultCrypto::GeneratorOptions options = stored();
        // The store keeps the all-off choice as it is. The password stays 20 characters long and,
        // as checked below, holds only lower case.
        QVERIFY(!options.upper && !options.lower && !options.digits && !options.symbols);
        QVERIFY(options.avoidAmbiguous);
        QCOMPARE(view->options(), options);
        QCOMPARE(view->password().size(), 20);
        // The full lower-case alphabet is used because this is only a subset check: it rules out
        // capitals, digits and symbols.
        QVERIFY(onlyFrom(view->password(), u"abcdefghijklmnopqrstuvwxyz"_s));
        // Keyboard: Space on a focused switch turns it back on.
        view->switchRow(GeneratorView::Switch::digits)->toggle()->setFocus();
        QTest::keyClick(view->switchRow(GeneratorView::Switch::digits)->toggle(), Qt::Key_Space);
        QVERIFY(stored().digits);
    }

    void regeneratingStoresNothing()
    {
        VaultCrypto::GeneratorOptions options;
        options.length = 40;
        // The options are stored first, so the store already holds a generator entry whose raw
        // bytes can be compared; value() depends on that entry existing.
        m_vault->store().setGeneratorOptions(options);
        auto view = open();
        const QString first = view->password();
        const QByteArray before = m_vault->store().defaults().data(Store::Key::generator).value();
        QTest::mouseClick(view->regenerateButton(), Qt::LeftButton);
        QVERIFY(view->password() != first);
        QCOMPARE(view->password().size(), 40);
        QCOMPARE(view->passwordText()->text(), view->password());
        // The bytes are unchanged after regenerating, so a new password alone does not write the
        // options back.
        QCOMPARE(m_vault->store().defaults().data(Store::Key::generator).value(), before);
    }

    void copyPutsThePasswordOnTheClipboard_data()
    {
        QTest::addColumn<int>("seconds");
        // 0 is the no-expiry case; 30 gives a clipboard entry that expires.
        QTest::newRow("without expiry") << 0;
        QTest::newRow("expiring after 30 s") << 30;
    }

    void copyPutsThePasswordOnTheClipboard()
    {
        QFETCH(int, seconds);
        // The clipboard time is set before the view opens and copies.
        m_vault->store().defaults().set(Store::Key::clipboardSeconds, seconds);
        auto view = open();
        // Taken before the copy. clipboardExpiryMismatch gets it together with the seconds, and an
        // empty result means the expiry matched.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        view->copyButton()->setFocus();
        // Space on the focused button copies through the keyboard path.
        QTest::keyClick(view->copyButton(), Qt::Key_Space);
        platform::Pasteboard& board = platform::Pasteboard::general();
        QCOMPARE(board.text(), view->password());
        QVERIFY(board.holdsLocalOnlyItem());
        const QString expiry = clipboardExpiryMismatch(before, seconds);
        QVERIFY2(expiry.isEmpty(), qPrintable(expiry));
        const QString message =
            L10n::format(L10n::string(u"copied"_s), {L10n::string(u"password"_s)});
        QCOMPARE(view->toast()->message(), std::optional(message));
        QVERIFY(view->toast()->isVisible());
        // The toast goes after its 2 seconds; the clipboard stays.
        QTRY_VERIFY_WITH_TIMEOUT(!view->toast()->message(), 6000);
        QCOMPARE(board.text(), view->password());
    }

    void closeAndEscapeAskToDismiss()
    {
        auto view = open();
        // Only the closeRequested signal is checked; the view itself reacts to neither input.
        QSignalSpy closing(view.get(), &GeneratorView::closeRequested);
        QCOMPARE(view->closeButton()->text(), L10n::string(u"close"_s));
        QTest::mouseClick(view->closeButton(), Qt::LeftButton);
        // One emission for the button; Escape from the focused slider must add a second.
        QCOMPARE(closing.size(), 1);
        view->lengthSlider()->setFocus();
        QTest::keyClick(view->lengthSlider(), Qt::Key_Escape);
        QCOMPARE(closing.size(), 2);
    }

    void switchingTheLanguageRedrawsTheTexts()
    {
        auto view = open();
        // The title is still the French string here, because init chose French.
        QCOMPARE(view->bar()->title(), L10n::string(u"generator"_s));
        // Switching the language must redraw the title, the button, the switch titles, the length
        // label with its number, and the toggle's accessible name. They are all compared with
        // German literals.
        L10n::use(u"de"_s);
        QCOMPARE(view->bar()->title(), u"Generator"_s);
        QCOMPARE(view->regenerateButton()->text(), u"Neu erzeugen"_s);
        QCOMPARE(view->switchRow(GeneratorView::Switch::upper)->title(),
                 u"Großbuchstaben (A-Z)"_s);
        QCOMPARE(view->lengthLabel()->text(), u"Länge: 20"_s);
        QCOMPARE(view->switchRow(GeneratorView::Switch::upper)->toggle()->accessibleName(),
                 u"Großbuchstaben (A-Z)"_s);
    }

    // ---- The sheets' size ---------------------------------------------------------------

    void sheetsFitTheirWindow_data()
    {
        // Each of the three sheets is tried in three windows: 390×844, 390×480 and 1280×1000.
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("scrolls"); // whether the content must scroll to be seen whole
        // The generator and a new login fit a phone; the settings are taller than any window.
        for (const QString& sheet : {u"generator"_s, u"settings"_s, u"editor"_s}) {
            // Only settings scrolls in the phone window.
            QTest::addRow("%s, phone", qPrintable(sheet)) << sheet << QSize(390, 844)
                                                          << (sheet == u"settings"_s);
            // The short phone makes every sheet scroll.
            QTest::addRow("%s, short phone", qPrintable(sheet)) << sheet << QSize(390, 480)
                                                                << true;
            QTest::addRow("%s, desktop", qPrintable(sheet)) << sheet << QSize(1280, 1000)
                                                            << (sheet == u"settings"_s);
        }
    }

    // A sheet takes the height its content needs, within the window and never wider than it;
    // what does not fit scrolls, down to the last row.
    void sheetsFitTheirWindow()
    {
        QFETCH(QString, sheet);
        QFETCH(QSize, window);
        QFETCH(bool, scrolls);
        // The parent window of the given size that the sheet is presented over.
        QWidget over;
        over.resize(window);
        over.show();
        QVERIFY(QTest::qWaitForWindowExposed(&over));
        SheetHost host(*m_vault, &over, {});
        // edit(std::nullopt, 1) is the new-login editor named in the data comment.
        host.present(sheet == u"generator"_s  ? VaultSheet::generator()
                     : sheet == u"settings"_s ? VaultSheet::settings()
                                              : VaultSheet::edit(std::nullopt, 1));
        QDialog* dialog = host.dialog();
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // The sheet fits itself once more as soon as its rows are laid out.
        QTRY_VERIFY2(dialog->width() <= window.width() - 24,
                     qPrintable(u"%1 wide"_s.arg(dialog->width())));
        QTRY_VERIFY2(dialog->height() <= window.height() - 24,
                     qPrintable(u"%1 high"_s.arg(dialog->height())));
        // The first QScrollArea in the dialog is taken as the sheet's form.
        auto* form = dialog->findChild<QScrollArea*>();
        QVERIFY(form);
        QWidget* inner = form->widget();
        // Nothing cut at the side: the content is as wide as the room it is given.
        QVERIFY2(inner->width() <= form->viewport()->width(),
                 qPrintable(u"%1 in %2"_s.arg(inner->width()).arg(form->viewport()->width())));
        QScrollBar* bar = form->verticalScrollBar();
        // A maximum above 0 means there is something to scroll; it is compared with the row's
        // expected value.
        QTRY_COMPARE(bar->maximum() > 0, scrolls);
        if (!scrolls) {
            // All of it in sight, with no more room than it needs.
            QVERIFY(inner->height() <= form->viewport()->height());
            // Content that fits may leave less than 48 pixels of empty viewport below it.
            QVERIFY2(form->viewport()->height() - inner->height() < 48,
                     qPrintable(u"%1 of %2"_s.arg(inner->height())
                                    .arg(form->viewport()->height())));
        } else {
            // A scrolling sheet takes all the height it is allowed; for the short phone that is
            // 480 − 24 = 456.
            QCOMPARE(dialog->height(), window.height() - 24);
            // The bottom of the content can be scrolled into sight.
            QCOMPARE(bar->maximum(), inner->height() - form->viewport()->height());
        }
        // The window grows: a sheet that had to scroll takes the new room; one that fitted
        // keeps its size.
        const int before = dialog->height();
        // The window grows by 400 pixels. For the short phone the new bound is 880 − 24 = 856.
        over.resize(window + QSize(0, 400));
        QVERIFY(dialog->height() <= window.height() + 400 - 24);
        if (scrolls) {
            QVERIFY(dialog->height() > before);
        } else {
            QCOMPARE(dialog->height(), before);
        }
        // Asks the host to present no sheet before it and the parent window go out of scope.
        host.present(std::nullopt);
    }
};

// Creates the application and runs the private slots in declaration order, calling init and
// cleanup around each case.
QTEST_MAIN(TestGenerator)
#include "tst_generator.moc"
