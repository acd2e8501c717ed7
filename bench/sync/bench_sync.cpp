// Decoding a sync answer of 10,000 items, the size of a large vault, in items per second; the
// bare Qt parse of the same body runs beside it as the reference.

#include "core/records/SyncResponse.h"
#include "support/SyncBodies.h"

#include <QJsonDocument>
#include <benchmark/benchmark.h>

using namespace ostrel;

namespace {

constexpr int itemCount = 10000;

const QByteArray& syncBody()
{
    static const QByteArray body = bench::syncBody(itemCount, /*sharedCollection=*/true);
    return body;
}

void BM_QtParseOnly(benchmark::State& state)
{
    const QByteArray& body = syncBody();
    for (auto _ : state) {
        benchmark::DoNotOptimize(QJsonDocument::fromJson(body));
    }
    state.SetItemsProcessed(state.iterations() * itemCount);
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_QtParseOnly)->Unit(benchmark::kMillisecond);

void BM_DecodeSyncResponse(benchmark::State& state)
{
    const QByteArray& body = syncBody();
    for (auto _ : state) {
        const SyncResponse sync = SyncResponse::decode(body);
        if (sync.items->size() != itemCount) {
            state.SkipWithError("wrong item count");
        }
        benchmark::DoNotOptimize(sync);
    }
    state.SetItemsProcessed(state.iterations() * itemCount);
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_DecodeSyncResponse)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
