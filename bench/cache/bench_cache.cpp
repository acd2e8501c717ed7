// The vault's cache at 10,000 and 100,000 items: writing a sync answer to "vault.json", reading
// it back as the unlock does, and the revision check of an unchanged vault. Reading and decoding
// the whole file is the reference the revision check is compared with in the same run.
// Goal: the revision check of an unchanged cache <= 100 ms at 100,000 items.

#include "session/VaultCache.h"
#include "support/SyncBodies.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace ostrel;

namespace {

const QByteArray& bodyOf(int itemCount)
{
    static QByteArray small = bench::syncBody(10000, /*sharedCollection=*/false);
    static QByteArray large = bench::syncBody(100000, /*sharedCollection=*/false);
    return itemCount == 10000 ? small : large;
}

void BM_Write(benchmark::State& state)
{
    const QByteArray& body = bodyOf(int(state.range(0)));
    for (auto _ : state) {
        VaultCache::write(body, QStringLiteral("2026-12-15T08:00:00Z"));
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_Write)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The reference: the whole file read, checked and decoded.
void BM_ReadWhole(benchmark::State& state)
{
    const QByteArray& body = bodyOf(int(state.range(0)));
    VaultCache::write(body, QStringLiteral("2026-12-15T08:00:00Z"));
    for (auto _ : state) {
        const std::optional<SyncResponse> cached = VaultCache::read();
        if (!cached) {
            state.SkipWithError("cache unreadable");
        }
        benchmark::DoNotOptimize(cached);
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_ReadWhole)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The check of an unchanged vault, once the cache was written by this process.
void BM_RevisionUnchanged(benchmark::State& state)
{
    const QByteArray& body = bodyOf(int(state.range(0)));
    VaultCache::write(body, QStringLiteral("2026-12-15T08:00:00Z"));
    for (auto _ : state) {
        const std::optional<QString> revision = VaultCache::revision();
        if (revision != QStringLiteral("2026-12-15T08:00:00Z")) {
            state.SkipWithError("wrong revision");
        }
        benchmark::DoNotOptimize(revision);
    }
}
BENCHMARK(BM_RevisionUnchanged)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The cache goes to a folder of its own, never the user's.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/data")));
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
