#include "core/crypto/VaultCrypto.h"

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

namespace {

// The vector registers keep what the ciphers and hashes last moved through them (a key copied,
// a state compressed) for as long as nothing else uses them, and the kernel writes them onto the
// thread's stack, below anything wiped so far, whenever it delivers a signal to the thread, such
// as when a child process ends. A pool thread that goes idle after a derivation would keep them
// for minutes. All of them are caller-saved, so clearing them here disturbs no caller.
[[gnu::noinline]] void wipeVectorRegisters() noexcept
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool avx512 = __builtin_cpu_supports("avx512f");
    static const bool avx = __builtin_cpu_supports("avx");
    if (avx512) {
        asm volatile("vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
                     "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
                     "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
                     "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
                     "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
                     "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
                     "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
                     "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31" ::
                         : "memory");
    }
    if (avx) {
        asm volatile("vzeroall" ::
                         : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
                           "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory");
    } else {
        asm volatile("pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
                     "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
                     "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
                     "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
                     "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\t"
                     "pxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15" ::
                         : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
                           "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory");
    }
#endif
}

} // namespace

[[gnu::noinline]] void wipeStack() noexcept
{
    unsigned char area[kStackWipe];
    OPENSSL_cleanse(area, sizeof area);
    wipeVectorRegisters();
}

std::shared_ptr<const QByteArray> sharedSecret(const QByteArray& secret)
{
    return std::shared_ptr<const QByteArray>(new QByteArray(secret.constData(), secret.size()),
                                             [](const QByteArray* copy) {
                                                 auto* own = const_cast<QByteArray*>(copy);
                                                 wipe(*own);
                                                 delete own;
                                             });
}

} // namespace ostrel::VaultCrypto
