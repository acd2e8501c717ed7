// The real vault against tools/devserver with 10,000 and 100,000 generated items: the sign-in
// with e-mail and master password, the unlock with the master password (to the cached items
// shown, to unlocked, then to the background sync published), the revision check of an
// unchanged vault, a full sync and the lock. For each flow: its wall time, the main thread's
// longest stall (a 1 ms timer that notes how late it fires), the resident memory at its peak and
// once it is over, and the devserver's own time for the requests of the flow (from its log).
// AutoFill is on, so every publish also registers the logins with the identity store.
// Then the pieces the flows are made of, each timed alone on the same vault: key derivation,
// transfer of the sync answer, its decoding, the cache's write and read, the decryption, and
// what is left of a sync for its apply, the AutoFill identities, and the memory one sync holds
// at once. Run it inside a keyring session:
//     scripts/lib/keyring-session build/bench/session/bench_session [item counts...]
// Goals at 100,000 items: longest stall <= 16 ms in every flow; peak resident <= 1.5x steady;
// the unchanged revision check <= 100 ms; after the lock, resident memory within 1.2x of what it
// was before the vault opened.

#include "core/storage/Store.h"
#include "platform/CredentialIdentityStore.h"
#include "platform/Heap.h"
#include "session/CredentialIdentities.h"
#include "session/Vault.h"
#include "session/VaultCache.h"
#include "session/transport/Api.h"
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

namespace ostrel {
class VaultTestAccess
{
public:
    static QList<Item> decryptedItems(const SyncResponse& response, const QByteArray& key)
    {
        return Vault::decrypt(response, key, std::nullopt).items;
    }
};
} // namespace ostrel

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
        return longest();
    }
    double longest() const { return m_longest / 1e6; }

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

struct Figures
{
    qint64 wallMs = 0;
    double stallMs = 0;
    qint64 peakKb = 0;
    qint64 steadyKb = 0;
};

void report(int count, const char* flow, const Figures& f, const QString& server)
{
    std::printf("%7d  %-40s wall %6lld ms  stall %6.1f ms  peak %5lld MB  steady %5lld MB"
                "  (%.2fx)  devserver %s\n",
                count, flow, (long long)f.wallMs, f.stallMs, (long long)(f.peakKb / 1024),
                (long long)(f.steadyKb / 1024), f.steadyKb > 0 ? double(f.peakKb) / f.steadyKb : 0.0,
                qPrintable(server));
    std::fflush(stdout);
}

