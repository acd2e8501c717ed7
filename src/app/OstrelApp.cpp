#include "app/OstrelApp.h"

#include <QApplication>
#include <QWindow>

#include <fontconfig/fontconfig.h>

#include <thread>

#include "app/RootView.h"
#include "core/l10n/L10n.h"
#include "core/storage/Store.h"
#include "platform/Heap.h"
#include "platform/Process.h"
#include "platform/web/BrowserSheet.h"
#include "session/Vault.h"

using namespace Qt::StringLiterals;

namespace ostrel {

OstrelApp::OstrelApp()
{
    // Single sign-on pages open in the browser sheet, never in the user's own browser. The
    // sheet's browser engine is loaded only when the first sheet opens: most starts never sign
    // on, and the engine alone takes longer to load than the rest of the app.
    platform::WebAuthentication::setSession(std::make_shared<platform::BrowserSheetLoader>(
        [] { return L10n::string(u"cancel"_s); },
        [] { return L10n::string(u"sso_unavailable"_s); }));
    connect(&platform::ScenePhase::shared(), &platform::ScenePhase::changed, this,
            [this](platform::ScenePhase::Phase phase) { scenePhaseChanged(vault(), phase); });
}

OstrelApp::~OstrelApp()
{
    m_window.reset();
    platform::WebAuthentication::setSession(nullptr);
}

Vault& OstrelApp::vault()
{
    if (!m_vault) {
        m_vault = std::make_unique<Vault>(Store::shared());
    }
    return *m_vault;
}

void OstrelApp::show()
{
    if (!m_window) {
        m_window = std::make_unique<RootView>(vault());
        m_window->setWindowTitle(u"Ostrel"_s);
        m_window->resize(1080, 760);
    }
    m_window->show();
    platform::ScenePhase::shared().watch(m_window->windowHandle());
}

void OstrelApp::scenePhaseChanged(Vault& vault, platform::ScenePhase::Phase phase)
{
    switch (phase) {
    case platform::ScenePhase::Phase::background:
        // A second background event keeps the first date.
        if (!vault.backgroundSince) {
            vault.backgroundSince = QDateTime::currentDateTimeUtc();
        }
        if (vault.store().autoLockMinutes() == 0) {
            vault.lock();
        }
        break;
    case platform::ScenePhase::Phase::active:
        vault.enforceAutoLock();
        vault.backgroundSince.reset();
        // Started, not waited for.
        vault.checkServer();
        break;
    case platform::ScenePhase::Phase::inactive:
        break;
    }
}

int OstrelApp::run(int argc, char* argv[])
{
    platform::Heap::configure();
    platform::Process::protectMemory();
    // No OpenGL context shared by all windows is made here (Qt::AA_ShareOpenGLContexts): making
    // one loads the whole OpenGL driver at start. The sign-on sheet's module makes it when it
    // opens.
    // Reading the system's font configuration takes a few milliseconds that the first screen
    // waits for, as its texts need the font database. Read on a thread of its own, it is done
    // while Qt connects to the window system; fontconfig keeps it for Qt to find.
    std::jthread fonts([] { FcInit(); });
    QApplication application(argc, argv);
    fonts.join();
    QApplication::setApplicationName(u"Ostrel"_s);
    OstrelApp app;
    app.show();
    return QApplication::exec();
}

} // namespace ostrel
