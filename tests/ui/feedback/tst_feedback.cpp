#include <QAbstractButton>
#include <QElapsedTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <qcoro/qcorotimer.h>

#include "components/Busy.h"
#include "components/Confirmation.h"
#include "components/ErrorText.h"
#include "components/OfflineBanner.h"
#include "components/Toast.h"
#include "core/l10n/L10n.h"
#include "session/transport/ApiError.h"
#include "ui/Text.h"

#include <QDesktopServices>
#include <QMessageBox>

using namespace ostrel;
using namespace std::chrono_literals;

using OptBool = std::optional<bool>;
using OptText = std::optional<QString>;

// Stands for the vault: counts server checks and can answer them.
struct FakeServer
{
    int checks = 0;
    std::chrono::milliseconds latency = 30ms;
    OfflineBanner* banner = nullptr;
    bool answers = false;

    OfflineBanner::Check check()
    {
        return [this]() -> QCoro::Task<> {
            ++checks;
            co_await QCoro::sleepFor(latency);
            if (answers && banner) {
                banner->setOnline(true);
            }
        };
    }
};

class TestFeedback : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { L10n::use(QStringLiteral("fr")); }

    void shownOnlyWhenOffline_data()
    {
        QTest::addColumn<OptBool>("online");
        QTest::addColumn<bool>("shown");
        QTest::newRow("unknown") << OptBool() << false;
        QTest::newRow("online") << OptBool(true) << false;
        QTest::newRow("offline") << OptBool(false) << true;
    }

    void shownOnlyWhenOffline()
    {
        QFETCH(OptBool, online);
        QFETCH(bool, shown);
        QWidget screen;
        FakeServer server;
        auto* banner = new OfflineBanner(server.check(), &screen);
        screen.show();
        banner->setOnline(online);
        QCOMPARE(banner->isVisible(), shown);
        QCOMPARE(banner->retrying(), shown);
    }

    void detail_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("hasProfile");
        QTest::addColumn<std::optional<QDateTime>>("syncedAt");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("date");
        const std::optional<QDateTime> march3(QDateTime(QDate(2026, 3, 3), QTime(14, 5)));
        QTest::newRow("no profile") << "fr" << false << march3 << "offline_login" << QString();
        QTest::newRow("no sync recorded")
            << "fr" << true << std::optional<QDateTime>() << "offline_copy_unknown" << QString();
        QTest::newRow("French: 24-hour clock")
            << "fr" << true << march3 << "offline_copy" << QStringLiteral("3 mars, 14:05");
        QTest::newRow("English: AM/PM marker")
            << "en" << true << march3 << "offline_copy" << QStringLiteral("Mar 3, 2:05\u202fPM");
        QTest::newRow("German") << "de" << true << march3 << "offline_copy"
                                << QStringLiteral("3. März, 14:05");
        QTest::newRow("Spanish") << "es" << true << march3 << "offline_copy"
                                 << QStringLiteral("3 mar, 14:05");
    }

    void detail()
    {
        QFETCH(QString, language);
        QFETCH(bool, hasProfile);
        QFETCH(std::optional<QDateTime>, syncedAt);
        QFETCH(QString, key);
        QFETCH(QString, date);
        L10n::use(language);
        const QString text = OfflineBanner::detail(hasProfile, syncedAt, language);
        if (date.isEmpty()) {
            QCOMPARE(text, L10n::string(key));
        } else {
            QString expected = date;
            const QString english = OfflineBanner::syncDate(*syncedAt, language);
            // Some Qt builds separate the marker with a plain space.
            if (language == QStringLiteral("en")) {
                expected.replace(QChar(0x202F), english.contains(QChar(0x202F)) ? QChar(0x202F)
                                                                                 : QChar(' '));
            }
            QCOMPARE(english, expected);
            QCOMPARE(text, L10n::format(L10n::string(key), {expected}));
            QVERIFY(text.contains(expected));
        }
        QVERIFY(text != key);
    }

    void detailShowsWholeAtEveryWidth_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("width");
        for (const char* language : {"fr", "en", "de", "es"}) {
            for (const int width : {240, 320, 390, 600, 1280}) {
                QTest::addRow("%s, %d px", language, width) << QString::fromLatin1(language)
                                                              << width;
            }
        }
    }

    void detailShowsWholeAtEveryWidth()
    {
        QFETCH(QString, language);
        QFETCH(int, width);
        L10n::use(language);
        QWidget screen;
        auto* column = new QVBoxLayout(&screen);
        column->setContentsMargins(16, 16, 16, 16);
        FakeServer server;
        auto* banner = new OfflineBanner(server.check(), &screen);
        column->addWidget(banner);
        column->addStretch(1);
        banner->setSyncState(true, QDateTime(QDate(2026, 3, 3), QTime(14, 5)));
        banner->setOnline(false);
        screen.resize(width, 800);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QTRY_COMPARE(banner->width(), width - 32);

        for (ui::Text* label : {banner->titleLabel(), banner->detailLabel()}) {
            // The label gets the height its wrapped text needs at the width it has, and that
            // width is the column's, not the text's preferred width.
            QVERIFY2(label->height() >= label->heightForWidth(label->width()),
                     qPrintable(QStringLiteral("%1: needs %2 at %3, has %4")
                                    .arg(label->text())
                                    .arg(label->heightForWidth(label->width()))
                                    .arg(label->width())
                                    .arg(label->height())));
            QVERIFY(label->geometry().bottom() < banner->height());
        }
        QCOMPARE(banner->detailLabel()->width(), banner->titleLabel()->width());
        // At the narrowest widths the detail really does take more than one line.
        if (width <= 240) {
            const int line = banner->detailLabel()->fontMetrics().height();
            QVERIFY2(banner->detailLabel()->height() >= 2 * line,
                     qPrintable(banner->detailLabel()->text()));
        }
        L10n::use(QStringLiteral("fr"));
    }

    void retryShowsSpinnerUntilTheCheckEnds()
    {
        QWidget screen;
        FakeServer server;
        auto* banner = new OfflineBanner(server.check(), &screen);
        screen.show();
        banner->setOnline(false);
        QCOMPARE(banner->retryButton()->accessibleName(), L10n::string(QStringLiteral("retry")));
        QTest::mouseClick(banner->retryButton(), Qt::LeftButton);
        QCOMPARE(server.checks, 1);
        QVERIFY(banner->checking());
        QVERIFY(!banner->retryButton()->isVisible());
        QTRY_VERIFY(!banner->checking());
        QVERIFY(banner->retryButton()->isVisible());
        QVERIFY(banner->isVisible());
    }

    void retryThatReachesTheServerRemovesTheBanner()
    {
        QWidget screen;
        FakeServer server;
        server.answers = true;
        auto* banner = new OfflineBanner(server.check(), &screen);
        server.banner = banner;
        screen.show();
        banner->setOnline(false);
        QTest::mouseClick(banner->retryButton(), Qt::LeftButton);
        QTRY_VERIFY(!banner->isVisible());
        QVERIFY(!banner->checking());
        QVERIFY(!banner->retrying());
    }

    void retriesByItselfWhileShownAndStopsWhenOnline()
    {
        QWidget screen;
        FakeServer server;
        server.latency = 5ms;
        auto* banner = new OfflineBanner(server.check(), &screen);
        banner->setRetryInterval(60ms);
        screen.show();
        banner->setOnline(false);
        // The first automatic check comes one interval after the banner appears.
        QTest::qWait(30);
        QCOMPARE(server.checks, 0);
        QTRY_VERIFY(server.checks >= 2);
        // The server answered elsewhere while the banner waits: no further check.
        banner->setOnline(true);
        const int seen = server.checks;
        QTest::qWait(200);
        QCOMPARE(server.checks, seen);
        QVERIFY(!banner->retrying());
    }

    void bannerGoneDuringRetryIsSafe()
    {
        FakeServer server;
        server.latency = 40ms;
        {
            QWidget screen;
            auto* banner = new OfflineBanner(server.check(), &screen);
            screen.show();
            banner->setOnline(false);
            QTest::mouseClick(banner->retryButton(), Qt::LeftButton);
        }
        // The check still runs to its end.
        QTest::qWait(80);
        QCOMPARE(server.checks, 1);
    }

    void toastClearsItsMessageAfterTwoSeconds()
    {
        QWidget screen;
        screen.resize(390, 600);
        auto* toast = new Toast(&screen);
        screen.show();
        QElapsedTimer clock;
        clock.start();
        toast->setMessage(QStringLiteral("Copié"));
        QVERIFY(toast->isVisible());
        QCOMPARE(toast->shownText(), QStringLiteral("Copié"));
        // It moves in from the bottom edge: it starts just below it.
        QCOMPARE(toast->geometry().top(), screen.height());
        // Once it has slid in: centred, 24 above the bottom edge.
        QTRY_COMPARE(toast->geometry().bottom() + 1, screen.height() - 24);
        QVERIFY(qAbs(toast->geometry().center().x() - screen.width() / 2) <= 1);
        QTRY_VERIFY_WITH_TIMEOUT(!toast->message(), 4000);
        QVERIFY2(clock.elapsed() >= Toast::lifetimeMs - 5, qPrintable(QString::number(clock.elapsed())));
        QTRY_VERIFY(!toast->isVisible());
    }

    void newMessageGetsItsFullTime()
    {
        QWidget screen;
        auto* toast = new Toast(&screen);
        screen.show();
        toast->setMessage(QStringLiteral("Mot de passe copié"));
        QTest::qWait(1000);
        QElapsedTimer clock;
        clock.start();
        toast->setMessage(QStringLiteral("Identifiant copié"));
        QTRY_VERIFY_WITH_TIMEOUT(!toast->message(), 4000);
        QVERIFY2(clock.elapsed() >= Toast::lifetimeMs - 5, qPrintable(QString::number(clock.elapsed())));
    }

    void sameMessageAgainKeepsItsDeadline()
    {
        QWidget screen;
        auto* toast = new Toast(&screen);
        screen.show();
        QElapsedTimer clock;
        clock.start();
        toast->setMessage(QStringLiteral("Copié"));
        QTest::qWait(1000);
        toast->setMessage(QStringLiteral("Copié"));
        QTRY_VERIFY_WITH_TIMEOUT(!toast->message(), 4000);
        QVERIFY2(clock.elapsed() < Toast::lifetimeMs + 700, qPrintable(QString::number(clock.elapsed())));
    }

    void toastGoneLeavesTheScreensMessageAlone()
    {
        QWidget screen;
        // Two screens' messages: one toast stays, the other goes away while shown. Within the
        // same time the kept one clears its screen's message, so the wait is long enough for the
        // other to have done so too, had it outlived its view.
        std::optional<QString> keptMessage;
        std::optional<QString> goneMessage;
        auto* kept = new Toast(&screen);
        auto* gone = new Toast(&screen);
        connect(kept, &Toast::messageChanged, &screen,
                [&](const std::optional<QString>& m) { keptMessage = m; });
        connect(gone, &Toast::messageChanged, &screen,
                [&](const std::optional<QString>& m) { goneMessage = m; });
        screen.show();
        kept->setMessage(QStringLiteral("Copié"));
        gone->setMessage(QStringLiteral("Copié"));
        QCOMPARE(goneMessage, std::optional<QString>(QStringLiteral("Copié")));
        delete gone;
        QTRY_VERIFY_WITH_TIMEOUT(!keptMessage, 4000);
        QCOMPARE(goneMessage, std::optional<QString>(QStringLiteral("Copié")));
        // The screen goes on without it: a resize reaches only the kept toast.
        screen.resize(400, 500);
        QCOMPARE(screen.findChildren<Toast*>().size(), 1);
    }

    void toastWrapsALongMessage_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("phone") << 390;
        QTest::newRow("narrow") << 240;
        QTest::newRow("wide") << 1280;
    }

    void toastWrapsALongMessage()
    {
        QFETCH(int, width);
        QWidget screen;
        screen.resize(width, 700);
        auto* toast = new Toast(&screen);
        screen.show();
        const QString message = QStringLiteral(
            "Le mot de passe de « Compte bancaire principal » a été copié et disparaîtra du "
            "presse-papiers dans trente secondes");
        toast->setMessage(message);
        QTRY_COMPARE(toast->geometry().bottom() + 1, screen.height() - 24);
        // Inside the screen with its margins, and tall enough for every line of the message.
        QVERIFY(toast->geometry().left() >= 16);
        QVERIFY(toast->geometry().right() < width - 16 + 1);
        const QRect text = toast->textRect();
        const QRect needed = QFontMetrics(toast->font())
                                 .boundingRect(QRect(0, 0, text.width(), 10000),
                                               Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                                               message);
        QVERIFY2(needed.width() <= text.width() && needed.height() <= text.height(),
                 qPrintable(QStringLiteral("needs %1x%2, has %3x%4")
                                .arg(needed.width())
                                .arg(needed.height())
                                .arg(text.width())
                                .arg(text.height())));
        const int line = QFontMetrics(toast->font()).height();
        if (width < 1280) {
            QVERIFY(text.height() >= 2 * line);
        } else {
            QCOMPARE(text.height(), line);
        }
        QCOMPARE(toast->shownText(), message);
    }

    void toastHasNoOutline()
    {
        QWidget screen;
        screen.resize(390, 300);
        auto* toast = new Toast(&screen);
        screen.show();
        toast->setMessage(QStringLiteral("Copié"));
        QTRY_COMPARE(toast->geometry().bottom() + 1, screen.height() - 24);
        QTRY_COMPARE(toast->appearance(), 1.0);
        QImage picture(toast->size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::white);
        toast->render(&picture, {}, {}, QWidget::DrawChildren);
        // The capsule's edge, at the middle of its top side, is the material itself.
        const int x = picture.width() / 2;
        QCOMPARE(picture.pixel(x, 0), picture.pixel(x, 3));
    }

    // ---- Error texts ----------------------------------------------------------------------

    void serverErrorsInTheAppsLanguage_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<OptText>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown"); // the French text expected
        QTest::addColumn<OptText>("detail");
        const QString refused = QStringLiteral("Incorrect e-mail address or master password");
        QTest::newRow("wrong password") << 400 << OptText("invalid_credentials") << refused
                                        << L10n::string(QStringLiteral("error_invalid_credentials"))
                                        << OptText(refused);
        QTest::newRow("wrong recovery code")
            << 400 << OptText("invalid_recovery")
            << QStringLiteral("Incorrect e-mail address or recovery code")
            << L10n::string(QStringLiteral("error_invalid_recovery"))
            << OptText("Incorrect e-mail address or recovery code");
        QTest::newRow("session over") << 401 << OptText("token_expired")
                                      << QStringLiteral("Session expired")
                                      << L10n::string(QStringLiteral("session_expired"))
                                      << OptText("Session expired");
        QTest::newRow("read-only collection") << 403 << OptText("forbidden")
                                              << QStringLiteral("This collection is read-only")
                                              << L10n::string(QStringLiteral("error_forbidden"))
                                              << OptText("This collection is read-only");
        // The sign-on page's reason is a code, never shown as such.
        QTest::newRow("sign-on refused")
            << 0 << OptText("access_denied")
            << L10n::format(L10n::string(QStringLiteral("sso_failed")),
                            {QStringLiteral("access_denied")})
            << L10n::format(L10n::string(QStringLiteral("sso_failed")),
                            {L10n::string(QStringLiteral("sso_access_denied"))})
            << OptText("access_denied");
        // What the app does not know stays the server's, and the app's own texts stay.
        QTest::newRow("unknown code") << 400 << OptText("rate_limited")
                                      << QStringLiteral("Slow down") << QStringLiteral("Slow down")
                                      << OptText();
        QTest::newRow("unknown sign-on reason")
            << 0 << OptText("weird")
            << L10n::format(L10n::string(QStringLiteral("sso_failed")), {QStringLiteral("weird")})
            << L10n::format(L10n::string(QStringLiteral("sso_failed")), {QStringLiteral("weird")})
            << OptText();
        QTest::newRow("no code") << 500 << OptText() << QStringLiteral("Erreur 500")
                                 << QStringLiteral("Erreur 500") << OptText();
        QTest::newRow("unreachable") << 0 << OptText("network")
                                     << L10n::string(QStringLiteral("server_unreachable"))
                                     << L10n::string(QStringLiteral("server_unreachable"))
                                     << OptText();
        QTest::newRow("local code at status 0")
            << 0 << OptText("invalid_credentials") << QStringLiteral("Mine")
            << QStringLiteral("Mine") << OptText();
    }

    // A French window shows French texts for the refusals the app knows; the server's own
    // sentence stays behind them as the detail, in the error's tooltip.
    void serverErrorsInTheAppsLanguage()
    {
        QFETCH(int, status);
        QFETCH(OptText, code);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QFETCH(OptText, detail);
        const ApiError error{status, code, message};
        QCOMPARE(error.text(), shown);
        QCOMPARE(error.detail(), detail);

        Busy busy;
        ErrorText text;
        text.follow(&busy);
        busy.run([error]() -> QCoro::Task<> {
            throw error;
            co_return;
        });
        QTRY_VERIFY(!busy.busy());
        QCOMPARE(busy.error(), OptText(shown));
        QCOMPARE(busy.errorDetail(), detail);
        QCOMPARE(text.text(), shown);
        QCOMPARE(text.toolTip(), detail.value_or(QString()));
        // A new error of the app's own drops the old detail.
        busy.setError(QStringLiteral("Les mots de passe diffèrent."));
        QCOMPARE(busy.errorDetail(), OptText());
        QVERIFY(text.toolTip().isEmpty());
    }

    // ---- Opening a website ------------------------------------------------------------------

    void websiteThatDoesNotOpenIsSaid()
    {
        QWidget screen;
        screen.resize(390, 600);
        auto* toast = new Toast(&screen);
        screen.show();
        // The offscreen platform has no browser to hand addresses to.
        QVERIFY(!toast->openInBrowser(QUrl(QStringLiteral("https://ana:secret@github.com/login"))));
        QCOMPARE(toast->message(),
                 OptText(L10n::format(L10n::string(QStringLiteral("open_failed")),
                                      {QStringLiteral("github.com")})));
        QVERIFY(!toast->message()->contains(QStringLiteral("secret")));

        // A browser that takes it: nothing to say.
        toast->setMessage(std::nullopt);
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openedByBrowser");
        m_opened.clear();
        QVERIFY(toast->openInBrowser(QUrl(QStringLiteral("https://github.com"))));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(m_opened, (QList<QUrl>{QUrl(QStringLiteral("https://github.com"))}));
        QCOMPARE(toast->message(), OptText());
    }

    // ---- Confirmations ----------------------------------------------------------------------

    void confirmationShowsItsWholeTitle_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("fr") << QStringLiteral("fr");
        QTest::newRow("de") << QStringLiteral("de");
        QTest::newRow("en") << QStringLiteral("en");
    }

    void confirmationShowsItsWholeTitle()
    {
        QFETCH(QString, language);
        L10n::use(language);
        QWidget screen;
        screen.resize(390, 700);
        screen.show();
        auto* dialog = new QMessageBox(&screen);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        const QString title = L10n::string(QStringLiteral("trash_confirm_title"));
        dialog->setWindowTitle(title);
        dialog->setText(title);
        dialog->addButton(L10n::string(QStringLiteral("trash")), QMessageBox::DestructiveRole);
        dialog->addButton(L10n::string(QStringLiteral("cancel")), QMessageBox::RejectRole);
        Confirmation::fitTitle(dialog);
        dialog->open();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QVERIFY2(dialog->width() >= Confirmation::titleWidth(dialog),
                 qPrintable(QStringLiteral("%1 < %2").arg(dialog->width()).arg(
                     Confirmation::titleWidth(dialog))));
        dialog->close();
    }

public Q_SLOTS:
    // The stand-in browser of the test above.
    void openedByBrowser(const QUrl& url) { m_opened.append(url); }

private:
    QList<QUrl> m_opened;
};

QTEST_MAIN(TestFeedback)
#include "tst_feedback.moc"
