#include "Secrets.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace ostrel::devserver::Secrets {

QByteArray randomBytes(int n)
{
    QByteArray out(n, Qt::Uninitialized);
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), n) != 1) {
        std::fputs("devserver: the random generator failed\n", stderr);
        std::abort();
    }
    return out;
}

QByteArray sha256(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

QByteArray hmacSha256(const QByteArray& key, const QByteArray& data)
{
    return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha256);
}

bool constantTimeEqual(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    return CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

std::optional<QByteArray> decodeBase64(const QString& text)
{
    const QByteArray ascii = text.toLatin1();
    if (QString::fromLatin1(ascii) != text) {
        return std::nullopt;
    }
    auto result = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    if (!result || result.decoded.toBase64() != ascii) {
        return std::nullopt;
    }
    return result.decoded;
}

QString newToken()
{
    return QString::fromLatin1(
        randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool isEncryptedString(const QString& text)
{
    const QStringList parts = text.split('.');
    if (parts.size() != 3 || parts[0] != "v1") {
        return false;
    }
    const auto iv = decodeBase64(parts[1]);
    const auto sealed = decodeBase64(parts[2]);
    return iv && sealed && iv->size() == 12 && sealed->size() >= 16;
}

} // namespace ostrel::devserver::Secrets
