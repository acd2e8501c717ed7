/*
 * Builds the settings window in which the app's AutoFill provider is switched on or off, and keeps
 * at most one open through SettingsHelper. A function-local QPointer holds that window; opening
 * creates it when the pointer is null and then shows and raises it. Showing the window moves the
 * shared ScenePhase to inactive, and an accepted close moves it back to active. The switch writes
 * through the window's store and falls back to the store's state when a write is refused.
 */
#include "platform/ProviderSettings.h"

#include "platform/Bundle.h"
#include "platform/ScenePhase.h"
#include "platform/ViewText.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ostrel::platform {

namespace {

// QPointer becomes null once the window is deleted on close, so the next open builds a fresh
// window instead of touching a freed one.
QPointer<ProviderSettingsWindow>& current()
{
    static QPointer<ProviderSettingsWindow> window;
    return window;
}

// The name the system gives the provider: the app's bundle name.
QString providerName()
{
    // Falls back to "Ostrel" when the bundle has no CFBundleName or it is not a non-empty string.
    const QJsonValue name = Bundle::main().infoValue(u"CFBundleName"_s);
    return name.isString() && !name.toString().isEmpty() ? name.toString() : u"Ostrel"_s;
}

} // namespace

ProviderSettingsWindow::ProviderSettingsWindow(CredentialIdentityStore store, QWidget* parent)
    : QWidget(parent, Qt::Window), m_store(std::move(store))
{
    setProperty(systemWindowProperty, true);
    // Closing with Done or the title bar deletes the window, which is what clears the pointer in
    // current().
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(viewText(u"AutoFill Passwords"_s));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    auto* title = new QLabel(viewText(u"AutoFill Passwords"_s));
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.3);
    big.setBold(true);
    title->setFont(big);
    layout->addWidget(title);
    auto* hint = new QLabel(viewText(u"Use passwords from:"_s));
    layout->addWidget(hint);

    m_switch = new QCheckBox(providerName());
    m_switch->setAccessibleName(providerName());
    // The switch starts from what the store reports, not from an assumed default.
    m_switch->setChecked(m_store.state().isEnabled);
    connect(m_switch, &QCheckBox::toggled, this, [this](bool on) {
        // On a refused write the switch is put back to the store's state; the blocker keeps that
        // reset from emitting toggled and re-entering this lambda.
        if (!m_store.setEnabled(on)) {
            // What the store holds is what the system uses.
            const QSignalBlocker block(m_switch);
            m_switch->setChecked(m_store.state().isEnabled);
        }
    });
    layout->addWidget(m_switch);

    auto* done = new QPushButton(viewText(u"Done"_s));
    done->setAccessibleName(viewText(u"Done"_s));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QWidget::close);
    layout->addStretch();
    layout->addWidget(done, 0, Qt::AlignRight);
    resize(360, 220);
}

void ProviderSettingsWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The system's page lies over the app, which stays visible behind it.
    ScenePhase::shared().set(ScenePhase::Phase::inactive);
}

void ProviderSettingsWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // QWidget's own handler accepts the close, so only a close refused elsewhere leaves the scene
    // inactive.
    if (event->isAccepted()) {
        ScenePhase::shared().set(ScenePhase::Phase::active);
    }
}

namespace SettingsHelper {

void openCredentialProviderAppSettings(std::function<void(bool)> completion)
{
    QPointer<ProviderSettingsWindow>& window = current();
    // Null before the first open and after the previous window was deleted on close.
    if (!window) {
        window = new ProviderSettingsWindow(CredentialIdentityStore::shared());
    }
    window->show();
    window->raise();
    window->activateWindow();
    // The window is shown synchronously above, so the completion always gets true.
    if (completion) {
        completion(true);
    }
}

ProviderSettingsWindow* openWindow()
{
    return current().data();
}

} // namespace SettingsHelper

} // namespace ostrel::platform
