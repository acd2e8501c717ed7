/*
 * Exercises the shared form controls in French: how a Busy tracker drives a PrimaryButton and an
 * ErrorText, how a VaultField masks, reveals and reports its text, and how a StrengthMeter turns a
 * score into bars, colours and a caption. Busy is the state several tests share. run() starts a
 * coroutine task, busyChanged and follow() carry its state into the controls, and an exception the
 * task throws becomes the error text. Tests that await a task poll with QTRY macros, because the
 * task only begins on the event loop after the call that starts it.
 */
#include <QSignalSpy>
#include <QtTest>

#include <qcoro/qcorotimer.h>

#include "components/Busy.h"
#include "components/Buttons.h"
#include "components/ErrorText.h"
#include "components/Palette.h"
#include "components/StrengthMeter.h"
#include "components/VaultField.h"
#include "components/VaultTheme.h"
#include "core/crypto/PasswordStrength.h"
#include "core/l10n/L10n.h"
#include "ui/Symbol.h"

#include <stdexcept>

using namespace ostrel;
using namespace std::chrono_literals;

class TestControls : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Every test runs in French, so labels are compared against French L10n strings, and the meter
    // test can tell a translated caption from its raw key.
    void initTestCase() { L10n::use(QStringLiteral("fr")); }

    void twoQuickPressesStartOneOperation()
    {
        QWidget screen;
        Busy busy;
        auto* button = new PrimaryButton(QStringLiteral("Déverrouiller"), &screen);
        // This connection is the button's only view of the operation: setBusy both disables it and
        // shows the spinner, as the checks made during the run show.
        connect(&busy, &Busy::busyChanged, button, &PrimaryButton::setBusy);
        int started = 0;
        connect(button, &QAbstractButton::clicked, &busy, [&] {
            busy.run([&]() -> QCoro::Task<> {
                ++started;
                // The 40 ms sleep keeps the task running long enough for the checks made while it
                // is busy.
                co_await QCoro::sleepFor(40ms);
            });
        });
        screen.resize(320, 80);
        button->resize(300, 50);
        screen.show();
        // The idle size hint is taken before any press, so the checks during and after the run can
        // show that the spinner never resizes the button.
        const QSize idle = button->sizeHint();
        // Both presses are delivered before the event loop gets to the task, which is why started
        // is still 0 right after them.
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(button, Qt::LeftButton);
        // The operation starts once the press has been handled; the second press found the
        // button busy and was dropped.
        QCOMPARE(started, 0);
        // Polls the event loop until the task has begun; it must have begun exactly once.
        QTRY_COMPARE(started, 1);
        // While it runs the button cannot be pressed and shows its spinner over the title,
        // which stays (transparent), so the button keeps its size.
        QVERIFY(busy.busy());
        QVERIFY(!button->isEnabled());
        QVERIFY(button->spinnerShown());
        QCOMPARE(button->title(), QStringLiteral("Déverrouiller"));
        QCOMPARE(button->sizeHint(), idle);
        // Waits out the 40 ms sleep; the count staying at 1 afterwards shows that no second run
        // was queued.
        QTRY_VERIFY(!busy.busy());
        QCOMPARE(started, 1);
        QVERIFY(button->isEnabled());
        QVERIFY(!button->spinnerShown());
        QCOMPARE(button->sizeHint(), idle);
    }

    // Truth table: only the allowed-and-idle row is enabled, so either being busy or not being
    // allowed is enough to disable the button.
    void primaryButtonEnabledOnlyWhenAllowedAndIdle_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("allowed, idle") << true << false << true;
        QTest::newRow("allowed, busy") << true << true << false;
        QTest::newRow("not allowed, idle") << false << false << false;
        QTest::newRow("not allowed, busy") << false << true << false;
    }

    void primaryButtonEnabledOnlyWhenAllowedAndIdle()
    {
        QFETCH(bool, allowed);
        QFETCH(bool, busy);
        QFETCH(bool, enabled);
        PrimaryButton button(QStringLiteral("Continuer"));
        button.setAllowed(allowed);
        button.setBusy(busy);
        QCOMPARE(button.isEnabled(), enabled);
    }

    void errorTextShowsTheFailureAndTakesNoRoomWithout_data()
    {
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<bool>("shown");
        // An absent error and an empty one both hide the text; any non-empty string is shown as it
        // is.
        QTest::newRow("absent") << std::optional<QString>() << false;
        QTest::newRow("empty") << std::optional<QString>(QString()) << false;
        QTest::newRow("message") << std::optional<QString>(QStringLiteral("Erreur 500")) << true;
        // Shown as it stands, never looked up as a key.
        QTest::newRow("text that is a key") << std::optional<QString>(QStringLiteral("retry"))
                                            << true;
    }

    void errorTextShowsTheFailureAndTakesNoRoomWithout()
    {
        QFETCH(std::optional<QString>, error);
        QFETCH(bool, shown);
        QWidget screen;
        auto* text = new ErrorText(&screen);
        Busy busy;
        // follow() ties the text to busy's error, so setError alone drives its visibility, with no
        // task running.
        text->follow(&busy);
        screen.show();
        busy.setError(error);
        QCOMPARE(text->isVisible(), shown);
        if (shown) {
            QCOMPARE(text->text(), *error);
            // The expected colour is the palette's error colour resolved for this widget, not a
            // fixed value.
            QCOMPARE(text->color(), Palette::error().in(text));
        }
    }

    void failureReachesTheErrorTextAndTheNextStartClearsIt()
    {
        QWidget screen;
        auto* text = new ErrorText(&screen);
        Busy busy;
        text->follow(&busy);
        screen.show();
        // The task throws after its first await, and the message of the std::runtime_error reaches
        // the error text unchanged.
        busy.run([]() -> QCoro::Task<> {
            co_await QCoro::sleepFor(5ms);
            throw std::runtime_error("Serveur injoignable.");
        });
        QTRY_VERIFY(!busy.busy());
        QVERIFY(text->isVisible());
        QCOMPARE(text->text(), QStringLiteral("Serveur injoignable."));
        // A new run clears the earlier error at the moment run() is called, before its task
        // starts, which is why the visibility check can follow it directly.
        busy.run([]() -> QCoro::Task<> { co_await QCoro::sleepFor(30ms); });
        QVERIFY(!text->isVisible());
        // Waits for the 30 ms task to end so that no coroutine outlives busy.
        QTRY_VERIFY(!busy.busy());
    }

    void eyeTogglesASecureField()
    {
        VaultField::Options options;
        options.secure = true;
        // Secure together with Password content is what gives the field its reveal button and a
        // masked start.
        options.content = VaultField::Content::Password;
        VaultField field(QStringLiteral("Mot de passe principal"), options);
        field.show();
        QTest::keyClicks(field.input(), QStringLiteral("correct horse"));
        QCOMPARE(field.text(), QStringLiteral("correct horse"));
        QVERIFY(!field.showsText());
        QVERIFY(field.revealButton());
        QCOMPARE(field.revealButton()->name(), QStringLiteral("eye"));
        // The reveal button's accessible name is the localized field kind, while name() is its
        // symbol.
        QCOMPARE(field.revealButton()->accessibleName(), L10n::string(QStringLiteral("password")));

        // Each click flips the mask: the symbol is eye while the text is masked and eye.slash
        // while it is revealed.
        QTest::mouseClick(field.revealButton(), Qt::LeftButton);
        QVERIFY(field.showsText());
        QCOMPARE(field.revealButton()->name(), QStringLiteral("eye.slash"));
        // A revealed secret stays out of predictive input.
        QVERIFY(field.input()->inputMethodHints() & Qt::ImhSensitiveData);

        // Masking the field again leaves the typed text as it was.
        QTest::mouseClick(field.revealButton(), Qt::LeftButton);
        QVERIFY(!field.showsText());
        QCOMPARE(field.text(), QStringLiteral("correct horse"));
    }

    void plainFieldHasNoEye()
    {
        VaultField::Options options;
        options.placeholder = QStringLiteral("vous@exemple.fr");
        options.keyboard = VaultField::Keyboard::Email;
        VaultField field(QStringLiteral("E-mail"), options);
        // Without secure there is no reveal button, and the text is shown from the start.
        QVERIFY(!field.revealButton());
        QVERIFY(field.showsText());
        QCOMPARE(field.input()->placeholderText(), QStringLiteral("vous@exemple.fr"));
        // The Email keyboard turns off predictive text and restricts input to email characters.
        QVERIFY(field.input()->inputMethodHints() & Qt::ImhNoPredictiveText);
        QVERIFY(field.input()->inputMethodHints() & Qt::ImhEmailCharactersOnly);
    }

    void fieldReportsTextAndSubmit()
    {
        // Default options give a plain, unmasked field.
        VaultField field(QStringLiteral("Adresse du serveur"), {});
        QSignalSpy changed(&field, &VaultField::textChanged);
        QSignalSpy submitted(&field, &VaultField::submitted);
        field.show();
        QTest::keyClicks(field.input(), QStringLiteral("ab"));
        QTest::keyClick(field.input(), Qt::Key_Return);
        // Each typed character emits one textChanged carrying the whole text, and Return emits
        // submitted once.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.last().first().toString(), QStringLiteral("ab"));
        QCOMPARE(submitted.count(), 1);
    }

    void strengthMeterBarsAndColours_data()
    {
        QTest::addColumn<int>("score");
        QTest::addColumn<int>("lit");
        QTest::addColumn<QColor>("color");
        // Lit bars are the score with a floor of one: score 0 lights 1 bar, as does 1, while 2, 3
        // and 4 light that many.
        QTest::newRow("0 still lights one red bar") << 0 << 1 << QColor(0xD2, 0x3B, 0x3B);
        QTest::newRow("1") << 1 << 1 << QColor(0xE0, 0x7B, 0x28);
        QTest::newRow("2") << 2 << 2 << QColor(0xD9, 0xA4, 0x00);
        QTest::newRow("3") << 3 << 3 << QColor(0x3D, 0x9A, 0x50);
        QTest::newRow("4 lights all four") << 4 << 4 << QColor(0x23, 0x86, 0x4A);
    }

    void strengthMeterBarsAndColours()
    {
        QFETCH(int, score);
        QFETCH(int, lit);
        QFETCH(QColor, color);
        // One colour table serves both schemes, so the lit colours do not follow the scheme; only
        // unlit bars use the outline colour resolved for the meter under that scheme.
        for (const auto scheme : {QStringLiteral("light"), QStringLiteral("dark")}) {
            QWidget root;
            VaultTheme theme(&root);
            theme.setPreferences(scheme, std::nullopt);
            auto* meter = new StrengthMeter(&root);
            meter->setScore(score);
            const QList<QColor> bars = meter->barColors();
            QCOMPARE(bars.size(), 4);
            for (int i = 0; i < 4; ++i) {
                // Bars below index lit take the score colour and the rest the outline: for score 2
                // that gives colour, colour, outline, outline.
                QCOMPARE(bars[i], i < lit ? color : Palette::outline().in(meter));
            }
            // The caption takes the same colour as the lit bars.
            QCOMPARE(meter->captionColor(), color);
            QCOMPARE(meter->caption(), L10n::string(QStringLiteral("strength_%1").arg(score)));
            // Makes sure L10n does not just return the strength_N key itself, which would mean the
            // translation is absent.
            QVERIFY(meter->caption() != QStringLiteral("strength_%1").arg(score));
        }
    }

    void strengthMeterScoresThePassword_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("empty") << QString();
        QTest::newRow("common") << QStringLiteral("password");
        QTest::newRow("long random") << QStringLiteral("t7#Qv!9zLm@2Wx$Rk4pN");
    }

    void strengthMeterScoresThePassword()
    {
        QFETCH(QString, password);
        StrengthMeter meter;
        meter.setPassword(password);
        // For every row, including the empty password, the meter's score must be exactly what
        // VaultCrypto::strength gives.
        QCOMPARE(meter.score(), VaultCrypto::strength(password));
    }
};

QTEST_MAIN(TestControls)
#include "tst_controls.moc"
