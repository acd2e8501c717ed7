#include "session/VaultCache.h"

#include "core/json/DecodingError.h"
#include "core/storage/AppGroup.h"

#include "platform/Files.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

namespace ostrel {

namespace {

// What this process last knew of the cache file: which file it was, and its answer's revision.
struct Known
{
    platform::Files::Identity file;
    QString revisionDate;
};

// Guards `known()` and orders this process's writes and reads of the file, so that the identity
// remembered is always the one of the file whose revision is remembered with it.
QMutex& cacheMutex()
{
    static QMutex mutex;
    return mutex;
}

std::optional<Known>& known()
{
    static std::optional<Known> value;
    return value;
}

QString cachePath()
{
    return AppGroup::directory() + u'/' + VaultCache::fileName;
}

// Called with the mutex held.
std::optional<SyncResponse> readLocked(const QString& path)
{
    const std::optional<platform::Files::Identity> before = platform::Files::identityOf(path);
    platform::Files::Contents file = platform::Files::readRegular(path, VaultCache::maxBytes);
    if (file.status != platform::Files::Contents::Status::Read) {
        known().reset();
        return std::nullopt;
    }
    // Only valid UTF-8 is ever written there; anything else is a damaged file.
    if (!file.bytes.isValidUtf8()) {
        known().reset();
        return std::nullopt;
    }
    std::optional<SyncResponse> answer;
    try {
        answer = SyncResponse::decode(file.bytes);
    } catch (const DecodingError&) {
        known().reset();
        return std::nullopt;
    }
    // Remembered only when nothing replaced the file while it was read.
    const std::optional<platform::Files::Identity> after = platform::Files::identityOf(path);
    if (before && after && *before == *after) {
        known() = Known{*after, answer->revisionDate};
    } else {
        known().reset();
    }
    return answer;
}

} // namespace

std::optional<SyncResponse> VaultCache::read()
{
    const QMutexLocker lock(&cacheMutex());
    return readLocked(cachePath());
}

std::optional<QString> VaultCache::revision()
{
    const QMutexLocker lock(&cacheMutex());
    const QString path = cachePath();
    if (known()) {
        const std::optional<platform::Files::Identity> now = platform::Files::identityOf(path);
        if (now && *now == known()->file) {
            return known()->revisionDate;
        }
    }
    std::optional<SyncResponse> answer = readLocked(path);
    if (!answer) {
        return std::nullopt;
    }
    return std::move(answer->revisionDate);
}

void VaultCache::write(const QByteArray& body, const QString& revisionDate)
{
    const QMutexLocker lock(&cacheMutex());
    known().reset();
    const QString path = cachePath();
    if (!body.isValidUtf8()) {
        platform::Files::removeLeftovers(path);
        QFile::remove(path);
        return;
    }
    if (!platform::Files::writeAtomically(path, body)) {
        return;
    }
    if (const std::optional<platform::Files::Identity> file = platform::Files::identityOf(path)) {
        known() = Known{*file, revisionDate};
    }
}

} // namespace ostrel
