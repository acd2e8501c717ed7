#pragma once

#include <exception>
#include <optional>
#include <qcoro/qcorotask.h>
#include <type_traits>

namespace ostrel::test {

// QCoro::waitFor never returns when the awaited task throws, so a task is waited for through a
// coroutine that catches whatever it throws; finish() rethrows it to the test.
template <typename T>
QCoro::Task<> settleTask(QCoro::Task<T> task, std::optional<T>& value,
                         std::exception_ptr& failure)
{
    try {
        value = co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
}

inline QCoro::Task<> settleTask(QCoro::Task<void> task, std::exception_ptr& failure)
{
    try {
        co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
}

// Runs the task to its end on the event loop; its result, or its exception rethrown.
template <typename T> T finish(QCoro::Task<T> task)
{
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(settleTask(std::move(task), failure));
        if (failure) {
            std::rethrow_exception(failure);
        }
    } else {
        std::optional<T> value;
        QCoro::waitFor(settleTask(std::move(task), value, failure));
        if (failure) {
            std::rethrow_exception(failure);
        }
        return std::move(*value);
    }
}

// The error of type E the task ends with; nothing when it succeeds. Other exceptions pass.
template <typename E, typename T> std::optional<E> failureOf(QCoro::Task<T> task)
{
    try {
        finish(std::move(task));
    } catch (const E& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace ostrel::test
