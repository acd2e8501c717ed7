#pragma once

#include "core/records/GeneratorOptions.h"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <array>

class QSlider;

namespace ostrel {

class FormButton;
class FormSection;
class SheetBar;
class StrengthMeter;
class Toast;
class ToggleRow;
class Vault;

namespace ui {
class Text;
}

// The password generator sheet: a fresh password with its strength, another one on demand, a
// copy to the expiring clipboard, and the generator's options (length and five switches), which
// are stored at each change for the next opening and the editor's regenerate button. It never
// touches the vault's items or the server.
class GeneratorView final : public QWidget
{
    Q_OBJECT
public:
    // The option switches in the order shown.
    enum class Switch { upper, lower, digits, symbols, avoidAmbiguous };

    explicit GeneratorView(Vault& vault, QWidget* parent = nullptr);

    const VaultCrypto::GeneratorOptions& options() const { return m_options; }
    const QString& password() const { return m_password; }

    // What the tests and the keyboard reach.
    SheetBar* bar() const { return m_bar; }
    QAbstractButton* closeButton() const;
    ui::Text* passwordText() const { return m_passwordText; }
    StrengthMeter* meter() const { return m_meter; }
    FormButton* regenerateButton() const { return m_regenerate; }
    FormButton* copyButton() const { return m_copy; }
    ui::Text* lengthLabel() const { return m_lengthLabel; }
    QSlider* lengthSlider() const { return m_slider; }
    ToggleRow* switchRow(Switch which) const { return m_switches[size_t(which)]; }
    Toast* toast() const { return m_toast; }

Q_SIGNALS:
    // The sheet asks to be dismissed.
    void closeRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void retranslate();
    void showPassword(const QString& password);
    void regenerate();
    void copy();
    // Stores the changed options, then makes a password from them.
    void setOptions(const VaultCrypto::GeneratorOptions& options);

    Vault& m_vault;
    VaultCrypto::GeneratorOptions m_options;
    QString m_password;

    SheetBar* m_bar = nullptr;
    FormSection* m_passwordSection = nullptr;
    ui::Text* m_passwordText = nullptr;
    StrengthMeter* m_meter = nullptr;
    FormButton* m_regenerate = nullptr;
    FormButton* m_copy = nullptr;
    ui::Text* m_lengthLabel = nullptr;
    QSlider* m_slider = nullptr;
    std::array<ToggleRow*, 5> m_switches{};
    Toast* m_toast = nullptr;
};

} // namespace ostrel
