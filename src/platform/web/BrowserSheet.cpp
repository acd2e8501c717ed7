/*
 * Keeps one process-wide ModuleState in a function-local static. The static loader methods reach
 * the module file through it. authenticate opens the module, registers each callback scheme at
 * most once per process, makes this loader's session on first use, and hands the call to that
 * session.
 */
#include "platform/web/BrowserSheet.h"

#include "platform/Module.h"

namespace ostrel::platform {

namespace {

struct ModuleState
{
    // An opened module is kept when tests name other folders: its browser engine, sessions and
    // sheets live as long as the process.
    ModuleFile file{QStringLiteral("ostrel-browser-sheet.so"),
                    QStringLiteral("not a browser-sheet module"),
                    QStringLiteral("The single sign-on browser sheet cannot be opened")};
    // These are the schemes already registered with the module. The list is shared by every
    // loader, since the module takes each scheme only once.
    QStringList schemes;
};

ModuleState& state()
{
    static ModuleState value;
    return value;
}

} // namespace

QString BrowserSheetLoader::moduleFileName()
{
    return state().file.fileName();
}

QStringList BrowserSheetLoader::moduleDirectories()
{
    return state().file.directories();
}

void BrowserSheetLoader::setModuleDirectories(QStringList directories)
{
    state().file.setDirectories(std::move(directories), ModuleFile::Opened::keep);
}

BrowserSheetModule* BrowserSheetLoader::module()
{
    return state().file.open<BrowserSheetModule>();
}

BrowserSheetLoader::BrowserSheetLoader(std::function<QString()> cancelTitle,
                                       std::function<QString()> unavailable)
    : m_cancelTitle(std::move(cancelTitle)), m_unavailable(std::move(unavailable))
{
}

QCoro::Task<QUrl> BrowserSheetLoader::authenticate(QUrl start, QString callbackScheme,
                                                   QWidget* anchor)
{
    BrowserSheetModule* sheets = module();
    if (!sheets) {
        // This built-in text is used when no unavailable function was given.
        throw WebAuthenticationError(
            WebAuthenticationError::loadFailed,
            m_unavailable ? m_unavailable()
                          : QStringLiteral("Single sign-on is not available: its browser "
                                           "component is not installed."));
    }
    if (!state().schemes.contains(callbackScheme)) {
        sheets->registerCallbackScheme(callbackScheme);
        state().schemes.append(callbackScheme);
    }
    if (!m_session) {
        // The session is made only after the module has opened. Later authentications by this
        // loader reuse it.
        m_session = sheets->createSession(m_cancelTitle);
    }
    // The module's session outlives this call even if the loader goes.
    const std::shared_ptr<WebAuthenticationSession> session = m_session;
    co_return co_await session->authenticate(std::move(start), std::move(callbackScheme), anchor);
}

} // namespace ostrel::platform
