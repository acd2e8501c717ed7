// Master-key derivation against the library's own PBKDF2 (goal: ratio <= 1.05), and opening one
// encrypted string of a typical item (goal: about 1 µs), with the raw AES-GCM open beside it.
#include "core/VaultCrypto.h"

#include <QStringList>
#include <benchmark/benchmark.h>
#include <chrono>
#include <openssl/evp.h>

using namespace ostrel;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIterations = 600000;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Both derivations in every round, in alternating order, so that drift in clock speed or cache
// state falls on both alike.
void BM_MasterKeyVsRawPbkdf2(benchmark::State& state)
{
    const QString password = QStringLiteral("correct horse battery staple");
    const QByteArray passwordBytes = password.toUtf8();
    const QByteArray salt = VaultCrypto::randomBytes(16);
    double ours = 0;
    double raw = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        unsigned char reference[32];
        const auto runOurs = [&] {
            const Clock::time_point start = Clock::now();
            benchmark::DoNotOptimize(VaultCrypto::pbkdf2(password, salt, kIterations));
            ours += secondsSince(start);
        };
        const auto runRaw = [&] {
            const Clock::time_point start = Clock::now();
            PKCS5_PBKDF2_HMAC(passwordBytes.constData(), int(passwordBytes.size()),
                              reinterpret_cast<const unsigned char*>(salt.constData()),
                              int(salt.size()), kIterations, EVP_sha256(), 32, reference);
            benchmark::DoNotOptimize(reference);
            raw += secondsSince(start);
        };
        if (oursFirst) {
            runOurs();
            runRaw();
        } else {
            runRaw();
            runOurs();
        }
        oursFirst = !oursFirst;
    }
    state.counters["ours_ms"] = ours * 1000 / double(state.iterations());
    state.counters["raw_ms"] = raw * 1000 / double(state.iterations());
    state.counters["ratio"] = ours / raw;
}
BENCHMARK(BM_MasterKeyVsRawPbkdf2)->Iterations(6)->Unit(benchmark::kMillisecond);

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
