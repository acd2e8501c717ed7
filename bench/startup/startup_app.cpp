// The app of the start-up benchmark: the app's own entry, with a probe that the application
// object installs as it is made. With OSTREL_STARTUP_SHEET=1 in the environment, the app's
// first window opens the sign-on sheet (on a page of its own, no server), and the sheet's first
// time on screen is what counts.
#include "startup_probe.h"

#include "app/OstrelApp.h"
#include "platform/web/BrowserSheet.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace {

QCoro::Task<> openSheet(QPointer<QWidget> anchor)
{
    auto session = ostrel::platform::WebAuthentication::session();
    try {
        co_await session->authenticate(
            QUrl(QStringLiteral("data:text/html,<p>Sign in</p>")), QStringLiteral("ostrel"),
            anchor.data());
    } catch (const ostrel::platform::WebAuthenticationError& error) {
        std::fprintf(stderr, "sheet: %s\n", error.what());
        std::_Exit(1);
    }
}

void installProbe()
{
    if (qgetenv("OSTREL_STARTUP_SHEET") != "1") {
        new ExposeProbe;
        return;
    }
    ostrel::platform::BrowserSheetLoader::setModuleDirectories(
        {QStringLiteral(OSTREL_BROWSER_SHEET_DIR)});
    auto* probe = new ExposeProbe;
    probe->setAccept([probe](QWindow* window) {
        QWidget* main = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->windowHandle() == window && !widget->inherits("QDialog")) {
                main = widget;
            }
        }
        if (!main) {
            return true; // a window that is not the app's: the sheet
        }
        // The app's window is up: open the sheet, and count the next window.
        probe->setAccept([main](QWindow* next) { return next != main->windowHandle(); });
        QTimer::singleShot(0, main, [main] { openSheet(main); });
        return false;
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)

int main(int argc, char* argv[])
{
    return ostrel::OstrelApp::run(argc, argv);
}
