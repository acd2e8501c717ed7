#pragma once

#include "core/VaultCryptoError.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>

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

// ---- Secret hygiene ---------------------------------------------------------------------------

// Overwrites the bytes with zeros (in a way the compiler cannot drop) and empties the array.
// Only this array's own buffer is wiped: a buffer it shares with another array is detached first.
void wipe(QByteArray& bytes);
void wipe(QString& text);

} // namespace ostrel::VaultCrypto