void waitUntil(const std::function<bool()>& done)
{
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// The devserver's own time for the requests it received since `since`: the total, then each
// request that took a millisecond or more.
QString serverTime(DevServer& server, int& since)
{
    qint64 total = 0;
    QStringList slow;
    for (const LoggedRequest& request : server.log({}, {}, since)) {
        since = std::max(since, request.seq);
        total += std::max<qint64>(request.handledMs, 0);
        if (request.handledMs >= 1) {
            slow.append(u"%1 %2 %3"_s.arg(request.method, request.path).arg(request.handledMs));
        }
    }
    return slow.isEmpty() ? u"%1 ms"_s.arg(total)
                          : u"%1 ms (%2)"_s.arg(total).arg(slow.join(u", "_s));
}

template <typename Work> qint64 timed(Work&& work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return clock.elapsed();
}

// The pieces of the flows, each alone on the vault the flows used. Returns the transfer,
// decoding, cache write and decryption of one sync answer, for the apply's share of a sync.
qint64 pieces(int count, Vault& vault, const Profile& profile, DevServer& server, int& since)
{
    VaultCrypto::Credentials credentials;
    const qint64 derive = timed([&] {
        credentials = finish(Vault::derive(kPassword, profile.kdf.salt, profile.kdf.iterations));
    });
    const QByteArray userKey = VaultCrypto::decrypt(credentials.encKey, *profile.protectedUserKey);
    QThreadPool::globalInstance()->waitForDone();
    serverTime(server, since);
    QByteArray body;
    const qint64 transfer =
        timed([&] { body = finish(vault.api().authorizedRequest(u"GET"_s, u"/api/sync"_s)); });
    const QString devserver = serverTime(server, since);
    QThreadPool::globalInstance()->waitForDone();
    platform::Heap::release();
    const qint64 withBody = statusKb("VmRSS:");
    SyncResponse response;
    const qint64 decode = timed([&] { response = Api::decode<SyncResponse>(body); });
    platform::Heap::release();
    const qint64 withAnswer = statusKb("VmRSS:");
    const qint64 write = timed([&] { VaultCache::write(body, response.revisionDate); });
    std::optional<SyncResponse> cached;
    const qint64 read = timed([&] { cached = VaultCache::read(); });
    cached.reset();
    QList<Item> decrypted;
    const qint64 decrypt =
        timed([&] { decrypted = VaultTestAccess::decryptedItems(response, userKey); });
    const qsizetype items = decrypted.size();
    platform::Heap::release();
    const qint64 withLists = statusKb("VmRSS:");
    QList<platform::PasswordCredentialIdentity> identities;
    const qint64 listing = timed([&] { identities = CredentialIdentities::of(decrypted); });
    platform::CredentialIdentityStore store = platform::CredentialIdentityStore::shared();
    const qint64 registering = timed([&] {
        if (store.state().isEnabled) {
            store.replaceCredentialIdentityEntries(identities);
        }
    });
    decrypted.clear();

    // What overwriting freed memory costs: the answer decoded, decrypted and both freed again,
    // with the allocator as the app sets it up and with freed blocks left as they are, in turns.
    const auto decodeDecryptFree = [&] {
        return timed([&] {
            std::optional<SyncResponse> again = Api::decode<SyncResponse>(body);
            QList<Item> lists = VaultTestAccess::decryptedItems(*again, userKey);
            lists.clear();
            again.reset();
        });
    };
    qint64 overwritten = 0;
    qint64 leftAsIs = 0;
    for (int round = 0; round < 4; ++round) {
        for (int k = 0; k < 2; ++k) {
            if ((round + k) % 2 == 0) {
                overwritten += decodeDecryptFree();
            } else {
                platform::Heap::overwriteFreed(false);
                leftAsIs += decodeDecryptFree();
                platform::Heap::overwriteFreed(true);
            }
        }
    }
    platform::Heap::release();
    std::printf("%7d  decode, decryption and free: freed memory overwritten %lld ms, left as is "
                "%lld ms (%.2fx; 4 rounds each)\n",
                count, (long long)(overwritten / 4), (long long)(leftAsIs / 4),
                leftAsIs > 0 ? double(overwritten) / double(leftAsIs) : 0.0);
    std::printf("%7d  pieces alone: key derivation %lld ms, transfer %lld ms (%lld MB; devserver "
                "%s), decode %lld ms, cache write %lld ms, cache read %lld ms, decryption %lld "
                "ms (%lld items)\n",
                count, (long long)derive, (long long)transfer, (long long)(body.size() >> 20),
                qPrintable(devserver), (long long)decode, (long long)write, (long long)read,
                (long long)decrypt, (long long)items);
    std::printf("%7d  AutoFill identities: list %lld ms, store write %lld ms (%lld identities)\n",
                count, (long long)listing, (long long)registering, (long long)identities.size());
    std::printf("%7d  held at once: the body %lld MB, the decoded answer %lld MB, the decrypted "
                "items %lld MB\n",
                count, (long long)(body.size() >> 20), (long long)((withAnswer - withBody) >> 10),
                (long long)((withLists - withAnswer) >> 10));
    std::fflush(stdout);
    return transfer + decode + write + decrypt;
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
    sandbox.store().defaults().set(Store::Key::serverUrl, server.baseUrl());
    // A user who fills from the vault: each publish also writes the logins to the system's store.
    platform::CredentialIdentityStore::shared().setEnabled(true);
    Vault& vault = sandbox.newVault();
    StallProbe probe;
    QElapsedTimer clock;
    int since = server.lastSeq();
    const auto settle = [] {
        // What the previous flow left running (the AutoFill store's write after its publish,
        // the lists freed on the pool) is not this flow's.
        QThreadPool::globalInstance()->waitForDone();
        for (int round = 0; round < 5; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    const auto measure = [&](const char* flow, const std::function<void()>& work) {
        settle();
        serverTime(server, since);
        resetPeak();
        probe.start();
        clock.start();
        work();
        Figures figures;
        figures.wallMs = clock.elapsed();
        figures.stallMs = probe.stop();
        settle();
        figures.peakKb = statusKb("VmHWM:");
        figures.steadyKb = statusKb("VmRSS:");
        report(count, flow, figures, serverTime(server, since));
        return figures;
    };
    // What the seeding and an earlier round left behind is handed back first.
    settle();
    platform::Heap::release();
    const qint64 before = statusKb("VmRSS:");
    // Anonymous memory alone: the heap and the stacks, without the pages of the libraries and
    // data files (the collation tables, say) that the first unlock reads and the system keeps.
    const qint64 beforeAnon = statusKb("RssAnon:");

    measure("loginLocal (no cache) to unlocked", [&] {
        finish(vault.loginLocal(kEmail, kPassword));
    });
    measure("  then to background sync published",
            [&] { waitUntil([&] { return vault.items().size() == count; }); });
    vault.lock();
    settle();

    // The cached vault is published once before the unlock ends, the fresh one once after.
    int published = 0;
    Figures shown;
    const QMetaObject::Connection counting = QObject::connect(&vault, &Vault::itemsChanged, [&] {
        if (++published == 1) {
            shown = {clock.elapsed(), probe.longest(), statusKb("VmHWM:"), statusKb("VmRSS:")};
        }
    });
    measure("unlockWithPassword to unlocked", [&] { finish(vault.unlockWithPassword(kPassword)); });
    report(count, "  of which to cached items shown", shown, u"-"_s);
    measure("  then to background sync published", [&] { waitUntil([&] { return published >= 2; }); });
    QObject::disconnect(counting);
    measure("syncIfChanged (unchanged)", [&] { finish(vault.syncIfChanged()); });
    measure("syncIfChanged (unchanged, again)", [&] { finish(vault.syncIfChanged()); });
    const Figures sync = measure("sync", [&] { finish(vault.sync()); });
    const Profile profile = *vault.profile();
    measure("lock", [&] { vault.lock(); });
    QThreadPool::globalInstance()->waitForDone();
    const qint64 after = statusKb("VmRSS:");
    std::printf("%7d  resident before the vault opened %.1f MB, after lock %.1f MB (%.2fx;"
                " anonymous %.1f MB, after lock %.1f MB)\n",
                count, before / 1024.0, after / 1024.0, before > 0 ? double(after) / before : 0.0,
                beforeAnon / 1024.0, statusKb("RssAnon:") / 1024.0);

    const qint64 parts = pieces(count, vault, profile, server, since);
    std::printf("%7d  sync's apply and the rest: about %lld ms of its %lld ms\n", count,
                (long long)std::max<qint64>(sync.wallMs - parts, 0), (long long)sync.wallMs);
    QThreadPool::globalInstance()->waitForDone();
    platform::Heap::release();
}

} // namespace

int main(int argc, char** argv)
{
    // The heap set up as the app sets it up.
    platform::Heap::configure();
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
