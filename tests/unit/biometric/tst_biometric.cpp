// The biometric unlock key over a scripted biometric evaluator, on the in-memory keychain (unit)
// and, built with OSTREL_TEST_SECRET_SERVICE, on the session's real Secret Service
// (integration). Every run uses a team prefix of its own so it never meets another run's items.
#include "core/l10n/L10n.h"
#include "core/storage/Biometric.h"
#include "core/storage/BuildSettings.h"
#include "core/storage/Keychain.h"
#include "core/storage/Store.h"
#include "platform/KeychainBackend.h"
#include "platform/LocalAuth.h"
#include "platform/SecretServiceKeychain.h"

#include <QCoreApplication>
#include <QMutex>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <qcoro/qcorotask.h>

using namespace ostrel;
using namespace ostrel::platform;
using namespace Qt::StringLiterals;
namespace Status = ostrel::platform::KeychainStatus;

Q_DECLARE_METATYPE(std::optional<bool>)

namespace {

// The device's hardware, installed as the process's evaluator for the keychain and the prompts
// alike: it forwards to the scripted biometry of the test, or to none at all.
class Device final : public BiometricEvaluator
{
public:
    void setBiometry(std::shared_ptr<BiometricEvaluator> biometry)
    {
        const QMutexLocker lock(&m_mutex);
        m_biometry = biometry ? std::move(biometry) : std::make_shared<NoBiometrics>();
    }

    std::optional<AuthError> availability() const override { return biometry()->availability(); }
    BiometryType biometryType() const override { return biometry()->biometryType(); }
    std::optional<AuthError> evaluate(const QString& reason) override
    {
        m_evaluationThread = QThread::currentThread();
        return biometry()->evaluate(reason);
    }
    QByteArray enrolmentState() const override { return biometry()->enrolmentState(); }

    QThread* evaluationThread() const { return m_evaluationThread; }

private:
    std::shared_ptr<BiometricEvaluator> biometry() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_biometry;
    }

    mutable QMutex m_mutex;
    std::shared_ptr<BiometricEvaluator> m_biometry = std::make_shared<NoBiometrics>();
    std::atomic<QThread*> m_evaluationThread = nullptr;
};

std::optional<bool> flag()
{
    return groupDefaults().boolean(Store::Key::biometricEnabled);
}

void setFlag(const std::optional<bool>& value)
{
    if (value) {
        groupDefaults().set(Store::Key::biometricEnabled, *value);
    } else {
        groupDefaults().remove(Store::Key::biometricEnabled);
    }
}

using Outcome = std::variant<QByteArray, Biometric::Failure>;

// QCoro::waitFor does not carry an exception out of the task, so the failure is caught inside.
QCoro::Task<Outcome> captured(QString reason)
{
    try {
        co_return co_await Biometric::unlock(std::move(reason));
    } catch (const Biometric::Failure& failure) {
        co_return failure;
    }
}

// The outcome of an unlock: the key, or the failure it threw.
Outcome unlock(const QString& reason)
{
    return QCoro::waitFor(captured(reason));
}

std::optional<Biometric::Failure> enable(const QByteArray& key)
{
    try {
        Biometric::enable(key);
        return std::nullopt;
    } catch (const Biometric::Failure& failure) {
        return failure;
    }
}

const QByteArray kUserKey =
    QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

} // namespace

class TestBiometric : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QString m_team;
    std::shared_ptr<Device> m_hardware = std::make_shared<Device>();
    std::shared_ptr<ScriptedEvaluator> m_evaluator;
    std::shared_ptr<KeychainBackend> m_backend;
    std::shared_ptr<MemoryKeychain> m_memory;

    // The item as the keychain holds it, looked at with its access group but without a prompt.
    int itemStatus() const
    {
        AuthContext silent(m_evaluator);
        silent.setInteractionNotAllowed(true);
        KeychainQuery query = Keychain::base(Biometric::itemName);
        query.context = &silent;
        return m_backend->copyMatching(query);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Settings files go to a folder of this run only.
        QVERIFY(m_home.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(u"config"_s)));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(u"data"_s)));
        L10n::use(u"fr"_s);

        m_team = u"T%1"_s.arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
        const QStringList groups = {m_team + u".app.ostrel.Ostrel"_s,
                                    m_team + BuildSettings::sharedAccessGroupSuffix()};
