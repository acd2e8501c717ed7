#pragma once

#include "platform/Pasteboard.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace ostrel::test {

// What is wrong with the clipboard's expiry after a copy made at `before` under a setting of
// `seconds` (0: never cleared), give or take a second of the run; empty when it is right.
inline QString clipboardExpiryMismatch(const QDateTime& before, int seconds)
{
    const std::optional<QDateTime> expiry = platform::Pasteboard::general().expiration();
    if (seconds == 0) {
        return expiry ? QStringLiteral("expires though it should stay") : QString();
    }
    if (!expiry) {
        return QStringLiteral("does not expire");
    }
    const qint64 left = before.secsTo(*expiry);
    if (left < seconds - 1 || left > seconds + 1) {
        return QStringLiteral("expires after %1 s, not %2 s").arg(left).arg(seconds);
    }
    return {};
}

} // namespace ostrel::test
