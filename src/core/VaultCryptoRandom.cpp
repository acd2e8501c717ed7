#include "core/VaultCrypto.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace ostrel::VaultCrypto {

QByteArray randomBytes(qsizetype n)
{
    if (n <= 0) {
        return {};
    }
    QByteArray bytes(n, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    qsizetype filled = 0;
    while (filled < n) {
        const int chunk = static_cast<int>(std::min<qsizetype>(n - filled, INT_MAX));
        if (RAND_bytes(out + filled, chunk) != 1) {
            // No message: nothing useful can be said without the generator, and nothing may
            // run on with bytes it did not fill.
            std::abort();
        }
        filled += chunk;
    }
    return bytes;
}

void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty()) {
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    }
    bytes.clear();
}

void wipe(QString& text)
{
    if (!text.isEmpty()) {
        OPENSSL_cleanse(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    }
    text.clear();
}

} // namespace ostrel::VaultCrypto
