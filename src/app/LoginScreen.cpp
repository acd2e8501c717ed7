/*
 * Builds a sign-in card on a stacked layout, with e-mail and master password fields, a login
 * button, a forgot-password link, a divider, a single sign-on button and a change-server link.
 * refresh() decides what shows from the vault's server configuration and the stored server URL,
 * and reruns on every edit, busy change, online change and retranslation. The recovery screen is
 * pushed onto the same stack in place of the card and deleted on the way back, which refetches the
 * configuration. Password login and single sign-on both run as tasks through m_busy, whose state
 * drives the login button's busy look.
 */
#include "app/LoginScreen.h"

#include <QPainter>
#include <QPointer>
#include <QShowEvent>
#include <QStackedLayout>

#include "app/RecoverScreen.h"
#include "app/SignInParts.h"
#include "app/VaultBanner.h"
#include "components/AuthCard.h"
#include "components/Busy.h"
#include "components/Buttons.h"
#include "components/ErrorText.h"
#include "components/OfflineBanner.h"
#include "components/Palette.h"
#include "components/TextButton.h"
#include "components/VaultField.h"
#include "core/l10n/L10n.h"
#include "core/storage/Store.h"
#include "platform/web/WebAuthenticationSession.h"
#include "session/Vault.h"
#include "session/transport/ApiError.h"

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

// The callback scheme the server's sign-on page sends the browser back to.
const QString kCallbackScheme = u"ostrel"_s;

// A one-pixel line in the palette's outline colour, shown only when both the password form and the
// single sign-on button are visible.
class Divider final : public QWidget
{
public:
    Divider() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), Palette::outline().in(this));
    }
};

} // namespace

LoginScreen::LoginScreen(Vault& vault, QWidget* parent)
    : QWidget(parent)
    , m_vault(vault)
    , m_webAuth(platform::WebAuthentication::session())
    , m_busy(new Busy(this))
{
    m_pages = new QStackedLayout(this);
    m_card = new AuthCard({}, std::nullopt);
    m_pages->addWidget(m_card);

    m_banner = vaultBanner(m_vault);
    m_card->addContent(m_banner);

    VaultField::Options email;
    email.keyboard = VaultField::Keyboard::Email;
    email.content = VaultField::Content::Username;
    email.submitLabel = VaultField::SubmitLabel::Next;
    m_email = new VaultField({}, email);
    // Prefills the last e-mail kept in the store's defaults, or leaves the field empty when none
    // is stored.
    m_email->setText(m_vault.store().defaults().string(Store::Key::lastEmail).value_or(QString()));
    m_card->addContent(m_email);

    m_password = SignIn::passwordField();
    m_card->addContent(m_password);

    m_error = new ErrorText;
    m_error->follow(m_busy);
    m_card->addContent(m_error);

    m_login = new PrimaryButton({});
    connect(m_login, &QAbstractButton::clicked, this, &LoginScreen::submit);
    m_card->addContent(m_login);

    m_forgot = new TextButton;
    connect(m_forgot, &QAbstractButton::clicked, this, [this] { setRecovering(true); });
    m_card->addContent(m_forgot);

    m_divider = new Divider;
    m_card->addContent(m_divider);

    m_sso = new SecondaryButton(QString(), u"key"_s);
    connect(m_sso, &QAbstractButton::clicked, this, &LoginScreen::startSso);
    m_card->addContent(m_sso);

    m_changeServer = new TextButton;
    m_changeServer->setColor(Palette::secondaryText());
    connect(m_changeServer, &QAbstractButton::clicked, this, &LoginScreen::changeServer);
    m_card->addContent(m_changeServer);

    // Enter in the e-mail field moves to the password; Enter in the password field submits
    // directly, bypassing the button's allowed state.
    connect(m_email, &VaultField::submitted, m_password, [this] { m_password->setFocus(); });
    connect(m_password, &VaultField::submitted, this, &LoginScreen::submit);
    connect(m_email, &VaultField::textChanged, this, &LoginScreen::refresh);
    connect(m_password, &VaultField::textChanged, this, &LoginScreen::refresh);
    connect(m_busy, &Busy::busyChanged, this, &LoginScreen::refresh);
    // Any published change of the vault redraws the card, with the configuration as it is then.
    connect(&m_vault, &Vault::onlineChanged, this, &LoginScreen::refresh);
    SignIn::translate(this, [this] { retranslate(); });
}

void LoginScreen::retranslate()
{
    m_card->setTitle(L10n::string(u"login_title"_s));
    m_email->setLabel(L10n::string(u"email"_s));
    m_password->setLabel(L10n::string(u"master_password"_s));
    m_login->setTitle(L10n::string(u"login"_s));
    m_forgot->setTitle(L10n::string(u"forgot_password"_s));
    m_changeServer->setTitle(L10n::string(u"change_server"_s));
    refresh();
}

