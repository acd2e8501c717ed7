#pragma once

#include <QString>
#include <exception>
#include <qcoro/qcorotask.h>

namespace ostrel::test {

// What a failure was, as one comparable line: "ApiError <status> <code> <message>",
// "VaultCryptoError <message>", "something else", or empty for none.
QString describeFailure(const std::exception_ptr& failure);

// describeFailure() of what the task threw once run to its end.
QString describedFailureOf(QCoro::Task<void> task);

} // namespace ostrel::test
