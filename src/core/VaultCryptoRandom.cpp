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

namespace {

// The whole buffer of an array that holds it alone, from its first to its last allocated
// element: a text that was shortened or cut at the front leaves bytes outside its size too.
template <typename T> bool cleanseOwnBuffer(QArrayDataPointer<T>& data) noexcept
{
    if (data.isShared()) { // shared, or raw data that is not ours
        return false;
    }
    T* const start = data.data() - data.freeSpaceAtBegin();
    const qsizetype capacity = data.constAllocatedCapacity();
    if (capacity > 0) {
        OPENSSL_cleanse(start, static_cast<size_t>(capacity) * sizeof(T));
    }
    return true;
}

} // namespace

bool wipeIfLast(QByteArray& bytes) noexcept
{
    return cleanseOwnBuffer(bytes.data_ptr());
}

bool wipeIfLast(QString& text) noexcept
{
    return cleanseOwnBuffer(text.data_ptr());
}

void wipe(QByteArray& bytes)
{
    wipeIfLast(bytes);
    bytes.clear();
}

void wipe(QString& text)
{
    wipeIfLast(text);
    text.clear();
}

Credentials::~Credentials()
{
    wipeIfLast(authHash);
    wipeIfLast(encKey);
}

RecoveryKey::~RecoveryKey()
{
    wipeIfLast(code);
    wipeIfLast(authHash);
}

// Deeper than the frames of an opening and a parse; far less than any thread's stack.
constexpr size_t kStackWipe = 32 * 1024;

[[gnu::noinline]] void wipeStack() noexcept
{
    unsigned char area[kStackWipe];
    OPENSSL_cleanse(area, sizeof area);
}

std::shared_ptr<const QByteArray> sharedSecret(const QByteArray& secret)
{
    return std::shared_ptr<const QByteArray>(
        new QByteArray(secret.constData(), secret.size()), [](const QByteArray* copy) {
            auto* own = const_cast<QByteArray*>(copy);
            wipe(*own);
            delete own;
        });
}

} // namespace ostrel::VaultCrypto
