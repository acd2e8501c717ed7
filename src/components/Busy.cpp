#include "components/Busy.h"

#include <QPointer>
#include <QTimer>

#include "core/crypto/VaultCryptoError.h"
#include "platform/Cancellation.h"
#include "session/transport/ApiError.h"

namespace ostrel {

Busy::Busy(QObject* parent) : QObject(parent) {}

void Busy::run(Operation operation)
{
    if (m_busy) {
        return;
    }
    setBusy(true);
    setError(std::nullopt);
    // The operation starts as a task of its own once run() has returned, from the event loop.
    // The task is not kept: it starts and finishes even when nobody watches any more.
    QTimer::singleShot(0, [self = QPointer<Busy>(this), operation = std::move(operation)]() mutable {
        execute(self, std::move(operation));
    });
}

void Busy::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    m_errorDetail.reset();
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
        return e.text();
    } catch (const VaultCryptoError& e) {
        return e.message;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("?");
    }
}

std::optional<QString> Busy::detailOf(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError& e) {
        return e.detail();
    } catch (...) {
        return std::nullopt;
    }
}

QCoro::Task<> Busy::execute(QPointer<Busy> self, Operation operation)
{
    // The operation lives in this frame for as long as its coroutine runs.
    std::optional<QString> failure;
    std::optional<QString> detail;
    try {
        if (operation) {
            co_await operation();
        }
    } catch (const platform::CancellationError&) {
        failure.reset();
    } catch (...) {
        failure = describe(std::current_exception());
        detail = detailOf(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        self->m_error = std::move(failure);
        self->m_errorDetail = std::move(detail);
        Q_EMIT self->errorChanged(self->m_error);
    }
    self->setBusy(false);
}

} // namespace ostrel
