#pragma once

#include <QWidget>

#include "session/VaultRecovery.h"

#include <functional>
#include <optional>

class QCheckBox;
class QStackedLayout;

namespace ostrel {

namespace ui {
class Text;
}
class AuthCard;
class Busy;
class ErrorText;
class PrimaryButton;
class SecondaryButton;
class StrengthMeter;
class TextButton;
class Vault;
class VaultField;

// Resets a forgotten master password with the account's recovery code, then shows the new code
// that replaces the used one until the user says it is saved, and opens the vault (or goes back
// to sign-in when the server asks for it). The login and unlock screens show it in place of
// their own form.
class RecoverScreen final : public QWidget
{
    Q_OBJECT
public:
    // knownEmail: the locked account's e-mail, which cannot be changed then; none lets the user
    // type it, starting from the last e-mail used. onCancel gives the caller its form back.
    RecoverScreen(Vault& vault, std::optional<QString> knownEmail, std::function<void()> onCancel,
                  QWidget* parent = nullptr);

    // The checks of the new password, then the recovery.
    void submit();
    // Switches to the result card of a recovery; submit() leads here when the recovery worked.
    void showResult(Vault::Recovery result);

    Busy& busy() const { return *m_busy; }
    VaultField* emailField() const { return m_email; }
    VaultField* codeField() const { return m_code; }
    VaultField* passwordField() const { return m_password; }
    VaultField* confirmField() const { return m_confirm; }
    StrengthMeter* strengthMeter() const { return m_meter; }
    PrimaryButton* submitButton() const { return m_submit; }
    TextButton* cancelButton() const { return m_cancel; }

    // The result card, once the recovery succeeded.
    bool showsResult() const { return m_result.has_value(); }
    AuthCard* card() const { return m_result ? m_resultCard : m_form; }
    ui::Text* codeText() const { return m_codeText; }
    SecondaryButton* copyButton() const { return m_copy; }
    QCheckBox* savedSwitch() const { return m_saved; }
    PrimaryButton* continueButton() const { return m_continue; }

Q_SIGNALS:
    // The result card's button did its work: the vault is open, or the session was forgotten
    // for a new sign-in with the new password.
    void entered();

private:
    AuthCard* buildForm();
    AuthCard* buildResult();
    void refresh();
    void retranslate();
    void enter();

    Vault& m_vault;
    std::optional<QString> m_knownEmail;
    std::function<void()> m_onCancel;
    Busy* m_busy = nullptr;
    std::optional<Vault::Recovery> m_result;

    QStackedLayout* m_pages = nullptr;
    AuthCard* m_form = nullptr;
    VaultField* m_email = nullptr;
    VaultField* m_code = nullptr;
    VaultField* m_password = nullptr;
    StrengthMeter* m_meter = nullptr;
    VaultField* m_confirm = nullptr;
    ui::Text* m_warning = nullptr;
    ErrorText* m_formError = nullptr;
    PrimaryButton* m_submit = nullptr;
    TextButton* m_cancel = nullptr;

    AuthCard* m_resultCard = nullptr;
    ui::Text* m_resultWarning = nullptr;
    ui::Text* m_codeText = nullptr;
    SecondaryButton* m_copy = nullptr;
    QCheckBox* m_saved = nullptr;
    ErrorText* m_resultError = nullptr;
    PrimaryButton* m_continue = nullptr;
};

} // namespace ostrel
