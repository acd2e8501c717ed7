#pragma once

#include <QString>
#include <QWidget>

namespace ostrel {

namespace ui {
class Text;
}
class AuthCard;
class Busy;
class ErrorText;
class PrimaryButton;
class Vault;
class VaultField;

// The first screen of a fresh installation: the user names the vault server.
class SetupScreen final : public QWidget
{
    Q_OBJECT
public:
    // An example of the address's shape, not a working server.
    static const QString placeholderAddress;

    // Whether an address may be submitted with the button: something is left once the spaces
    // and tabs (not the line breaks) at both ends are removed.
    static bool canContinue(const QString& address);

    explicit SetupScreen(Vault& vault, QWidget* parent = nullptr);

    // Probes and stores the address as typed.
    void submit();

    Busy& busy() const { return *m_busy; }
    AuthCard* card() const { return m_card; }
    VaultField* urlField() const { return m_url; }
    PrimaryButton* continueButton() const { return m_continue; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void retranslate();

    Vault& m_vault;
    Busy* m_busy = nullptr;
    AuthCard* m_card = nullptr;
    VaultField* m_url = nullptr;
    ui::Text* m_hint = nullptr;
    ErrorText* m_error = nullptr;
    PrimaryButton* m_continue = nullptr;
};

} // namespace ostrel
