#pragma once

#include <QString>

namespace ostrel {

// Copies texts for this device only, so clipboard managers and sync tools skip them.
class SecureClipboard final
{
public:
    SecureClipboard() = delete;

    // Puts text on the pasteboard as its only item; when seconds >= 1 it is removed after that
    // many seconds, unless something else was copied meanwhile. Needs a QGuiApplication.
    static void copy(const QString& text, qint64 seconds);
};

} // namespace ostrel
