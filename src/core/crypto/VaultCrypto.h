#pragma once

#include "core/crypto/VaultCryptoError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <array>
#include <memory>
#include <optional>
#include <utility>

// The symmetric cryptography of the vault and its text formats. Every operation is a pure
// function that may run on any thread; failures are thrown (VaultCryptoError for malformed
// vault texts, CipherError for failures of the ciphers themselves).
namespace ostrel::VaultCrypto {

// ---- Random material ------------------------------------------------------------------------

// n bytes from the system's secure generator. Should the generator ever fail, the process stops:
// carrying on would mean predictable keys, nonces or codes.
QByteArray randomBytes(qsizetype n);

// ---- Hashes and MACs --------------------------------------------------------------------------

enum class Hash { Sha1, Sha256, Sha512 };

// HMAC of message under key with the given hash (20, 32 or 64 bytes).
QByteArray hmac(Hash hash, const QByteArray& key, const QByteArray& message);

// HMAC-SHA-256 of message under key: 32 bytes.
QByteArray hmacSha256(const QByteArray& key, const QByteArray& message);

// 40 uppercase hexadecimal digits of the SHA-1 digest of the text's UTF-8 bytes.
QString sha1Hex(const QString& text);

// The SHA-256 digest of the bytes.
using Digest = std::array<unsigned char, 32>;
Digest sha256(QByteArrayView bytes);

// ---- Text codings -----------------------------------------------------------------------------

// "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567": value 0 … 31 in this order.
const QString& base32Alphabet();

// Lenient base32 for secrets typed or pasted by people: case-insensitive; spaces, tabs, line
// feeds, "=" and "-" are skipped; trailing bits that do not fill a byte are dropped. Throws
// VaultCryptoError "Secret TOTP invalide" on any other character.
QByteArray base32Decode(const QString& text);

// Base32 without padding: n bytes give ceil(8n / 5) characters.
QString base32Encode(const QByteArray& bytes);

// Strict standard base64 (padding required, no whitespace, no other alphabet); nothing when the
// text is not such base64.
std::optional<QByteArray> fromBase64(QStringView text);

// The same decoding into out, whose buffer is reused; false (out unspecified) when the text is
// not such base64.
bool fromBase64(QStringView text, QByteArray& out);
// The same from the text's bytes (base64 is ASCII).
bool fromBase64(QByteArrayView text, QByteArray& out);

// ---- Encrypted strings and attachment blobs ------------------------------------------------
//
// An encrypted string is "v1." + base64(12-byte IV) + "." + base64(AES-GCM ciphertext ‖ 16-byte
// tag), without associated data. An attachment blob is IV ‖ ciphertext ‖ tag, sealed with the
// attachment's own file key.

// Seals plaintext under key (16, 24 or 32 bytes; the vault's keys are 32) with a fresh IV.
// Throws CipherError::KeySize for any other key length.
QString encrypt(const QByteArray& key, const QByteArray& plaintext);

// encrypt() of the text's UTF-8 bytes.
QString encryptString(const QByteArray& key, const QString& text);

// Opens an encrypted string. Throws VaultCryptoError "Données chiffrées invalides" or
// "Base64 invalide" for a malformed text, CipherError for a bad nonce or key size and
// CipherError::AuthenticationFailure for a wrong key or altered data.
QByteArray decrypt(const QByteArray& key, const QString& encrypted);

// Opens encrypted strings one after another on one thread, with the results and errors of
// decrypt(), but without a new cipher context, key schedule and buffers for every string: worth
// it when a whole vault is opened. The plaintext stays in the opener's buffer until the next
// string is opened; the buffer is wiped before it is reused and when the opener goes away.
class Opener final
{
public:
    Opener();
    ~Opener();
    Opener(const Opener&) = delete;
    Opener& operator=(const Opener&) = delete;

    // The plaintext of encrypted under key, valid until the next call on this opener. Throws as
    // decrypt() does.
    const QByteArray& open(const QByteArray& key, const QString& encrypted);
    // The same from the UTF-8 bytes of the encrypted string.
    const QByteArray& open(const QByteArray& key, QByteArrayView encrypted);

private:
    template <class View>
    const QByteArray& openParts(const QByteArray& key, std::pair<View, View> parts);

    struct State;
    std::unique_ptr<State> m_state;
};

// Opens an attachment blob: the file key is first opened from encryptedFileKey with the item's
// key (its errors pass through); a blob of 28 bytes or fewer throws "Fichier chiffré invalide".
QByteArray decryptFile(const QByteArray& itemKey, const QString& encryptedFileKey,
                       const QByteArray& blob);

// ---- Key derivation -----------------------------------------------------------------------

// The proofs and keys made from a master password or a recovery code.
struct Credentials
{
    QString authHash;  // base64 of 32 bytes, checked by the server
    QByteArray encKey; // 32 bytes that open the protected user key

