// The sign-in wave background, at a phone's size and at a desktop window's.
//
// waveFrame: one frame drawn with WavesBackground::draw(); "budget" is its share of the 33 ms a
// frame may take at 30 frames a second on one core, "vs_stroked" its ratio to the same frame
// stroked strand by strand by the painter (strokeFrame(), the reference, measured in the same
// run), "cores_at_30fps" what drawing 30 of them a second keeps busy.
//
// wavesAnimation: the widget itself animating on screen (the offscreen platform) for a few
// seconds, as the sign-in screens show it: "cpu_per_s" is the CPU time the process spends per
// second of animation (1 = one core), "frames_per_s" the frames it painted; "ref_cpu_per_s" the
// same for a widget that paints its whole area with the stroked frame on the same timer (the
// reference, in the same run), and "ratio" the one over the other. Goal: cpu_per_s well under
// 0.25 at 1280 x 800.

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include "components/WavesBackground.h"

#include <chrono>
#include <time.h>

namespace {

using ostrel::WavesBackground;

constexpr double frameBudgetSeconds = 1.0 / 30.0;

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

template <typename Draw> double secondsPerFrame(QImage& frame, int frames, Draw draw)
{
    double t = 1000.0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        frame.fill(Qt::black);
        QPainter painter(&frame);
        draw(painter, t);
        painter.end();
        benchmark::DoNotOptimize(frame.constBits());
        t += 1.0 / 30.0;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
           frames;
}

void waveFrame(benchmark::State& state)
{
    QImage frame(int(state.range(0)), int(state.range(1)), QImage::Format_ARGB32_Premultiplied);
    double spent = 0;
    double stroked = 0;
    for (auto _ : state) {
        spent += secondsPerFrame(frame, 1, [&](QPainter& painter, double t) {
            WavesBackground::draw(painter, frame.size(), t);
        });
        state.PauseTiming();
        stroked += secondsPerFrame(frame, 1, [&](QPainter& painter, double t) {
            WavesBackground::strokeFrame(painter, frame.size(), t);
        });
        state.ResumeTiming();
    }
    const double perFrame = spent / double(state.iterations());
    state.counters["budget"] = perFrame / frameBudgetSeconds;
    state.counters["vs_stroked"] = spent / stroked;
    state.counters["cores_at_30fps"] = perFrame * 30;
}

// The reference: the whole widget painted with the stroked frame on every tick of the same timer.
class StrokedWaves final : public QWidget
{
public:
    StrokedWaves()
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(34);
        connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
        m_timer.start();
    }

    int frames = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        WavesBackground::strokeFrame(
            p, size(), WavesBackground::time(QDateTime::currentMSecsSinceEpoch(), false));
        ++frames;
    }

private:
    QTimer m_timer;
};

// Counts the frames a widget paints.
class FrameCounter final : public QObject
{
public:
    int frames = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++frames;
        }
        return false;
    }
};

// Runs the event loop, waiting for events as an application does, for `ms` milliseconds.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Animated
{
    double cpuPerSecond = 0;
    double framesPerSecond = 0;
};

// Shows the widget and lets it animate for `seconds`.
template <typename Frames> Animated animate(QWidget& widget, QSize size, double seconds, Frames frames)
{
    widget.resize(size);
    widget.show();
    // The first frames set up the window's buffers.
    runFor(300);
    const int framesBefore = frames();
    const double cpuStart = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runFor(int(seconds * 1000));
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    Animated result{(cpuSeconds() - cpuStart) / elapsed, (frames() - framesBefore) / elapsed};
    widget.hide();
    return result;
}

void wavesAnimation(benchmark::State& state)
{
    const QSize size(int(state.range(0)), int(state.range(1)));
    Animated ours;
    Animated reference;
    for (auto _ : state) {
        {
            WavesBackground waves;
            FrameCounter counter;
            waves.installEventFilter(&counter);
            const Animated run = animate(waves, size, 3.0, [&] { return counter.frames; });
            ours.cpuPerSecond += run.cpuPerSecond;
            ours.framesPerSecond += run.framesPerSecond;
        }
        {
            StrokedWaves stroked;
            const Animated run = animate(stroked, size, 3.0, [&] { return stroked.frames; });
            reference.cpuPerSecond += run.cpuPerSecond;
            reference.framesPerSecond += run.framesPerSecond;
        }
    }
    const double n = double(state.iterations());
    state.counters["cpu_per_s"] = ours.cpuPerSecond / n;
    state.counters["frames_per_s"] = ours.framesPerSecond / n;
    state.counters["ref_cpu_per_s"] = reference.cpuPerSecond / n;
    state.counters["ref_frames_per_s"] = reference.framesPerSecond / n;
    state.counters["ratio"] = ours.cpuPerSecond / reference.cpuPerSecond;
}

} // namespace

BENCHMARK(waveFrame)
    ->Args({390, 844})
    ->Args({1280, 800})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(wavesAnimation)
    ->Args({1280, 800})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv)
{
    // No window system needed: the offscreen platform keeps it headless.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
