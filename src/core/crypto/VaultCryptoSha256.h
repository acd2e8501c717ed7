#pragma once

// SHA-256 and HMAC-SHA-256 on the hash's block function, for VaultCrypto. Not part of the
// public surface: only the VaultCrypto sources include it.
//
// The library's own HMAC sets up a fresh context for every message, which made PBKDF2 cost more
// than three times its two compressions per round. Here the states after the inner and the
// outer pad are computed once per key, every round copies them, and every buffer that held key
// material is overwritten before it goes. The plain digest takes the same low-level calls: they
// look no algorithm up and share nothing between threads.

#include <cstddef>
#include <cstdint>

namespace ostrel::VaultCrypto::detail {

constexpr size_t kSha256Block = 64;
constexpr size_t kSha256Size = 32;

// The eight chaining words of SHA-256.
struct Sha256State
{
    uint32_t h[8];
};

// The SHA-256 digest of a message of any length into out (32 bytes).
void sha256(const unsigned char* message, size_t size, unsigned char* out);

// The HMAC-SHA-256 key: the hash states, compressed by the library's block function (which
// uses the processor's SHA instructions where there are some), after its inner and its outer pad.
// Wiped when it goes.
class HmacSha256Key final
{
public:
    HmacSha256Key(const unsigned char* key, size_t size);
    ~HmacSha256Key();
    HmacSha256Key(const HmacSha256Key&) = delete;
    HmacSha256Key& operator=(const HmacSha256Key&) = delete;

    // HMAC of a message of any length into out (32 bytes).
    void mac(const unsigned char* message, size_t size, unsigned char* out) const;

    const Sha256State& inner() const { return m_inner; }
    const Sha256State& outer() const { return m_outer; }

private:
    Sha256State m_inner;
    Sha256State m_outer;
};

// PBKDF2-HMAC-SHA-256 with one 32-byte output block; iterations must be at least 1.
void pbkdf2Sha256(const unsigned char* password, size_t passwordSize, const unsigned char* salt,
                  size_t saltSize, uint32_t iterations, unsigned char* out);

// Overwrites size bytes in a way the compiler cannot drop.
void cleanse(void* data, size_t size) noexcept;

} // namespace ostrel::VaultCrypto::detail
