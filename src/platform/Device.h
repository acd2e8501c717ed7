#pragma once

#include <QString>

namespace ostrel::platform {

// The device the program runs on, as far as the system tells it to others.
class Device final
{
public:
    Device() = delete;

    // A generic name of the kind of device, shown to the user in the server's list of signed-in
    // devices: the operating system's product name (such as "Debian GNU/Linux 12 (bookworm)").
    // It never names this particular machine or its user (no host name).
    static QString model();
};

} // namespace ostrel::platform
