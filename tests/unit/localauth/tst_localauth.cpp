/*
 * Tests AuthContext's biometric flow over pluggable evaluators: ScriptedEvaluator plays back
 * queued answers, ChangingEvaluator alters its enrolment while evaluating, and NoBiometrics has no
 * hardware. The context reports availability and biometry type, and forwards an evaluation with
 * its reason. It records the enrolment state as authenticated only when the evaluation succeeds
 * and the state did not change during it. LocalAuth holds the process-wide evaluator that a
 * default-constructed context takes.
 */
#include "platform/LocalAuth.h"

#include <QTest>

using namespace ostrel::platform;

// Lets std::optional<AuthError> serve as a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(std::optional<ostrel::platform::AuthError>)

namespace {

// Changes the enrolment while the user is being asked, as adding a finger mid-prompt would.
class ChangingEvaluator final : public BiometricEvaluator
{
public:
    std::optional<AuthError> availability() const override { return std::nullopt; }
    BiometryType biometryType() const override { return BiometryType::touchID; }
    // Reports success but bumps the state, so the enrolment reads "1" before the prompt and "2"
    // after it.
    std::optional<AuthError> evaluate(const QString&) override
    {
        ++m_state;
        return std::nullopt;
    }
    // The enrolment is m_state as decimal text.
    QByteArray enrolmentState() const override { return QByteArray::number(m_state); }

private:
    int m_state = 1;
};

} // namespace

class TestLocalAuth : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One row per outcome; success is an empty optional, and every error carries its code in its
    // message.
    void evaluationOutcomes_data()
    {
        QTest::addColumn<std::optional<AuthError>>("answer");
        const auto error = [](int code) {
            return std::optional(AuthError{code, QStringLiteral("error %1").arg(code)});
        };
        QTest::newRow("success") << std::optional<AuthError>();
        QTest::newRow("user cancel") << error(AuthErrorCode::userCancel);
        QTest::newRow("fallback") << error(AuthErrorCode::userFallback);
        QTest::newRow("system cancel") << error(AuthErrorCode::systemCancel);
        QTest::newRow("app cancel") << error(AuthErrorCode::appCancel);
        QTest::newRow("failed") << error(AuthErrorCode::authenticationFailed);
        QTest::newRow("lockout") << error(AuthErrorCode::biometryLockout);
    }

    void evaluationOutcomes()
    {
        QFETCH(std::optional<AuthError>, answer);
        auto evaluator = std::make_shared<ScriptedEvaluator>();
        evaluator->script({answer});
        AuthContext ctx(evaluator);
        ctx.setLocalizedFallbackTitle(QString());
        // canEvaluatePolicy returns an error only when biometrics cannot be used, so its negation
        // asserts that they are available.
        QVERIFY(!ctx.canEvaluatePolicy(AuthPolicy::deviceOwnerAuthenticationWithBiometrics));
        QCOMPARE(ctx.biometryType(), BiometryType::faceID);
        const std::optional<AuthError> got =
            ctx.evaluatePolicy(AuthPolicy::deviceOwnerAuthenticationWithBiometrics, QStringLiteral("Déverrouiller"));
        QCOMPARE(got, answer);
        QCOMPARE(evaluator->lastReason(), QStringLiteral("Déverrouiller"));
        // An enrolment is recorded only on success, and it equals the evaluator's state at that
        // moment.
        QCOMPARE(ctx.authenticatedEnrolment().has_value(), !answer.has_value());
        if (!answer) {
            QCOMPARE(*ctx.authenticatedEnrolment(), evaluator->enrolmentState());
        }
        // The script is used up: the next evaluation succeeds.
        QVERIFY(!ctx.evaluatePolicy(AuthPolicy::deviceOwnerAuthenticationWithBiometrics, QStringLiteral("r")));
    }

    // Changing the enrolment changes its state; once biometrics are unavailable, the state is
    // empty and the type is none.
    void enrolmentChangesAreVisible()
    {
        ScriptedEvaluator evaluator;
        const QByteArray before = evaluator.enrolmentState();
        QVERIFY(!before.isEmpty());
        evaluator.changeEnrolment();
        QVERIFY(evaluator.enrolmentState() != before);
        evaluator.setAvailability(AuthError{AuthErrorCode::biometryNotEnrolled, QStringLiteral("none")});
        QVERIFY(evaluator.enrolmentState().isEmpty());
        QCOMPARE(evaluator.biometryType(), BiometryType::none);
    }

    // The evaluator answers success, yet the enrolment differs after the prompt, so the context
    // turns this into an error and records no enrolment.
    void enrolmentChangingDuringThePromptDoesNotAuthenticate()
    {
        AuthContext ctx(std::make_shared<ChangingEvaluator>());
        const std::optional<AuthError> got =
            ctx.evaluatePolicy(AuthPolicy::deviceOwnerAuthenticationWithBiometrics, QStringLiteral("r"));
        QVERIFY(got.has_value());
        QVERIFY(!ctx.authenticatedEnrolment());
    }

    void contextsThatCannotAsk()
    {
        // A desktop without biometric hardware.
        AuthContext desktop(std::make_shared<NoBiometrics>());
        const std::optional<AuthError> why =
            desktop.canEvaluatePolicy(AuthPolicy::deviceOwnerAuthenticationWithBiometrics);
        QVERIFY(why.has_value());
        QCOMPARE(why->code, AuthErrorCode::biometryNotAvailable);
        QCOMPARE(desktop.biometryType(), BiometryType::none);
        QCOMPARE(desktop.evaluatePolicy(AuthPolicy::deviceOwnerAuthenticationWithBiometrics, QStringLiteral("r"))->code,
                 AuthErrorCode::biometryNotAvailable);
        QVERIFY(!desktop.authenticatedEnrolment());

        // A silent context never reaches the user.
        auto evaluator = std::make_shared<ScriptedEvaluator>();
        AuthContext silent(evaluator);
        silent.setInteractionNotAllowed(true);
        QCOMPARE(silent.evaluatePolicy(AuthPolicy::deviceOwnerAuthenticationWithBiometrics, QStringLiteral("r"))->code,
                 AuthErrorCode::notInteractive);
        // A count of zero shows that the evaluator was never asked.
        QCOMPARE(evaluator->evaluations(), 0);
        QVERIFY(!silent.authenticatedEnrolment());

        // The process default is the desktop's, until someone installs another.
        QCOMPARE(LocalAuth::evaluator()->biometryType(), BiometryType::none);
        LocalAuth::setEvaluator(evaluator);
        // A default-constructed context takes whatever evaluator is currently installed.
        QCOMPARE(AuthContext().evaluator(), std::shared_ptr<BiometricEvaluator>(evaluator));
        // Installing nullptr brings back the default without biometrics, as the next check
        // confirms.
        LocalAuth::setEvaluator(nullptr);
        QCOMPARE(LocalAuth::evaluator()->biometryType(), BiometryType::none);
    }
};

QTEST_GUILESS_MAIN(TestLocalAuth)
#include "tst_localauth.moc"
