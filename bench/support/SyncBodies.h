/*
 * Builds one sync answer and returns it as the encoded bytes that SyncResponse::decode reads.
 * cipher() makes the filler strings, and syncBody() fills the profile, folders, optional
 * collection and items, then encodes them.
 */
#pragma once

// Synthetic sync answers for the benchmarks: profile, 50 folders and `itemCount` items with
// ciphertext-sized stand-ins that nothing ever opens.

#include "core/records/SyncResponse.h"

#include <QByteArray>
#include <QString>

namespace ostrel::bench {

inline QString cipher(int bytes, int seed)
{
    // Each string is the length plus three; the letter cycles with seed, so cipher(3, 27) gives
    // "v1.BBB".
    return QStringLiteral("v1.") + QString(bytes, QChar(u'A' + seed % 26));
}

// With `sharedCollection`, one collection the account may edit, with a wrapped key.
inline QByteArray syncBody(int itemCount, bool sharedCollection)
{
    SyncResponse sync;
    sync.profile.id = "u1";
    sync.profile.email = "user@example.org";
    sync.profile.kdf.iterations = 600000;
    sync.profile.kdf.salt = "c2FsdHNhbHRzYWx0c2FsdA==";
    sync.profile.protectedUserKey = cipher(80, 1);
    sync.revisionDate = "2026-12-15T08:00:00Z";
    QList<RawFolder> folders;
    for (int i = 0; i < 50; ++i) {
        folders.append({QString("f%1").arg(i), cipher(40, i), {}, cipher(60, i)});
    }
    sync.folders = folders;
    if (sharedCollection) {
        sync.collections =
            QList<RawCollection>{{"c1", cipher(40, 2), "edit", "rsa1." + cipher(340, 3)}};
    }
    QList<RawItem> items;
    items.reserve(itemCount);
    for (int i = 0; i < itemCount; ++i) {
        RawItem item;
        // The index is zero-padded to twelve digits, so i = 42 ends in "000000000042" and every id
        // is distinct.
        item.id = QString("00000000-0000-4000-8000-%1").arg(i, 12, 10, QChar('0'));
        item.type = 1 + i % 4;
        // Items go round-robin over the 50 folders, which must already be filled or the modulo
        // divides by zero.
        item.folderId = folders[i % folders.size()].id;
        item.favorite = i % 7 == 0;
        // Item bodies range from 303 to 502 characters, so the items differ in size.
        item.data = cipher(300 + i % 200, i).toUtf8();
        item.updatedAt = "2026-12-01T10:00:00Z";
        // Every twentieth item, starting with item 0, carries one attachment.
        if (i % 20 == 0) {
            item.attachments =
                QList<RawAttachment>{{"a" + item.id, cipher(60, i), cipher(80, i), 1024}};
        }
        items.append(item);
    }
    sync.items = items;
    return sync.encoded();
}

} // namespace ostrel::bench
