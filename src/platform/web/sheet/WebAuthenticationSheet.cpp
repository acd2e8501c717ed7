#include "platform/web/sheet/WebAuthenticationSheet.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <qcoro/qcorosignal.h>

namespace ostrel::platform {

namespace {

QPointer<WebAuthenticationSheet>& shownSheet()
{
    static QPointer<WebAuthenticationSheet> sheet;
    return sheet;
}

// Hands every navigation, redirects included, to the sheet before it happens.
class SheetPage final : public QWebEnginePage
{
public:
    SheetPage(QWebEngineProfile* profile, WebAuthenticationSheet* sheet)
        : QWebEnginePage(profile, nullptr), m_sheet(sheet)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        return m_sheet ? m_sheet->navigationAllowed(url, isMainFrame) : false;
    }

    // A page that opens another window stays in this sheet.
    QWebEnginePage* createWindow(WebWindowType) override { return this; }

private:
    QPointer<WebAuthenticationSheet> m_sheet;
};

// Fails every request for an address of the callback scheme that reaches the engine's loader:
// images, frames, scripts' fetches. Such a request says nothing about where the page itself
// went (any page can ask for any address), so it never ends the session; only the page's own
// navigations do, and those are stopped before they load.
class CallbackHandler final : public QWebEngineUrlSchemeHandler
{
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
    }
};

} // namespace

void BrowserSheetSession::registerCallbackScheme(const QString& scheme)
{
    QWebEngineUrlScheme callback(scheme.toUtf8());
    callback.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    QWebEngineUrlScheme::registerScheme(callback);
}

WebAuthenticationSheet::WebAuthenticationSheet(const QUrl& start, const QString& callbackScheme,
                                               std::shared_ptr<Outcome> outcome,
                                               const QString& cancelTitle, QWidget* parent)
    : QDialog(parent), m_scheme(callbackScheme), m_outcome(std::move(outcome))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(start.host());
    resize(480, 640);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    // The bar says which site the page comes from, as a browser's address bar would.
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 8, 12, 8);
    m_cancel = new QPushButton(cancelTitle, this);
    m_cancel->setAccessibleName(cancelTitle);
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    bar->addWidget(m_cancel);
    m_address = new QLabel(start.host(), this);
    m_address->setAlignment(Qt::AlignCenter);
    m_address->setAccessibleName(start.host());
    bar->addWidget(m_address, 1);
    bar->addSpacing(m_cancel->sizeHint().width());
    stack->addLayout(bar);

    // No storage name: an off-the-record profile, whose cookies and cache live in memory and go
    // with it.
    m_profile = new QWebEngineProfile(this);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->installUrlSchemeHandler(m_scheme.toUtf8(), new CallbackHandler(this));
    m_view = new QWebEngineView(this);
    auto* page = new SheetPage(m_profile, this);
    m_view->setPage(page);
    stack->addWidget(m_view, 1);

    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
            pageLoaded(info.url(), false, {});
        } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
            pageLoaded(info.url(), true, info.errorString());
        }
    });
    connect(page, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
        m_address->setText(url.host());
        m_address->setAccessibleName(url.host());
    });
    page->load(start);
}

WebAuthenticationSheet::~WebAuthenticationSheet()
{
    // The page must go before its profile.
    QWebEnginePage* page = m_view->page();
    m_view->setPage(nullptr);
    delete page;
    delete m_view;
    m_view = nullptr;
    if (!m_ended) {
        m_ended = true;
        m_outcome->error = WebAuthenticationError(WebAuthenticationError::canceledLogin, {});
        m_outcome->gone = true;
        Q_EMIT ended();
    }
    m_outcome->gone = true;
}

bool WebAuthenticationSheet::navigationAllowed(const QUrl& url, bool isMainFrame)
{
    if (url.scheme().compare(m_scheme, Qt::CaseInsensitive) != 0) {
        return !m_ended;
    }
    // A frame of the page going to the callback is the page's doing, not the sign-in's answer:
    // a hostile page could frame a callback holding a code of another account.
    if (isMainFrame && !m_ended) {
        end(url, std::nullopt);
    }
    return false;
}

void WebAuthenticationSheet::pageLoaded(const QUrl& url, bool failed, const QString& reason)
{
    Q_UNUSED(url);
    if (m_ended) {
        return;
    }
    if (!failed) {
        m_shownOnce = true;
        return;
    }
    // Only the start page failing ends the session; later pages show the engine's own error
    // page and the user may go back or close the sheet.
    if (!m_shownOnce) {
        end(std::nullopt, WebAuthenticationError(WebAuthenticationError::loadFailed, reason));
    }
}

void WebAuthenticationSheet::done(int result)
{
    if (!m_ended) {
        end(std::nullopt,
            WebAuthenticationError(WebAuthenticationError::canceledLogin, {}));
        return;
    }
    QDialog::done(result);
}

void WebAuthenticationSheet::end(std::optional<QUrl> callback,
                                 std::optional<WebAuthenticationError> error)
{
    m_ended = true;
    m_outcome->callback = std::move(callback);
    m_outcome->error = std::move(error);
    // Nothing more is loaded once the session has its answer.
    if (m_view && m_view->page()) {
        m_view->page()->triggerAction(QWebEnginePage::Stop);
    }
    QDialog::done(m_outcome->callback ? QDialog::Accepted : QDialog::Rejected);
    Q_EMIT ended();
}

BrowserSheetSession::BrowserSheetSession(std::function<QString()> cancelTitle)
    : m_cancelTitle(std::move(cancelTitle))
{
}

WebAuthenticationSheet* BrowserSheetSession::current()
{
    return shownSheet();
}

QCoro::Task<QUrl> BrowserSheetSession::authenticate(QUrl start, QString callbackScheme,
                                                   QWidget* anchor)
{
    auto outcome = std::make_shared<WebAuthenticationSheet::Outcome>();
    QWidget* window = anchor ? anchor->window() : nullptr;
    const QString cancel = m_cancelTitle ? m_cancelTitle() : QStringLiteral("Cancel");
    auto* sheet = new WebAuthenticationSheet(start, callbackScheme, outcome, cancel, window);
    shownSheet() = sheet;
    sheet->open();
    co_await qCoro(sheet, &WebAuthenticationSheet::ended);
    if (!outcome->gone) {
        sheet->deleteLater();
    }
    if (outcome->callback) {
        co_return *outcome->callback;
    }
    throw outcome->error.value_or(
        WebAuthenticationError(WebAuthenticationError::canceledLogin, {}));
}

} // namespace ostrel::platform
