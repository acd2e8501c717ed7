#pragma once

#include <QDialog>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "platform/web/WebAuthenticationSession.h"

class QLabel;
class QPushButton;
class QWebEngineProfile;
class QWebEngineView;

namespace ostrel::platform {

// The browser sheet of a web-authentication session: a window-modal dialog holding a web view
// on an off-the-record profile, so nothing the page stores outlives the sheet or reaches
// another one. It ends at the first navigation of the page itself (not of a frame in it) to the
// callback scheme, which it does not load.
class WebAuthenticationSheet final : public QDialog
{
    Q_OBJECT
public:
    struct Outcome
    {
        std::optional<QUrl> callback;
        std::optional<WebAuthenticationError> error;
        bool gone = false; // the sheet was destroyed
    };

    WebAuthenticationSheet(const QUrl& start, const QString& callbackScheme,
                           std::shared_ptr<Outcome> outcome, const QString& cancelTitle,
                           QWidget* parent = nullptr);
    ~WebAuthenticationSheet() override;

    QWebEngineView* view() const { return m_view; }
    QPushButton* cancelButton() const { return m_cancel; }

    // Called by the page for every navigation of its main frame and of its frames, redirects
    // included; false keeps it from loading. Only the main frame's navigation to the callback
    // scheme ends the session.
    bool navigationAllowed(const QUrl& url, bool isMainFrame);

Q_SIGNALS:
    void ended();

protected:
    void done(int result) override;

private:
    void end(std::optional<QUrl> callback, std::optional<WebAuthenticationError> error);
    void pageLoaded(const QUrl& url, bool failed, const QString& reason);

    QString m_scheme;
    std::shared_ptr<Outcome> m_outcome;
    bool m_ended = false;
    bool m_shownOnce = false;
    QWebEngineProfile* m_profile = nullptr;
    QWebEngineView* m_view = nullptr;
    QLabel* m_address = nullptr;
    QPushButton* m_cancel = nullptr;
};

// The session of the app: each authentication opens a new sheet.
class BrowserSheetSession final : public WebAuthenticationSession
{
public:
    // cancelTitle gives the text of the sheet's cancel button in the current language.
    explicit BrowserSheetSession(std::function<QString()> cancelTitle = {});

    QCoro::Task<QUrl> authenticate(QUrl start, QString callbackScheme, QWidget* anchor) override;

    // Makes the browser engine hand addresses of the scheme to the sheet, server redirects
    // included; called once, before the first sheet starts the browser engine.
    static void registerCallbackScheme(const QString& scheme);

    // The sheet being shown, if any (tests drive it).
    static WebAuthenticationSheet* current();

private:
    std::function<QString()> m_cancelTitle;
};

} // namespace ostrel::platform
