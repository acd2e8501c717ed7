#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>

class QWidget;

namespace ostrel::platform {

// Why a web-authentication session gave no callback address.
struct WebAuthenticationError final : std::exception
{
    enum Code {
        // Ours: the start page could not be shown; message is the engine's reason.
        loadFailed = -1,
        // The user closed the sheet.
        canceledLogin = 1,
    };

    WebAuthenticationError(int code, QString message)
        : code(code), message(std::move(message)), m_what(this->message.toUtf8())
    {
    }

    int code = 0;
    QString message;

    const char* what() const noexcept override { return m_what.constData(); }

private:
    QByteArray m_what;
};

// Shows a sign-in page in a browser sheet of its own, with an ephemeral browser session (no
// cookies kept or shared), until the page sends the browser to an address of the app's callback
// scheme.
class WebAuthenticationSession
{
public:
    virtual ~WebAuthenticationSession() = default;

    // Loads start in a window-modal sheet over anchor's window and returns the first address of
    // callbackScheme the page navigates to, a server redirect included; that address is not
    // loaded. Throws WebAuthenticationError: canceledLogin when the sheet is closed, loadFailed
    // when the start page cannot be loaded.
    virtual QCoro::Task<QUrl> authenticate(QUrl start, QString callbackScheme,
                                           QWidget* anchor) = 0;
};

// The process's session: none until the app installs one (tests install their own).
namespace WebAuthentication {
std::shared_ptr<WebAuthenticationSession> session();
void setSession(std::shared_ptr<WebAuthenticationSession> session);
} // namespace WebAuthentication

} // namespace ostrel::platform
