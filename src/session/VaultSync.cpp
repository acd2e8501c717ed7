#include "session/Vault.h"

namespace ostrel {

// The revision check and the sync of the vault are not built yet: nothing is fetched, so an
// unlocked vault's server check changes nothing.
QCoro::Task<void> Vault::syncIfChanged()
{
    co_return;
}

} // namespace ostrel
