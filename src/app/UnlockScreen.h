#pragma once

#include <QWidget>

#include "core/records/Profile.h"

class QStackedLayout;

namespace ostrel {

namespace ui {
class SymbolView;
}
class AuthCard;
class Avatar;
class Busy;
class ErrorText;
class OfflineBanner;
class PrimaryButton;
class RecoverScreen;
class SecondaryButton;
class TextButton;
class Vault;
class VaultField;

// Opens the locked vault of the signed-in account with its master password, or with biometrics
// when they are switched on (tried once by itself when the screen appears). Leads to account
// recovery when the account has a recovery key, and lets the user log out.
class UnlockScreen final : public QWidget
{
    Q_OBJECT
public:
    // biometric: biometric unlock is offered (switched on and the device can evaluate it).
    UnlockScreen(Vault& vault, Profile profile, bool biometric, QWidget* parent = nullptr);

    // The same account, renewed by a profile refresh: the typed password stays.
    void setProfile(Profile profile);
    void setBiometric(bool biometric);
    const Profile& profile() const { return m_profile; }

    // The password unlock.
    void submit();
    // The biometric unlock, through the screen's Busy.
    void unlockBiometric();

    Busy& busy() const { return *m_busy; }
    AuthCard* card() const { return m_card; }
    Avatar* avatar() const { return m_avatar; }
    OfflineBanner* banner() const { return m_banner; }
    VaultField* passwordField() const { return m_password; }
    ErrorText* errorText() const { return m_error; }
    PrimaryButton* unlockButton() const { return m_unlock; }
    SecondaryButton* biometricButton() const { return m_biometricButton; }
    QString biometricSymbol() const;
    TextButton* forgotButton() const { return m_forgot; }
    TextButton* logoutButton() const { return m_logout; }
    bool triedBiometric() const { return m_triedBiometric; }
    bool recovering() const { return m_recover != nullptr; }
    RecoverScreen* recoverScreen() const { return m_recover; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setRecovering(bool recovering);
    void cardAppeared();
    void refresh();
    void retranslate();

    Vault& m_vault;
    Profile m_profile;
    bool m_biometric = false;
    bool m_triedBiometric = false;
    Busy* m_busy = nullptr;
    QStackedLayout* m_pages = nullptr;
    AuthCard* m_card = nullptr;
    Avatar* m_avatar = nullptr;
    OfflineBanner* m_banner = nullptr;
    VaultField* m_password = nullptr;
    ErrorText* m_error = nullptr;
    PrimaryButton* m_unlock = nullptr;
    SecondaryButton* m_biometricButton = nullptr;
    ui::SymbolView* m_biometricMark = nullptr;
    TextButton* m_forgot = nullptr;
    TextButton* m_logout = nullptr;
    RecoverScreen* m_recover = nullptr;
};

} // namespace ostrel
