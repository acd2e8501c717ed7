/*
 * Generates, parses and uses RSA keys through the library's encoder, decoder and key-context
 * calls. generateKeyPair makes a 2048-bit key and exports both halves as PKCS #1 DER. It returns
 * the public half as base64 SubjectPublicKeyInfo and the private half as PKCS #8, encrypted under
 * the user key. secKey accepts only bare PKCS #1 DER of the requested class. It wraps the decoded
 * key in a shared Handle, so copies of an RsaKey share one library key. unwrapCollectionKey
 * decrypts an "rsa1." text with OAEP over SHA-256, keeping the result only if it is a 32-byte
 * collection key.
 */
#include "core/crypto/ASN1.h"
#include "core/crypto/VaultCrypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace ostrel::VaultCrypto {

// Owns one library key and frees it when destroyed. Copying is deleted, so the shared_ptr holding
// the Handle alone decides when the key goes.
struct RsaKey::Handle
{
    explicit Handle(EVP_PKEY* key) : pkey(key) {}
    ~Handle() { EVP_PKEY_free(pkey); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    EVP_PKEY* pkey;
};

RsaKey::RsaKey(std::shared_ptr<const Handle> handle, KeyClass keyClass)
    : m_handle(std::move(handle)), m_keyClass(keyClass)
{}

namespace {

constexpr int kModulusBits = 2048;
constexpr size_t collectionKeySize = 32;

struct PkeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct PkeyContextFree
{
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

struct EncoderFree
{
    void operator()(OSSL_ENCODER_CTX* ctx) const { OSSL_ENCODER_CTX_free(ctx); }
};

struct DecoderFree
{
    void operator()(OSSL_DECODER_CTX* ctx) const { OSSL_DECODER_CTX_free(ctx); }
};

// A private key is selected as the whole pair, so its DER carries the private exponent. A public
// key selects only the public part.
int selectionOf(KeyClass keyClass)
{
    return keyClass == KeyClass::Private ? OSSL_KEYMGMT_SELECT_KEYPAIR
                                         : OSSL_KEYMGMT_SELECT_PUBLIC_KEY;
}

// The key in PKCS #1 DER, or nothing.
std::optional<QByteArray> pkcs1Of(EVP_PKEY* key, KeyClass keyClass)
{
    // For RSA, "type-specific" DER is the PKCS #1 form.
    const std::unique_ptr<OSSL_ENCODER_CTX, EncoderFree> ctx(
        OSSL_ENCODER_CTX_new_for_pkey(key, selectionOf(keyClass), "DER", "type-specific", nullptr));
    unsigned char* data = nullptr;
    size_t length = 0;
    // A context with no matching encoder counts as a failure before any output is requested.
    if (!ctx || OSSL_ENCODER_CTX_get_num_encoders(ctx.get()) == 0 ||
        OSSL_ENCODER_to_data(ctx.get(), &data, &length) != 1 || data == nullptr) {
        return std::nullopt;
    }
    QByteArray der(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
    // The library's buffer may hold private key material, so it is wiped before it is freed. The
    // caller owns der and wipes it.
    OPENSSL_clear_free(data, length);
    return der;
}

bool hasPrivatePart(EVP_PKEY& key)
{
    BIGNUM* exponent = nullptr;
    // Only a private key has the exponent d. When d is absent the getter leaves an error on the
    // queue, so the queue is cleared in every case.
    const bool present = EVP_PKEY_get_bn_param(&key, OSSL_PKEY_PARAM_RSA_D, &exponent) == 1;
    BN_clear_free(exponent);
    ERR_clear_error();
    return present;
}

// PKCS #1 keys are a SEQUENCE of INTEGERs. The library's decoders would also take a key wrapped
// as SubjectPublicKeyInfo or PKCS #8 (whose second field is a SEQUENCE); only the bare form is
// a key here.
bool looksLikePkcs1(const QByteArray& der)
{
    try {
        qsizetype position = 0;
        // read moves position past the outer element. Comparing position with der.size() refuses
        // trailing bytes. 0x30 is SEQUENCE and 0x02 is INTEGER.
        ASN1::Element outer = ASN1::read(der, position);
        QList<ASN1::Element> fields = ASN1::children(outer.content);
        // For a private key these contents are parts of the key, so they are wiped along with each
        // field.
        wipe(outer.content);
        const bool shaped = outer.tag == 0x30 && position == der.size() && fields.size() >= 2 &&
                            fields[0].tag == 0x02 && fields[1].tag == 0x02;
        for (ASN1::Element& field : fields) {
            wipe(field.content);
        }
        return shaped;
    } catch (const VaultCryptoError&) {
        return false;
    }
}

// Clears the error queue so that later library calls on this thread do not find these errors.
[[noreturn]] void generationFailed()
{
    ERR_clear_error();
    throw VaultCryptoError(QStringLiteral("Génération RSA impossible"));
}

} // namespace

KeyPair generateKeyPair(const QByteArray& userKey)
{
    // The Pkey owner frees the key on every exit, including the throws below.
    const Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(kModulusBits)));
    if (!key) {
        generationFailed();
    }
    const std::optional<QByteArray> publicDer = pkcs1Of(key.get(), KeyClass::Public);
    std::optional<QByteArray> privateDer = pkcs1Of(key.get(), KeyClass::Private);
    // Both DER forms are needed. If only the private one was made, it is wiped before the throw.
    if (!publicDer || !privateDer) {
        if (privateDer) {
            wipe(*privateDer);
        }
        generationFailed();
    }
    QByteArray pkcs8 = ASN1::pkcs1ToPkcs8(*privateDer);
    wipe(*privateDer);
    KeyPair pair;
    pair.publicKey = QString::fromLatin1(ASN1::pkcs1ToSpki(*publicDer).toBase64());
    // If encrypt throws, the plaintext PKCS #8 is wiped before the exception goes on.
    try {
        pair.protectedPrivateKey = encrypt(userKey, pkcs8);
    } catch (...) {
        wipe(pkcs8);
        throw;
    }
    wipe(pkcs8);
    return pair;
}

RsaKey secKey(const QByteArray& pkcs1, KeyClass keyClass)
{
    // The shape check runs first, so SubjectPublicKeyInfo or PKCS #8 input never reaches the
    // decoder.
    if (!looksLikePkcs1(pkcs1)) {
        throw VaultCryptoError(QStringLiteral("Clé RSA invalide"));
    }
    EVP_PKEY* decoded = nullptr;
    const std::unique_ptr<OSSL_DECODER_CTX, DecoderFree> ctx(OSSL_DECODER_CTX_new_for_pkey(
        &decoded, "DER", "type-specific", "RSA", selectionOf(keyClass), nullptr, nullptr));
    const auto* data = reinterpret_cast<const unsigned char*>(pkcs1.constData());
    size_t remaining = static_cast<size_t>(pkcs1.size());
    // Empty input never reaches the decoder. remaining then counts the bytes left over after one
    // key.
    const bool ok = ctx && OSSL_DECODER_CTX_get_num_decoders(ctx.get()) > 0 && !pkcs1.isEmpty() &&
                    OSSL_DECODER_from_data(ctx.get(), &data, &remaining) == 1;
    // The decoded key is owned at once, so every throw below frees it. It may be null.
    Pkey key(decoded);
    ERR_clear_error();
    // Bytes after the key are refused too: what is accepted is exactly one key, of the class
    // asked for.
    if (!ok || !key || remaining != 0 || (keyClass == KeyClass::Private && !hasPrivatePart(*key))) {
        throw VaultCryptoError(QStringLiteral("Clé RSA invalide"));
    }
    // release passes ownership to the Handle, which frees the key once the last RsaKey copy is
    // gone.
    return RsaKey(std::make_shared<const RsaKey::Handle>(key.release()), keyClass);
}

std::optional<QByteArray> unwrapCollectionKey(const std::optional<QString>& encryptedKey,
                                              const std::optional<RsaKey>& privateKey)
{
    // Gives nothing for a missing text or key, a public key, or any prefix other than "rsa1.".
    if (!encryptedKey || !privateKey || privateKey->keyClass() != KeyClass::Private ||
        !encryptedKey->startsWith(QLatin1String("rsa1."))) {
        return std::nullopt;
    }
    // sliced(5) skips the five characters of "rsa1.".
    const std::optional<QByteArray> wrapped = fromBase64(QStringView(*encryptedKey).sliced(5));
    if (!wrapped) {
        return std::nullopt;
    }
    EVP_PKEY* key = privateKey->handle().pkey;
    const std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> ctx(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    const auto* in = reinterpret_cast<const unsigned char*>(wrapped->constData());
    const auto inLength = static_cast<size_t>(wrapped->size());
    size_t outLength = 0;
    // The first decrypt call passes no output buffer and only asks for the size needed. OAEP and
    // MGF1 both use SHA-256.
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx.get(), "SHA256", nullptr) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx.get(), "SHA256", nullptr) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &outLength, in, inLength) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    // The library asks for room for a whole block; the key is only the start of it.
    QByteArray block(static_cast<qsizetype>(outLength), '\0');
    const bool ok = EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(block.data()),
                                     &outLength, in, inLength) == 1;
    ERR_clear_error();
    std::optional<QByteArray> collectionKey;
    // A collection key is a 32-byte AES-256 key; anything else leaves the collection keyless.
    if (ok && outLength == collectionKeySize) {
        collectionKey = QByteArray(block.constData(), static_cast<qsizetype>(outLength));
    }
    // The block is wiped on success and on failure alike. collectionKey then holds the only copy
    // that is kept.
    wipe(block);
    return collectionKey;
}

} // namespace ostrel::VaultCrypto
