#include "core/crypto/VaultCrypto.h"
#include "core/crypto/VaultCryptoSha256.h"

#include <limits>
#include <openssl/proverr.h>

namespace ostrel::VaultCrypto {

namespace {

constexpr qsizetype kKeySize = 32;

const unsigned char* bytesOf(const QByteArray& bytes)
{
    return reinterpret_cast<const unsigned char*>(bytes.constData());
}

} // namespace

QByteArray pbkdf2(const QString& password, const QByteArray& salt, qint64 iterations)
{
    QString normalized = password.normalized(QString::NormalizationForm_KC);
    QByteArray bytes = normalized.toUtf8();
    wipe(normalized);
    if (bytes.isEmpty()) {
        throw VaultCryptoError(QStringLiteral("Mot de passe vide"));
    }
    if (iterations < 0 || iterations > std::numeric_limits<quint32>::max()) {
        wipe(bytes);
        throw VaultCryptoError(QStringLiteral("Nombre d'itérations PBKDF2 invalide"));
    }
    if (iterations == 0) {
        // PBKDF2 has no round zero; the number is the crypto library's reason for that refusal,
        // as it always was.
        wipe(bytes);
        throw VaultCryptoError(
            QStringLiteral("PBKDF2 a échoué (%1)").arg(PROV_R_INVALID_ITERATION_COUNT));
    }
    QByteArray key(kKeySize, '\0');
    try {
        detail::pbkdf2Sha256(bytesOf(bytes), size_t(bytes.size()), bytesOf(salt),
                             size_t(salt.size()), static_cast<uint32_t>(iterations),
                             reinterpret_cast<unsigned char*>(key.data()));
    } catch (...) {
        wipe(bytes);
        wipe(key);
        throw;
    }
    wipe(bytes);
    return key;
}

QByteArray hkdf(const QByteArray& inputKey, const QString& label)
{
    // The pseudo-random key stays on this frame and is overwritten here: the HMAC of the
    // library would leave it, and the output, in its own frames and contexts.
    static constexpr unsigned char kZeroSalt[kKeySize] = {};
    unsigned char prk[detail::kSha256Size];
    detail::HmacSha256Key(kZeroSalt, sizeof kZeroSalt)
        .mac(bytesOf(inputKey), size_t(inputKey.size()), prk);
    QByteArray info = label.toUtf8();
    info.append('\x01');
    QByteArray okm(kKeySize, '\0');
    detail::HmacSha256Key(prk, sizeof prk)
        .mac(bytesOf(info), size_t(info.size()), reinterpret_cast<unsigned char*>(okm.data()));
    detail::cleanse(prk, sizeof prk);
    return okm;
}

} // namespace ostrel::VaultCrypto
