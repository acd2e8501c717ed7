// The real vault against tools/devserver with 10,000 and 100,000 generated items: the unlock
// with the master password (to unlocked, then to the background sync published), the revision
// check of an unchanged vault, a full sync and the lock. For each flow: its wall time, the main
// thread's longest stall (a 1 ms timer that notes how late it fires), and the resident memory
// at its peak and once it is over. Run it inside a keyring session:
//     scripts/lib/keyring-session build/bench/session/bench_session [item counts...]
// Goals at 100,000 items: longest stall <= 16 ms in every flow; the unchanged revision check
// <= 100 ms; after the lock, resident memory within 1.2x of what it was before the unlock.

#include "session/Vault.h"
#include "support/DevServer.h"
#include "support/Tasks.h"
#include "support/VaultSandbox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QThreadPool>
#include <QTimer>
#include <cstdio>
#include <functional>

using namespace ostrel;
using namespace ostrel::test;
using namespace Qt::StringLiterals;

namespace {

const QString kEmail = u"bench@example.test"_s;
const QString kPassword = u"bench master password"_s;

// Kilobytes from /proc/self/status ("VmRSS", "VmHWM").
qint64 statusKb(const char* field)
{
    QFile file(u"/proc/self/status"_s);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

void resetPeak()
{
    QFile file(u"/proc/self/clear_refs"_s);
    if (file.open(QIODevice::WriteOnly)) {
        file.write("5");
    }
}

// Notes how late a 1 ms timer fires on the main thread.
class StallProbe
{
public:
    StallProbe()
    {
        m_timer.setInterval(1);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    double stop()
    {
        m_timer.stop();
        return m_longest / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

QJsonObject seedOf(int count)
{
    QJsonArray folders;
    for (int i = 0; i < 50; ++i) {
        folders.append(QJsonObject{{u"ref"_s, u"f%1"_s.arg(i)}, {u"name"_s, u"Folder %1"_s.arg(i)}});
    }
    QJsonArray items;
    for (int i = 0; i < count; ++i) {
        const int type = 1 + i % 4;
        QJsonObject data{{u"name"_s, u"Item %1"_s.arg(i)}};
        if (type == 1) {
            data[u"username"_s] = u"user%1"_s.arg(i);
            data[u"password"_s] = u"pw-%1-xxxxxxxxxxxx"_s.arg(i);
            data[u"uris"_s] = QJsonArray{u"https://site%1.example/login"_s.arg(i)};
        } else {
            data[u"notes"_s] = QString(100 + i % 200, u'n');
        }
        items.append(QJsonObject{{u"type"_s, type}, {u"folder"_s, u"f%1"_s.arg(i % 50)},
                                 {u"data"_s, data}});
    }
    return QJsonObject{{u"accounts"_s,
                        QJsonArray{QJsonObject{{u"ref"_s, u"bench"_s},
                                               {u"email"_s, kEmail},
                                               {u"name"_s, u"Bench"_s},
                                               {u"masterPassword"_s, kPassword},
                                               {u"iterations"_s, 100000},
                                               {u"folders"_s, folders},
                                               {u"items"_s, items}}}}};
}

void report(int count, const char* flow, qint64 wallMs, double stallMs, qint64 peakKb,
            qint64 steadyKb)
{
    std::printf("%7d  %-34s wall %7lld ms  stall %7.1f ms  peak %7lld MB  steady %7lld MB\n",
                count, flow, (long long)wallMs, stallMs, (long long)(peakKb / 1024),
                (long long)(steadyKb / 1024));
    std::fflush(stdout);
}

void waitUntil(const std::function<bool()>& done)
{
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

void run(VaultSandbox& sandbox, DevServer& server, int count)
{
    sandbox.reset();
    server.reset();
    QElapsedTimer seeding;
    seeding.start();
    if (server.seed(seedOf(count)).isEmpty()) {
        std::printf("seed failed: %s\n", qPrintable(server.lastError()));
        return;
    }
    std::printf("%7d  devserver seed %lld ms\n", count, (long long)seeding.elapsed());
    if (!sandbox.signIn(server, kEmail, kPassword)) {
        std::printf("sign-in failed: %s\n", qPrintable(sandbox.lastError()));
        return;
    }
    Vault& vault = sandbox.newVault();
    StallProbe probe;
    QElapsedTimer clock;
    const auto measure = [&](const char* flow, const std::function<void()>& work) {
        // What the previous flow left running (the AutoFill store's write after its publish)
        // is not this flow's.
        QThreadPool::globalInstance()->waitForDone();
        for (int round = 0; round < 5; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        resetPeak();
        probe.start();
        clock.start();
        work();
        const qint64 wall = clock.elapsed();
        const double stall = probe.stop();
        report(count, flow, wall, stall, statusKb("VmHWM:"), statusKb("VmRSS:"));
    };
    const qint64 before = statusKb("VmRSS:");

    measure("unlockWithPassword (first, no cache)", [&] {
        finish(vault.unlockWithPassword(kPassword));
        waitUntil([&] { return vault.items().size() == count; });
    });
    vault.lock();
    waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
    // The cached vault is published once before the unlock ends, the fresh one once after.
    int published = 0;
    const QMetaObject::Connection counting =
        QObject::connect(&vault, &Vault::itemsChanged, [&] { ++published; });
    measure("unlockWithPassword to unlocked", [&] { finish(vault.unlockWithPassword(kPassword)); });
    measure("  then to background sync published", [&] { waitUntil([&] { return published >= 2; }); });
    QObject::disconnect(counting);
    measure("syncIfChanged (unchanged)", [&] { finish(vault.syncIfChanged()); });
    measure("syncIfChanged (unchanged, again)", [&] { finish(vault.syncIfChanged()); });
    measure("sync", [&] { finish(vault.sync()); });
    measure("lock", [&] { vault.lock(); });
    QThreadPool::globalInstance()->waitForDone();
    std::printf("%7d  resident before unlock %lld MB, after lock %lld MB\n", count,
                (long long)(before / 1024), (long long)(statusKb("VmRSS:") / 1024));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QList<int> counts;
    for (const QString& argument : app.arguments().mid(1)) {
        counts.append(argument.toInt());
    }
    if (counts.isEmpty()) {
        counts = {10000, 100000};
    }
    VaultSandbox sandbox;
    DevServer server;
    if (!sandbox.start() || !server.start()) {
        std::printf("cannot start: %s\n", qPrintable(server.lastError()));
        return 1;
    }
    for (int count : counts) {
        run(sandbox, server, count);
    }
    sandbox.stop();
    return 0;
}
