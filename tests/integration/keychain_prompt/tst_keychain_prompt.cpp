// The keychain against the session's real Secret Service with its keyring locked. A locked
// keyring asks the desktop's prompter for its password; this suite plays that prompter on the
// session bus, so it sees when a prompt is shown, whether the client gave up on it, and answers
// it itself (by dismissing it: the keyring's password is the session's own secret).

#include "core/l10n/L10n.h"
#include "core/storage/Keychain.h"
#include "core/storage/Store.h"
#include "platform/SecretServiceKeychain.h"
#include "session/Vault.h"
#include "session/transport/ApiError.h"
#include "support/DevServer.h"
#include "support/Tasks.h"
#include "support/VaultSandbox.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QFuture>
#include <QJsonArray>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <atomic>

using namespace ostrel;
using namespace Qt::StringLiterals;
namespace Status = ostrel::platform::KeychainStatus;

namespace {

const QString kCallbackInterface = u"org.gnome.keyring.internal.Prompter.Callback"_s;

// The desktop's prompter as the keyring daemon talks to it: a client begins prompting with a
// callback object of its own, the prompter says when it is ready, the client asks for a prompt,
// the prompter answers on the callback when the user has ("yes" or "no"), and the client stops.
class Prompter final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.keyring.internal.Prompter")

public:
    std::atomic<int> shown = 0;   // prompts asked for
    std::atomic<int> stopped = 0; // clients that stopped prompting
    std::atomic<bool> answerAtOnce = false;

    // Answers the prompt on screen: the user dismisses it.
    void dismiss()
    {
        QMetaObject::invokeMethod(this, [this] {
            if (m_pending) {
                reply(*m_pending, u"no"_s);
                m_pending.reset();
            }
        });
    }

public Q_SLOTS:
    void BeginPrompting(const QDBusObjectPath& callback, const QDBusMessage& message)
    {
        m_client = message.service();
        // Ready for the first prompt, once this call has been answered: the client listens
        // for it only then.
        QTimer::singleShot(0, this, [this, callback] { reply(callback, QString()); });
    }

    void PerformPrompt(const QDBusObjectPath& callback, const QString& type,
                       const QVariantMap& properties, const QString& exchange)
    {
        Q_UNUSED(type);
        Q_UNUSED(properties);
        Q_UNUSED(exchange);
        ++shown;
        if (answerAtOnce) {
            reply(callback, u"no"_s);
        } else {
            m_pending = callback;
        }
    }

    void StopPrompting(const QDBusObjectPath& callback)
    {
        ++stopped;
        m_pending.reset();
        QDBusMessage done = QDBusMessage::createMethodCall(m_client, callback.path(),
                                                           kCallbackInterface, u"PromptDone"_s);
        QDBusConnection::sessionBus().asyncCall(done);
    }

private:
    void reply(const QDBusObjectPath& callback, const QString& answer)
    {
        QDBusMessage ready = QDBusMessage::createMethodCall(m_client, callback.path(),
                                                            kCallbackInterface, u"PromptReady"_s);
        ready << answer << QVariantMap() << QString();
        QDBusConnection::sessionBus().asyncCall(ready);
    }

    QString m_client;
    std::optional<QDBusObjectPath> m_pending;
};

platform::KeychainQuery tokenQuery()
{
    platform::KeychainQuery q;
    q.service = u"app.ostrel.test"_s;
    q.account = u"item"_s;
    q.accessGroup = u"T.app.ostrel.Ostrel"_s;
    q.valueData = QByteArray("token");
    return q;
}

} // namespace

class TestKeychainPrompt : public QObject
{
    Q_OBJECT

private:
    // The prompter answers from a thread of its own, as the desktop's runs in a process of its
    // own: keychain calls block the thread that makes them.
    QThread m_prompterThread;
    Prompter m_prompter;
    test::VaultSandbox m_sandbox;
    test::DevServer m_server;

