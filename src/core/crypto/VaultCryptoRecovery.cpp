/*
 * Turns recovery codes into credentials. A code is cleaned up, base32-decoded to a 25-byte secret,
 * and then HKDF with two labels derives a base64 auth hash and an encryption key from that secret.
 * createRecoveryKey draws a random secret, writes it as groups of five letters joined by dashes,
 * and sends that code back through recoveryCredentials to encrypt the user key. Each intermediate
 * copy of the secret or the code is wiped once it has been used.
 */
#include "core/crypto/VaultCrypto.h"

namespace ostrel::VaultCrypto {

namespace {

constexpr qsizetype kCodeBytes = 25;
constexpr qsizetype kGroupSize = 5;

Credentials credentialsFromSecret(const QByteArray& secret)
{
    QByteArray auth = hkdf(secret, QStringLiteral("ostrel:recovery-auth"));
    // The two labels give two unrelated keys from the one secret. The auth key leaves only as
    // base64 text, so its raw bytes are wiped.
    Credentials credentials{QString::fromLatin1(auth.toBase64()),
                            hkdf(secret, QStringLiteral("ostrel:recovery-enc"))};
    wipe(auth);
    return credentials;
}

} // namespace

Credentials recoveryCredentials(const QString& code)
{
    // Upper-casing first means a code typed in lower case reaches the same letters.
    QString upper = code.toUpper();
    QString cleaned;
    cleaned.reserve(upper.size());
    for (const QChar c : std::as_const(upper)) {
        if (c.isSpace() || c == u'-') {
            continue;
        }
        // Hand-typed codes mix up the digits that the alphabet leaves out with their look-alikes.
        switch (c.unicode()) {
        case u'0':
            cleaned.append(u'O');
            break;
        case u'1':
            cleaned.append(u'I');
            break;
        case u'8':
            cleaned.append(u'B');
            break;
        default:
            cleaned.append(c);
        }
    }
    wipe(upper);
    QByteArray secret;
    try {
        secret = base32Decode(cleaned);
    } catch (const VaultCryptoError&) {
        wipe(cleaned);
        throw VaultCryptoError::recoveryInvalid();
    }
    wipe(cleaned);
    // A decode that succeeds but gives a length other than 25 bytes is refused with the same error
    // as one that cannot be decoded.
    if (secret.size() != kCodeBytes) {
        wipe(secret);
        throw VaultCryptoError::recoveryInvalid();
    }
    Credentials credentials = credentialsFromSecret(secret);
    wipe(secret);
    return credentials;
}

RecoveryKey createRecoveryKey(const QByteArray& userKey)
{
    QByteArray secret = randomBytes(kCodeBytes);
    QString letters = base32Encode(secret);
    wipe(secret);
    QString code;
    // One dash per group is reserved. For example, 40 letters make 8 groups with 7 dashes, which
    // fits in the 48 reserved.
    code.reserve(letters.size() + letters.size() / kGroupSize);
    for (qsizetype i = 0; i < letters.size(); i += kGroupSize) {
        if (i > 0) {
            code.append(u'-');
        }
        // The min keeps a last group shorter than five letters inside the string.
        code.append(QStringView(letters).sliced(i, std::min(kGroupSize, letters.size() - i)));
    }
    wipe(letters);
    // The same path as a code typed by hand, so that what is shown is exactly what opens.
    Credentials credentials = recoveryCredentials(code);
    QString protectedUserKey = encrypt(credentials.encKey, userKey);
    // Only authHash and the encrypted user key leave this call. The encryption key is wiped first.
    wipe(credentials.encKey);
    return RecoveryKey{code, credentials.authHash, protectedUserKey};
}

} // namespace ostrel::VaultCrypto
