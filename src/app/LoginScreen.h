#pragma once

#include <QWidget>

#include <memory>

class QStackedLayout;

namespace ostrel {

namespace platform {
class WebAuthenticationSession;
}
class AuthCard;
class Busy;
class ErrorText;
class OfflineBanner;
class PrimaryButton;
class RecoverScreen;
class SecondaryButton;
class TextButton;
class Vault;
class VaultField;

// Signs in to the known server: with e-mail and master password, with single sign-on, or both,
// as the server's configuration says. Leads to the account recovery in place, and lets the user
// forget the server and name another one.
class LoginScreen final : public QWidget
{
    Q_OBJECT
public:
    // The single sign-on sheet is the process's web-authentication session.
    explicit LoginScreen(Vault& vault, QWidget* parent = nullptr);

    // The password login.
    void submit();
    // Runs the single sign-on through the screen's Busy.
    void startSso();
    // Forgets the session and the server: the setup screen follows.
    void changeServer();

    Busy& busy() const { return *m_busy; }
    AuthCard* card() const { return m_card; }
    OfflineBanner* banner() const { return m_banner; }
    VaultField* emailField() const { return m_email; }
    VaultField* passwordField() const { return m_password; }
    ErrorText* errorText() const { return m_error; }
    PrimaryButton* loginButton() const { return m_login; }
    TextButton* forgotButton() const { return m_forgot; }
    QWidget* divider() const { return m_divider; }
    SecondaryButton* ssoButton() const { return m_sso; }
    TextButton* changeServerButton() const { return m_changeServer; }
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
    std::shared_ptr<platform::WebAuthenticationSession> m_webAuth;
    Busy* m_busy = nullptr;
    QStackedLayout* m_pages = nullptr;
    AuthCard* m_card = nullptr;
    OfflineBanner* m_banner = nullptr;
    VaultField* m_email = nullptr;
    VaultField* m_password = nullptr;
    ErrorText* m_error = nullptr;
    PrimaryButton* m_login = nullptr;
    TextButton* m_forgot = nullptr;
    QWidget* m_divider = nullptr;
    SecondaryButton* m_sso = nullptr;
    TextButton* m_changeServer = nullptr;
    RecoverScreen* m_recover = nullptr;
};

} // namespace ostrel
