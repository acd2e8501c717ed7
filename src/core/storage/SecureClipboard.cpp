/*
 * Places text on the general pasteboard for this device only, with an optional UTC expiration
 * time.
 */
#include "core/storage/SecureClipboard.h"

#include "platform/Pasteboard.h"

#include <QDateTime>

namespace ostrel {

void SecureClipboard::copy(const QString& text, qint64 seconds)
{
    std::optional<QDateTime> expiration;
    // Zero or negative seconds leave the text without expiration.
    if (seconds >= 1) {
        expiration = QDateTime::currentDateTimeUtc().addSecs(seconds);
        if (!expiration->isValid()) {
            expiration.reset(); // beyond any calendar: it never comes
        }
    }
    platform::Pasteboard::general().setText(text, /*localOnly=*/true, expiration);
}

} // namespace ostrel
