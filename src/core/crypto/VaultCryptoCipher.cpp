/*
 * Seals and opens the vault's AES-GCM strings and attachment blobs through the OpenSSL EVP
 * interface. encrypt() and decrypt() each set up a fresh cipher context. decrypt() first splits
 * the text with partsOf() and decodes its base64, then hands IV and ciphertext ‖ tag to openGCM().
 * Opener keeps one context, the last key and its decode buffers across calls, and repeats
 * openGCM()'s checks in the same order, so both paths throw the same errors for the same input.
 * decryptFile() opens the file key with decrypt() and then the blob with openGCM(). Library
 * failures other than authentication are reported as std::bad_alloc.
 */
#include "core/crypto/VaultCrypto.h"

#include <climits>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <utility>

namespace ostrel::VaultCrypto {

namespace {

// GCM's 96-bit nonce and full 128-bit tag; a sealed part shorter than the tag cannot be valid and
// is refused before any cipher work.
constexpr qsizetype kIvSize = 12;
constexpr qsizetype kTagSize = 16;

const QString kInvalidData = QStringLiteral("Données chiffrées invalides");

// Deleter for the unique_ptr, so a context is freed on every exit from a function, throws
// included.
struct CipherContextFree
{
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// The ciphers are fetched once: fetching on every call would cost more than opening a short
// string.
const EVP_CIPHER* gcmFor(qsizetype keySize)
{
    // Function-local statics are initialised once, thread-safely, on the first call. A fetch that
    // fails leaves a null pointer, which every caller turns into std::bad_alloc.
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
    // Any size but 16, 24 or 32 throws here, before a null cipher could be returned.
    default:
        throw CipherError(CipherError::Kind::KeySize);
    }
}

CipherContext newContext()
{
    CipherContext ctx(EVP_CIPHER_CTX_new());
    // EVP_CIPHER_CTX_new gives null only when it cannot allocate, hence bad_alloc.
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
        // The EVP update calls take an int length, so the input goes in pieces of at most INT_MAX
        // / 2 bytes; a 1.5 GiB input becomes one full piece and one piece of the rest.
        const int chunk = static_cast<int>(std::min<qsizetype>(size - done, INT_MAX / 2));
        int written = 0;
        const int ok = encrypting
                           ? EVP_EncryptUpdate(ctx, output + done, &written, input + done, chunk)
                           : EVP_DecryptUpdate(ctx, output + done, &written, input + done, chunk);
        // GCM is a stream mode, so every piece must come back whole; a short write counts as
        // failure.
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
    // The order here (length, then IV size, then key size through gcmFor) is the order
    // Opener::openParts repeats.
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
    // For a 21-byte sealed part: 5 bytes of text and a 16-byte tag.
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
    // The tag must be set after the data and before the final call, which is where GCM checks it;
    // ok carries any earlier failure so the later steps are skipped.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1;
    int finalBytes = 0;
    // GCM writes no bytes at the final step; the scratch buffer only serves as the call's output
    // argument.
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
    // A fresh random IV for every string, so one key never seals two strings under the same nonce.
    const QByteArray iv = randomBytes(kIvSize);
    const CipherContext ctx = newContext();
    if (EVP_EncryptInit_ex2(ctx.get(), cipher, bytesOf(key), bytesOf(iv), nullptr) != 1) {
        throw std::bad_alloc();
    }
    // Room for the ciphertext and the tag right after it: the final call writes nothing at out +
    // plaintext.size(), and the tag is then stored there.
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
    // 3 for "v1.", 16 for the base64 of the 12-byte IV, 1 for the dot, then the padded base64
    // length; a 5-byte plaintext gives 21 sealed bytes, 28 characters and 48 in all.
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
    // The UTF-8 copy of the text is wiped once it is sealed.
    wipe(bytes);
    return sealed;
}

namespace {

// The two base64 parts of "v1.<iv>.<sealed>"; throws "Données chiffrées invalides" for any other
// shape.
template <class View> std::pair<View, View> partsOf(View text)
{
    // Exactly two dots and the prefix "v1" are accepted. For "v1.AAAA.BBBB", first is 2 and second
    // is 7, which gives "AAAA" and "BBBB"; "v1.a.b.c" and "v2.a.b" throw. Empty parts pass here
    // and fail later on length.
    const qsizetype first = text.indexOf('.');
    const qsizetype second = first < 0 ? -1 : text.indexOf('.', first + 1);
    if (second < 0 || text.indexOf('.', second + 1) >= 0 ||
        text.first(first) != QLatin1StringView("v1")) {
        throw VaultCryptoError(kInvalidData);
    }
    return {text.sliced(first + 1, second - first - 1), text.sliced(second + 1)};
}

const QString& invalidBase64()
{
    static const QString message = QStringLiteral("Base64 invalide");
    return message;
}

} // namespace

QByteArray decrypt(const QByteArray& key, const QString& encrypted)
{
    const auto [ivText, sealedText] = partsOf(QStringView(encrypted));
    const std::optional<QByteArray> iv = fromBase64(ivText);
    // The sealed part is decoded only when the IV was valid; otherwise the empty iv is copied, so
    // both fail the one check below.
    const std::optional<QByteArray> sealed = iv ? fromBase64(sealedText) : iv;
    if (!iv || !sealed) {
        throw VaultCryptoError(invalidBase64());
    }
    QByteArray plaintext = openGCM(key, *iv, *sealed);
    // Clears what the cipher library left on the stack below this call before the plaintext is
    // returned.
    wipeStack();
    return plaintext;
}

struct Opener::State
{
    // Made once, with the opener, and set up again with a new IV for each string.
    CipherContext ctx = newContext();
    // What the context is set up with: no cipher before the first string and after a failed
    // set-up, no key (size 0) after a failed opening too.
    const EVP_CIPHER* cipher = nullptr;
    // A copy of the last key, kept only to tell whether the next key is the same; forgetKey()
    // cleanses it.
    unsigned char key[32] = {};
    qsizetype keySize = 0;
    // Decode buffers that fromBase64 fills again for each string.
    QByteArray iv;
    QByteArray sealed;
    QByteArray plaintext;

