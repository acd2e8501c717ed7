#include "MemoryScan.h"
#include "MemorySuite.h"
#include "core/storage/Store.h"
#include "platform/Heap.h"
#include "session/Vault.h"
#include "support/Tasks.h"
#include "support/VaultSandbox.h"

#include <QCoreApplication>
#include <QTest>
#include <QThreadPool>

using namespace ostrel;
using namespace ostrel::test;
using namespace Qt::StringLiterals;

class TestMemoryAfterLock : public MemorySuite
{
    Q_OBJECT

private Q_SLOTS:
    void nothingOfTheVaultIsLeft_data()
    {
        QTest::addColumn<bool>("signOut");
        QTest::newRow("lock") << false;
        QTest::newRow("sign-out") << true;
    }

    // An unlock shows the cached vault, then a sync replaces it; afterwards every decrypted
    // text, the collection key and the user key are gone from the whole process once the vault
    // is locked or signed out, while the unlocked vault did hold them (so the scan sees them).
    void nothingOfTheVaultIsLeft()
    {
        QFETCH(bool, signOut);
        MemoryScan scan;
        QVERIFY(scan.ready());
        const std::array<unsigned char, 16> token = randomToken();

        QVERIFY(m_server.reset());
        QVERIFY(seedFromChild(m_server, token));
        QVERIFY2(m_sandbox.signIn(m_server, kEmail, kPassword), qPrintable(m_sandbox.lastError()));
        Vault& vault = m_sandbox.newVault();
        // A first unlock leaves the cache that the second one shows before its sync.
        finish(vault.unlockWithPassword(kPassword));
        QTRY_VERIFY(itemNamed(vault.items(), "Shared"));
        QTRY_VERIFY(VaultSandbox::settled(m_server));
        vault.lock();
        finish(vault.unlockWithPassword(kPassword));
        QTRY_VERIFY(m_server.log(u"GET"_s, u"/api/sync"_s).size() == 2);
        QTRY_VERIFY(VaultSandbox::settled(m_server));
        QTRY_VERIFY(QThreadPool::globalInstance()->activeThreadCount() == 0);
        QVERIFY(itemNamed(vault.items(), "Planted") && itemNamed(vault.items(), "Shared"));

        std::vector<Needle> needles = secretNeedles(token);
        QCOMPARE(vault.collections().size(), 1);
        QVERIFY(vault.collections().first().key);
        addKeyNeedle(needles, u"collection key"_s, *vault.collections().first().key);
        QVERIFY(vault.userKey());
        addKeyNeedle(needles, u"user key"_s, *vault.userKey());

        const QMap<QString, int> unlocked = scan.count(needles);
        QVERIFY(scan.bytesRead() > 0);
        for (const Needle& needle : needles) {
            // Item content is held as UTF-8 while unlocked, a folder's name as a text.
            const bool folder = needle.label.startsWith(u"folder name"_s);
            if (needle.label.endsWith(folder ? u"(UTF-16)"_s : u"(UTF-8)"_s)) {
                QVERIFY2(unlocked.value(needle.label) > 0, qPrintable(needle.label));
            }
        }

        if (signOut) {
            vault.forgetSession();
        } else {
            vault.lock();
        }
        // What the last tasks still held goes with the next turn of the event loop, as it does
        // in the app right after the lock: a registration of AutoFill logins waiting to be
        // written, the watcher of a finished decryption.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_VERIFY(QThreadPool::globalInstance()->activeThreadCount() == 0);
        const QMap<QString, int> locked = scan.count(needles);
        const QStringList left = stillFound(locked);
        QVERIFY2(left.isEmpty(), qPrintable(u"still in memory: "_s + left.join(u", "_s)));
    }

