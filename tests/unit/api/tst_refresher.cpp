/*
 * Checks Api::Refresher, which lets many callers share one run of an operation. Callers that
 * arrive while a run is going join it and get its outcome, and the first caller after it ends
 * starts a new run. GatedOperation gives an operation that counts its starts and stays suspended
 * on a promise until the test opens it, so the test decides when a run ends. outcome turns each
 * caller's task into an optional error that QCOMPARE can check.
 */
#include "session/transport/Api.h"

#include <QPromise>
#include <QTest>
#include <memory>
#include <qcoro/qcorofuture.h>
#include <vector>

using ostrel::Api;
using ostrel::ApiError;

using namespace Qt::StringLiterals;

namespace {

// An operation that counts its starts and stays running until its gate opens.
struct GatedOperation
{
    int starts = 0;
    // A new gate is made on every start, so open() always finishes the latest run. It must only be
    // called after a start.
    std::unique_ptr<QPromise<void>> gate;
    // Copied into body when a run starts. Changing it afterwards only affects later starts.
    std::optional<ApiError> failure;

    Api::Refresher::Operation operation()
    {
        return [this] {
            ++starts;
            gate = std::make_unique<QPromise<void>>();
            gate->start();
            return body(gate->future(), failure);
        };
    }

    void open() { gate->finish(); }

    // Both values are taken by value, so the suspended coroutine does not depend on the
    // GatedOperation members while it waits.
    static QCoro::Task<void> body(QFuture<void> gate, std::optional<ApiError> failure)
    {
        co_await gate;
        if (failure) {
            throw *failure;
        }
    }
};

// The co_return makes this a coroutine, so the throw ends the returned task with the error instead
// of escaping the call. The counter still rises at call time.
QCoro::Task<void> failingAtOnce(int* starts)
{
    ++*starts;
    throw ApiError{401, u"unauthorized"_s, u"gone"_s};
    co_return;
}

// The outcome a caller saw: nothing for success, else the error.
QCoro::Task<std::optional<ApiError>> outcome(QCoro::Task<void> task)
{
    try {
        co_await task;
    } catch (const ApiError& error) {
        co_return error;
    }
    co_return std::nullopt;
}

} // namespace

class TestRefresher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void joinersShareTheRunningOperation_data()
    {
        QTest::addColumn<std::optional<ApiError>>("failure");
        QTest::newRow("success") << std::optional<ApiError>();
        QTest::newRow("failure") << std::optional<ApiError>(ApiError{503, u"busy"_s, u"m"_s});
    }

    void joinersShareTheRunningOperation()
    {
        QFETCH(std::optional<ApiError>, failure);

        Api::Refresher refresher;
        GatedOperation gated;
        gated.failure = failure;
        std::vector<QCoro::Task<std::optional<ApiError>>> callers;
        // Ten callers ask while the first run is still gated. All but the first must join it, so
        // the start count stays at 1.
        for (int i = 0; i < 10; ++i) {
            callers.push_back(outcome(refresher.run(gated.operation())));
        }
        QCOMPARE(gated.starts, 1);

        gated.open();
        for (auto& caller : callers) {
            // Every joiner sees the same outcome as the run itself: nullopt in the success row,
            // the same error in the failure row.
            QCOMPARE(QCoro::waitFor(caller), failure);
        }
        QCOMPARE(gated.starts, 1);
    }

    void aCallerAfterTheEndStartsAnew()
    {
        Api::Refresher refresher;
        GatedOperation gated;
        auto first = outcome(refresher.run(gated.operation()));
        gated.open();
        QCOMPARE(QCoro::waitFor(first), std::nullopt);

        // The first run has ended, so the guard is free and this call starts a second run instead
        // of returning the old result.
        auto second = outcome(refresher.run(gated.operation()));
        QCOMPARE(gated.starts, 2);
        gated.open();
        QCOMPARE(QCoro::waitFor(second), std::nullopt);
    }

    void anImmediateFailureReleasesTheGuard()
    {
        Api::Refresher refresher;
        int starts = 0;
        const auto operation = [&starts] {
            return failingAtOnce(&starts);
        };

        // The run fails at once. The guard must still be released, or the second run below would
        // join a finished run and starts would stay at 1.
        const std::optional<ApiError> first = QCoro::waitFor(outcome(refresher.run(operation)));
        QVERIFY(first.has_value());
        QCOMPARE(first->status, 401);
        QVERIFY(QCoro::waitFor(outcome(refresher.run(operation))).has_value());
        QCOMPARE(starts, 2);
    }

    void theRunOutlivesTheCallerThatStartedIt()
    {
        Api::Refresher refresher;
        GatedOperation gated;
        gated.failure = ApiError{401, u"revoked"_s, u"m"_s};
        {
            // The starter is dropped while the operation is still running.
            auto starter = refresher.run(gated.operation());
        }
        auto joiner = outcome(refresher.run(gated.operation()));
        QCOMPARE(gated.starts, 1);
        gated.open();
        // The joiner gets the run's error even though the task that started it was destroyed. The
        // run is therefore held by the refresher, not by its starter.
        QCOMPARE(QCoro::waitFor(joiner), gated.failure);

        // The guard was released, so the next caller runs the operation again.
        gated.failure.reset();
        auto next = outcome(refresher.run(gated.operation()));
        QCOMPARE(gated.starts, 2);
        gated.open();
        QCOMPARE(QCoro::waitFor(next), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestRefresher)
#include "tst_refresher.moc"
