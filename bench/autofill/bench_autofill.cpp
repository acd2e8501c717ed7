// The AutoFill provider over a vault of 10,000 logins with one to three websites each.
//
// - BM_ChooserRedraw: what every redraw of the login chooser computes (Vault::siteMatches for
//   the request's site, then the candidates, suggestions, same-domain logins and the searched
//   rest). Goal: <= 2 ms per redraw ("redraw_ms").
// - BM_OfflineUnlock: Vault::unlockOffline of the 10,000-item cache, and the key derivation
//   alone with the same parameters, alternating in the same run. Goal: "ratio" (unlock /
//   derivation) <= 1.3.

#include "autofill/AutoFillLists.h"
#include "autofill/AutoFillModel.h"
#include "core/crypto/VaultCrypto.h"
#include "core/records/SyncResponse.h"
#include "core/storage/Keychain.h"
#include "core/storage/Store.h"
#include "platform/Defaults.h"
#include "platform/KeychainBackend.h"
#include "session/Vault.h"
#include "session/VaultCache.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>
#include <qcoro/qcorotask.h>
#include <vector>

using namespace ostrel;

namespace {

// Both benchmarks compare the unlocked vault's item count against this and skip with an error when
// it differs, so it doubles as the check that the cache opened.
constexpr int kLogins = 10000;
// One PBKDF2 iteration count serves three places: the fixture's key derivation, the profile it
// stores, and Vault::derive in BM_OfflineUnlock, so the timed derivation does the same work as the
// unlock's.
constexpr qint64 kIterations = 600000;
const QString kPassword = QStringLiteral("correct horse battery staple");

// Built once through fixture(); it makes a random user key and salt, seals the key under the
// password and writes an encrypted cache of kLogins items that every vault made by newVault
// unlocks from.
struct Fixture
{
    QByteArray userKey = VaultCrypto::randomBytes(32);
    QByteArray salt = VaultCrypto::randomBytes(16);
    std::vector<std::unique_ptr<Vault>> vaults; // kept: a vault lives as long as its process
    std::unique_ptr<Store> store;

    Fixture()
    {
        // The keychain backend is swapped for an in-memory one with two access-group names before
        // the Store is built.
        Keychain::setBackend(std::make_shared<platform::MemoryKeychain>(QStringList{
            QStringLiteral("T.app.ostrel.Ostrel"), QStringLiteral("T.app.ostrel.shared")}));
        store = std::make_unique<Store>(*platform::Defaults::suite(QStringLiteral("bench.autofill")));
        // The encryption key is PBKDF2 of the password and salt, then HKDF with a fixed label; the
        // user key sealed under it at protectedUserKey is what an unlock with kPassword has to
        // recover.
        const QByteArray encKey = VaultCrypto::hkdf(VaultCrypto::pbkdf2(kPassword, salt, kIterations),
                                                    QStringLiteral("ostrel:enc"));
        SyncResponse sync;
        sync.profile.id = QStringLiteral("u1");
        sync.profile.email = QStringLiteral("ana@example.org");
        sync.profile.kdf.iterations = kIterations;
        // The salt goes into the profile as Base64 text; BM_OfflineUnlock encodes it the same way
        // before handing it to Vault::derive.
        sync.profile.kdf.salt = QString::fromLatin1(salt.toBase64());
        sync.profile.protectedUserKey = VaultCrypto::encrypt(encKey, userKey);
        sync.revisionDate = QStringLiteral("2026-12-15T08:00:00Z");
        QList<RawItem> items;
        items.reserve(kLogins);
        for (int i = 0; i < kLogins; ++i) {
            QJsonArray uris;
            for (int u = 0; u <= i % 3; ++u) {
                uris.append(QStringLiteral("https://%1site%2.example%3/login")
                                .arg(u == 1 ? QStringLiteral("www.") : QString())
                                .arg(i / 3 + u)
                                .arg(i % 5));
            }
            QJsonObject data{{QStringLiteral("name"), QStringLiteral("Login %1").arg(i)},
                             {QStringLiteral("username"), QStringLiteral("user%1").arg(i)},
                             {QStringLiteral("password"), QStringLiteral("pw%1").arg(i)},
                             {QStringLiteral("uris"), uris}};
            // Every tenth login carries the same TOTP secret and every eleventh is a favorite, so
            // the lists see a mix of both.
            if (i % 10 == 0) {
                data.insert(QStringLiteral("totp"), QStringLiteral("JBSWY3DPEHPK3PXP"));
            }
            RawItem item;
            // The index is zero-padded to 12 digits, e.g. i = 42 ends the id in 000000000042.
            item.id = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QChar(u'0'));
            item.type = 1;
            item.favorite = i % 11 == 0;
            // Each item's data is its compact JSON sealed with the user key, kept as UTF-8 bytes.
            item.data =
                VaultCrypto::encrypt(userKey, QJsonDocument(data).toJson(QJsonDocument::Compact))
                    .toUtf8();
            item.updatedAt = QStringLiteral("2026-12-01T10:00:00Z");
            items.append(item);
        }
        sync.items = items;
        // The whole sync answer and the profile go to two files through Store::writeFile; these
        // are what the vaults unlock from.
        Store::writeFile(QStringLiteral("vault.json"), QString::fromUtf8(sync.encoded()));
        Store::writeFile(QStringLiteral("profile.json"), QString::fromUtf8(sync.profile.encoded()));
    }

