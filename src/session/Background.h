#pragma once

#include "core/crypto/VaultCrypto.h"
#include "platform/Heap.h"

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <tuple>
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
        // Handed back through a holder of its own rather than as the future's result: the
        // future keeps a copy of its result for as long as it lives, which would share (and,
        // when it goes last, free on the awaiting thread) whatever the work produced.
        const auto outcome = std::make_shared<Outcome>();
        const QFuture<void> running = QtConcurrent::run(
            QThreadPool::globalInstance(), [work = std::move(work), outcome]() mutable {
                try {
                    outcome->value.emplace(work());
                } catch (...) {
                    outcome->failure = std::current_exception();
                }
                // The work's frames may hold what it derived or opened.
                VaultCrypto::wipeStack();
            });
        co_await running;
        if (outcome->failure) {
            std::rethrow_exception(outcome->failure);
        }
        co_return std::move(*outcome->value);
    }
}

// Drops the values on a pool thread. Implicitly shared lists are freed there when this held
// their last reference; a list a screen still holds is freed later by that screen. Either way
// the decrypted content and the keys are wiped as they are freed (see JSON, Collection).
template <typename... Values> void releaseInBackground(Values&&... values)
{
    auto bundle = std::make_shared<std::tuple<std::decay_t<Values>...>>(std::move(values)...);
    QThreadPool::globalInstance()->start([bundle = std::move(bundle)]() mutable {
        platform::Heap::freeing([&bundle] { bundle.reset(); });
        VaultCrypto::wipeStack();
    });
}

} // namespace ostrel