    bool holds(const QByteArray& other) const
    {
        // A keySize of 0 never matches, so a forgotten key always forces a full set-up.
        return keySize > 0 && keySize == other.size() &&
               std::memcmp(key, other.constData(), size_t(keySize)) == 0;
    }

    void forgetKey()
    {
        OPENSSL_cleanse(key, sizeof key);
        keySize = 0;
    }
};

Opener::Opener() : m_state(std::make_unique<State>()) {}

// Clears the key copy, the last plaintext and the stack before the state and its context are
// freed.
Opener::~Opener()
{
    m_state->forgetKey();
    wipe(m_state->plaintext);
    wipeStack();
}

const QByteArray& Opener::open(const QByteArray& key, const QString& encrypted)
{
    return openParts(key, partsOf(QStringView(encrypted)));
}

const QByteArray& Opener::open(const QByteArray& key, QByteArrayView encrypted)
{
    return openParts(key, partsOf(encrypted));
}

template <class View>
const QByteArray& Opener::openParts(const QByteArray& key, std::pair<View, View> parts)
{
    State& state = *m_state;
    // The previous plaintext is cleansed first, so the reference from the last call reads empty,
    // also when this call throws.
    if (!state.plaintext.isEmpty()) {
        OPENSSL_cleanse(state.plaintext.data(), static_cast<size_t>(state.plaintext.size()));
    }
    state.plaintext.resize(0);
    const auto [ivText, sealedText] = parts;
    if (!fromBase64(ivText, state.iv) || !fromBase64(sealedText, state.sealed)) {
        throw VaultCryptoError(invalidBase64());
    }
    // The checks of openGCM(), in its order.
    if (state.sealed.size() < kTagSize) {
        throw VaultCryptoError(kInvalidData);
    }
    if (state.iv.size() != kIvSize) {
        throw CipherError(CipherError::Kind::NonceSize);
    }
    const EVP_CIPHER* cipher = gcmFor(key.size());
    if (cipher == nullptr) {
        throw std::bad_alloc();
    }
    // The key schedule is kept while the key stays the same; only the IV changes.
    const bool sameKey = state.cipher == cipher && state.holds(key);
    if (!sameKey) {
        state.forgetKey();
    }
    // A null cipher or key tells EVP_DecryptInit_ex2 to keep what the context already has; the IV
    // is always given.
    if (EVP_DecryptInit_ex2(state.ctx.get(), state.cipher == cipher ? nullptr : cipher,
                            sameKey ? nullptr : bytesOf(key), bytesOf(state.iv), nullptr) != 1) {
        // With no cipher recorded, the next call passes both cipher and key again.
        state.cipher = nullptr;
        throw std::bad_alloc();
    }
    state.cipher = cipher;
    if (!sameKey) {
        // The key is recorded only after the set-up succeeded, so holds() matches only a key the
        // context really has.
        std::memcpy(state.key, key.constData(), size_t(key.size()));
        state.keySize = key.size();
    }
    const qsizetype textSize = state.sealed.size() - kTagSize;
    state.plaintext.resize(textSize);
    auto* out = reinterpret_cast<unsigned char*>(state.plaintext.data());
    bool ok = runCipher(state.ctx.get(), false, bytesOf(state.sealed), textSize, out);
    // The tag lies in the state's own mutable buffer, so no const_cast is needed here.
    auto* tag = reinterpret_cast<unsigned char*>(state.sealed.data() + textSize);
    ok = ok && EVP_CIPHER_CTX_ctrl(state.ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1;
    int finalBytes = 0;
    unsigned char scratch[16];
    ok = ok && EVP_DecryptFinal_ex(state.ctx.get(), scratch, &finalBytes) == 1;
    if (!ok) {
        // Never hand out, or leave behind, plaintext that did not authenticate; and start the
        // next string from a fresh set-up.
        if (!state.plaintext.isEmpty()) {
            OPENSSL_cleanse(state.plaintext.data(), static_cast<size_t>(state.plaintext.size()));
        }
        state.plaintext.resize(0);
        // Forgetting the key makes sameKey false on the next call.
        state.forgetKey();
        throw CipherError(CipherError::Kind::AuthenticationFailure);
    }
    return state.plaintext;
}

QByteArray decryptFile(const QByteArray& itemKey, const QString& encryptedFileKey,
                       const QByteArray& blob)
{
    // Errors from opening the file key pass through unchanged; after this point the file key is
    // wiped on every exit.
    QByteArray fileKey = decrypt(itemKey, encryptedFileKey);
    // An empty file seals to exactly 28 bytes; such blobs are refused with the short ones.
    if (blob.size() <= kIvSize + kTagSize) {
        wipe(fileKey);
        throw VaultCryptoError(QStringLiteral("Fichier chiffré invalide"));
    }
    try {
        // The first 12 bytes are the IV and the rest is ciphertext ‖ tag; a 100-byte blob yields
        // 72 bytes of file.
        QByteArray file = openGCM(fileKey, blob.first(kIvSize), blob.sliced(kIvSize));
        wipe(fileKey);
        return file;
    } catch (...) {
        wipe(fileKey);
        throw;
    }
}

} // namespace ostrel::VaultCrypto
