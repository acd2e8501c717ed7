#include "core/VaultCrypto.h"

#include <limits>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

namespace ostrel::VaultCrypto {

namespace {

constexpr qsizetype kKeySize = 32;

struct KdfContextFree
{
    void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

// The library's reason for the failure it just queued, as a number (-1 when it queued none);
// the queue is emptied so that nothing of it outlives this call.
int takeLibraryStatus()
{
    const unsigned long code = ERR_peek_error();
    ERR_clear_error();
    return code == 0 ? -1 : ERR_GET_REASON(code);
}

// The derivation itself; returns 0 on success or the library's status.
int derive(const QByteArray& password, const QByteArray& salt, unsigned int iterations,
           unsigned char* out)
{
    static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "PBKDF2", nullptr);
    if (kdf == nullptr) {
        return takeLibraryStatus();
    }
    const std::unique_ptr<EVP_KDF_CTX, KdfContextFree> ctx(EVP_KDF_CTX_new(kdf));
    if (!ctx) {
        return takeLibraryStatus();
    }
    // The plain PKCS #5 form: no lower bounds on salt or count beyond what the algorithm needs,
    // so that every account the server holds derives as it always has.
    int pkcs5 = 1;
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                          const_cast<char*>(password.constData()),
                                          static_cast<size_t>(password.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.constData()),
                                          static_cast<size_t>(salt.size())),
        OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iterations),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_KDF_derive(ctx.get(), out, kKeySize, params) != 1) {
        return takeLibraryStatus();
    }
    return 0;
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
    QByteArray key(kKeySize, '\0');
    const int status = derive(bytes, salt, static_cast<unsigned int>(iterations),
                              reinterpret_cast<unsigned char*>(key.data()));
    wipe(bytes);
    if (status != 0) {
        wipe(key);
        throw VaultCryptoError(QStringLiteral("PBKDF2 a échoué (%1)").arg(status));
    }
    return key;
}

QByteArray hkdf(const QByteArray& inputKey, const QString& label)
{
    QByteArray prk = hmacSha256(QByteArray(kKeySize, '\0'), inputKey);
    QByteArray info = label.toUtf8();
    info.append('\x01');
    QByteArray okm = hmacSha256(prk, info);
    wipe(prk);
    return okm;
}

} // namespace ostrel::VaultCrypto
