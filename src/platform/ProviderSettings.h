#pragma once

#include "platform/CredentialIdentityStore.h"

#include <QWidget>

#include <functional>

class QCheckBox;

namespace ostrel::platform {

// The desktop's settings page of AutoFill providers, as the system shows it: one switch that
// turns the app's provider on or off in the credential identity store. It is the system's
// window, not the app's: while it has the focus the app's scene is inactive, and closing it
// brings the scene back to active, which is how the app learns that it may look again.
class ProviderSettingsWindow final : public QWidget
{
    Q_OBJECT
public:
    // Marks the window as the system's, so that the scene's watch does not count it as one of
    // the app's own windows.
    static constexpr const char* systemWindowProperty = "ostrelSystemWindow";

    explicit ProviderSettingsWindow(CredentialIdentityStore store, QWidget* parent = nullptr);

    QCheckBox* providerSwitch() const { return m_switch; }
    const CredentialIdentityStore& store() const { return m_store; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    CredentialIdentityStore m_store;
    QCheckBox* m_switch = nullptr;
};

// The settings shortcut of the AutoFill framework.
namespace SettingsHelper {

// Opens the system's settings page of credential providers for the shared store (raising the
// one already open). The completion, when given, learns whether the page opened.
void openCredentialProviderAppSettings(std::function<void(bool)> completion = {});

// The page open now, or nothing.
ProviderSettingsWindow* openWindow();

} // namespace SettingsHelper

} // namespace ostrel::platform
