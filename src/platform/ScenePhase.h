#pragma once

#include <QObject>

class QWindow;

namespace ostrel::platform {

// The phase of the app's scene, from its windows: active while one of the app's windows (its
// sheets and dialogs included) has the focus, inactive while the main window is visible but the
// focus is in another program, background while the main window is minimised or hidden, or the
// application is hidden or suspended. Reports changes only, never the first value.
// Lives on the main thread.
class ScenePhase final : public QObject
{
    Q_OBJECT
public:
    enum class Phase { active, inactive, background };
    Q_ENUM(Phase)

    // The process's one scene.
    static ScenePhase& shared();

    Phase phase() const { return m_phase; }

    // Follows this window as the scene's main window from now on.
    void watch(QWindow* mainWindow);

    // Moves the scene to a phase, as the window system would; emits only on a change.
    void set(Phase phase);

Q_SIGNALS:
    void changed(ostrel::platform::ScenePhase::Phase phase);

private:
    ScenePhase() = default;

    Phase m_phase = Phase::active;
};

} // namespace ostrel::platform
