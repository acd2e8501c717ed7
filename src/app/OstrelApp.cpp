#include "app/OstrelApp.h"

#include <QApplication>
#include <QWindow>

#include "app/RootView.h"
#include "core/L10n.h"
#include "core/Store.h"
#include "platform/Heap.h"
#include "platform/Process.h"
#include "platform/web/WebAuthenticationSheet.h"
#include "session/Vault.h"

using namespace Qt::StringLiterals;

namespace ostrel {

OstrelApp::OstrelApp()
{
    // Single sign-on pages open in the browser sheet, never in the user's own browser.
    platform::WebAuthentication::setSession(std::make_shared<platform::BrowserSheetSession>(
        [] { return L10n::string(u"cancel"_s); }));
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
    // The browser engine of the sign-on sheet shares its graphics contexts with the widgets.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    platform::BrowserSheetSession::registerCallbackScheme(u"ostrel"_s);
    QApplication application(argc, argv);
    QApplication::setApplicationName(u"Ostrel"_s);
    OstrelApp app;
    app.show();
    return QApplication::exec();
}

} // namespace ostrel
