#include "platform/web/BrowserSheet.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QPluginLoader>

namespace ostrel::platform {

namespace {

struct ModuleState
{
    QMutex mutex;
    std::optional<QStringList> directories;
    BrowserSheetModule* module = nullptr;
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
    return QStringLiteral("ostrel-browser-sheet.so");
}

QStringList BrowserSheetLoader::moduleDirectories()
{
    const QMutexLocker lock(&state().mutex);
    if (state().directories) {
        return *state().directories;
    }
    // Beside the program in the build and in a flat install; lib/ostrel in a tree installed
    // under a prefix. Never the working folder, nor a folder named by the environment: the
    // module runs with all of the program's rights.
    const QString program = QCoreApplication::applicationDirPath();
    return {program, QDir::cleanPath(program + QStringLiteral("/../lib/ostrel"))};
}

void BrowserSheetLoader::setModuleDirectories(QStringList directories)
{
    const QMutexLocker lock(&state().mutex);
    state().directories = std::move(directories);
}

BrowserSheetModule* BrowserSheetLoader::module()
{
    if (BrowserSheetModule* loaded = state().module) {
        return loaded;
    }
    QStringList reasons;
    for (const QString& directory : moduleDirectories()) {
        const QString path = QDir(directory).filePath(moduleFileName());
        if (!QFileInfo::exists(path)) {
            reasons.append(path + QStringLiteral(": not found"));
            continue;
        }
        // Never unloaded: its sessions, sheets and the browser engine live as long as the
        // process.
        QPluginLoader loader(path);
        QObject* root = loader.instance();
        auto* found = root ? qobject_cast<BrowserSheetModule*>(root) : nullptr;
        if (!found) {
            reasons.append(path + QStringLiteral(": ") +
                           (root ? QStringLiteral("not a browser-sheet module")
                                 : loader.errorString()));
            continue;
        }
        state().module = found;
        return found;
    }
    qWarning("The single sign-on browser sheet cannot be opened: %s",
             qPrintable(reasons.join(QStringLiteral("; "))));
    return nullptr;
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
        m_session = sheets->createSession(m_cancelTitle);
    }
    // The module's session outlives this call even if the loader goes.
    const std::shared_ptr<WebAuthenticationSession> session = m_session;
    co_return co_await session->authenticate(std::move(start), std::move(callbackScheme), anchor);
}

} // namespace ostrel::platform
