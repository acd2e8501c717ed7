/*
 * Builds an OfflineBanner whose retry calls the vault's checkServer. Its online and sync state are
 * copied from the vault now and again on each onlineChanged or stateChanged signal.
 */
#include "app/VaultBanner.h"

#include "components/OfflineBanner.h"
#include "core/storage/Store.h"
#include "session/Vault.h"

#include <QPointer>

namespace ostrel {

OfflineBanner* vaultBanner(Vault& vault, QWidget* parent)
{
    // The retry holds a QPointer, so a retry after the vault is gone does nothing.
    QPointer<Vault> guard(&vault);
    auto* banner = new OfflineBanner(
        [guard]() -> QCoro::Task<> {
            if (guard) {
                co_await guard->checkServer();
            }
        },
        parent);
    // follow captures the vault by reference; the connections use the banner as their context, so
    // they end when the banner is destroyed.
    const auto follow = [banner, &vault] {
        banner->setSyncState(vault.profile().has_value(), vault.store().vaultSyncedAt());
        banner->setOnline(vault.online());
    };
    follow();
    QObject::connect(&vault, &Vault::onlineChanged, banner, follow);
    QObject::connect(&vault, &Vault::stateChanged, banner, follow);
    return banner;
}

} // namespace ostrel