#ifdef OSTREL_TEST_SECRET_SERVICE
        m_backend = std::make_shared<SecretServiceKeychain>(groups, m_hardware);
#else
        m_memory = std::make_shared<MemoryKeychain>(groups, m_hardware);
        m_backend = m_memory;
#endif
        Keychain::setBackend(m_backend);
        LocalAuth::setEvaluator(m_hardware);
        // The key lives where the AutoFill provider can read it too.
        QCOMPARE(Keychain::sharedGroup(), m_team + BuildSettings::sharedAccessGroupSuffix());
    }

    void init()
    {
        m_evaluator = std::make_shared<ScriptedEvaluator>();
        m_hardware->setBiometry(m_evaluator);
    }

    void cleanup()
    {
        Biometric::disable();
    }

    void cleanupTestCase()
    {
        Keychain::remove(u"probe"_s);
        Keychain::remove(u"probe-shared"_s);
        m_backend->deleteItems(Keychain::base(u"probe"_s));
    }

    void enableThenUnlockGivesTheKeyWithOnePrompt()
    {
        setFlag(std::nullopt);
        QCOMPARE(enable(kUserKey), std::nullopt);
        QCOMPARE(flag(), std::optional(true));
        QVERIFY(Keychain::exists(Biometric::itemName));
        QCOMPARE(m_evaluator->evaluations(), 0); // storing never prompts

        const auto outcome = unlock(u"Déverrouiller Ostrel"_s);
        QVERIFY(std::holds_alternative<QByteArray>(outcome));
        QCOMPARE(std::get<QByteArray>(outcome), kUserKey);
        // The read used the context the prompt authenticated: one prompt, with our reason,
        // away from the calling thread.
        QCOMPARE(m_evaluator->evaluations(), 1);
        QCOMPARE(m_evaluator->lastReason(), u"Déverrouiller Ostrel"_s);
        QVERIFY(m_hardware->evaluationThread() != nullptr);
        QVERIFY(m_hardware->evaluationThread() != QThread::currentThread());

        // Enabling again replaces the key.
        const QByteArray other(32, '\x5a');
        QCOMPARE(enable(other), std::nullopt);
        QCOMPARE(std::get<QByteArray>(unlock(u"r"_s)), other);
    }

    void keyIsUnreadableWithoutTheBiometry()
    {
        QCOMPARE(enable(kUserKey), std::nullopt);
        // Without a context, or with one that may not ask, the keychain hands nothing out.
        QCOMPARE(Keychain::get(Biometric::itemName).data, std::nullopt);
        QCOMPARE(itemStatus(), Status::interactionNotAllowed);
    }

    void evaluationErrors_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("user cancel") << AuthErrorCode::userCancel << true;
        QTest::newRow("user fallback") << AuthErrorCode::userFallback << true;
        QTest::newRow("system cancel") << AuthErrorCode::systemCancel << true;
        QTest::newRow("app cancel") << AuthErrorCode::appCancel << true;
        QTest::newRow("authentication failed") << AuthErrorCode::authenticationFailed << false;
        QTest::newRow("lockout") << AuthErrorCode::biometryLockout << false;
        QTest::newRow("not enrolled") << AuthErrorCode::biometryNotEnrolled << false;
        QTest::newRow("invalid context") << AuthErrorCode::invalidContext << false;
    }

    void evaluationErrors()
    {
        QFETCH(int, code);
        QFETCH(bool, cancelled);
        QCOMPARE(enable(kUserKey), std::nullopt);
        const QString description = u"Échec %1"_s.arg(code);
        m_evaluator->script({AuthError{code, description}});

        const auto outcome = unlock(u"r"_s);
        QVERIFY(std::holds_alternative<Biometric::Failure>(outcome));
        QCOMPARE(std::get<Biometric::Failure>(outcome),
                 cancelled ? Biometric::Failure::cancelled()
                           : Biometric::Failure::other(description));
        // A failed prompt changes nothing: the key and the flag stay for the next try.
        QCOMPARE(flag(), std::optional(true));
        QCOMPARE(std::get<QByteArray>(unlock(u"r"_s)), kUserKey);
    }

    void enrolmentChangeInvalidatesAndSwitchesOff()
    {
        QCOMPARE(enable(kUserKey), std::nullopt);
        m_evaluator->changeEnrolment(); // a finger or face added
        // The flag still says on until the next attempt finds out.
        QCOMPARE(flag(), std::optional(true));

        const auto outcome = unlock(u"r"_s);
        QVERIFY(std::holds_alternative<Biometric::Failure>(outcome));
        QCOMPARE(std::get<Biometric::Failure>(outcome), Biometric::Failure::invalidated());
        QCOMPARE(flag(), std::optional(false));
        QVERIFY(!Keychain::exists(Biometric::itemName));
#ifndef OSTREL_TEST_SECRET_SERVICE
        QCOMPARE(m_memory->count(), 2); // only the two group probes are left: the item is deleted
#endif
    }

    void missingItemInvalidates()
    {
        setFlag(true); // a flag left over without its key
        Keychain::remove(Biometric::itemName);
        QCOMPARE(std::get<Biometric::Failure>(unlock(u"r"_s)), Biometric::Failure::invalidated());
        QCOMPARE(flag(), std::optional(false));
    }

    void enablingWithoutBiometryKeepsTheFlag_data()
    {
        QTest::addColumn<std::optional<bool>>("before");
        QTest::newRow("never set") << std::optional<bool>();
        QTest::newRow("off") << std::optional<bool>(false);
        QTest::newRow("on") << std::optional<bool>(true);
    }

    void enablingWithoutBiometryKeepsTheFlag()
    {
        QFETCH(std::optional<bool>, before);
        setFlag(before);
        m_hardware->setBiometry(nullptr); // a device without biometric hardware

        QCOMPARE(enable(kUserKey), std::optional(Biometric::Failure::other(
                                       L10n::string(u"biometric_unavailable"_s))));
        QCOMPARE(flag(), before);
        QVERIFY(!Keychain::exists(Biometric::itemName));

        // Unlocking there fails with the system's own reason, not as a cancel.
        const auto outcome = unlock(u"r"_s);
        QVERIFY(std::holds_alternative<Biometric::Failure>(outcome));
        const Biometric::Failure failure = std::get<Biometric::Failure>(outcome);
        QCOMPARE(failure.kind, Biometric::Failure::Kind::other);
        QVERIFY(!failure.message.isEmpty());
    }

    void unavailableTextIsTheLocalizedOne()
    {
        m_hardware->setBiometry(nullptr);
        const std::optional<Biometric::Failure> failure = enable(kUserKey);
        QVERIFY(failure);
        QCOMPARE(failure->message,
                 u"Déverrouillage biométrique indisponible. Vérifiez qu’un code est défini sur "
                 u"l’appareil."_s);
    }

