#pragma once

#include <QAbstractButton>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QComboBox;
class QGridLayout;


namespace ostrel {

class Avatar;
class Busy;
class ErrorText;
class FormSection;
class PickerRow;
class RowButton;
class SegmentedPicker;
class SheetBar;
class ToggleRow;
class Vault;

namespace ui {
class SymbolView;
class Text;
} // namespace ui

// One swatch of the accent grid: a 32-point circle of the accent colour, with the letter "A" on
// the default accent, and a ring around it while selected. It shows the selection it is given;
// a click only asks for its value.
class AccentSwatch final : public QAbstractButton
{
    Q_OBJECT
public:
    // An empty value stands for the default accent.
    explicit AccentSwatch(const QString& value, QWidget* parent = nullptr);

    const QString& value() const { return m_value; }
    void setSelected(bool selected);
    bool selected() const { return isChecked(); }
    // The colour the circle is filled with.
    QColor fill() const;

    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // The selection follows the account's preference, not the click.
    void nextCheckState() override {}

private:
    QString m_value;
};

// The settings sheet: who is signed in and where, the AutoFill status, this device's security
// settings (biometric unlock, auto-lock, clipboard expiry, privacy cover, opening animation), the
// account's appearance (theme, accent, language) and the account actions sync, lock and log out.
// Device settings are written as soon as they change; appearance goes to the server and is shown
// from the profile that comes back.
class SettingsView final : public QWidget
{
    Q_OBJECT
public:
    // A choice of a picker: its label (a string-table key, or a literal text that the platform
    // looks up in the app's default table) and the stored value.
    struct Choice
    {
        QString label;
        bool literal = false;
        qint64 value = 0;
    };
    struct Language
    {
        QString code;
        QString name; // shown as written
    };
    struct Theme
    {
        QString value;
        QString key;
        QString symbol;
    };

    // The 12 accents; the empty text is the default accent.
    static const QStringList& accents();
    static const QList<Language>& languages();
    static const QList<Choice>& autoLockChoices();
    static const QList<Choice>& clipboardChoices();
    static const QList<Theme>& themes();

    explicit SettingsView(Vault& vault, QWidget* parent = nullptr);

    // Reads whether AutoFill with this app is on, and registers the logins again when it is.
    void refreshAutofill();
    // Sends one appearance preference to the server.
    void setPref(const QString& key, const QString& value);
    // Turns biometric unlock on or off after the switch changed to `on`.
    void toggleBiometric(bool on);

    bool autofillOn() const { return m_autofillOn; }
    bool biometric() const { return m_biometric; }
    Busy& busy() const { return *m_busy; }

    // What the tests and the keyboard reach.
    QAbstractButton* closeButton() const;
    FormSection* errorSection() const { return m_errorSection; }
    ErrorText* errorText() const { return m_errorText; }
    Avatar* avatar() const { return m_avatar; }
    ui::Text* nameText() const { return m_name; }
    ui::Text* emailText() const { return m_email; }
    ui::Text* serverText() const { return m_server; }
    FormSection* autofillSection() const { return m_autofillSection; }
    ui::Text* autofillLabel() const { return m_autofillLabel; }
    ui::SymbolView* autofillSymbol() const { return m_autofillSymbol; }
    RowButton* autofillEnableButton() const { return m_autofillEnable; }
    ToggleRow* biometricRow() const { return m_biometricRow; }
    PickerRow* autoLockRow() const { return m_autoLockRow; }
    PickerRow* clipboardRow() const { return m_clipboardRow; }
    ToggleRow* hideInSwitcherRow() const { return m_hideRow; }
    ToggleRow* openingRow() const { return m_openingRow; }
    SegmentedPicker* themePicker() const { return m_themePicker; }
    const QList<AccentSwatch*>& swatches() const { return m_swatches; }
    PickerRow* languageRow() const { return m_languageRow; }
    RowButton* syncButton() const { return m_sync; }
    RowButton* lockButton() const { return m_lock; }
    RowButton* logoutButton() const { return m_logout; }
    ui::Text* versionLabel() const { return m_versionLabel; }
    ui::Text* versionValue() const { return m_versionValue; }
    // The logout confirmation while it is open.
    QMessageBox* logoutConfirmation() const { return m_confirmLogout.data(); }

Q_SIGNALS:
    // The sheet asks to be dismissed.
    void closeRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void retranslate();
    // The profile's rows and the appearance selections, from vault.profile.
    void showProfile();
    void showAutofill();
    void showBiometric();
    void setBiometric(bool on);
    void askLogout();

    Vault& m_vault;
    Busy* m_busy = nullptr;
    bool m_autofillOn = false;
    bool m_biometric = false;
    bool m_canUseBiometry = false;

    SheetBar* m_bar = nullptr;
    FormSection* m_errorSection = nullptr;
    ErrorText* m_errorText = nullptr;
    Avatar* m_avatar = nullptr;
    ui::Text* m_name = nullptr;
    ui::Text* m_email = nullptr;
    ui::Text* m_server = nullptr;
    FormSection* m_autofillSection = nullptr;
    ui::SymbolView* m_autofillSymbol = nullptr;
    ui::Text* m_autofillLabel = nullptr;
    RowButton* m_autofillEnable = nullptr;
    FormSection* m_securitySection = nullptr;
    ToggleRow* m_biometricRow = nullptr;
    PickerRow* m_autoLockRow = nullptr;
    PickerRow* m_clipboardRow = nullptr;
    ToggleRow* m_hideRow = nullptr;
    ToggleRow* m_openingRow = nullptr;
    FormSection* m_appearanceSection = nullptr;
    SegmentedPicker* m_themePicker = nullptr;
    ui::Text* m_accentTitle = nullptr;
    QList<AccentSwatch*> m_swatches;
    PickerRow* m_languageRow = nullptr;
    FormSection* m_accountSection = nullptr;
    RowButton* m_sync = nullptr;
    RowButton* m_lock = nullptr;
    RowButton* m_logout = nullptr;
    ui::Text* m_versionLabel = nullptr;
    ui::Text* m_versionValue = nullptr;
    QPointer<QMessageBox> m_confirmLogout;
};

} // namespace ostrel
