#pragma once

#include <QObject>

#include "platform/ScenePhase.h"

#include <memory>

namespace ostrel {

class RootView;
class Vault;

// The app: the process's one vault, its one window showing the root view, and the scene's life
// cycle (auto-lock in the background, the server check on return).
class OstrelApp final : public QObject
{
    Q_OBJECT
public:
    OstrelApp();
    ~OstrelApp() override;

    // The process's one vault, on the shared settings store, made on first need.
    Vault& vault();
    // Shows the window and follows its scene; the vault is made then if it was not yet.
    void show();
    RootView* window() const { return m_window.get(); }

    // What a change of the scene's phase does to the vault: in the background the first date is
    // kept and auto-lock 0 locks at once; back to active, auto-lock is enforced, the date
    // cleared and the server checked (not waited for).
    static void scenePhaseChanged(Vault& vault, platform::ScenePhase::Phase phase);

    // Runs the app until its window closes; the program's entry.
    static int run(int argc, char* argv[]);

private:
    std::unique_ptr<Vault> m_vault;
    std::unique_ptr<RootView> m_window;
};

} // namespace ostrel
