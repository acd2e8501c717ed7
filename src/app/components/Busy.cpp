/*
 * Runs one asynchronous operation at a time for a screen and publishes its busy flag and last
 * error through signals. run ignores calls while busy; otherwise it marks busy, clears the error
 * and starts execute. execute awaits the operation, turns a failure into text with describe, and
 * reports the outcome only if the Busy still exists.
 */
#include "app/components/Busy.h"

#include <QPointer>

#include "core/VaultCryptoError.h"
#include "platform/Cancellation.h"
#include "session/ApiError.h"

namespace ostrel {

Busy::Busy(QObject* parent) : QObject(parent) {}

void Busy::run(Operation operation)
{
    // A run while another is pending is dropped, not queued.
    if (m_busy) {
        return;
    }
    setBusy(true);
    setError(std::nullopt);
    // The task is not kept: it finishes even when nobody watches any more.
    execute(std::move(operation));
}

void Busy::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    Q_EMIT errorChanged(m_error);
}

void Busy::setBusy(bool busy)
{
    m_busy = busy;
    Q_EMIT busyChanged(m_busy);
}

QString Busy::describe(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError& e) {
        return e.message;
    } catch (const VaultCryptoError& e) {
        return e.message;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        // Any exception of another type is shown as "?".
        return QStringLiteral("?");
    }
}

QCoro::Task<> Busy::execute(Operation operation)
{
    // The operation lives in this frame for as long as its coroutine runs.
    QPointer<Busy> self(this);
    std::optional<QString> failure;
    try {
        if (operation) {
            co_await operation();
        }
    } catch (const platform::CancellationError&) {
        // A cancellation is no error: busy ends with no message.
        failure.reset();
    } catch (...) {
        failure = describe(std::current_exception());
    }
    // If this Busy was destroyed meanwhile, the outcome is dropped.
    if (!self) {
        co_return;
    }
    if (failure) {
        setError(std::move(failure));
    }
    setBusy(false);
}

} // namespace ostrel
