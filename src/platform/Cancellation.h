#pragma once

#include <exception>

namespace ostrel::platform {

// Thrown by an operation that stopped because it was cancelled (the user closed a prompt or the
// task it belonged to went away). Callers treat it as a silent end, never as a failure to show.
struct CancellationError final : std::exception
{
    const char* what() const noexcept override { return "cancelled"; }
};

} // namespace ostrel::platform
