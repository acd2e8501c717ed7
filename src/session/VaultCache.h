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
    // Far above any real vault; anything larger (or not a regular file) is a damaged cache.
    static constexpr qint64 maxBytes = 256LL * 1024 * 1024;

    // The cached answer, when the file is there, is a regular file within maxBytes, is UTF-8 and
    // decodes completely.
    static std::optional<SyncResponse> read();
};

} // namespace ostrel
