#pragma once

class QWidget;

namespace ostrel {

class OfflineBanner;
class Vault;

// An offline banner that follows the vault: its reachability, whether an account is known and
// the time of the last sync; its retry is the vault's server check.
OfflineBanner* vaultBanner(Vault& vault, QWidget* parent = nullptr);

} // namespace ostrel