    // Both are wiped when their last copy goes.
    ~Credentials();

    friend bool operator==(const Credentials&, const Credentials&) = default;
};

// What a new recovery code gives: the code to show, its proof for the server and the user key
// sealed under its encryption key.
struct RecoveryKey
{
    QString code;
    QString authHash;
    QString protectedUserKey;

    // The code and its proof are wiped when their last copy goes.
    ~RecoveryKey();

    friend bool operator==(const RecoveryKey&, const RecoveryKey&) = default;
};

// Master key: PBKDF2-HMAC-SHA-256 of the NFKC-normalised password, 32 bytes. Throws
// "Mot de passe vide", "Nombre d'itérations PBKDF2 invalide" for a count outside the 32-bit
// unsigned range, or "PBKDF2 a échoué (<status>)" when the library refuses the parameters.
QByteArray pbkdf2(const QString& password, const QByteArray& salt, qint64 iterations);

// HKDF-SHA-256 with a zero salt and one 32-byte output block, the label as info.
QByteArray hkdf(const QByteArray& inputKey, const QString& label);

// Credentials from a recovery code as typed: case, whitespace and dashes do not matter, and the
// look-alikes 0, 1 and 8 read as O, I and B. Throws VaultCryptoError::recoveryInvalid().
Credentials recoveryCredentials(const QString& code);

// A fresh recovery code (eight groups of five base32 characters joined by "-") for userKey.
RecoveryKey createRecoveryKey(const QByteArray& userKey);

// ---- RSA key pair and wrapped collection keys ---------------------------------------------

enum class KeyClass { Public, Private };

// An RSA key held by the crypto library. Copies share the one key; it is freed, and its private
// parts cleared, with the last copy.
class RsaKey final
{
public:
    struct Handle;

    RsaKey(std::shared_ptr<const Handle> handle, KeyClass keyClass);

    KeyClass keyClass() const { return m_keyClass; }
    const Handle& handle() const { return *m_handle; }

private:
    std::shared_ptr<const Handle> m_handle;
    KeyClass m_keyClass;
};

// What an account publishes: base64 SubjectPublicKeyInfo DER, and the PKCS #8 private key as an
// encrypted string under the user key.
struct KeyPair
{
    QString publicKey;
    QString protectedPrivateKey;

    friend bool operator==(const KeyPair&, const KeyPair&) = default;
};

// A new RSA-2048 key pair for the account whose user key is given. Throws
// "Génération RSA impossible" when the library yields no key.
KeyPair generateKeyPair(const QByteArray& userKey);

// The key from its PKCS #1 DER form (RSAPrivateKey or RSAPublicKey); throws "Clé RSA invalide"
// when the bytes are not such a key.
RsaKey secKey(const QByteArray& pkcs1, KeyClass keyClass);

// The collection key inside "rsa1." + base64(RSA-OAEP-SHA-256 ciphertext), or nothing when there
// is no wrapped key, no private key, the text does not open with it or what it holds is not a
// 32-byte key. Never throws.
std::optional<QByteArray> unwrapCollectionKey(const std::optional<QString>& encryptedKey,
                                              const std::optional<RsaKey>& privateKey);

// ---- Secret hygiene ---------------------------------------------------------------------------

// Overwrites the bytes with zeros (in a way the compiler cannot drop) and empties the array.
// Only a buffer this array holds alone is wiped: a buffer it shares with another array is left
// to that array, which still needs it (a detached copy would only be one more copy to wipe).
void wipe(QByteArray& bytes);
void wipe(QString& text);

// Overwrites the array's whole buffer with zeros when this array is its last holder, that is
// when the buffer is about to be freed with it; a shared buffer is left alone. For destructors:
// the array is to go right after. True when it wiped.
bool wipeIfLast(QByteArray& bytes) noexcept;
bool wipeIfLast(QString& text) noexcept;

// Overwrites the stack below the caller with zeros: the cipher library and the JSON reader leave
// pieces of what they opened in their stack frames, which the thread would otherwise keep until
// it happens to reuse that depth. The vector registers, which hold the last key or state the
// library moved, are cleared too.
void wipeStack() noexcept;

// A copy of key material in a buffer of its own, for work on another thread that may let go of
// it after the caller does: whichever holder goes last wipes it.
std::shared_ptr<const QByteArray> sharedSecret(const QByteArray& secret);

} // namespace ostrel::VaultCrypto
