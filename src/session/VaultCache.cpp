#include "session/VaultCache.h"

#include "core/Utf8.h"
#include "core/AppGroup.h"
#include "core/DecodingError.h"

#include <QFile>

namespace ostrel {

std::optional<SyncResponse> VaultCache::read()
{
    QFile file(AppGroup::directory() + u'/' + fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray body = file.readAll();
    // Only valid UTF-8 is ever written there; anything else is a damaged file.
    if (!utf8Text(body)) {
        return std::nullopt;
    }
    try {
        return SyncResponse::decode(body);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

} // namespace ostrel
