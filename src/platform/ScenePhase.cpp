#include "platform/ScenePhase.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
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

// Focus moving from one of our windows to another (a sheet opening) passes through a moment
// without any focused window: only a lack of focus that lasts is the scene becoming inactive.
constexpr int inactiveDelayMs = 150;

QTimer& inactiveTimer()
{
    static QTimer* timer = [] {
        auto* t = new QTimer(&ScenePhase::shared());
        t->setSingleShot(true);
        t->setInterval(inactiveDelayMs);
        return t;
    }();
    return *timer;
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
    const auto follow = [this] {
        const Phase observed = observedPhase(mainWindow());
        if (observed == Phase::inactive && m_phase == Phase::active) {
            inactiveTimer().start();
            return;
        }
        inactiveTimer().stop();
        set(observed);
    };
    static bool timerFollowed = false;
    if (!timerFollowed) {
        timerFollowed = true;
        connect(&inactiveTimer(), &QTimer::timeout, this,
                [this] { set(observedPhase(mainWindow())); });
    }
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
    inactiveTimer().stop();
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