void LoginScreen::refresh()
{
    m_card->setSubtitle(m_vault.store().defaults().string(Store::Key::serverUrl));

    const std::optional<ServerConfig>& config = m_vault.config();
    // With no configuration fetched yet, the password form shows and single sign-on hides; a
    // configuration with local login off and single sign-on on leaves only the single sign-on
    // button.
    const bool local = !config || config->localLoginEnabled;
    const bool sso = config && config->sso.enabled;
    m_email->setVisible(local);
    m_password->setVisible(local);
    m_login->setVisible(local);
    m_forgot->setVisible(local);
    m_divider->setVisible(sso && local);
    m_sso->setVisible(sso);
    if (sso) {
        SignIn::setTitle(m_sso, L10n::format(L10n::string(u"login_sso"_s),
                                             {config->sso.displayName}));
    }

    m_login->setBusy(m_busy->busy());
    // Allowed only when both fields hold text; submit() checks again because Enter reaches it
    // without the button.
    m_login->setAllowed(!m_email->text().isEmpty() && !m_password->text().isEmpty());
}

void LoginScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only a show the program caused, not a window-system re-expose, focuses and refetches; while
    // recovering the card is not the current page, so this is skipped.
    if (!event->spontaneous() && !m_recover) {
        SignIn::focusFirstEmpty(this, {m_email, m_password});
        cardAppeared();
    }
}

void LoginScreen::cardAppeared()
{
    QPointer<LoginScreen> self(this);
    // The vault and guard are parameters, not captures, because parameters are copied into the
    // coroutine frame while captures would die with the temporary lambda; the guard turns null if
    // the screen is deleted before the fetch ends.
    [](Vault* vault, QPointer<LoginScreen> self) -> QCoro::Task<> {
        co_await vault->refreshConfig();
        if (self) {
            self->refresh();
        }
    }(&m_vault, self);
}

void LoginScreen::setRecovering(bool recovering)
{
    // A repeated request for the current mode does nothing, so a second recovery screen is never
    // stacked.
    if (recovering == (m_recover != nullptr)) {
        return;
    }
    if (recovering) {
        m_recover = new RecoverScreen(m_vault, std::nullopt, [this] { setRecovering(false); });
        // When the server asked for a new sign-in, the state stays logged out: the login form
        // comes back, with the e-mail the recovery used, for the new master password.
        connect(m_recover, &RecoverScreen::entered, this, [this] {
            m_email->setText(
                m_vault.store().defaults().string(Store::Key::lastEmail).value_or(QString()));
            m_password->setText(QString());
            setRecovering(false);
        });
        m_pages->addWidget(m_recover);
        m_pages->setCurrentWidget(m_recover);
        m_recover->emailField()->setFocus();
        return;
    }
    // m_recover is cleared first so recovering() is already false, and the screen is deleted later
    // because this can run from its own callback or signal.
    RecoverScreen* leaving = m_recover;
    m_recover = nullptr;
    m_pages->setCurrentWidget(m_card);
    m_pages->removeWidget(leaving);
    leaving->hide();
    leaving->deleteLater();
    // The login screen itself stayed visible, so no show event comes to refetch the configuration;
    // it is done here.
    cardAppeared();
    m_forgot->setFocus();
}

void LoginScreen::submit()
{
    const QString email = m_email->text();
    const QString password = m_password->text();
    if (email.isEmpty() || password.isEmpty()) {
        return;
    }
    // The texts are captured by value, so the task keeps what the fields held at the click even if
    // they change meanwhile.
    m_busy->run([vault = &m_vault, email, password]() -> QCoro::Task<> {
        co_await vault->loginLocal(email, password);
    });
}

void LoginScreen::startSso()
{
    // The session is a shared copy and the anchor a guarded pointer, so the task neither loses its
    // session nor uses a deleted widget as the sheet's parent.
    m_busy->run([vault = &m_vault, session = m_webAuth,
                 anchor = QPointer<QWidget>(this)]() -> QCoro::Task<> {
        const QUrl start = vault->ssoStartUrl();
        // Without a web-authentication session the run fails with an error of code 0.
        if (!session) {
            throw ApiError{0, u"invalid"_s, L10n::string(u"unexpected_response"_s)};
        }
        std::optional<QUrl> callback;
        try {
            callback = co_await session->authenticate(start, kCallbackScheme, anchor.data());
        } catch (const platform::WebAuthenticationError& error) {
            // Closing the sheet is the user's choice, not a failure to show.
            if (error.code != platform::WebAuthenticationError::canceledLogin) {
                throw;
            }
        }
        // A cancelled sheet leaves callback empty, so the task ends quietly with nothing to
        // complete.
        if (callback) {
            co_await vault->completeSso(*callback);
        }
    });
}

void LoginScreen::changeServer()
{
    m_vault.forgetSession();
    m_vault.store().defaults().remove(Store::Key::serverUrl);
    // The setup state is set last, after both the session and the stored server URL are gone.
    m_vault.setState(VaultState::setup());
}

} // namespace ostrel
