#include "session/VaultCache.h"

#include "core/Utf8.h"
#include "core/AppGroup.h"
#include "core/DecodingError.h"

#include "platform/Files.h"

namespace ostrel {

std::optional<SyncResponse> VaultCache::read()
{
    const platform::Files::Contents file =
        platform::Files::readRegular(AppGroup::directory() + u'/' + fileName, maxBytes);
    if (file.status != platform::Files::Contents::Status::Read) {
        return std::nullopt;
    }
    const QByteArray& body = file.bytes;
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
