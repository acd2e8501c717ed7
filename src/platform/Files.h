#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace ostrel::platform {

// Reading and writing our own small files (caches, settings, stores) so that whatever sits at
// their place cannot hang the process, exhaust its memory or leave debris behind.
class Files final
{
public:
    Files() = delete;

    struct Contents
    {
        enum class Status {
            Read,    // bytes holds the whole file
            Missing, // nothing at that path
            Damaged, // something is there, but not a regular file we can read within the bound
        };
        Status status = Status::Missing;
        QByteArray bytes;
    };

    // The whole file at `path` when it is a regular file of at most `maxBytes`. Anything else
    // (a FIFO, a device, a folder, a link to one of those, a larger or unreadable file) is
    // damaged, found without blocking and without reading past the bound.
    static Contents readRegular(const QString& path, qint64 maxBytes);

    // Which file sits at a path: equal identities mean the same file, unchanged since (an atomic
    // write puts a new file in place; any write to a file moves its change time).
    struct Identity
    {
        qint64 device = 0;
        qint64 inode = 0;
        qint64 size = 0;
        qint64 changedNs = 0;
        qint64 modifiedNs = 0;
        friend bool operator==(const Identity&, const Identity&) = default;
    };

    // The identity of the file that `path` leads to, or nothing when there is none.
    static std::optional<Identity> identityOf(const QString& path);

    // Writes `bytes` to `path` atomically (a temporary file renamed over it, 0600), first
    // removing what earlier writes of that path left behind when they were cut short (see
    // removeLeftovers, with the age limit). False when the file could not be written.
    static bool writeAtomically(const QString& path, const QByteArray& bytes);

    // Removes the temporary files "<path>.XXXXXX" that atomic writes of `path` leave when the
    // process dies between writing and renaming. With `olderThan`, only those untouched for that
    // long: a younger one may belong to a write still running in another process.
    static void removeLeftovers(const QString& path,
                                std::optional<std::chrono::seconds> olderThan = std::nullopt);

    // How old a leftover must be before a write removes it.
    static constexpr std::chrono::seconds leftoverAge{60};
};

} // namespace ostrel::platform
