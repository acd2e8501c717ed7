// One frame of the sign-in wave background, at a phone's size and at a desktop window's. The
// frame budget at 30 frames a second is 33 ms on one core; "budget" reports the share of it one
// frame takes, and "vs_clear" the ratio to clearing the same frame (a reference from this run).

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "app/components/WavesBackground.h"

#include <chrono>

namespace {

constexpr double frameBudgetSeconds = 1.0 / 30.0;

double clearSeconds(QImage& frame)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        frame.fill(Qt::black);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 20;
}

void waveFrame(benchmark::State& state)
{
    QImage frame(int(state.range(0)), int(state.range(1)), QImage::Format_ARGB32_Premultiplied);
    const double clear = clearSeconds(frame);
    double t = 1000.0;
    double spent = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        frame.fill(Qt::black);
        QPainter painter(&frame);
        ostrel::WavesBackground::draw(painter, frame.size(), t);
        painter.end();
        benchmark::DoNotOptimize(frame.constBits());
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        t += 1.0 / 30.0;
    }
    const double perFrame = spent / double(state.iterations());
    state.counters["budget"] = perFrame / frameBudgetSeconds;
    state.counters["vs_clear"] = perFrame / clear;
}

} // namespace

BENCHMARK(waveFrame)
    ->Args({390, 844})
    ->Args({1280, 800})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv)
{
    // Image painting needs no window system; the offscreen platform keeps it headless.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
