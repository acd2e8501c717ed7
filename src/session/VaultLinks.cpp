#include "session/Vault.h"

namespace ostrel {

// The AutoFill link-up is not built yet: there is nothing to apply.
QCoro::Task<void> Vault::applyPendingLinks()
{
    co_return;
}

} // namespace ostrel
