#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The little cryptography the server itself needs: it checks proofs and issues tokens, it never
// opens a vault.
namespace ostrel::devserver::Secrets {

// Bytes from OpenSSL's CSPRNG; stops the process if it cannot deliver.
QByteArray randomBytes(int n);
QByteArray sha256(const QByteArray& data);
QByteArray hmacSha256(const QByteArray& key, const QByteArray& data);
// Compares in time that depends only on the lengths, so a proof check leaks nothing.
bool constantTimeEqual(const QByteArray& a, const QByteArray& b);

// Standard base64 with padding, decoded strictly: nothing ignored, canonical form only.
std::optional<QByteArray> decodeBase64(const QString& text);

// A new opaque token (32 random bytes, base64url without padding).
QString newToken();

// True for "v1." + base64(12-byte IV) + "." + base64(at least a 16-byte tag): the only form in
// which the client may send a secret.
bool isEncryptedString(const QString& text);

// Wraps a collection key for a member as "rsa1." + base64(RSA-OAEP with SHA-256 and MGF1-SHA-256),
// under the member's base64 SubjectPublicKeyInfo. Nothing when the public key does not parse.
std::optional<QString> wrapCollectionKey(const QByteArray& collectionKey,
                                         const QString& publicKeySpki);

} // namespace ostrel::devserver::Secrets
