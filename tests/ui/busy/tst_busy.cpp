/*
 * Qt Test suite for Busy, driven through `operation`, a coroutine that sleeps and then returns or
 * throws according to an Ending value. The tests check that a second run() while one is in
 * progress is dropped and that the operation starts only after run() returns. They also check that
 * each way of ending leaves the expected error, and that the error is already set when busyChanged
 * reports idle. The last tests check that a new run() clears the previous error at once and that a
 * task whose Busy was destroyed can still finish.
 */
#include <QSignalSpy>
#include <QtTest>

#include <qcoro/qcorotimer.h>

#include "components/Busy.h"
#include "core/crypto/VaultCryptoError.h"
#include "platform/Cancellation.h"
#include "session/transport/ApiError.h"

#include <stdexcept>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// Each value picks how `operation` ends: a normal return, a std exception, a cancellation, a throw
// of a non-exception int, an ApiError or a VaultCryptoError.
enum class Ending { Returns, Fails, Cancelled, ThrowsOther, ServerRefuses, CryptoFails };

QCoro::Task<> operation(Ending ending, std::chrono::milliseconds delay)
{
    co_await QCoro::sleepFor(delay);
    switch (ending) {
    case Ending::Returns:
        co_return;
    case Ending::Fails:
        throw std::runtime_error("Le serveur a refusé la demande");
    case Ending::Cancelled:
        throw platform::CancellationError();
    case Ending::ThrowsOther:
        throw 42;
    // Status and code are filled too, yet the expected error is only the message field.
    case Ending::ServerRefuses: {
        ApiError error;
        error.status = 400;
        error.code = QStringLiteral("invalid_grant");
        error.message = QStringLiteral("Identifiants invalides");
        throw error;
    }
    case Ending::CryptoFails:
        throw VaultCryptoError(QStringLiteral("Déchiffrement impossible"));
    }
}

} // namespace

class TestBusy : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void secondStartWhileRunningIsDropped()
    {
        Busy busy;
        int started = 0;
        // The counter records each real start; the 30 ms sleep keeps the first run going while the
        // second run() call is made.
        const auto op = [&started]() -> QCoro::Task<> {
            ++started;
            co_await QCoro::sleepFor(30ms);
        };
        busy.run(op);
        busy.run(op);
        QVERIFY(busy.busy());
        QTRY_COMPARE(started, 1);
        QTRY_VERIFY(!busy.busy());
        // Still 1 after going idle, so the dropped call was not queued to run later.
        QCOMPARE(started, 1);
        // Once it has finished, the next start runs.
        busy.run(op);
        QTRY_COMPARE(started, 2);
        QTRY_VERIFY(!busy.busy());
    }

    void operationStartsAsATaskAfterRunReturns()
    {
        Busy busy;
        // A preset error lets the test check that run() clears it before the operation begins.
        busy.setError(QStringLiteral("Champ requis"));
        QList<bool> busyWhenStarted;
        busy.run([&]() -> QCoro::Task<> {
            // Records busy() from inside the operation; the expected list is a single true.
            busyWhenStarted.append(busy.busy());
            co_return;
        });
        // run() has set the state and returned; the operation has not begun yet.
        QVERIFY(busy.busy());
        QCOMPARE(busy.error(), std::optional<QString>());
        QVERIFY(busyWhenStarted.isEmpty());
        QTRY_VERIFY(!busy.busy());
        QCOMPARE(busyWhenStarted, QList<bool>{true});
    }

    void endings_data()
    {
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<std::optional<QString>>("error");
        // Matches the text thrown by Ending::Fails, so both Fails rows expect it.
        const std::optional<QString> message = QStringLiteral("Le serveur a refusé la demande");
        QTest::newRow("returns") << Ending::Returns << 10 << std::optional<QString>();
        QTest::newRow("fails after waiting") << Ending::Fails << 10 << message;
        QTest::newRow("fails at once") << Ending::Fails << 0 << message;
        QTest::newRow("cancelled stays silent")
            << Ending::Cancelled << 10 << std::optional<QString>();
        QTest::newRow("server failure shows its message")
            << Ending::ServerRefuses << 10
            << std::optional<QString>(QStringLiteral("Identifiants invalides"));
        QTest::newRow("crypto failure shows its message")
            << Ending::CryptoFails << 10
            << std::optional<QString>(QStringLiteral("Déchiffrement impossible"));
        // An int has no message, so the expected error is the placeholder "?".
        QTest::newRow("non-standard failure still shows a message")
            << Ending::ThrowsOther << 10 << std::optional<QString>(QStringLiteral("?"));
    }

    void endings()
    {
        QFETCH(Ending, ending);
        QFETCH(int, delayMs);
        QFETCH(std::optional<QString>, error);
        Busy busy;
        // The message is in place before `busy` falls, so a screen never sees an idle form
        // without its failure.
        std::optional<QString> errorWhenIdle;
        // Samples the error at the moment busy turns false. If that signal never fired, the value
        // would stay empty and would only pass for the rows expecting no error.
        connect(&busy, &Busy::busyChanged, this, [&](bool running) {
            if (!running) {
                errorWhenIdle = busy.error();
            }
        });
        // [=] copies ending and delayMs into the lambda that builds the task.
        busy.run([=] { return operation(ending, std::chrono::milliseconds(delayMs)); });
        QTRY_VERIFY(!busy.busy());
        QCOMPARE(busy.error(), error);
        QCOMPARE(errorWhenIdle, error);
    }

    void nextStartClearsTheErrorAtOnce()
    {
        Busy busy;
        busy.run([] { return operation(Ending::Fails, 5ms); });
        QTRY_VERIFY(!busy.busy());
        QVERIFY(busy.error().has_value());
        // The 50 ms delay keeps this run busy long enough to observe the cleared error before it
        // ends.
        busy.run([] { return operation(Ending::Returns, 50ms); });
        QVERIFY(busy.busy());
        QCOMPARE(busy.error(), std::optional<QString>());
        QTRY_VERIFY(!busy.busy());
    }

    void validationMessageIsPublished()
    {
        Busy busy;
        QSignalSpy spy(&busy, &Busy::errorChanged);
        busy.setError(QStringLiteral("Les mots de passe ne correspondent pas"));
        // One setError call is expected to emit errorChanged exactly once.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(busy.error(), std::optional<QString>(QStringLiteral("Les mots de passe ne correspondent pas")));
    }

    void operationOutlivesItsBusy()
    {
        bool finished = false;
        {
            auto busy = std::make_unique<Busy>();
            // `finished` lives in the test's own scope, so the reference stays valid after `busy`
            // is destroyed at the closing brace.
            busy->run([&finished]() -> QCoro::Task<> {
                co_await QCoro::sleepFor(20ms);
                finished = true;
                throw std::runtime_error("late failure");
            });
        }
        // The screen is gone; the operation still ends and touches nothing that was freed.
        QTRY_VERIFY(finished);
        // Gives the event loop a little more time to process whatever follows the late throw.
        QTest::qWait(10);
    }
};

// The .moc include is needed because TestBusy declares Q_OBJECT inside this .cpp.
QTEST_MAIN(TestBusy)
#include "tst_busy.moc"