#ifndef OSTREL_TEST_SECRET_SERVICE
    // A keyring that will not hand items out now (locked): the status is shown as it is.
    void refusedReadShowsTheStatus()
    {
        QCOMPARE(enable(kUserKey), std::nullopt);
        m_memory->setLocked(true);
        const auto outcome = unlock(u"r"_s);
        m_memory->setLocked(false);
        QVERIFY(std::holds_alternative<Biometric::Failure>(outcome));
        QCOMPARE(std::get<Biometric::Failure>(outcome),
                 Biometric::Failure::other(u"Trousseau : -25308"_s));
        // Not an invalidation: the key and the flag stay.
        QCOMPARE(flag(), std::optional(true));
        QCOMPARE(std::get<QByteArray>(unlock(u"r"_s)), kUserKey);
    }
#endif

    void disableDeletesAndClears()
    {
        QCOMPARE(enable(kUserKey), std::nullopt);
        Biometric::disable();
        QCOMPARE(flag(), std::optional(false));
        QCOMPARE(itemStatus(), Status::itemNotFound);
        // Again, with nothing there: still off, nothing reported.
        Biometric::disable();
        QCOMPARE(flag(), std::optional(false));
    }
};

QTEST_GUILESS_MAIN(TestBiometric)
#include "tst_biometric.moc"
