// The low-level SHA-256 calls (the block function, and the context that runs it over a
// message) are deprecated as public calls in OpenSSL 3 but stay, and they are the one way to
// reach the library's processor-specific compression without an algorithm looked up and a
// context made per message.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "core/crypto/VaultCryptoSha256.h"

#include <cstring>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <vector>

namespace ostrel::VaultCrypto::detail {

namespace {

constexpr unsigned char kInnerPad = 0x36;
constexpr unsigned char kOuterPad = 0x5c;

void storeBigEndian(const uint32_t* words, size_t count, unsigned char* out)
{
    for (size_t i = 0; i < count; ++i) {
        const uint32_t word = __builtin_bswap32(words[i]);
        std::memcpy(out + 4 * i, &word, 4);
    }
}

void loadBigEndian(const unsigned char* in, size_t count, uint32_t* words)
{
    for (size_t i = 0; i < count; ++i) {
        uint32_t word;
        std::memcpy(&word, in + 4 * i, 4);
        words[i] = __builtin_bswap32(word);
    }
}

// The hash of a message whose first block is already in state (an HMAC pad), into out.
void hashAfterPad(const Sha256State& padded, const unsigned char* message, size_t size,
                  unsigned char* out)
{
    SHA256_CTX work;
    SHA256_Init(&work);
    std::memcpy(work.h, padded.h, sizeof work.h);
    work.Nl = kSha256Block * 8; // the pad's bits, already compressed
    SHA256_Update(&work, message, size);
    SHA256_Final(out, &work);
    cleanse(&work, sizeof work);
}

// The state after one block, the key's pad, from the initial state.
void compressPad(const unsigned char* pad, Sha256State& out)
{
    SHA256_CTX work;
    SHA256_Init(&work);
    SHA256_Transform(&work, pad);
    std::memcpy(out.h, work.h, sizeof out.h);
    cleanse(&work, sizeof work);
}

} // namespace

void sha256(const unsigned char* message, size_t size, unsigned char* out)
{
    SHA256_CTX work;
    SHA256_Init(&work);
    SHA256_Update(&work, message, size);
    SHA256_Final(out, &work);
    cleanse(&work, sizeof work);
}

void cleanse(void* data, size_t size) noexcept
{
    OPENSSL_cleanse(data, size);
}

HmacSha256Key::HmacSha256Key(const unsigned char* key, size_t size)
{
    // A key longer than a block is replaced by its hash, as HMAC says.
    unsigned char block[kSha256Block] = {};
    if (size > kSha256Block) {
        sha256(key, size, block);
    } else if (size > 0) {
        std::memcpy(block, key, size);
    }
    unsigned char pad[kSha256Block];
    for (size_t i = 0; i < kSha256Block; ++i) {
        pad[i] = block[i] ^ kInnerPad;
    }
    compressPad(pad, m_inner);
    for (size_t i = 0; i < kSha256Block; ++i) {
        pad[i] = block[i] ^ kOuterPad;
    }
    compressPad(pad, m_outer);
    cleanse(pad, sizeof pad);
    cleanse(block, sizeof block);
}

HmacSha256Key::~HmacSha256Key()
{
    cleanse(&m_inner, sizeof m_inner);
    cleanse(&m_outer, sizeof m_outer);
}

void HmacSha256Key::mac(const unsigned char* message, size_t size, unsigned char* out) const
{
    unsigned char inner[kSha256Size];
    hashAfterPad(m_inner, message, size, inner);
    hashAfterPad(m_outer, inner, sizeof inner, out);
    cleanse(inner, sizeof inner);
}

void pbkdf2Sha256(const unsigned char* password, size_t passwordSize, const unsigned char* salt,
                  size_t saltSize, uint32_t iterations, unsigned char* out)
{
    const HmacSha256Key key(password, passwordSize);

    // U1 = HMAC(password, salt ‖ INT(1)); one output block is all the master key takes.
    unsigned char first[kSha256Size];
    {
        const size_t size = saltSize + 4;
        std::vector<unsigned char> message(size);
        if (saltSize > 0) {
            std::memcpy(message.data(), salt, saltSize);
        }
        message[saltSize + 3] = 1;
        key.mac(message.data(), size, first);
    }

    // Every later round hashes the 32 bytes of the round before: one block for the inner hash
    // (the message after the 64-byte pad, then padding for 96 bytes) and one for the outer. The
    // padding of both blocks is the same in every round, so it is written once; each round only
    // copies a state, compresses and moves the digest into the other block.
    unsigned char innerBlock[kSha256Block] = {};
    unsigned char outerBlock[kSha256Block] = {};
    for (unsigned char* block : {innerBlock, outerBlock}) {
        block[kSha256Size] = 0x80;
        block[kSha256Block - 2] = 0x03; // (64 + 32) * 8 = 768 bits
    }
    std::memcpy(innerBlock, first, kSha256Size);
    uint32_t sum[8];
    loadBigEndian(first, 8, sum);
    cleanse(first, sizeof first);

    // The pad states stay in the key; the rounds read them from there.
    const Sha256State& inner = key.inner();
    const Sha256State& outer = key.outer();
    SHA256_CTX work;
    for (uint32_t round = 1; round < iterations; ++round) {
        std::memcpy(work.h, inner.h, sizeof work.h);
        SHA256_Transform(&work, innerBlock);
        storeBigEndian(work.h, 8, outerBlock);
        std::memcpy(work.h, outer.h, sizeof work.h);
        SHA256_Transform(&work, outerBlock);
        storeBigEndian(work.h, 8, innerBlock);
        for (size_t i = 0; i < 8; ++i) {
            sum[i] ^= work.h[i];
        }
    }
    storeBigEndian(sum, 8, out);
    cleanse(sum, sizeof sum);
    cleanse(&work, sizeof work);
    cleanse(innerBlock, sizeof innerBlock);
    cleanse(outerBlock, sizeof outerBlock);
}

} // namespace ostrel::VaultCrypto::detail
