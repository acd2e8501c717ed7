/*
 * Guards the program's small-file I/O. readRegular opens without blocking, checks the opened
 * descriptor and reads at most one byte past the bound. identityOf packs stat fields so callers
 * can tell a replaced or changed file. writeAtomically sweeps up old temporary files with
 * removeLeftovers, then saves through QSaveFile.
 */
#include "platform/Files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::platform {

Files::Contents Files::readRegular(const QString& path, qint64 maxBytes)
{
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking: opening a FIFO for reading would otherwise wait for a writer forever.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return {errno == ENOENT || errno == ENOTDIR ? Contents::Status::Missing
                                                    : Contents::Status::Damaged,
                {}};
    }
    Contents contents{Contents::Status::Damaged, {}};
    struct stat info = {};
    // The type and size come from the opened descriptor, not the path, so a file swapped in after
    // open cannot change what is read.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= maxBytes) {
        // Read at most one byte past the bound, in case the file grows meanwhile.
        QByteArray bytes;
        // Example: a 100-byte file with maxBytes 1000 gets a 101-byte buffer; 100 bytes then
        // end-of-file leave filled at 100.
        bytes.resize(qsizetype(info.st_size) + 1);
        qsizetype filled = 0;
        bool failed = false;
        while (!failed) {
            if (filled == bytes.size()) {
                if (bytes.size() > maxBytes) {
                    break;
                }
                // Growth stops at maxBytes + 1, so a file grown past the bound shows up as one
                // byte too many and nothing more is read.
                bytes.resize(std::min<qint64>(maxBytes + 1, bytes.size() * 2 + 4096));
            }
            const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                // Zero is end-of-file; any other negative result, EAGAIN included, makes the file
                // damaged.
                failed = got < 0;
                break;
            }
            filled += got;
        }
        if (!failed && filled <= maxBytes) {
            bytes.truncate(filled);
            contents = {Contents::Status::Read, std::move(bytes)};
        }
    }
    ::close(fd);
    return contents;
}

std::optional<Files::Identity> Files::identityOf(const QString& path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return std::nullopt;
    }
    const auto nanoseconds = [](const timespec& time) {
        // Example: 2 s and 5 ns give 2000000005.
        return qint64(time.tv_sec) * 1000000000 + qint64(time.tv_nsec);
    };
    return Identity{qint64(info.st_dev), qint64(info.st_ino), qint64(info.st_size),
                    nanoseconds(info.st_ctim), nanoseconds(info.st_mtim)};
}

bool Files::writeAtomically(const QString& path, const QByteArray& bytes)
{
    // Only leftovers at least leftoverAge old go, so a concurrent write's temporary file stays.
    removeLeftovers(path, leftoverAge);
    // The write replaces a link at that place; it never goes through it to wherever it points.
    if (QFileInfo(path).isSymLink()) {
        QFile::remove(path);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // Set on the open temporary file before any data goes in, so the renamed file is owner-only
    // from the start.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size()) {
        // Cancelling leaves whatever file was at path as it was.
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void Files::removeLeftovers(const QString& path, std::optional<std::chrono::seconds> olderThan)
{
    const QFileInfo target(path);
    QDir folder = target.absoluteDir();
    // The temporary name is the file's own name, a dot and six random letters or digits.
    const QRegularExpression leftover(
        QRegularExpression::anchoredPattern(QRegularExpression::escape(target.fileName()) +
                                            QStringLiteral("\\.[A-Za-z0-9]{6}")));
    const QDateTime now = QDateTime::currentDateTime();
    const QFileInfoList entries =
        folder.entryInfoList({target.fileName() + QStringLiteral(".??????")},
                             QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        if (!leftover.match(entry.fileName()).hasMatch() || !entry.isFile() ||
            entry.isSymLink()) {
            continue;
        }
        if (olderThan) {
            const QDateTime changed = entry.lastModified();
            // An entry whose time cannot be read is removed regardless of age; one modified 59
            // seconds ago under a 60-second limit is kept.
            if (changed.isValid() && changed.secsTo(now) < olderThan->count()) {
                continue;
            }
        }
        QFile::remove(entry.absoluteFilePath());
    }
}

} // namespace ostrel::platform
