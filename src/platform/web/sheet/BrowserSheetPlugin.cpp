// The module's entry: the host finds this object through QPluginLoader.
#include <QGuiApplication>
#include <QObject>
#include <QOpenGLContext>

#include "platform/web/BrowserSheet.h"
#include "platform/web/sheet/WebAuthenticationSheet.h"

// Qt's own setter of the context that QOpenGLContext::globalShareContext() gives, exported by
// Qt Gui for its modules; Qt::AA_ShareOpenGLContexts sets it the same way.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace ostrel::platform {

class BrowserSheetPlugin final : public QObject, public BrowserSheetModule
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID OSTREL_BROWSER_SHEET_MODULE_IID)
    Q_INTERFACES(ostrel::platform::BrowserSheetModule)

public:
    BrowserSheetPlugin() { shareGraphicsContexts(); }

    void registerCallbackScheme(const QString& scheme) override
    {
        BrowserSheetSession::registerCallbackScheme(scheme);
    }

    std::shared_ptr<WebAuthenticationSession>
    createSession(std::function<QString()> cancelTitle) override
    {
        return std::make_shared<BrowserSheetSession>(std::move(cancelTitle));
    }

    QDialog* currentSheet() const override { return BrowserSheetSession::current(); }

private:
    // The browser engine draws the page in an OpenGL context that must share its textures with
    // the contexts of the windows that show it; without a context shared by all of them it
    // crashes on a window system with OpenGL. The app does not ask Qt for that context when it
    // starts (Qt::AA_ShareOpenGLContexts), as making it loads the OpenGL driver, so it is made
    // here, as the engine makes it when it is linked into the program, before the engine's
    // first page. Where no OpenGL context can be made (offscreen), the context stays invalid
    // and the engine draws without OpenGL; it needs the context object all the same.
    static void shareGraphicsContexts()
    {
        if (QOpenGLContext::globalShareContext() || !qobject_cast<QGuiApplication*>(qApp)) {
            return;
        }
        auto* context = new QOpenGLContext(qApp);
        context->setFormat(QSurfaceFormat::defaultFormat());
        context->create();
        qt_gl_set_global_share_context(context);
    }
};

} // namespace ostrel::platform

#include "BrowserSheetPlugin.moc"
