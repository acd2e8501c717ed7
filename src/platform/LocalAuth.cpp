/*
 * Provides the evaluators and the authentication context. NoBiometrics refuses everything.
 * ScriptedEvaluator lets a test drive answers, availability and enrolment under one mutex. A
 * process-wide slot holds the default evaluator. AuthContext forwards its queries to its evaluator
 * and, after a successful evaluatePolicy, keeps the enrolment state it saw. A null evaluator
 * anywhere becomes a fresh NoBiometrics, so a context never holds null.
 */
#include "platform/LocalAuth.h"

#include <QCryptographicHash>

namespace ostrel::platform {

std::optional<AuthError> NoBiometrics::availability() const
{
    // This is always an error, because without hardware there is no state in which an evaluation
    // can succeed.
    return AuthError{AuthErrorCode::biometryNotAvailable,
                     QStringLiteral("Biometry is not available on this device.")};
}

std::optional<AuthError> NoBiometrics::evaluate(const QString& /*reason*/)
{
    return availability();
}

ScriptedEvaluator::ScriptedEvaluator(BiometryType type) : m_type(type) {}

std::optional<AuthError> ScriptedEvaluator::availability() const
{
    const QMutexLocker lock(&m_mutex);
    return m_unavailable;
}

BiometryType ScriptedEvaluator::biometryType() const
{
    const QMutexLocker lock(&m_mutex);
    return m_unavailable ? BiometryType::none : m_type;
}

std::optional<AuthError> ScriptedEvaluator::evaluate(const QString& reason)
{
    const QMutexLocker lock(&m_mutex);
    // These are counted and recorded before the availability check, so an evaluation refused as
    // unavailable still shows in evaluations() and lastReason(). Queued answers are used up only
    // while the hardware is available.
    ++m_evaluations;
    m_lastReason = reason;
    if (m_unavailable) {
        return m_unavailable;
    }
    if (m_answers.isEmpty()) {
        return std::nullopt;
    }
    return m_answers.takeFirst();
}

QByteArray ScriptedEvaluator::enrolmentState() const
{
    const QMutexLocker lock(&m_mutex);
    // Unavailable hardware reports no enrolment, like the empty state of NoBiometrics.
    if (m_unavailable) {
        return {};
    }
    // Each counter value hashes to different bytes: the hash of "enrolment-1" at start, and of
    // "enrolment-2" after one changeEnrolment. A context authenticated before the change therefore
    // no longer matches.
    return QCryptographicHash::hash("enrolment-" + QByteArray::number(m_enrolment),
                                    QCryptographicHash::Sha256);
}

void ScriptedEvaluator::script(const QList<std::optional<AuthError>>& answers)
{
    const QMutexLocker lock(&m_mutex);
    m_answers.append(answers);
}

void ScriptedEvaluator::setAvailability(const std::optional<AuthError>& unavailable)
{
    const QMutexLocker lock(&m_mutex);
    m_unavailable = unavailable;
}

void ScriptedEvaluator::changeEnrolment()
{
    const QMutexLocker lock(&m_mutex);
    ++m_enrolment;
}

int ScriptedEvaluator::evaluations() const
{
    const QMutexLocker lock(&m_mutex);
    return m_evaluations;
}

QString ScriptedEvaluator::lastReason() const
{
    const QMutexLocker lock(&m_mutex);
    return m_lastReason;
}

namespace LocalAuth {

namespace {
QMutex& evaluatorMutex()
{
    static QMutex mutex;
    return mutex;
}
std::shared_ptr<BiometricEvaluator>& current()
{
    static std::shared_ptr<BiometricEvaluator> evaluator = std::make_shared<NoBiometrics>();
    return evaluator;
}
} // namespace

std::shared_ptr<BiometricEvaluator> evaluator()
{
    // Returns a copy of the shared pointer under the lock, so a caller keeps its evaluator alive
    // even if setEvaluator replaces it afterwards.
    const QMutexLocker lock(&evaluatorMutex());
    return current();
}

void setEvaluator(std::shared_ptr<BiometricEvaluator> evaluator)
{
    const QMutexLocker lock(&evaluatorMutex());
    current() = evaluator ? std::move(evaluator) : std::make_shared<NoBiometrics>();
}

} // namespace LocalAuth

AuthContext::AuthContext(std::shared_ptr<BiometricEvaluator> evaluator)
    : m_evaluator(evaluator ? std::move(evaluator) : std::make_shared<NoBiometrics>())
{
}

std::optional<AuthError> AuthContext::canEvaluatePolicy(AuthPolicy /*policy*/) const
{
    // The policy is ignored: AuthPolicy has only one value, so availability alone decides.
    return m_evaluator->availability();
}

BiometryType AuthContext::biometryType() const
{
    return m_evaluator->biometryType();
}

std::optional<AuthError> AuthContext::evaluatePolicy(AuthPolicy policy, const QString& reason)
{
    // Cleared first, so every failing return below leaves the context unauthenticated, even if an
    // earlier evaluation succeeded.
    m_authenticated.reset();
    // Checked before availability, so a non-interactive context reports notInteractive without
    // calling the evaluator or adding to its evaluation count.
    if (m_interactionNotAllowed) {
        return AuthError{AuthErrorCode::notInteractive,
                         QStringLiteral("Interaction is not allowed for this context.")};
    }
    if (const std::optional<AuthError> unavailable = canEvaluatePolicy(policy)) {
        return unavailable;
    }
    // The enrolment is read before asking, so a change during the prompt does not count as
    // authenticated for the new set.
    const QByteArray enrolment = m_evaluator->enrolmentState();
    if (const std::optional<AuthError> failure = m_evaluator->evaluate(reason)) {
        return failure;
    }
    if (enrolment != m_evaluator->enrolmentState()) {
        return AuthError{AuthErrorCode::invalidContext,
                         QStringLiteral("The enrolled biometry changed during the evaluation.")};
    }
    m_authenticated = enrolment;
    return std::nullopt;
}

std::optional<QByteArray> AuthContext::authenticatedEnrolment() const
{
    return m_authenticated;
}

} // namespace ostrel::platform
