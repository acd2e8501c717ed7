/*
 * Turns a flat list of folders into a depth-first tree for display, and collects a folder together
 * with every folder below it. folderTree first indexes children by parent id. A recursive walk
 * then appends each root and, beneath it, its children. folderWithDescendants instead sweeps the
 * whole list again and again until a pass adds nothing.
 */
#include "screens/FolderTree.h"

#include <QHash>

namespace ostrel {

namespace {

// Children are walked only from folders at this depth or above.
constexpr int kDeepestParent = 15;

struct Walk
{
    const QList<Folder>& folders;
    // Indices of each parent id's children, in list order.
    QHash<QString, QList<qsizetype>> children;
    QList<FolderEntry> result;

    void under(const QString& parentId, int depth)
    {
        const auto found = children.constFind(parentId);
        if (found == children.cend()) {
            return;
        }
        for (const qsizetype index : *found) {
            take(folders[index], depth);
        }
    }

    void take(const Folder& folder, int depth)
    {
        result.append({folder, depth});
        // Depth 15 still lists its children at depth 16, so 16 is the deepest depth in the result.
        if (depth <= kDeepestParent) {
            under(folder.id, depth + 1);
        }
    }
};

} // namespace

QList<FolderEntry> folderTree(const QList<Folder>& folders)
{
    QSet<QString> ids;
    for (const Folder& folder : folders) {
        ids.insert(folder.id);
    }
    Walk walk{folders, {}, {}};
    for (qsizetype i = 0; i < folders.size(); ++i) {
        if (folders[i].parentId) {
            walk.children[*folders[i].parentId].append(i);
        }
    }
    for (const Folder& folder : folders) {
        // A folder on a cycle always has its parent in the list, so it is never a root, and the
        // walk never enters the cycle.
        const bool topLevel = !folder.parentId || !ids.contains(*folder.parentId);
        if (topLevel) {
            walk.take(folder, 0);
        }
    }
    return walk.result;
}

QSet<QString> folderWithDescendants(const QList<Folder>& folders, const QString& id)
{
    QSet<QString> result{id};
    bool added = true;
    // Repeats full passes until one adds no id. The check against result ends the loop even when
    // parent links form a cycle. A chain listed child before parent adds one folder per pass.
    while (added) {
        added = false;
        for (const Folder& folder : folders) {
            if (folder.parentId && result.contains(*folder.parentId) &&
                !result.contains(folder.id)) {
                result.insert(folder.id);
                added = true;
            }
        }
    }
    return result;
}

} // namespace ostrel
