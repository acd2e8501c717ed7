#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <memory>
#include <optional>

namespace ostrel::platform {

// Error codes of a biometric evaluation, as the rest of the system reads them.
namespace AuthErrorCode {
inline constexpr int authenticationFailed = -1;
inline constexpr int userCancel = -2;
inline constexpr int userFallback = -3;
inline constexpr int systemCancel = -4;
inline constexpr int passcodeNotSet = -5;
inline constexpr int biometryNotAvailable = -6;
inline constexpr int biometryNotEnrolled = -7;
inline constexpr int biometryLockout = -8;
inline constexpr int appCancel = -9;
inline constexpr int invalidContext = -10;
inline constexpr int notInteractive = -1004;
} // namespace AuthErrorCode

struct AuthError
{
    int code = 0;
    QString localizedDescription;

    bool operator==(const AuthError&) const = default;
};

enum class BiometryType { none, faceID, touchID };

// The only policy the system evaluates: the device owner, with biometrics only.
enum class AuthPolicy { deviceOwnerAuthenticationWithBiometrics };

// The device's biometric hardware and its enrolment.
class BiometricEvaluator
{
public:
    virtual ~BiometricEvaluator() = default;

    // Nothing when the policy can be evaluated, else why not.
    virtual std::optional<AuthError> availability() const = 0;
    virtual BiometryType biometryType() const = 0;
    // Asks the user; blocks until the answer. Nothing on success.
    virtual std::optional<AuthError> evaluate(const QString& reason) = 0;
    // Identifies the set of enrolled fingers or faces: it changes whenever one is added or
    // removed. Empty when nothing is enrolled.
    virtual QByteArray enrolmentState() const = 0;
};

// A desktop without biometric hardware: nothing can be evaluated.
class NoBiometrics final : public BiometricEvaluator
{
public:
    std::optional<AuthError> availability() const override;
    BiometryType biometryType() const override { return BiometryType::none; }
    std::optional<AuthError> evaluate(const QString& reason) override;
    QByteArray enrolmentState() const override { return {}; }
};

// An evaluator driven by a test: each evaluation takes the next scripted answer (success when
// none is left), and the enrolment can be changed as a user adding a finger would.
class ScriptedEvaluator final : public BiometricEvaluator
{
public:
    explicit ScriptedEvaluator(BiometryType type = BiometryType::faceID);

    std::optional<AuthError> availability() const override;
    BiometryType biometryType() const override;
    std::optional<AuthError> evaluate(const QString& reason) override;
    QByteArray enrolmentState() const override;

    // Queues answers for the next evaluations (nothing = success).
    void script(const QList<std::optional<AuthError>>& answers);
    // Makes the hardware unavailable (or available again, with nothing).
    void setAvailability(const std::optional<AuthError>& unavailable);
    // Adds or removes a finger: the enrolment state changes.
    void changeEnrolment();
    // How many evaluations were asked for, and the reason of the last one.
    int evaluations() const;
    QString lastReason() const;

private:
    mutable QMutex m_mutex;
    BiometryType m_type;
    QList<std::optional<AuthError>> m_answers;
    std::optional<AuthError> m_unavailable;
    int m_enrolment = 1;
    int m_evaluations = 0;
    QString m_lastReason;
};

// The process's evaluator: NoBiometrics unless a test or a host installed another one.
namespace LocalAuth {
std::shared_ptr<BiometricEvaluator> evaluator();
void setEvaluator(std::shared_ptr<BiometricEvaluator> evaluator);
} // namespace LocalAuth

// One authentication context. After a successful evaluation it remembers the enrolment it was
// authenticated with, so a keychain read can use it without asking again.
class AuthContext final
{
public:
    explicit AuthContext(std::shared_ptr<BiometricEvaluator> evaluator = LocalAuth::evaluator());

    // A context whose interaction is not allowed never asks the user (silent existence checks).
    void setInteractionNotAllowed(bool notAllowed) { m_interactionNotAllowed = notAllowed; }
    bool interactionNotAllowed() const { return m_interactionNotAllowed; }
    // The title of the fallback button; empty means no fallback button.
    void setLocalizedFallbackTitle(const QString& title) { m_fallbackTitle = title; }
    QString localizedFallbackTitle() const { return m_fallbackTitle; }

    // Nothing when the policy can be evaluated, else why not.
    std::optional<AuthError> canEvaluatePolicy(AuthPolicy policy) const;
    BiometryType biometryType() const;
    // Asks the user (blocking); nothing on success.
    std::optional<AuthError> evaluatePolicy(AuthPolicy policy, const QString& reason);

    // The enrolment the last successful evaluation saw; nothing before one.
    std::optional<QByteArray> authenticatedEnrolment() const;
    const std::shared_ptr<BiometricEvaluator>& evaluator() const { return m_evaluator; }

private:
    std::shared_ptr<BiometricEvaluator> m_evaluator;
    bool m_interactionNotAllowed = false;
    QString m_fallbackTitle;
    std::optional<QByteArray> m_authenticated;
};

} // namespace ostrel::platform
