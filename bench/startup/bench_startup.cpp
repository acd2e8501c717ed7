// Start-up time to the first window on screen, each program started afresh: a plain Qt Widgets
// program with one window (the reference), the app (its own entry, linked as the app is), and
// the app until the sign-on sheet it opens at once is on screen (that start loads the browser
// engine). Each run goes from starting the process to the program's "exposed" line; every
// program runs once unmeasured first, so the file cache is warm for all.
//
// On X11, with a session bus as a desktop has (without one, each program's D-Bus start launches
// a bus of its own):
//     xvfb-run -a scripts/lib/keyring-session build/bench/startup/bench_startup
// Without a display it runs offscreen, which has no window system to talk to and so shows the
// cost of loading and starting alone. As root, the sheet's browser engine needs
// QTWEBENGINE_DISABLE_SANDBOX=1, which this benchmark sets for its sheet runs.
//
// Goal: the app within 1.5x of the plain program.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

struct Program
{
    const char* name;
    QString path;
    bool sheet;
};

const Program kPrograms[] = {
    {"plain", QStringLiteral(OSTREL_STARTUP_PLAIN), false},
    {"app", QStringLiteral(OSTREL_STARTUP_APP), false},
    {"app+sheet", QStringLiteral(OSTREL_STARTUP_APP), true},
};

QTemporaryDir* home()
{
    static QTemporaryDir dir;
    return &dir;
}

QMap<QString, QList<double>>& samples()
{
    static QMap<QString, QList<double>> value;
    return value;
}

// Milliseconds from starting the program to its first window on screen; negative on failure.
double startOnce(const Program& program)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A home of its own: the app reads and writes its settings there, never the user's.
    const QString root = home()->path();
    env.insert(QStringLiteral("HOME"), root);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    if (!env.contains(QStringLiteral("DISPLAY")) && !env.contains(QStringLiteral("WAYLAND_DISPLAY")) &&
        !env.contains(QStringLiteral("QT_QPA_PLATFORM"))) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    if (program.sheet) {
        env.insert(QStringLiteral("OSTREL_STARTUP_SHEET"), QStringLiteral("1"));
        if (geteuid() == 0) {
            env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        }
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(program.path, {});
    QByteArray out;
    while (!out.contains("exposed\n") && process.waitForReadyRead(30000)) {
        out += process.readAllStandardOutput();
    }
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    process.waitForFinished(5000);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    return out.contains("exposed\n") ? ms : -1;
}

void start(benchmark::State& state, const Program* program)
{
    for (auto _ : state) {
        const double ms = startOnce(*program);
        if (ms < 0) {
            state.SkipWithError("the program showed no window");
            return;
        }
        samples()[QString::fromLatin1(program->name)].append(ms);
        state.SetIterationTime(ms / 1000);
    }
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    const QString display = qEnvironmentVariableIsSet("QT_QPA_PLATFORM")
                                ? qEnvironmentVariable("QT_QPA_PLATFORM")
                            : qEnvironmentVariableIsSet("DISPLAY")
                                ? QStringLiteral("X11 ") + qEnvironmentVariable("DISPLAY")
                            : qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
                                ? QStringLiteral("Wayland")
                                : QStringLiteral("offscreen");
    std::printf("display: %s\n", qPrintable(display));
    for (const Program& program : kPrograms) {
        if (startOnce(program) < 0) { // warms the file cache
            std::fprintf(stderr, "%s showed no window\n", program.name);
            return 1;
        }
        benchmark::RegisterBenchmark((std::string("start/") + program.name).c_str(), start,
                                     &program)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(5)
            ->ComputeStatistics("min",
                                [](const std::vector<double>& v) {
                                    return *std::min_element(v.begin(), v.end());
                                })
            ->ComputeStatistics("max", [](const std::vector<double>& v) {
                return *std::max_element(v.begin(), v.end());
            });
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const QList<double> plain = samples().value(QStringLiteral("plain"));
    if (plain.isEmpty()) {
        return 1;
    }
    const double reference = median(plain);
    std::printf("\nstart to first window, median of %lld runs (min-max):\n",
                static_cast<long long>(plain.size()));
    for (const Program& program : kPrograms) {
        const QList<double> runs = samples().value(QString::fromLatin1(program.name));
        if (runs.isEmpty()) {
            continue;
        }
        const double m = median(runs);
        std::printf("  %-10s %7.1f ms (%.1f-%.1f)  %.2fx plain\n", program.name, m,
                    *std::min_element(runs.begin(), runs.end()),
                    *std::max_element(runs.begin(), runs.end()), m / reference);
    }
    const double app = median(samples().value(QStringLiteral("app")));
    std::printf("goal: app <= 1.5x plain: %s\n", app <= 1.5 * reference ? "met" : "NOT met");
    return 0;
}
