#include "session/transport/Api.h"

#include <qcoro/qcorofuture.h>

namespace ostrel {

QCoro::Task<void> Api::Refresher::run(Operation operation)
{
    if (m_task) {
        const QFuture<void> running = *m_task;
        co_await running;
        co_return;
    }
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const QFuture<void> flight = promise->future();
    m_task = flight;
    // The flight runs on its own, so it completes and releases the guard even when the caller
    // that started it goes away. It may even be over before this line returns.
    fly(std::move(operation), std::move(promise));
    co_await flight;
}

QCoro::Task<void> Api::Refresher::fly(Operation operation, std::shared_ptr<QPromise<void>> promise)
{
    std::exception_ptr failure;
    try {
        QCoro::Task<void> running = operation();
        co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before anyone learns the outcome: a caller that comes after this starts anew.
    m_task.reset();
    if (failure) {
        promise->setException(failure);
    }
    promise->finish();
}

} // namespace ostrel
