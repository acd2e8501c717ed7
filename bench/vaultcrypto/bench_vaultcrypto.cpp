// Master-key derivation against the floor of PBKDF2-HMAC-SHA-256, two SHA-256 compressions per
// round (goal: ratio <= 1.3), with the library's own PBKDF2 beside it; and opening one encrypted
// string of a typical item (goal: about 1 µs), with the raw AES-GCM open beside it.

// The floor calls the library's SHA-256 block function, deprecated as a public call but the one
// that reaches the processor's SHA instructions one block at a time.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "core/crypto/VaultCrypto.h"

#include <QStringList>
#include <benchmark/benchmark.h>
#include <chrono>
#include <functional>
#include <cstring>
#include <openssl/evp.h>
#include <openssl/sha.h>

using namespace ostrel;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIterations = 600000;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The floor: as many rounds of two SHA-256 compressions, each round's state feeding the next, so
// that no two compressions overlap, as in PBKDF2.
void floorRounds(int rounds, unsigned char* out)
{
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    unsigned char block[64] = {};
    for (int i = 0; i < rounds; ++i) {
        SHA256_Transform(&ctx, block);
        SHA256_Transform(&ctx, block);
    }
    std::memcpy(out, ctx.h, 32);
}

// The three in every round, in turning order, so that drift in clock speed or cache state falls
// on all alike. ratio is the derivation against the floor; library_ratio the library's own
// PBKDF2 against the same floor.
void BM_MasterKeyVsFloor(benchmark::State& state)
{
    const QString password = QStringLiteral("correct horse battery staple");
    const QByteArray passwordBytes = password.toUtf8();
    const QByteArray salt = VaultCrypto::randomBytes(16);
    double ours = 0;
    double floor = 0;
    double library = 0;
    int turn = 0;
    for (auto _ : state) {
        unsigned char reference[32];
        const auto runOurs = [&] {
            const Clock::time_point start = Clock::now();
            benchmark::DoNotOptimize(VaultCrypto::pbkdf2(password, salt, kIterations));
            ours += secondsSince(start);
        };
        const auto runFloor = [&] {
            const Clock::time_point start = Clock::now();
            floorRounds(kIterations, reference);
            benchmark::DoNotOptimize(reference);
            floor += secondsSince(start);
        };
        const auto runLibrary = [&] {
            const Clock::time_point start = Clock::now();
            PKCS5_PBKDF2_HMAC(passwordBytes.constData(), int(passwordBytes.size()),
                              reinterpret_cast<const unsigned char*>(salt.constData()),
                              int(salt.size()), kIterations, EVP_sha256(), 32, reference);
            benchmark::DoNotOptimize(reference);
            library += secondsSince(start);
        };
        const std::function<void()> runs[3] = {runOurs, runFloor, runLibrary};
        for (int i = 0; i < 3; ++i) {
            runs[(turn + i) % 3]();
        }
        ++turn;
    }
    const double n = double(state.iterations());
    state.counters["derivation_ms"] = ours * 1000 / n;
    state.counters["floor_ms"] = floor * 1000 / n;
    state.counters["library_ms"] = library * 1000 / n;
    state.counters["ratio"] = ours / floor;
    state.counters["library_ratio"] = library / floor;
}
BENCHMARK(BM_MasterKeyVsFloor)->Iterations(6)->Unit(benchmark::kMillisecond);

// A login as the vault stores it: name, user name, password, a few addresses, notes.
QByteArray typicalItem()
{
    return QByteArrayLiteral(
        R"({"name":"Banque en ligne","username":"camille.dupont@example.org",)"
        R"("password":"c7#Vq9!rTz2@Lm4pXw","totp":"otpauth://totp/Banque?secret=JBSWY3DPEHPK3PXP",)"
        R"("uris":["https://banque.example.fr/connexion","https://m.banque.example.fr"],)"
        R"("notes":"Code client au dos de la carte.","fields":[{"name":"PIN","value":"4821",)"
        R"("type":"hidden"}],"icon":{"type":"auto","value":""}})");
}

void BM_DecryptItemString(benchmark::State& state)
{
    const QByteArray key = VaultCrypto::randomBytes(32);
    const QByteArray item = typicalItem();
    const QString sealed = VaultCrypto::encrypt(key, item);
    for (auto _ : state) {
        benchmark::DoNotOptimize(VaultCrypto::decrypt(key, sealed));
    }
    state.counters["plaintext_bytes"] = double(item.size());
}
BENCHMARK(BM_DecryptItemString);

// The library's AES-256-GCM open of the same bytes, already decoded, without any of the text
// handling: the floor that the row above sits on.
void BM_RawGcmOpen(benchmark::State& state)
{
    const QByteArray key = VaultCrypto::randomBytes(32);
    const QByteArray item = typicalItem();
    const QStringList pieces = VaultCrypto::encrypt(key, item).split(QLatin1Char('.'));
    const QByteArray iv = *VaultCrypto::fromBase64(pieces.at(1));
    const QByteArray sealed = *VaultCrypto::fromBase64(pieces.at(2));
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* n = reinterpret_cast<const unsigned char*>(iv.constData());
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.constData());
    const int textSize = int(sealed.size() - 16);
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    QByteArray out(textSize, '\0');
    for (auto _ : state) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int written = 0;
        EVP_DecryptInit_ex2(ctx, cipher, k, n, nullptr);
        EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &written, in,
                          textSize);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16,
                            const_cast<unsigned char*>(in + textSize));
        benchmark::DoNotOptimize(EVP_DecryptFinal_ex(ctx, nullptr, &written));
        EVP_CIPHER_CTX_free(ctx);
    }
    EVP_CIPHER_free(cipher);
}
BENCHMARK(BM_RawGcmOpen);

} // namespace

BENCHMARK_MAIN();
