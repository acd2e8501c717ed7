#include "platform/ScenePhase.h"

namespace ostrel::platform {

ScenePhase& ScenePhase::shared()
{
    static ScenePhase scene;
    return scene;
}

void ScenePhase::watch(QWindow* mainWindow)
{
    // Following the window's focus and visibility comes with the app shell.
    Q_UNUSED(mainWindow);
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
