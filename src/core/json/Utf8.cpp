#include "core/json/Utf8.h"

#include "core/crypto/VaultCrypto.h"

#include <QStringDecoder>

namespace ostrel {

std::optional<QString> utf8Text(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        // What was decoded so far may be part of a secret.
        VaultCrypto::wipe(text);
        return std::nullopt;
    }
    return text;
}

} // namespace ostrel
