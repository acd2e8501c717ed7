#pragma once

#include "core/SyncResponse.h"

#include <QString>
#include <optional>

namespace ostrel {

// The last sync answer, kept as received in "vault.json" in the app group's folder so that an
// unlock can show the vault before (or without) the network.
struct VaultCache
{
    static inline const QString fileName = QStringLiteral("vault.json");

    // The cached answer, when the file is there, is UTF-8 and decodes completely.
    static std::optional<SyncResponse> read();
};

} // namespace ostrel
