// What the app's screens still hold of what they showed once the vault locked: the root view
// over the real vault against the local server, an item opened with its password revealed and
// checked against breaches, then the lock, and a scan of the whole process's memory.

#include "MemoryScan.h"
#include "MemorySuite.h"
#include "app/RootView.h"
#include "components/TextButton.h"
#include "core/records/ServerConfig.h"
#include "core/storage/Store.h"
#include "screens/DetailValue.h"
#include "screens/UnlockedView.h"
#include "session/Vault.h"
#include "support/Tasks.h"
#include "support/VaultSandbox.h"
#include "ui/Symbol.h"

#include <QApplication>
#include <QTest>
#include <QThreadPool>
#include <memory>

using namespace ostrel;
using namespace ostrel::test;
using namespace Qt::StringLiterals;

class TestScreensAfterLock : public MemorySuite
{
    Q_OBJECT

private Q_SLOTS:
    // Unlock, open the planted login, reveal its password and check it against breaches, lock:
    // nothing of the vault is left in memory, and the unlocked screens are gone. Several times
    // over, on the one root view, as a user locks and unlocks the app.
    void shownSecretsGoWithTheLock()
    {
        MemoryScan scan;
        QVERIFY(scan.ready());
        const std::array<unsigned char, 16> token = randomToken();
        QVERIFY(m_server.reset());
        QVERIFY(seedFromChild(m_server, token));
        QVERIFY2(m_sandbox.signIn(m_server, kEmail, kPassword), qPrintable(m_sandbox.lastError()));
        m_sandbox.store().defaults().set(Store::Key::openingAnimation, false);
        Vault& vault = m_sandbox.newVault();
        finish(vault.refreshConfig());
        QVERIFY(vault.config() && vault.config()->features.breachCheck);

        const std::vector<Needle> needles = secretNeedles(token);
        RootView root(vault);
        root.resize(1200, 800);
        root.show();

        constexpr int kRounds = 3;
        for (int round = 0; round < kRounds; ++round) {
            finish(vault.unlockWithPassword(kPassword));
            QTRY_VERIFY_WITH_TIMEOUT(
                itemNamed(vault.items(), "Planted") && itemNamed(vault.items(), "Shared"), kSettle);
            QTRY_VERIFY_WITH_TIMEOUT(VaultSandbox::settled(m_server), kSettle);
            QPointer<UnlockedView> unlocked = qobject_cast<UnlockedView*>(root.screen());
            QVERIFY(unlocked);
            const Item* planted = itemNamed(vault.items(), "Planted");
            QVERIFY(planted && planted->id);
            unlocked->setSelection(*planted->id);
            QTRY_VERIFY(unlocked->detail() &&
                        !unlocked->detail()->findChildren<DetailValue*>().isEmpty());
            for (DetailValue* line : unlocked->detail()->findChildren<DetailValue*>()) {
                if (line->revealButton() && line->revealButton()->isVisible()) {
                    line->revealButton()->click();
                }
            }
            auto* breach = unlocked->detail()->findChild<BreachCheck*>();
            QVERIFY(breach && breach->checkButton());
            QTest::mouseClick(breach->checkButton(), Qt::LeftButton);
            QTRY_VERIFY(breach->count().has_value());
            // Drawn, as the user saw it.
            (void)root.grab();
            QTRY_VERIFY(QThreadPool::globalInstance()->activeThreadCount() == 0);
            if (round == 0) {
                const QMap<QString, int> shown = scan.count(needles);
                QVERIFY(shown.value(u"password (UTF-16)"_s) > 0); // the scan does see it
            }

            vault.lock();
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QTRY_VERIFY_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount() == 0,
                                     kSettle);
            QVERIFY(!unlocked);
            const QMap<QString, int> locked = scan.count(needles);
            const QStringList left = stillFound(locked);
            QVERIFY2(
                left.isEmpty(),
                qPrintable(u"after lock %1 of %2, still in memory: "_s.arg(round + 1).arg(kRounds) +
                           left.join(u", "_s)));
        }
    }
};

QTEST_MAIN(TestScreensAfterLock)

#include "tst_screens_after_lock.moc"
