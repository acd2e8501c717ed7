/*
 * Seals and opens data with AES-GCM through OpenSSL's EVP interface, choosing AES-128, -192 or
 * -256 from the key's size of 16, 24 or 32 bytes. encrypt draws a fresh 12-byte IV on each call
 * and returns the text "v1.<IV base64>.<ciphertext‖tag base64>". decrypt splits that text and
 * passes the decoded parts to openGCM, which releases plaintext only once the 16-byte tag has
 * verified. decryptFile first opens the file key with the item key, then opens a blob laid out as
 * IV ‖ ciphertext ‖ tag.
 */
#include "core/VaultCrypto.h"

#include <climits>
#include <openssl/evp.h>

namespace ostrel::VaultCrypto {

namespace {

constexpr qsizetype kIvSize = 12;
constexpr qsizetype kTagSize = 16;

const QString kInvalidData = QStringLiteral("Données chiffrées invalides");

struct CipherContextFree
{
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// The ciphers are fetched once: fetching on every call would cost more than opening a short
// string.
const EVP_CIPHER* gcmFor(qsizetype keySize)
{
    static EVP_CIPHER* const aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
    static EVP_CIPHER* const aes192 = EVP_CIPHER_fetch(nullptr, "AES-192-GCM", nullptr);
    static EVP_CIPHER* const aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    switch (keySize) {
    case 16:
        return aes128;
    case 24:
        return aes192;
    case 32:
        return aes256;
    default:
        // Any other length, including an empty key, is refused before a context is created. A
        // nullptr from a failed fetch is returned as is, and the callers turn it into bad_alloc.
        throw CipherError(CipherError::Kind::KeySize);
    }
}

CipherContext newContext()
{
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        throw std::bad_alloc();
    }
    return ctx;
}

const unsigned char* bytesOf(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

// Runs the cipher over input into output (same length), in pieces the library's int sizes take.
bool runCipher(EVP_CIPHER_CTX* ctx, bool encrypting, const unsigned char* input, qsizetype size,
               unsigned char* output)
{
    qsizetype done = 0;
    while (done < size) {
        // Each library call takes an int length, so long inputs go in pieces. GCM is a stream
        // mode, so each piece must come back the same size; a short write counts as failure.
        const int chunk = static_cast<int>(std::min<qsizetype>(size - done, INT_MAX / 2));
        int written = 0;
        const int ok = encrypting
                           ? EVP_EncryptUpdate(ctx, output + done, &written, input + done, chunk)
                           : EVP_DecryptUpdate(ctx, output + done, &written, input + done, chunk);
        if (ok != 1 || written != chunk) {
            return false;
        }
        done += chunk;
    }
    return true;
}

// Opens ciphertext ‖ tag with the key and IV.
QByteArray openGCM(const QByteArray& key, const QByteArray& iv, const QByteArray& sealed)
{
    // Anything shorter than a tag cannot be ciphertext ‖ tag. An empty ciphertext with its 16-byte
    // tag passes and opens to an empty result.
    if (sealed.size() < kTagSize) {
        throw VaultCryptoError(kInvalidData);
    }
    if (iv.size() != kIvSize) {
        throw CipherError(CipherError::Kind::NonceSize);
    }
    const EVP_CIPHER* cipher = gcmFor(key.size());
    if (cipher == nullptr) {
        throw std::bad_alloc();
    }
    // GCM ciphertext is as long as its plaintext, so the output is sized from the bytes before the
    // tag.
    const qsizetype textSize = sealed.size() - kTagSize;
    const CipherContext ctx = newContext();
    if (EVP_DecryptInit_ex2(ctx.get(), cipher, bytesOf(key), bytesOf(iv), nullptr) != 1) {
        throw std::bad_alloc();
    }
    QByteArray plaintext(textSize, Qt::Uninitialized);
    unsigned char* out = reinterpret_cast<unsigned char*>(plaintext.data());
    bool ok = runCipher(ctx.get(), false, bytesOf(sealed), textSize, out);
    // The library only reads the tag, despite the non-const pointer.
    auto* tag = const_cast<unsigned char*>(bytesOf(sealed) + textSize);
    // The expected tag has to be set after all ciphertext is fed and before the final call, which
    // is where the comparison happens.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1;
    int finalBytes = 0;
    // GCM's final step writes no bytes; the buffer only satisfies the call's signature.
    unsigned char scratch[16];
    ok = ok && EVP_DecryptFinal_ex(ctx.get(), scratch, &finalBytes) == 1;
    if (!ok) {
        // Never hand out, or leave behind, plaintext that did not authenticate.
        wipe(plaintext);
        throw CipherError(CipherError::Kind::AuthenticationFailure);
    }
    return plaintext;
}

} // namespace

QString encrypt(const QByteArray& key, const QByteArray& plaintext)
{
    const EVP_CIPHER* cipher = gcmFor(key.size());
    if (cipher == nullptr) {
        throw std::bad_alloc();
    }
    const QByteArray iv = randomBytes(kIvSize);
    const CipherContext ctx = newContext();
    if (EVP_EncryptInit_ex2(ctx.get(), cipher, bytesOf(key), bytesOf(iv), nullptr) != 1) {
        throw std::bad_alloc();
    }
    // The tag is written straight after the ciphertext. GCM's final call adds no bytes, so it and
    // the tag both use the offset just past the ciphertext.
    QByteArray sealed(plaintext.size() + kTagSize, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    int finalBytes = 0;
    if (!runCipher(ctx.get(), true, bytesOf(plaintext), plaintext.size(), out) ||
        EVP_EncryptFinal_ex(ctx.get(), out + plaintext.size(), &finalBytes) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + plaintext.size()) !=
            1) {
        throw std::bad_alloc();
    }
    QString text;
    // This is the prefix, the 16 base64 characters of a 12-byte IV, the dot and base64 of the
    // sealed bytes. For example, 5 plaintext bytes seal to 21 bytes, (21 + 2) / 3 * 4 = 28
    // characters, 48 in all.
    text.reserve(3 + 16 + 1 + (sealed.size() + 2) / 3 * 4);
    text.append(QLatin1String("v1."));
    text.append(QLatin1String(iv.toBase64()));
    text.append(QLatin1Char('.'));
    text.append(QLatin1String(sealed.toBase64()));
    return text;
}

QString encryptString(const QByteArray& key, const QString& text)
{
    QByteArray bytes = text.toUtf8();
    QString sealed = encrypt(key, bytes);
    // The UTF-8 copy of the text is cleared once it has been sealed.
    wipe(bytes);
    return sealed;
}

QByteArray decrypt(const QByteArray& key, const QString& encrypted)
{
    const QStringView text(encrypted);
    const qsizetype first = text.indexOf(u'.');
    const qsizetype second = first < 0 ? -1 : text.indexOf(u'.', first + 1);
    // The text needs exactly two dots and the prefix "v1": "v1.a.b" passes, while "v1.a" and
    // "v1.a.b.c" are refused.
    if (second < 0 || text.indexOf(u'.', second + 1) >= 0 || text.first(first) != u"v1") {
        throw VaultCryptoError(kInvalidData);
    }
    const std::optional<QByteArray> iv = fromBase64(text.sliced(first + 1, second - first - 1));
    // When the IV fails to decode, the empty optional is reused, so the second decode is skipped
    // and the check below catches both.
    const std::optional<QByteArray> sealed = iv ? fromBase64(text.sliced(second + 1)) : iv;
    if (!iv || !sealed) {
        throw VaultCryptoError(QStringLiteral("Base64 invalide"));
    }
    return openGCM(key, *iv, *sealed);
}

QByteArray decryptFile(const QByteArray& itemKey, const QString& encryptedFileKey,
                       const QByteArray& blob)
{
    // The file key is itself a "v1." text sealed with the item key; a failure here throws before
    // any file key exists to wipe.
    QByteArray fileKey = decrypt(itemKey, encryptedFileKey);
    // An empty file seals to exactly 28 bytes; such blobs are refused with the short ones.
    if (blob.size() <= kIvSize + kTagSize) {
        wipe(fileKey);
        throw VaultCryptoError(QStringLiteral("Fichier chiffré invalide"));
    }
    // The file key is wiped on both the normal return and any exception from openGCM, which is
    // then rethrown unchanged.
    try {
        QByteArray file = openGCM(fileKey, blob.first(kIvSize), blob.sliced(kIvSize));
        wipe(fileKey);
        return file;
    } catch (...) {
        wipe(fileKey);
        throw;
    }
}

} // namespace ostrel::VaultCrypto
