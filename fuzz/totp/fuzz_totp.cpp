// Arbitrary text as a TOTP secret or URI, and as a password to score: either a code with
// consistent timing or a VaultCryptoError, and a score of 0 … 4, never anything else.
#include "core/crypto/PasswordStrength.h"
#include "core/crypto/Totp.h"
#include "core/crypto/VaultCryptoError.h"
#include "core/records/GeneratorOptions.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);

    // The first bytes also pick the moment, so huge counters and step boundaries get exercised.
    qint64 msecs = 1'700'000'000'000;
    if (size >= 8) {
        std::uint64_t raw = 0;
        for (int i = 0; i < 8; ++i) {
            raw = (raw << 8) | data[i];
        }
        msecs = static_cast<qint64>(raw >> 1);
    }
    for (const qint64 moment : {msecs, qint64{1'700'000'000'000}}) {
        try {
            const auto result =
                ostrel::VaultCrypto::totp(text, QDateTime::fromMSecsSinceEpoch(moment, Qt::UTC));
            check(result.code.size() >= 1 && result.code.size() <= 10);
            for (const QChar c : result.code) {
                check(c >= u'0' && c <= u'9');
            }
            check(result.period >= 1);
            check(result.remaining >= 1 && result.remaining <= result.period);
        } catch (const ostrel::VaultCryptoError& error) {
            check(!error.message.isEmpty());
        }
    }

    const int score = ostrel::VaultCrypto::strength(text);
    check(score >= 0 && score <= 4);

    if (const auto options = ostrel::VaultCrypto::GeneratorOptions::fromJson(bytes)) {
        check(ostrel::VaultCrypto::GeneratorOptions::fromJson(options->toJson()) == options);
    }
    return 0;
}
