/*
 * Tests that copying text writes it to the system clipboard with a local-only hint and,
 * optionally, an expiry time, and that a plain copy carries no hint. Each test starts from an
 * emptied clipboard. Expiry tests set an expiry about 50 ms ahead and poll for up to ten seconds
 * for its effect. They check that an expiry clears only the text the pasteboard wrote itself, and
 * that a later copy replaces the pending expiry of an earlier one.
 */
#include "core/storage/SecureClipboard.h"
#include "platform/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>

using ostrel::SecureClipboard;
using ostrel::platform::Pasteboard;

class TestPasteboard : public QObject
{
    Q_OBJECT

private:
    static QClipboard* clipboard() { return QGuiApplication::clipboard(); }

    // True only when the clipboard holds MIME data whose local-only type carries exactly the
    // local-only value; an empty clipboard gives false.
    static bool hinted()
    {
        const QMimeData* data = clipboard()->mimeData();
        return data && data->data(Pasteboard::localOnlyType()) == Pasteboard::localOnlyValue();
    }

    // Turns a delay in milliseconds into the absolute UTC instant that setText takes as its
    // expiry.
    static QDateTime inMs(qint64 ms) { return QDateTime::currentDateTimeUtc().addMSecs(ms); }

private Q_SLOTS:
    // Emptying the clipboard before each test keeps text left by one test from satisfying the next
    // test's checks.
    void init() { clipboard()->clear(); }

    // Zero or negative seconds mean no expiry, and so does the largest qint64, according to its
    // row.
    void copiesAreLocalOnly_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<bool>("expires");
        QTest::newRow("never expires") << qint64(0) << false;
        QTest::newRow("negative never expires") << qint64(-5) << false;
        QTest::newRow("one second") << qint64(1) << true;
        QTest::newRow("default thirty") << qint64(30) << true;
        QTest::newRow("beyond any timer") << qint64(60LL * 60 * 24 * 365) << true;
        QTest::newRow("beyond any calendar") << std::numeric_limits<qint64>::max() << false;
    }

    void copiesAreLocalOnly()
    {
        QFETCH(qint64, seconds);
        QFETCH(bool, expires);
        const QDateTime before = QDateTime::currentDateTimeUtc();
        SecureClipboard::copy(QStringLiteral("p@ss wörd"), seconds);
        QCOMPARE(clipboard()->text(), QStringLiteral("p@ss wörd"));
        QVERIFY(hinted());
        QVERIFY(Pasteboard::general().holdsLocalOnlyItem());
        const std::optional<QDateTime> expiration = Pasteboard::general().expiration();
        QCOMPARE(expiration.has_value(), expires);
        if (expiration) {
            // The expiry must fall between the start of the copy plus the seconds and the time of
            // this check plus the seconds.
            QVERIFY(*expiration >= before.addSecs(seconds));
            QVERIFY(*expiration <= QDateTime::currentDateTimeUtc().addSecs(seconds));
        }
        // Nothing happens on its own in the next moments.
        QTest::qWait(20);
        QCOMPARE(clipboard()->text(), QStringLiteral("p@ss wörd"));
    }

    void plainCopiesCarryNoHint()
    {
        Pasteboard::general().setText(QStringLiteral("hello"), false);
        QCOMPARE(clipboard()->text(), QStringLiteral("hello"));
        QVERIFY(!hinted());
        QVERIFY(!Pasteboard::general().holdsLocalOnlyItem());
    }

    void expiryRemovesOurText()
    {
        Pasteboard::general().setText(QStringLiteral("secret"), true, inMs(50));
        QTRY_COMPARE_WITH_TIMEOUT(clipboard()->text(), QString(), 10000);
        QVERIFY(!Pasteboard::general().expiration());
    }

    void expiryLeavesWhatTheUserCopiedSince()
    {
        Pasteboard::general().setText(QStringLiteral("secret"), true, inMs(50));
        // The user's text replaces ours before the expiry fires: the expiry must then end without
        // clearing that text.
        clipboard()->setText(QStringLiteral("the user's own text"));
        QTRY_VERIFY_WITH_TIMEOUT(!Pasteboard::general().expiration(), 10000);
        QCOMPARE(clipboard()->text(), QStringLiteral("the user's own text"));
    }

    void aNewCopyReplacesTheOldExpiry()
    {
        Pasteboard::general().setText(QStringLiteral("first"), true, inMs(50));
        // This copy must cancel the pending 50 ms expiry; the 300 ms wait shows that the text
        // survives.
        SecureClipboard::copy(QStringLiteral("recovery code"), 0); // must not expire
        QTest::qWait(300);
        QCOMPARE(clipboard()->text(), QStringLiteral("recovery code"));
        QVERIFY(hinted());

        SecureClipboard::copy(QStringLiteral("second"), 30);
        // The later 50 ms expiry replaces the 30 s one, so the clipboard empties well within the
        // timeout.
        Pasteboard::general().setText(QStringLiteral("third"), true, inMs(50));
        QTRY_COMPARE_WITH_TIMEOUT(clipboard()->text(), QString(), 10000);
    }
};

QTEST_MAIN(TestPasteboard)
#include "tst_pasteboard.moc"
