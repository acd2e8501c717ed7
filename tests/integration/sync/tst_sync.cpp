#include "core/crypto/VaultCrypto.h"
#include "core/l10n/L10n.h"
#include "core/storage/Store.h"
#include "session/Vault.h"
#include "session/transport/Api.h"
#include "session/transport/ApiError.h"
#include "support/DevServer.h"
#include "support/Tasks.h"
#include "support/VaultSandbox.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <atomic>

using namespace ostrel;
using namespace ostrel::test;
using namespace Qt::StringLiterals;

namespace ostrel {
class VaultTestAccess
{
public:
    static QCoro::Task<void> apply(Vault& vault, SyncResponse response)
    {
        return vault.apply(std::move(response));
    }
    static void setOnline(Vault& vault, bool online) { vault.setOnline(online); }
};
} // namespace ostrel

namespace {

const QString kEmail = u"alice@example.test"_s;
const QString kPassword = u"correct horse battery"_s;

QStringList names(const QList<Item>& items)
{
    QStringList result;
    for (const Item& item : items) {
        result.append(item.name());
    }
    return result;
}

const Item* itemNamed(const QList<Item>& items, const QString& name)
{
    for (const Item& item : items) {
        if (item.name() == name) {
            return &item;
        }
    }
    return nullptr;
}

// A task that holds a thread of the pool until it is opened.
class PoolGate
{
public:
    void close()
    {
        QThreadPool::globalInstance()->start([this] {
            m_holding = true;
            m_open.acquire();
        });
    }
    bool holding() const { return m_holding; }
    void open() { m_open.release(); }

private:
    QSemaphore m_open;
    std::atomic<bool> m_holding = false;
};

QJsonObject parse(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

// Alice with a folder, a shared collection she may write, one she may only read, a trashed
// item, and three personal items whose names differ only in case and order.
QJsonObject seedFile()
{
    QFile file(QStringLiteral(OSTREL_TEST_DATA "/vault/seed.json"));
    return file.open(QIODevice::ReadOnly) ? parse(file.readAll()) : QJsonObject();
}

} // namespace

class TestSync : public QObject
{
    Q_OBJECT

private:
    VaultSandbox m_sandbox;
    DevServer m_server;
    QByteArray m_userKey;
    Vault* m_vault = nullptr;

    void seed()
    {
        QVERIFY(m_server.reset());
        const QJsonObject answer = m_server.seed(seedFile());
        QVERIFY2(!answer.isEmpty(), qPrintable(m_server.lastError()));
        const QString key =
            answer.value(u"accounts"_s).toArray().at(0).toObject().value(u"userKey"_s).toString();
        m_userKey = QByteArray::fromBase64(key.toLatin1());
        QCOMPARE(m_userKey.size(), 32);
    }

    // A vault unlocked with Alice's password whose first sync has finished.
    void unlockedVault()
    {
        seed();
        QVERIFY2(m_sandbox.signIn(m_server, kEmail, kPassword), qPrintable(m_sandbox.lastError()));
        m_vault = &m_sandbox.newVault();
        QSignalSpy items(m_vault, &Vault::itemsChanged);
        finish(m_vault->unlockWithPassword(kPassword));
        QVERIFY(m_vault->isUnlocked());
        // The background sync of the unlock publishes the fresh vault.
        QTRY_VERIFY_WITH_TIMEOUT(!m_vault->items().isEmpty(), 20000);
        QTRY_VERIFY(m_server.log(u"GET"_s, u"/api/sync"_s).size() == 1 &&
                    m_server.log(u"GET"_s, u"/api/sync"_s).first().status == 200);
    }

