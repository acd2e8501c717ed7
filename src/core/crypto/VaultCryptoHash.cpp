#include "core/crypto/VaultCrypto.h"
#include "core/crypto/VaultCryptoSha256.h"

#include <new>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace ostrel::VaultCrypto {

namespace {

const EVP_MD* digestOf(Hash hash)
{
    switch (hash) {
    case Hash::Sha1:
        return EVP_sha1();
    case Hash::Sha256:
        return EVP_sha256();
    case Hash::Sha512:
        return EVP_sha512();
    }
    return EVP_sha256();
}

} // namespace

QByteArray hmac(Hash hash, const QByteArray& key, const QByteArray& message)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // An empty key is legal for HMAC; give the library a valid pointer for it all the same.
    static const unsigned char empty = 0;
    const unsigned char* keyBytes =
        key.isEmpty() ? &empty : reinterpret_cast<const unsigned char*>(key.constData());
    if (HMAC(digestOf(hash), keyBytes, static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(message.constData()),
             static_cast<size_t>(message.size()), out, &length) == nullptr) {
        // Only an allocation failure inside the library gets here.
        throw std::bad_alloc();
    }
    QByteArray result(reinterpret_cast<const char*>(out), static_cast<qsizetype>(length));
    OPENSSL_cleanse(out, sizeof out);
    return result;
}

QByteArray hmacSha256(const QByteArray& key, const QByteArray& message)
{
    QByteArray result(detail::kSha256Size, '\0');
    detail::HmacSha256Key(reinterpret_cast<const unsigned char*>(key.constData()),
                          size_t(key.size()))
        .mac(reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()),
             reinterpret_cast<unsigned char*>(result.data()));
    return result;
}

Digest sha256(QByteArrayView bytes)
{
    // It runs on every core for each item of a vault: on the block function it takes no lock and
    // writes nothing the cores share.
    Digest digest{};
    detail::sha256(reinterpret_cast<const unsigned char*>(bytes.data()), size_t(bytes.size()),
                   digest.data());
    return digest;
}

QString sha1Hex(const QString& text)
{
    // The text is a password being checked: its UTF-8 copy goes as soon as it is hashed. The
    // digest is what the breach lookup sends in part, so it is not wiped.
    QByteArray bytes = text.toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const int status = EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), digest,
                                  &length, EVP_sha1(), nullptr);
    wipe(bytes);
    if (status != 1) {
        throw std::bad_alloc();
    }
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length))
            .toHex()
            .toUpper());
}

} // namespace ostrel::VaultCrypto
