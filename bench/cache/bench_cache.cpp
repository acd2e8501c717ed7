// The vault's cache at 10,000 and 100,000 items: writing a sync answer to "vault.json", reading
// it back as the unlock does, and the revision check of an unchanged vault. Reading and decoding
// the whole file is the reference the revision check is compared with in the same run.
// Goal: the revision check of an unchanged cache <= 100 ms at 100,000 items.

#include "core/SyncResponse.h"
#include "session/VaultCache.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace ostrel;

namespace {

// Ciphertext-sized stand-ins: the cache never opens them.
QString cipher(int bytes, int seed)
{
    return QStringLiteral("v1.") + QString(bytes, QChar(u'A' + seed % 26));
}

QByteArray syncBody(int itemCount)
{
    SyncResponse sync;
    sync.profile.id = "u1";
    sync.profile.email = "user@example.org";
    sync.profile.kdf.iterations = 600000;
    sync.profile.kdf.salt = "c2FsdHNhbHRzYWx0c2FsdA==";
    sync.profile.protectedUserKey = cipher(80, 1);
    sync.revisionDate = "2026-12-15T08:00:00Z";
    QList<RawFolder> folders;
    for (int i = 0; i < 50; ++i) {
        folders.append({QString("f%1").arg(i), cipher(40, i), {}, cipher(60, i)});
    }
    sync.folders = folders;
    QList<RawItem> items;
    items.reserve(itemCount);
    for (int i = 0; i < itemCount; ++i) {
        RawItem item;
        item.id = QString("00000000-0000-4000-8000-%1").arg(i, 12, 10, QChar('0'));
        item.type = 1 + i % 4;
        item.folderId = folders[i % folders.size()].id;
        item.favorite = i % 7 == 0;
        item.data = cipher(300 + i % 200, i);
        item.updatedAt = "2026-12-01T10:00:00Z";
        if (i % 20 == 0) {
            item.attachments =
                QList<RawAttachment>{{"a" + item.id, cipher(60, i), cipher(80, i), 1024}};
        }
        items.append(item);
    }
    sync.items = items;
    return sync.encoded();
}

const QByteArray& bodyOf(int itemCount)
{
    static QByteArray small = syncBody(10000);
    static QByteArray large = syncBody(100000);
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
