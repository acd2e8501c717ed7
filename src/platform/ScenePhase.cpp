#include "platform/ScenePhase.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

namespace ostrel::platform {

namespace {

// The window being followed; a window that goes away is simply no longer followed.
QPointer<QWindow>& mainWindow()
{
    static QPointer<QWindow> window;
    return window;
}

// The phase the windows and the application are in now.
ScenePhase::Phase observedPhase(const QWindow* window)
{
    const Qt::ApplicationState state = QGuiApplication::applicationState();
    if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended) {
        return ScenePhase::Phase::background;
    }
    if (!window || !window->isVisible() || window->visibility() == QWindow::Minimized ||
        window->visibility() == QWindow::Hidden || (window->windowStates() & Qt::WindowMinimized)) {
        return ScenePhase::Phase::background;
    }
    // Any of our windows with the focus (a sheet or a dialog too) keeps the scene active.
    if (QGuiApplication::focusWindow() != nullptr) {
        return ScenePhase::Phase::active;
    }
    return ScenePhase::Phase::inactive;
}

} // namespace

ScenePhase& ScenePhase::shared()
{
    static ScenePhase scene;
    return scene;
}

void ScenePhase::watch(QWindow* window)
{
    QPointer<QWindow>& watched = mainWindow();
    if (watched == window) {
        return;
    }
    if (watched) {
        QObject::disconnect(watched, nullptr, this, nullptr);
    }
    watched = window;
    const auto follow = [this] { set(observedPhase(mainWindow())); };
    static bool applicationFollowed = false;
    if (!applicationFollowed) {
        applicationFollowed = true;
        auto* app = qGuiApp;
        if (app) {
            connect(app, &QGuiApplication::applicationStateChanged, this, follow);
            connect(app, &QGuiApplication::focusWindowChanged, this, follow);
        }
    }
    if (window) {
        connect(window, &QWindow::visibilityChanged, this, follow);
        connect(window, &QWindow::visibleChanged, this, follow);
        connect(window, &QWindow::windowStateChanged, this, follow);
        connect(window, &QObject::destroyed, this, follow, Qt::QueuedConnection);
    }
    // The phase the window is in when following starts is no change of the scene, so it is
    // taken in silently; changes from now on are reported.
    m_phase = observedPhase(window);
}

void ScenePhase::set(Phase phase)
{
    if (phase == m_phase) {
        return;
    }
    m_phase = phase;
    Q_EMIT changed(phase);
}

} // namespace ostrel::platform
