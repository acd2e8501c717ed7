#pragma once

#include <QPointer>
#include <QWidget>

namespace ostrel {

class AutoFillModel;
class VaultTheme;

// The provider's root view: the notice to sign in with the app first when the app left no
// profile, the login chooser once the vault is open, else the offline unlock. Themed with the
// account's appearance preferences.
class AutoFillView final : public QWidget
{
    Q_OBJECT
public:
    enum class Screen { signIn, chooser, unlock };

    explicit AutoFillView(AutoFillModel& model, QWidget* parent = nullptr);

    Screen screen() const { return m_screen; }
    QWidget* current() const { return m_current; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    QWidget* makeSignIn();

    AutoFillModel& m_model;
    VaultTheme* m_theme = nullptr;
    Screen m_screen = Screen::signIn;
    QPointer<QWidget> m_current;
};

} // namespace ostrel
