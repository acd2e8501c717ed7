/*
 * Wraps OpenSSL and Qt primitives for the few cryptographic steps the server performs: random
 * bytes, SHA-256, HMAC, length-aware constant-time comparison, strict base64 decoding, token
 * creation, a shape check for encrypted strings and RSA-OAEP wrapping of collection keys.
 * decodeBase64 is the common gate: isEncryptedString and wrapCollectionKey both reject input that
 * does not decode canonically.
 */
#include "Secrets.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace ostrel::devserver::Secrets {

QByteArray randomBytes(int n)
{
    QByteArray out(n, Qt::Uninitialized);
    // A request for zero bytes returns an empty array without touching the generator; a generator
    // failure stops the process rather than returning weak bytes.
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
    // Different lengths return at once, so timing reveals only whether the lengths match.
    if (a.size() != b.size()) {
        return false;
    }
    return CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

std::optional<QByteArray> decodeBase64(const QString& text)
{
    const QByteArray ascii = text.toLatin1();
    // Characters outside Latin-1 change in the conversion, so the comparison rejects them before
    // base64 is even tried.
    if (QString::fromLatin1(ascii) != text) {
        return std::nullopt;
    }
    auto result = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    // Re-encoding must reproduce the input exactly, which rejects missing padding, whitespace and
    // non-zero spare bits: "QQ==" and "QR==" both decode to "A", but only "QQ==" re-encodes to
    // itself.
    if (!result || result.decoded.toBase64() != ascii) {
        return std::nullopt;
    }
    return result.decoded;
}

QString newToken()
{
    // 32 bytes make 43 URL-safe characters once the padding is dropped.
    return QString::fromLatin1(
        randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool isEncryptedString(const QString& text)
{
    // Exactly three dot-separated parts, the first being the literal "v1".
    const QStringList parts = text.split('.');
    if (parts.size() != 3 || parts[0] != "v1") {
        return false;
    }
    const auto iv = decodeBase64(parts[1]);
    const auto sealed = decodeBase64(parts[2]);
    // A 16-byte minimum for the sealed part means the tag alone is enough, so an empty plaintext
    // still passes.
    return iv && sealed && iv->size() == 12 && sealed->size() >= 16;
}

std::optional<QString> wrapCollectionKey(const QByteArray& collectionKey,
                                         const QString& publicKeySpki)
{
    const auto der = decodeBase64(publicKeySpki);
    if (!der) {
        return std::nullopt;
    }
    const auto* cursor = reinterpret_cast<const unsigned char*>(der->constData());
    // d2i_PUBKEY parses the DER SubjectPublicKeyInfo; the unique_ptr frees the key on every return
    // path below.
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        d2i_PUBKEY(nullptr, &cursor, long(der->size())), &EVP_PKEY_free);
    // Only RSA keys are accepted; any other key type gives nothing.
    if (!key || EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) {
        return std::nullopt;
    }
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new(key.get(), nullptr), &EVP_PKEY_CTX_free);
    size_t length = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(collectionKey.constData());
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &length, in, size_t(collectionKey.size())) != 1) {
        return std::nullopt;
    }
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length, in,
                         size_t(collectionKey.size())) != 1) {
        return std::nullopt;
    }
    // The second call may write fewer bytes than the size it first announced, so the buffer is cut
    // to the actual length.
    out.resize(qsizetype(length));
    return "rsa1." + QString::fromLatin1(out.toBase64());
}

} // namespace ostrel::devserver::Secrets
