#pragma once

#include <QDateTime>
#include <QString>

namespace ostrel::VaultCrypto {

// One time-based one-time code and its place in the current time step.
struct Totp
{
    QString code;         // left-padded with "0" to the digit count
    qint64 period = 30;   // seconds per step
    qint64 remaining = 0; // seconds until the code changes, 1 … period

    bool operator==(const Totp&) const = default;
};

// The current code of a base32 secret or of an "otpauth://" URI (its secret, period, digits and
// algorithm parameters). Throws VaultCryptoError: "Secret TOTP invalide" for a character outside
// the base32 alphabet; "Secret TOTP vide" for a secret without a whole byte, a period below 1 or a
// digit count outside 1 … 10; "Heure TOTP invalide" for a time before 1970 or an invalid time.
Totp totp(const QString& secretOrUri, const QDateTime& now);

} // namespace ostrel::VaultCrypto
