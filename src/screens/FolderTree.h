#pragma once

#include "core/records/Item.h"

#include <QList>
#include <QSet>
#include <QString>

namespace ostrel {

// A folder of the tree and how deep it lies: 0 for a top-level folder.
struct FolderEntry
{
    Folder folder;
    int depth = 0;

    bool operator==(const FolderEntry&) const = default;
};

// The folders flattened depth-first, each level in the list's own order. A folder whose parent
// is not in the list stands at the top; folders on a cycle of parent links are never reached and
// not listed; nothing deeper than 16 is listed.
QList<FolderEntry> folderTree(const QList<Folder>& folders);

// The id and the ids of every folder below it at any depth (the id alone when it is unknown).
QSet<QString> folderWithDescendants(const QList<Folder>& folders, const QString& id);

} // namespace ostrel
