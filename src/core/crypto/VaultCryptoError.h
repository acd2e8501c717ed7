#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace ostrel {

// A cryptographic or parsing failure of the vault, carrying the text shown to the user.
// `message` is the user-facing description; it never holds secret material.
struct VaultCryptoError : std::exception
{
    explicit VaultCryptoError(QString text);

    QString message;

    const char* what() const noexcept override;

    // Raised by unlock when the user key cannot be opened. Computed once, at first use, so it
    // keeps the language active at that moment.
    static const VaultCryptoError& wrongPassword();

    // A recovery code that does not decode to a recovery secret; localized at each call.
    static VaultCryptoError recoveryInvalid();

    friend bool operator==(const VaultCryptoError& a, const VaultCryptoError& b)
    {
        return a.message == b.message;
    }

private:
    QByteArray m_what;
};

// Failures of the ciphers themselves, as opposed to malformed vault texts. They are kept apart
// from VaultCryptoError so that callers decide what such a failure means for them (a wrong
// password, a broken item, ...).
struct CipherError : std::exception
{
    enum class Kind {
        // The sealed data did not authenticate: a wrong key or altered data.
        AuthenticationFailure,
        // A key whose length is not usable as an AES key.
        KeySize,
        // An initialisation vector that is not a 12-byte GCM nonce.
        NonceSize,
    };

    explicit CipherError(Kind which) : kind(which) {}

    Kind kind;

    QString message() const;
    const char* what() const noexcept override;

    friend bool operator==(const CipherError& a, const CipherError& b) { return a.kind == b.kind; }
};

} // namespace ostrel
