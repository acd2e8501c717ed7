/*
 * Turns a stored exception into one comparable line of text, and runs a void task to its end so
 * that what it threw can be described the same way.
 */
#include "support/Failures.h"

#include "core/crypto/VaultCryptoError.h"
#include "session/transport/ApiError.h"
#include "support/Tasks.h"

using namespace Qt::StringLiterals;

namespace ostrel::test {

QString describeFailure(const std::exception_ptr& failure)
{
    if (!failure) {
        return {};
    }
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError& e) {
        return u"ApiError %1 %2 %3"_s.arg(e.status).arg(e.code.value_or(u"-"_s), e.message);
    } catch (const VaultCryptoError& e) {
        return u"VaultCryptoError "_s + e.message;
    } catch (...) {
        return u"something else"_s;
    }
}

QString describedFailureOf(QCoro::Task<void> task)
{
    std::exception_ptr failure;
    // settleTask catches the task's exception into failure; a task that succeeds leaves it null,
    // which describes as an empty string.
    QCoro::waitFor(settleTask(std::move(task), failure));
    return describeFailure(failure);
}

} // namespace ostrel::test
