#pragma once

#include <QWidget>

#include "core/records/Profile.h"

namespace ostrel {

namespace ui {
class Text;
}
class AuthCard;
class Busy;
class ErrorText;
class PrimaryButton;
class StrengthMeter;
class TextButton;
class Vault;
class VaultField;

// Gives an account that signed in by single sign-on its first master password, and opens the
// vault with it.
class SetMasterPasswordScreen final : public QWidget
{
    Q_OBJECT
public:
    SetMasterPasswordScreen(Vault& vault, Profile profile, QWidget* parent = nullptr);

    void setProfile(Profile profile);
    // The checks of the new password, then the operation.
    void submit();

    Busy& busy() const { return *m_busy; }
    AuthCard* card() const { return m_card; }
    VaultField* passwordField() const { return m_password; }
    VaultField* confirmField() const { return m_confirm; }
    StrengthMeter* strengthMeter() const { return m_meter; }
    PrimaryButton* saveButton() const { return m_save; }
    TextButton* logoutButton() const { return m_logout; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void retranslate();

    Vault& m_vault;
    Profile m_profile;
    Busy* m_busy = nullptr;
    AuthCard* m_card = nullptr;
    ui::Text* m_email = nullptr;
    VaultField* m_password = nullptr;
    StrengthMeter* m_meter = nullptr;
    VaultField* m_confirm = nullptr;
    ErrorText* m_error = nullptr;
    PrimaryButton* m_save = nullptr;
    TextButton* m_logout = nullptr;
};

} // namespace ostrel
