#pragma once

#include <QString>
#include <QStringList>
#include <QtPlugin>

#include <functional>
#include <memory>

#include "platform/web/WebAuthenticationSession.h"

class QDialog;

namespace ostrel::platform {

// What the browser-sheet module offers its host. The module holds the browser engine; the host
// opens it only when a sheet is first needed, so a program that starts without signing on
// never loads the engine.
class BrowserSheetModule
{
public:
    virtual ~BrowserSheetModule() = default;

    // Makes the browser engine hand addresses of the scheme to the sheet, server redirects
    // included; called once per scheme, before the module's first sheet (the engine takes no
    // scheme after it has started).
    virtual void registerCallbackScheme(const QString& scheme) = 0;

    // A session whose every authentication opens a new sheet; cancelTitle gives the text of
    // the sheet's cancel button in the current language.
    virtual std::shared_ptr<WebAuthenticationSession>
    createSession(std::function<QString()> cancelTitle) = 0;

    // The sheet being shown, if any (tests drive it).
    virtual QDialog* currentSheet() const = 0;
};

// The app's web-authentication session: opens the browser-sheet module on the first
// authentication and hands every authentication to the module's session. A module that cannot
// be opened fails that authentication with WebAuthenticationError::loadFailed and the text of
// `unavailable`; the next authentication tries again.
class BrowserSheetLoader final : public WebAuthenticationSession
{
public:
    BrowserSheetLoader(std::function<QString()> cancelTitle, std::function<QString()> unavailable);

    QCoro::Task<QUrl> authenticate(QUrl start, QString callbackScheme, QWidget* anchor) override;

    // The process's module, opened on first use; nothing when it cannot be opened (the
    // reason is logged).
    static BrowserSheetModule* module();

    // The folders searched for the module, in order: by default the program's own folder, then
    // lib/ostrel beside the folder of the program.
    static QStringList moduleDirectories();
    // Tests, whose programs live elsewhere in the build, name the module's folder.
    static void setModuleDirectories(QStringList directories);

    // The module's file name.
    static QString moduleFileName();

private:
    std::function<QString()> m_cancelTitle;
    std::function<QString()> m_unavailable;
    std::shared_ptr<WebAuthenticationSession> m_session;
};

} // namespace ostrel::platform

#define OSTREL_BROWSER_SHEET_MODULE_IID "app.ostrel.BrowserSheetModule/1"
Q_DECLARE_INTERFACE(ostrel::platform::BrowserSheetModule, OSTREL_BROWSER_SHEET_MODULE_IID)