    // Each call appends a new vault and returns a reference to it; the unique_ptr keeps that
    // reference valid as the vector grows.
    Vault& newVault()
    {
        vaults.push_back(std::make_unique<Vault>(*store));
        return *vaults.back();
    }
};

// A function-local static: the first benchmark to call this pays for building the fixture,
// including one full PBKDF2, outside its timed loop.
Fixture& fixture()
{
    static Fixture shared;
    return shared;
}

void BM_ChooserRedraw(benchmark::State& state)
{
    Vault& vault = fixture().newVault();
    // The vault is unlocked once, before the loop, so only the list building is timed.
    QCoro::waitFor(vault.unlockOffline(kPassword));
    if (vault.items().size() != kLogins) {
        state.SkipWithError("the cache did not open");
        return;
    }
    const std::optional<QString> host = QStringLiteral("accounts.site1234.example4");
    // Argument 0 measures the chooser with no search text, argument 1 with a query.
    const QString query = state.range(0) ? QStringLiteral("user77") : QString();
    qint64 nanos = 0;
    qint64 redraws = 0;
    // The chooser keeps what it prepared of the items between redraws.
    AutoFillLists::Cache prepared;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const AutoFillLists lists =
            AutoFillLists::of(vault, AutoFillModel::Mode::password, host, query, prepared);
        nanos += timer.nsecsElapsed();
        ++redraws;
        // Keeps the result's size alive so the call cannot be optimised away.
        benchmark::DoNotOptimize(lists.remaining.size());
    }
    // Mean milliseconds per redraw, e.g. 3,000,000 ns over 2 redraws gives 1.5.
    state.counters["redraw_ms"] = double(nanos) / double(redraws) / 1e6;
    state.counters["goal_ms"] = 2.0;
}
BENCHMARK(BM_ChooserRedraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OfflineUnlock(benchmark::State& state)
{
    // The salt encoded exactly as the fixture stored it in the profile.
    const QString salt = QString::fromLatin1(fixture().salt.toBase64());
    qint64 unlockNanos = 0;
    qint64 deriveNanos = 0;
    qint64 rounds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const VaultCrypto::Credentials credentials =
            QCoro::waitFor(Vault::derive(kPassword, salt, kIterations));
        deriveNanos += timer.nsecsElapsed();
        benchmark::DoNotOptimize(credentials.encKey.size());

        // A fresh vault each round, so every timed unlock starts from a vault that has never been
        // unlocked.
        Vault& vault = fixture().newVault();
        timer.restart();
        QCoro::waitFor(vault.unlockOffline(kPassword));
        unlockNanos += timer.nsecsElapsed();
        if (vault.items().size() != kLogins) {
            state.SkipWithError("the cache did not open");
            return;
        }
        // Locking here ends the round; the vault itself stays in the fixture until exit.
        vault.lock();
        ++rounds;
    }
    state.counters["unlock_ms"] = double(unlockNanos) / double(rounds) / 1e6;
    state.counters["derive_ms"] = double(deriveNanos) / double(rounds) / 1e6;
    // Both totals cover the same rounds, so their ratio equals the ratio of the means.
    state.counters["ratio"] = double(unlockNanos) / double(deriveNanos);
    state.counters["goal_ratio"] = 1.3;
}
// Five fixed rounds, as each holds two full key derivations.
BENCHMARK(BM_OfflineUnlock)->Iterations(5)->Unit(benchmark::kMillisecond);

// Where an unlock's time goes besides the derivation: reading and decoding the cache.
void BM_CacheRead(benchmark::State& state)
{
    // Called only for its side effect: the cache files must exist before VaultCache::read is
    // timed.
    fixture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(VaultCache::read().has_value());
    }
}
BENCHMARK(BM_CacheRead)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // A scratch home: the bench writes its own shared container and settings.
    QTemporaryDir home;
    // Both locations point into the temporary directory before the application starts; the
    // directory is removed when main returns.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
