#pragma once

#include "core/VaultCrypto.h"

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <optional>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <type_traits>
#include <utility>

namespace ostrel {

// Runs CPU-heavy work (key derivation, key generation, decrypting the whole vault) on the global
// thread pool and resumes the awaiting coroutine on its own thread once it is done. An exception
// thrown by the work is rethrown to the awaiting coroutine, whatever its type.
template <typename Work> auto background(Work work) -> QCoro::Task<std::invoke_result_t<Work>>
{
    using Result = std::invoke_result_t<Work>;
    if constexpr (std::is_void_v<Result>) {
        const QFuture<std::exception_ptr> running =
            QtConcurrent::run(QThreadPool::globalInstance(), [work = std::move(work)]() mutable {
                std::exception_ptr failure;
                try {
                    work();
                } catch (...) {
                    failure = std::current_exception();
                }
                // The work's frames may hold what it derived or opened.
                VaultCrypto::wipeStack();
                return failure;
            });
        const std::exception_ptr failure = co_await running;
        if (failure) {
            std::rethrow_exception(failure);
        }
    } else {
        struct Outcome
        {
            std::optional<Result> value;
            std::exception_ptr failure;
        };
        const QFuture<Outcome> running =
            QtConcurrent::run(QThreadPool::globalInstance(), [work = std::move(work)]() mutable {
                Outcome outcome;
                try {
                    outcome.value.emplace(work());
                } catch (...) {
                    outcome.failure = std::current_exception();
                }
                // The work's frames may hold what it derived or opened.
                VaultCrypto::wipeStack();
                return outcome;
            });
        Outcome outcome = co_await running;
        if (outcome.failure) {
            std::rethrow_exception(outcome.failure);
        }
        co_return std::move(*outcome.value);
    }
}

} // namespace ostrel
