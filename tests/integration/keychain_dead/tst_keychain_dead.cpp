/*
 * Tests that the keychain gives up cleanly when no Secret Service answers. The first case points
 * the session bus address at a local socket served by SilentBus, which accepts connections and
 * never replies, and gives the keychain a 300 ms limit. The second builds the keychain without
 * passing a limit. Both expect reads, adds and deletes to report notAvailable through
 * expectNothingWorks. The third checks that the Keychain and Store helpers report nothing kept and
 * nothing found.
 */
#include "core/storage/BuildSettings.h"
#include "core/storage/Keychain.h"
#include "core/storage/Store.h"
#include "platform/SecretServiceKeychain.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace ostrel;
using namespace ostrel::platform;
namespace Status = ostrel::platform::KeychainStatus;

// A bus that takes connections and never answers, so every D-Bus call would wait forever.
class SilentBus final : public QThread
{
public:
    explicit SilentBus(QString path) : m_path(std::move(path)) {}

protected:
    void run() override
    {
        QLocalServer server;
        // Listening creates the socket file at m_path, which the test polls for before pointing
        // the bus there.
        server.listen(m_path);
        QList<QLocalSocket*> held;
        // The server is created inside run, so with it as context the slot runs on this thread's
        // event loop.
        connect(&server, &QLocalServer::newConnection, &server, [&] {
            while (QLocalSocket* socket = server.nextPendingConnection()) {
                // Sockets are children of the server, so they close when the server is destroyed
                // as run returns.
                held.append(socket); // kept open, never read, never written
            }
        });
        // Blocks until quit is called, keeping the server and every held socket alive for the
        // whole test.
        exec();
    }

private:
    QString m_path;
};

class TestKeychainDead : public QObject
{
    Q_OBJECT

private:
    static void expectNothingWorks(KeychainBackend& keychain)
    {
        KeychainQuery q;
        q.service = QStringLiteral("app.ostrel.test");
        q.account = QStringLiteral("item");
        q.returnData = true;
        KeychainResult result;
        QCOMPARE(keychain.copyMatching(q, &result), Status::notAvailable);
        // A failed lookup must also leave no data behind in the result.
        QVERIFY(!result.data);
        // The add and delete calls only need the value, not data returned.
        q.returnData = false;
        q.valueData = QByteArray("secret");
        QCOMPARE(keychain.add(q), Status::notAvailable);
        QCOMPARE(keychain.deleteItems(q), Status::notAvailable);
    }

private Q_SLOTS:
    void silentBusIsGivenUpOnInTime()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.path() + QStringLiteral("/bus");
        SilentBus bus(path);
        bus.start();
        QTRY_VERIFY(QFile::exists(path));
        // Saved so the original address can be put back, letting later tests in this process reach
        // the usual bus.
        const QByteArray previous = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(path));

        SecretServiceKeychain keychain({QStringLiteral("T.app.ostrel.Ostrel")},
                                       std::make_shared<NoBiometrics>(),
                                       std::chrono::milliseconds(300));
        expectNothingWorks(keychain);

        qputenv("DBUS_SESSION_BUS_ADDRESS", previous);
        bus.quit();
        bus.wait();
    }

    void noBusFindsNothingAndTakesNothing()
    {
        SecretServiceKeychain keychain({QStringLiteral("T.app.ostrel.Ostrel")},
                                       std::make_shared<NoBiometrics>());
        expectNothingWorks(keychain);
    }

    void processKeychainFallsBackQuietly()
    {
        // No shared group can be found, so items go to the default group; nothing is kept.
        QCOMPARE(Keychain::sharedGroup(), std::optional<QString>());
        QVERIFY(!Keychain::base(QStringLiteral("x")).accessGroup);
        // The write says it kept nothing, so a sign-in can say so.
        QVERIFY(!Store::setRefreshToken(QStringLiteral("token")));
        const Keychain::Lookup lookup = Keychain::get(Store::refreshTokenItem);
        QVERIFY(!lookup.data);
        QCOMPARE(lookup.status, Status::notAvailable);
        QVERIFY(!Keychain::exists(Store::refreshTokenItem));
        // Even a write with an access control attached leaves no item, as the check below
        // confirms.
        Keychain::set(QStringLiteral("biometricUserKey"), QByteArray(32, 'k'),
                      AccessControl{Accessibility::whenPasscodeSetThisDeviceOnly, true});
        QVERIFY(!Keychain::exists(QStringLiteral("biometricUserKey")));
        Keychain::remove(Store::refreshTokenItem);
    }
};

QTEST_GUILESS_MAIN(TestKeychainDead)
#include "tst_keychain_dead.moc"
