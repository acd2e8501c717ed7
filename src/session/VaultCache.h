#pragma once

#include "core/records/SyncResponse.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace ostrel {

// The last sync answer, kept as received in "vault.json" in the app group's folder so that an
// unlock can show the vault before (or without) the network.
//
// Every call reads or writes a file that may hold tens of megabytes: call them on a pool thread
// (see background()). They may run at once on several threads.
struct VaultCache
{
    static inline const QString fileName = QStringLiteral("vault.json");
    // Anything larger than the largest answer taken in (or not a regular file) is a damaged
    // cache.
    static constexpr qint64 maxBytes = SyncResponse::maxBytes;

    // The cached answer, when the file is there, is a regular file within maxBytes, is UTF-8 and
    // decodes completely.
    static std::optional<SyncResponse> read();

    // The revision date of the cached answer, under the same conditions as read(). The date of
    // the file this process last wrote or read is remembered with that file's identity (device,
    // inode, size, change time): while the file is still that one, nothing is read again.
    static std::optional<QString> revision();

    // Keeps `body` (a sync answer that decoded into one of `revisionDate`) byte for byte. A body
    // that is not UTF-8 cannot be kept as text: the old cache is removed instead, since no cache
    // beats a stale one.
    static void write(const QByteArray& body, const QString& revisionDate);

};

} // namespace ostrel
