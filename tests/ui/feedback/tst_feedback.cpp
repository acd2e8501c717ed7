#include <QAbstractButton>
#include <QElapsedTimer>
#include <QtTest>

#include <qcoro/qcorotimer.h>

#include "app/components/OfflineBanner.h"
#include "app/components/Toast.h"
#include "core/L10n.h"

using namespace ostrel;
using namespace std::chrono_literals;

using OptBool = std::optional<bool>;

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
        std::optional<QString> screenMessage;
        auto* toast = new Toast(&screen);
        connect(toast, &Toast::messageChanged, &screen,
                [&](const std::optional<QString>& m) { screenMessage = m; });
        toast->setMessage(QStringLiteral("Copié"));
        QCOMPARE(screenMessage, std::optional<QString>(QStringLiteral("Copié")));
        delete toast;
        QTest::qWait(Toast::lifetimeMs + 200);
        QCOMPARE(screenMessage, std::optional<QString>(QStringLiteral("Copié")));
    }
};

QTEST_MAIN(TestFeedback)
#include "tst_feedback.moc"
