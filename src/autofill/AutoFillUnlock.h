#pragma once

#include "platform/LocalAuth.h"

#include <QWidget>
#include <optional>

namespace ostrel {

class AuthCard;
class AutoFillBar;
class AutoFillModel;
class Busy;
class ErrorText;
class PrimaryButton;
class SecondaryButton;
class VaultField;

// The provider's unlock screen: always offline, with the master password against what the app
// stored, or with biometrics through the keychain group shared with the app. A proposed record
// is filled as soon as the vault opens.
class AutoFillUnlock final : public QWidget
{
    Q_OBJECT
public:
    explicit AutoFillUnlock(AutoFillModel& model, QWidget* parent = nullptr);

    // Whether biometric unlock is offered: switched on by the app, possible on this device, and
    // the key readable here through the shared keychain group.
    static bool biometricAvailable();
    // The same rule over given facts: the flag, why the policy cannot be evaluated (nothing when
    // it can) and the shared keychain group.
    static bool biometricAvailable(bool enabled, const std::optional<platform::AuthError>& unavailable,
                                   const std::optional<QString>& sharedGroup);

    void submit();
    void unlockBiometric();

    Busy& busy() const { return *m_busy; }
    bool biometric() const { return m_biometric; }
    bool tried() const { return m_tried; }
    AuthCard* card() const { return m_card; }
    VaultField* passwordField() const { return m_password; }
    PrimaryButton* unlockButton() const { return m_unlock; }
    // Nothing when biometric unlock is not offered.
    SecondaryButton* biometricButton() const { return m_biometricButton; }
    AutoFillBar* bar() const { return m_bar; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void retranslate();
    void refreshAllowed();

    AutoFillModel& m_model;
    Busy* m_busy = nullptr;
    bool m_tried = false;
    bool m_biometric = false;
    AutoFillBar* m_bar = nullptr;
    AuthCard* m_card = nullptr;
    VaultField* m_password = nullptr;
    ErrorText* m_error = nullptr;
    PrimaryButton* m_unlock = nullptr;
    SecondaryButton* m_biometricButton = nullptr;
};

} // namespace ostrel
