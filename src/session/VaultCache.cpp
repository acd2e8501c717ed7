#include "session/VaultCache.h"

#include "core/AppGroup.h"
#include "core/DecodingError.h"

#include <QFile>
#include <QStringDecoder>

namespace ostrel {

std::optional<SyncResponse> VaultCache::read()
{
    QFile file(AppGroup::directory() + u'/' + fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray body = file.readAll();
    // Only valid UTF-8 is ever written there; anything else is a damaged file.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(body);
    Q_UNUSED(text);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    try {
        return SyncResponse::decode(body);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

} // namespace ostrel