    // The server's real answer with changes, served as the next sync answer.
    void serveChanged(const std::function<void(QJsonObject&)>& change)
    {
        std::optional<QByteArray> cached = VaultSandbox::readData(u"vault.json"_s);
        QVERIFY(cached);
        QJsonObject body = parse(*cached);
        change(body);
        QVERIFY(m_server.addFault(Fault::withStatus(u"/api/sync"_s, 200,
                                                    QJsonDocument(body).toJson())
                                      .on(u"GET"_s)
                                      .only(1)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_sandbox.start());
        QVERIFY2(m_server.start(), qPrintable(m_server.lastError()));
    }

    void init()
    {
        m_vault = nullptr;
        m_sandbox.reset();
        m_server.clearFaults();
        m_server.clearLog();
    }

    void cleanup()
    {
        QTRY_VERIFY(VaultSandbox::settled(m_server));
        QTest::qWait(50);
    }

    void cleanupTestCase()
    {
        m_vault = nullptr;
        m_sandbox.stop();
    }

    void showsTheVaultSortedWithoutTrash()
    {
        unlockedVault();
        const QList<Item>& items = m_vault->items();
        // "A" and "a" are equal without case: they keep the server's order.
        QCOMPARE(names(items),
                 (QStringList{u"A"_s, u"a"_s, u"b"_s, u"Minutes"_s, u"Wi-Fi"_s}));
        QVERIFY(!itemNamed(items, u"Gone"_s));
        QCOMPARE(m_vault->folders().size(), 1);
        QCOMPARE(m_vault->folders().first().name, u"Work"_s);
        QCOMPARE(m_vault->folders().first().icon, u"💼"_s);
        QCOMPARE(m_vault->folders().first().color, u"#336699"_s);
        QCOMPARE(itemNamed(items, u"b"_s)->folderId, m_vault->folders().first().id);

        const Item* note = itemNamed(items, u"a"_s);
        QCOMPARE(note->attachments.size(), 1);
        QCOMPARE(note->attachments.first().name, u"notes.txt"_s);
        QCOMPARE(note->attachments.first().mime, u"text/plain"_s);
        // The server counts the sealed file: nonce and tag around the five bytes.
        QCOMPARE(note->attachments.first().size, 5 + 28);

        QCOMPARE(m_vault->collections().size(), 2);
        QCOMPARE(m_vault->collections().at(0).name, u"Board"_s);
        QCOMPARE(m_vault->collections().at(0).permission, u"read"_s);
        QCOMPARE(m_vault->collections().at(1).name, u"Team"_s);
        QVERIFY(m_vault->collections().at(1).canWrite());
        QVERIFY(m_vault->state().isUnlocked());
        QCOMPARE(m_vault->syncError(), std::nullopt);

        // The cache is the body as the server sent it, and the sync was stamped.
        const QList<LoggedRequest> fetches = m_server.log(u"GET"_s, u"/api/sync"_s);
        QCOMPARE(fetches.size(), 1);
        QVERIFY(m_sandbox.store().vaultSyncedAt());
        QVERIFY(VaultSandbox::readData(u"vault.json"_s));
    }

    void entriesThatDoNotOpen()
    {
        unlockedVault();
        const QString notJson = VaultCrypto::encryptString(m_userKey, u"{not json"_s);
        serveChanged([&](QJsonObject& body) {
            QJsonArray collections = body.value(u"collections"_s).toArray();
            QJsonArray items = body.value(u"items"_s).toArray();
            QString teamId;
            QString boardId;
            for (qsizetype i = 0; i < collections.size(); ++i) {
                QJsonObject c = collections.at(i).toObject();
                if (c.value(u"permission"_s) == u"write"_s) {
                    // Not wrapped for anyone we can open: the collection has no key.
                    teamId = c.value(u"id"_s).toString();
                    c[u"encryptedKey"_s] = u"rsa1.AAAA"_s;
                } else {
                    boardId = c.value(u"id"_s).toString();
                    c.remove(u"permission"_s);
                    c[u"name"_s] = u"v1.broken"_s;
                }
                collections[i] = c;
            }
            QJsonArray attachments;
            for (const QJsonValue& v : items) {
                if (!v.toObject().value(u"attachments"_s).toArray().isEmpty()) {
                    attachments = v.toObject().value(u"attachments"_s).toArray();
                }
            }
            items.append(QJsonObject{{u"id"_s, u"broken-1"_s},
                                     {u"type"_s, 1},
                                     {u"data"_s, notJson},
                                     {u"attachments"_s, attachments}});
            items.append(QJsonObject{{u"id"_s, u"elsewhere"_s},
                                     {u"type"_s, 1},
                                     {u"collectionId"_s, u"no-such-collection"_s},
                                     {u"data"_s, notJson}});
            body[u"collections"_s] = collections;
            body[u"items"_s] = items;
            body[u"revisionDate"_s] = u"2030-01-01T00:00:00.000Z"_s;
        });
        finish(m_vault->sync());

        const QList<Item>& items = m_vault->items();
        // The team's item is gone (no key), the board's item still opens; the item of an
        // unknown collection is not listed at all.
        QVERIFY(!itemNamed(items, u"Wi-Fi"_s));
        QVERIFY(itemNamed(items, u"Minutes"_s));
        const Item* broken = itemNamed(items, u"⚠"_s);
        QVERIFY(broken);
        QVERIFY(broken->broken);
        QCOMPARE(broken->id, u"broken-1"_s);
        QVERIFY(broken->attachments.isEmpty());
        QCOMPARE(items.size(), 5);

        // Sorted by name: "🔒" (the board, whose name does not open) after "🔒" (the team).
        QCOMPARE(m_vault->collections().size(), 2);
        for (const Collection& c : m_vault->collections()) {
            QCOMPARE(c.name, u"🔒"_s);
        }
        const auto board = std::find_if(
            m_vault->collections().begin(), m_vault->collections().end(),
            [](const Collection& c) { return c.key.has_value(); });
        QVERIFY(board != m_vault->collections().end());
        QCOMPARE(board->permission, u"read"_s);
    }

    void missingListsAreEmpty()
    {
        unlockedVault();
        serveChanged([](QJsonObject& body) {
            body.remove(u"items"_s);
            body.remove(u"folders"_s);
        });
        finish(m_vault->sync());
        QVERIFY(m_vault->items().isEmpty());
        QVERIFY(m_vault->folders().isEmpty());
        QCOMPARE(m_vault->collections().size(), 2);
        QCOMPARE(m_vault->syncError(), std::nullopt);
    }

    void revisionCheck()
    {
        unlockedVault();
        const QDateTime longAgo = QDateTime::currentDateTimeUtc().addDays(-3);

        // Unchanged: only the stamp moves, the vault is not fetched.
        m_sandbox.defaults().set(Store::Key::vaultSyncedAt, longAgo);
        m_server.clearLog();
        finish(m_vault->syncIfChanged());
        QCOMPARE(m_server.log(u"GET"_s, u"/api/sync/revision"_s).size(), 1);
        QCOMPARE(m_server.log(u"GET"_s, u"/api/sync"_s).size(), 0);
        QVERIFY(*m_sandbox.store().vaultSyncedAt() > longAgo.addDays(1));

        // A cache of another revision, or one that does not decode, means a full sync.
        const QByteArray cache = *VaultSandbox::readData(u"vault.json"_s);
        QJsonObject older = parse(cache);
        older[u"revisionDate"_s] = u"2001-01-01T00:00:00.000Z"_s;
        QVERIFY(VaultSandbox::writeData(u"vault.json"_s, QJsonDocument(older).toJson()));
        m_server.clearLog();
        finish(m_vault->syncIfChanged());
        QCOMPARE(m_server.log(u"GET"_s, u"/api/sync"_s).size(), 1);
        QCOMPARE(parse(*VaultSandbox::readData(u"vault.json"_s)), parse(cache));

        QVERIFY(VaultSandbox::writeData(u"vault.json"_s, "{\"revisionDate\": "));
        m_server.clearLog();
        finish(m_vault->syncIfChanged());
        QCOMPARE(m_server.log(u"GET"_s, u"/api/sync"_s).size(), 1);

        // A failed revision request fails the check and changes nothing else.
        m_server.addFault(Fault::withStatus(u"/api/sync/revision"_s, 500));
        m_sandbox.defaults().set(Store::Key::vaultSyncedAt, longAgo);
        const auto error = failureOf<ApiError>(m_vault->syncIfChanged());
        QVERIFY(error);
        QCOMPARE(error->status, 500);
        QCOMPARE(*m_sandbox.store().vaultSyncedAt(), longAgo);
        QCOMPARE(m_vault->syncError(), std::nullopt);
    }

    void checkWhileLockedDoesNothing()
    {
        unlockedVault();
        m_vault->lock();
        m_server.clearLog();
        finish(m_vault->syncIfChanged());
        QCOMPARE(m_server.lastSeq(), 0);
    }

    void failuresKeepTheCache_data()
    {
        QTest::addColumn<int>("status");         // 0: a body that is not a sync answer
        QTest::addColumn<bool>("setsSyncError"); // the error's message becomes syncError
        QTest::newRow("server error") << 500 << true;
        QTest::newRow("gateway") << 503 << false;
        QTest::newRow("undecodable answer") << 0 << true;
    }

    void failuresKeepTheCache()
    {
        QFETCH(int, status);
        QFETCH(bool, setsSyncError);
        unlockedVault();
        const QByteArray cache = *VaultSandbox::readData(u"vault.json"_s);
        const QDateTime stamp = *m_sandbox.store().vaultSyncedAt();
        const QList<Item> items = m_vault->items();
        m_server.addFault(status == 0 ? Fault::withStatus(u"/api/sync"_s, 200, "{\"items\": 3}")
                                      : Fault::withStatus(u"/api/sync"_s, status));

        const auto error = failureOf<ApiError>(m_vault->sync());
        QVERIFY(error);
        if (status == 0) {
            QCOMPARE(error->code, u"invalid"_s);
            QCOMPARE(error->message, L10n::string(u"unexpected_response"_s));
        } else {
            QCOMPARE(error->status, status);
        }
        QCOMPARE(m_vault->syncError(),
                 setsSyncError ? std::optional<QString>(error->message) : std::nullopt);
        QCOMPARE(*VaultSandbox::readData(u"vault.json"_s), cache);
        QCOMPARE(*m_sandbox.store().vaultSyncedAt(), stamp);
        QCOMPARE(m_vault->items(), items);

        // The next successful fetch clears the error, and says so.
        m_server.clearFaults();
        QSignalSpy cleared(m_vault, &Vault::syncErrorChanged);
        finish(m_vault->sync());
        QCOMPARE(m_vault->syncError(), std::nullopt);
        QCOMPARE(cleared.size(), 1);
    }

    void syncWhileLockedOnlyRefreshesTheCache()
    {
        seed();
        QVERIFY2(m_sandbox.signIn(m_server, kEmail, kPassword), qPrintable(m_sandbox.lastError()));
        m_vault = &m_sandbox.newVault();
        QSignalSpy items(m_vault, &Vault::itemsChanged);
        finish(m_vault->sync());
        QVERIFY(VaultSandbox::readData(u"vault.json"_s));
        QVERIFY(m_sandbox.store().vaultSyncedAt());
        QCOMPARE(items.size(), 0);
        QCOMPARE(m_vault->state().kind(), VaultState::Case::locked);
    }

    // The cache holds the new answer, byte for byte, by the time its lists are shown.
    void theCacheIsWrittenBeforeTheListsArePublished()
    {
        unlockedVault();
        QByteArray served;
        serveChanged([&](QJsonObject& body) {
            body[u"revisionDate"_s] = u"2031-01-01T00:00:00.000Z"_s;
            served = QJsonDocument(body).toJson();
        });
        QList<std::optional<QByteArray>> cachedWhenShown;
        const QMetaObject::Connection watching =
            connect(m_vault, &Vault::itemsChanged, this,
                    [&] { cachedWhenShown.append(VaultSandbox::readData(u"vault.json"_s)); });
        finish(m_vault->sync());
        disconnect(watching);
        QCOMPARE(cachedWhenShown.size(), 1);
        QCOMPARE(cachedWhenShown.first(), std::optional<QByteArray>(served));
    }

    // Locking while the answer is decoded or written, before its decryption starts, publishes
    // nothing either; the cache is still the new answer.
    void lockingDuringTheSyncPublishesNothing()
    {
        unlockedVault();
        QSignalSpy items(m_vault, &Vault::itemsChanged);
        QSignalSpy state(m_vault, &Vault::stateChanged);
        QCoro::Task<void> syncing = m_vault->sync();
        // Once the answer is in, the sync waits on the pool: lock then.
        QTRY_VERIFY(m_server.log(u"GET"_s, u"/api/sync"_s).size() == 2);
        m_vault->lock();
        const int afterLock = items.size();
        const int stateAfterLock = state.size();
        finish(std::move(syncing));
        QCOMPARE(items.size(), afterLock);
        QCOMPARE(state.size(), stateAfterLock);
        QVERIFY(m_vault->items().isEmpty());
        QCOMPARE(m_vault->state().kind(), VaultState::Case::locked);
        QVERIFY(VaultSandbox::readData(u"vault.json"_s));
    }

    // Locking while a request is still on its way publishes nothing when its answer comes: not
    // the sync's answer, nor the one a revision check fetches after it found the cache stale.
    // Either way the cache ends up as the server's answer.
    void lockingWhileWaitingPublishesNothing_data()
    {
        QTest::addColumn<QString>("waitingFor");
        QTest::addColumn<bool>("check");
        QTest::newRow("the sync answer") << u"/api/sync"_s << false;
        QTest::newRow("the revision") << u"/api/sync/revision"_s << true;
    }

    void lockingWhileWaitingPublishesNothing()
    {
        QFETCH(QString, waitingFor);
        QFETCH(bool, check);
        unlockedVault();
        const QJsonObject served = parse(*VaultSandbox::readData(u"vault.json"_s));
        QJsonObject stale = served;
        stale[u"revisionDate"_s] = u"2001-01-01T00:00:00.000Z"_s;
        QVERIFY(VaultSandbox::writeData(u"vault.json"_s, QJsonDocument(stale).toJson()));
        m_server.clearLog();
        QVERIFY(m_server.addFault(Fault::delayed(waitingFor, 300).on(u"GET"_s).only(1)));
        QSignalSpy items(m_vault, &Vault::itemsChanged);
        QSignalSpy state(m_vault, &Vault::stateChanged);

        QCoro::Task<void> running = check ? m_vault->syncIfChanged() : m_vault->sync();
        QTRY_VERIFY(m_server.log(u"GET"_s, waitingFor).size() == 1);
        m_vault->lock();
        const int afterLock = items.size();
        const int stateAfterLock = state.size();
        finish(std::move(running));
        QTRY_VERIFY(VaultSandbox::settled(m_server));

        QCOMPARE(m_server.log(u"GET"_s, u"/api/sync"_s).size(), 1);
        QCOMPARE(items.size(), afterLock);
        QCOMPARE(state.size(), stateAfterLock);
        QVERIFY(m_vault->items().isEmpty());
        QCOMPARE(m_vault->state().kind(), VaultState::Case::locked);
        QCOMPARE(parse(*VaultSandbox::readData(u"vault.json"_s)), served);
    }

    // With the cached revision remembered, a cache replaced by anything else is still noticed.
    void revisionCheckNoticesAReplacedCache()
    {
        unlockedVault();
        finish(m_vault->syncIfChanged()); // remembered from the write of the first sync
        const QByteArray cache = *VaultSandbox::readData(u"vault.json"_s);
        QJsonObject other = parse(cache);
        other[u"revisionDate"_s] = u"2001-01-01T00:00:00.000Z"_s;
        // Same length as the cache, so that only the file itself tells them apart.
        QByteArray replaced = QJsonDocument(other).toJson(QJsonDocument::Compact);
        replaced = replaced.leftJustified(cache.size(), ' ', true);
        QVERIFY(VaultSandbox::writeData(u"vault.json"_s, replaced));
        m_server.clearLog();
        finish(m_vault->syncIfChanged());
        QCOMPARE(m_server.log(u"GET"_s, u"/api/sync"_s).size(), 1);

        QVERIFY(QFile::remove(VaultSandbox::dataFile(u"vault.json"_s)));
        m_server.clearLog();
        finish(m_vault->syncIfChanged());
        QCOMPARE(m_server.log(u"GET"_s, u"/api/sync"_s).size(), 1);
        m_server.clearLog();
        finish(m_vault->syncIfChanged());
        QCOMPARE(m_server.log(u"GET"_s, u"/api/sync"_s).size(), 0);
    }

    void lockingDuringDecryptionPublishesNothing()
    {
        unlockedVault();
        const SyncResponse answer =
            SyncResponse::decode(*VaultSandbox::readData(u"vault.json"_s));
        QSignalSpy items(m_vault, &Vault::itemsChanged);
        QSignalSpy state(m_vault, &Vault::stateChanged);

        // The apply suspends while its background task decrypts; the lock comes first.
        QCoro::Task<void> applying = VaultTestAccess::apply(*m_vault, answer);
        m_vault->lock();
        const int afterLock = items.size();
        const int stateAfterLock = state.size();
        finish(std::move(applying));
        QCOMPARE(items.size(), afterLock);
        QCOMPARE(state.size(), stateAfterLock);
        QVERIFY(m_vault->items().isEmpty());
        QCOMPARE(m_vault->state().kind(), VaultState::Case::locked);
    }

    // Signing out while a sync waits for its answer, or while the pool writes the answer to
    // "vault.json", leaves nothing of the session on disk.
    void forgettingDuringSyncKeepsNoCache_data()
    {
        QTest::addColumn<bool>("whileWriting"); // else while the answer is on its way
        QTest::newRow("request") << false;
        QTest::newRow("cache write") << true;
    }

    void forgettingDuringSyncKeepsNoCache()
    {
        QFETCH(bool, whileWriting);
        unlockedVault();
        QVERIFY(VaultSandbox::readData(u"vault.json"_s));
        QTRY_VERIFY(VaultSandbox::settled(m_server));
        QSignalSpy items(m_vault, &Vault::itemsChanged);

        // For the write: the pool gets one thread, held by a first gate until the answer is in
        // and its decoding queued; a second gate queued behind the decoding then holds the
        // write that follows it.
        QThreadPool* const pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        PoolGate first;
        PoolGate second;
        const auto restore = qScopeGuard([&] {
            first.open();
            second.open();
            pool->setMaxThreadCount(threads);
        });
        const QObject context; // the connection ends with this test
        if (whileWriting) {
            pool->setMaxThreadCount(1);
            first.close();
            QTRY_VERIFY(first.holding());
            // Every answer reports the server reachable, right before it is decoded.
            VaultTestAccess::setOnline(*m_vault, false);
            connect(m_vault, &Vault::onlineChanged, &context, [&] {
                second.close();
                first.open();
            });
        } else {
            QVERIFY(m_server.addFault(Fault::delayed(u"/api/sync"_s, 300).on(u"GET"_s).only(1)));
        }

        QCoro::Task<void> syncing = m_vault->sync();
        if (whileWriting) {
            // The decoding is done: its end is posted to this thread, where the sync goes on
            // and hands the write to the pool, behind the second gate.
            QTRY_VERIFY(second.holding());
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
        }
        m_vault->forgetSession();
        QVERIFY(!VaultSandbox::readData(u"vault.json"_s));
        const int afterForget = items.size();
        second.open();
        finish(std::move(syncing));

        QTRY_COMPARE(m_server.log(u"GET"_s, u"/api/sync"_s).size(), 2);
        QVERIFY(!VaultSandbox::readData(u"vault.json"_s));
        QVERIFY(!m_vault->store().defaults().contains(Store::Key::vaultSyncedAt));
        QCOMPARE(items.size(), afterForget);
        QVERIFY(m_vault->items().isEmpty());
        QCOMPARE(m_vault->state().kind(), VaultState::Case::loggedOut);
    }
};

QTEST_GUILESS_MAIN(TestSync)
#include "tst_sync.moc"