    // The user key's own buffer is overwritten by the lock itself, not merely freed: read at
    // once, before anything could take the freed buffer again.
    void lockOverwritesTheUserKey()
    {
        QVERIFY(m_server.reset());
        std::array<unsigned char, 16> token{};
        QVERIFY(seedFromChild(m_server, token));
        QVERIFY2(m_sandbox.signIn(m_server, kEmail, kPassword), qPrintable(m_sandbox.lastError()));
        Vault& vault = m_sandbox.newVault();
        finish(vault.unlockWithPassword(kPassword));
        QTRY_VERIFY(VaultSandbox::settled(m_server));
        QTRY_VERIFY(QThreadPool::globalInstance()->activeThreadCount() == 0);
        QVERIFY(vault.userKey());
        std::vector<Needle> needles;
        addKeyNeedle(needles, u"user key"_s, *vault.userKey());
        const auto address = quintptr(vault.userKey()->constData());
        QVERIFY(stillHolds(address, needles.front().masked));

        // Read the moment the lock empties the lists, right after it let go of the key: later,
        // a freed buffer may already hold something else. The allocator's overwriting of freed
        // blocks would hide a lock that only frees it.
        std::optional<bool> kept;
        const QMetaObject::Connection watching = connect(&vault, &Vault::itemsChanged, this, [&] {
            if (!kept) {
                kept = stillHolds(address, needles.front().masked);
            }
        });
        platform::Heap::overwriteFreed(false);
        vault.lock();
        platform::Heap::overwriteFreed(true);
        disconnect(watching);
        QVERIFY(kept);
        QVERIFY2(!*kept, "the user key's buffer still holds the key after the lock");
    }

    // The derivation runs on a pool thread: the master key, the key that opens the user key
    // and the login proof pass through that thread's stack, its registers and the heap. None of
    // them may stay once the vault is locked: after the login, which also sent the proof, and
    // after each of many unlocks (a leftover that depends on which thread ran what, or on which
    // freed block was taken again, shows only now and then).
    void derivedKeysAreLeftNowhere()
    {
        QVERIFY(m_server.reset());
        std::array<unsigned char, 16> token{};
        QVERIFY(seedFromChild(m_server, token));
        // The vault's own login, so that the proof it sends is one of the secrets looked for.
        m_sandbox.store().defaults().set(Store::Key::serverUrl, m_server.baseUrl());
        Vault& vault = m_sandbox.newVault();
        finish(vault.loginLocal(kEmail, kPassword));
        QVERIFY(vault.isUnlocked());
        QVERIFY(vault.profile());
        const std::optional<QByteArray> salt = VaultCrypto::fromBase64(vault.profile()->kdf.salt);
        QVERIFY(salt);
        const DerivedNeedles derived =
            derivedNeedles(kPassword, *salt, vault.profile()->kdf.iterations);
        QVERIFY(derived.ok);
        QTRY_VERIFY(VaultSandbox::settled(m_server));
        QTRY_VERIFY(QThreadPool::globalInstance()->activeThreadCount() == 0);
        vault.lock();
        MemoryScan scan;
        QVERIFY(scan.ready());

        // Round 0 looks at what the login left; every later one at what an unlock left.
        constexpr int kRounds = 30;
        for (int round = 0; round < kRounds; ++round) {
            if (round > 0) {
                finish(vault.unlockWithPassword(kPassword));
            }
            // Waits, however loaded the machine: the sync and its decryption finish first.
            QTRY_VERIFY_WITH_TIMEOUT(VaultSandbox::settled(m_server), kSettle);
            QTRY_VERIFY_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount() == 0,
                                     kSettle);
            vault.lock();
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QTRY_VERIFY_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount() == 0,
                                     kSettle);
            const QMap<QString, int> locked = scan.count(derived.needles);
            const QStringList left = stillFound(locked);
            QVERIFY2(
                left.isEmpty(),
                qPrintable(
                    u"after unlock %1 of %2 (0: the login), still in memory: "_s.arg(round).arg(
                        kRounds) +
                    left.join(u", "_s)));
        }
    }
};

QTEST_GUILESS_MAIN(TestMemoryAfterLock)
#include "tst_memory_after_lock.moc"