    // Locks the keyring the keychain writes to, as the desktop does on a timeout or at a
    // screen lock.
    static bool lockKeyring()
    {
        QDBusInterface service(u"org.freedesktop.secrets"_s, u"/org/freedesktop/secrets"_s,
                               u"org.freedesktop.Secret.Service"_s);
        const QDBusMessage answer = service.call(
            u"Lock"_s, QVariant::fromValue(QList<QDBusObjectPath>{
                           QDBusObjectPath(u"/org/freedesktop/secrets/aliases/default"_s)}));
        return answer.type() == QDBusMessage::ReplyMessage;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.isConnected());
        m_prompter.moveToThread(&m_prompterThread);
        m_prompterThread.start();
        QVERIFY(bus.registerObject(u"/org/gnome/keyring/Prompter"_s, &m_prompter,
                                   QDBusConnection::ExportAllSlots));
        // Before the daemon first looks for a prompter, so it never starts the desktop's.
        QVERIFY(bus.registerService(u"org.gnome.keyring.SystemPrompter"_s));
        QVERIFY(bus.registerService(u"org.gnome.keyring.PrivatePrompter"_s));
        QVERIFY(m_sandbox.start());
        QVERIFY2(m_server.start(), qPrintable(m_server.lastError()));
        const QJsonObject seeded = m_server.seed(QJsonObject{
            {u"accounts"_s, QJsonArray{QJsonObject{{u"email"_s, u"ana@example.test"_s},
                                                   {u"masterPassword"_s, u"correct horse"_s},
                                                   {u"iterations"_s, 100000}}}}});
        QVERIFY2(!seeded.isEmpty(), qPrintable(m_server.lastError()));
        QVERIFY(lockKeyring());
    }

    void cleanupTestCase()
    {
        m_server.stop();
        QDBusConnection::sessionBus().unregisterObject(u"/org/gnome/keyring/Prompter"_s);
        m_prompterThread.quit();
        m_prompterThread.wait();
    }

    // The user may take their time over the keyring's password: the keychain call waits for
    // the prompt, whatever its own time limit, and only the answer ends it. A dismissed prompt
    // leaves the item unwritten, and the write says so.
    void promptIsWaitedFor()
    {
        m_prompter.answerAtOnce = false;
        const std::chrono::milliseconds limit(200);
        auto keychain = std::make_shared<platform::SecretServiceKeychain>(
            QStringList{u"T.app.ostrel.Ostrel"_s}, std::make_shared<platform::NoBiometrics>(),
            limit);
        QFuture<int> writing =
            QtConcurrent::run([keychain] { return keychain->add(tokenQuery()); });
        QTRY_COMPARE_WITH_TIMEOUT(m_prompter.shown.load(), 1, 30000);
        // Ten times the call's limit: a client that gave up would have stopped prompting.
        QTest::qWait(int(limit.count()) * 10);
        QCOMPARE(m_prompter.stopped.load(), 0);
        QVERIFY(!writing.isFinished());
        m_prompter.dismiss();
        QTRY_VERIFY_WITH_TIMEOUT(writing.isFinished(), 30000);
        QCOMPARE(writing.result(), Status::notAvailable);
    }

    // A sign-in is only as good as its refresh token: when the locked keyring does not take
    // it, the sign-in fails with a message that says what to do, keeps nothing and opens
    // nothing.
    void signInFailsWhenTheKeyringKeepsNothing()
    {
        m_prompter.answerAtOnce = true;
        m_sandbox.reset();
        m_sandbox.defaults().set(Store::Key::serverUrl, m_server.baseUrl());
        Vault& vault = m_sandbox.newVault();
        const int before = m_prompter.shown.load();
        const std::optional<ApiError> failure = test::failureOf<ApiError>(
            vault.loginLocal(u"ana@example.test"_s, u"correct horse"_s));
        QVERIFY(m_prompter.shown.load() > before);
        QVERIFY(failure);
        QCOMPARE(failure->code, u"keychain"_s);
        QCOMPARE(failure->message, L10n::string(u"keychain_write_failed"_s));
        QCOMPARE(vault.state().kind(), VaultState::Case::loggedOut);
        QVERIFY(!vault.isUnlocked());
        QVERIFY(!test::VaultSandbox::readData(u"profile.json"_s));
        QVERIFY(!m_sandbox.defaults().contains(Store::Key::lastEmail));
        QTRY_VERIFY_WITH_TIMEOUT(test::VaultSandbox::settled(m_server), 30000);
    }
};

QTEST_GUILESS_MAIN(TestKeychainPrompt)

#include "tst_keychain_prompt.moc"
