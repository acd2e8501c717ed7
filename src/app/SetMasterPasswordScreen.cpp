/*
 * Builds a card for choosing a first master password: the account's e-mail, a new password field
 * with a strength meter, a confirmation field, an error line, a save button and a logout link.
 * Operations that can fail go through one Busy owned by the screen. The error line follows the
 * Busy's error, and refresh follows its busy flag, so the save button shows progress and is
 * allowed only while the first field has text. Submitting checks the pair with
 * NewPassword::problem before handing the password to the vault. Language switches rerun
 * retranslate.
 */
#include "app/SetMasterPasswordScreen.h"

#include <QShowEvent>
#include <QVBoxLayout>

#include "app/NewPassword.h"
#include "app/SignInParts.h"
#include "components/AuthCard.h"
#include "components/Busy.h"
#include "components/Buttons.h"
#include "components/ErrorText.h"
#include "components/Palette.h"
#include "components/StrengthMeter.h"
#include "components/TextButton.h"
#include "components/VaultField.h"
#include "core/l10n/L10n.h"
#include "session/Vault.h"
#include "ui/Text.h"

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

// Both password fields share these options and differ only in the return key's label: Next on the
// first field moves focus to the confirmation, and Go on the second submits.
VaultField* newPasswordField(VaultField::SubmitLabel submit)
{
    VaultField::Options o;
    o.secure = true;
    o.content = VaultField::Content::NewPassword;
    o.submitLabel = submit;
    return new VaultField({}, o);
}

} // namespace

SetMasterPasswordScreen::SetMasterPasswordScreen(Vault& vault, Profile profile, QWidget* parent)
    : QWidget(parent), m_vault(vault), m_profile(std::move(profile)), m_busy(new Busy(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_card = new AuthCard({}, QString());
    layout->addWidget(m_card);

    m_email = SignIn::note(ui::TextStyle::Body, Palette::secondaryText());
    m_card->addContent(m_email);

    m_password = newPasswordField(VaultField::SubmitLabel::Next);
    m_card->addContent(m_password);

    m_meter = new StrengthMeter;
    m_card->addContent(m_meter);

    m_confirm = newPasswordField(VaultField::SubmitLabel::Go);
    m_card->addContent(m_confirm);

    m_error = new ErrorText;
    m_error->follow(m_busy);
    m_card->addContent(m_error);

    m_save = new PrimaryButton({});
    connect(m_save, &QAbstractButton::clicked, this, &SetMasterPasswordScreen::submit);
    m_card->addContent(m_save);

    m_logout = new TextButton;
    connect(m_logout, &QAbstractButton::clicked, this, [vault = &m_vault] {
        // Not through Busy: logging out never fails and is never blocked.
        vault->logout();
    });
    m_card->addContent(m_logout);

    // Return in the first field only moves focus to the confirmation; it never submits by itself.
    connect(m_password, &VaultField::submitted, m_confirm, [this] { m_confirm->setFocus(); });
    connect(m_confirm, &VaultField::submitted, this, &SetMasterPasswordScreen::submit);
    // Only the first field drives refresh, because the meter and the save button depend on it
    // alone; a mismatched confirmation is caught at submit, not by disabling the button.
    connect(m_password, &VaultField::textChanged, this, &SetMasterPasswordScreen::refresh);
    connect(m_busy, &Busy::busyChanged, this, &SetMasterPasswordScreen::refresh);
    SignIn::translate(this, [this] { retranslate(); });
    // Passes a copy of the stored profile so that the e-mail line is filled the same way as on
    // later calls to setProfile.
    setProfile(m_profile);
    refresh();
}

void SetMasterPasswordScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        SignIn::focusFirstEmpty(this, {m_password, m_confirm});
    }
}

void SetMasterPasswordScreen::setProfile(Profile profile)
{
    m_profile = std::move(profile);
    m_email->setText(m_profile.email);
}

void SetMasterPasswordScreen::retranslate()
{
    m_card->setTitle(L10n::string(u"set_master_title"_s));
    m_card->setSubtitle(L10n::string(u"set_master_subtitle"_s));
    m_password->setLabel(L10n::string(u"master_password"_s));
    m_confirm->setLabel(L10n::string(u"confirm_password"_s));
    m_save->setTitle(L10n::string(u"save"_s));
    m_logout->setTitle(L10n::string(u"logout"_s));
}

void SetMasterPasswordScreen::refresh()
{
    // The meter is shown only once something is typed, but it is still given the text each time,
    // the empty text included.
    m_meter->setVisible(!m_password->text().isEmpty());
    m_meter->setPassword(m_password->text());
    m_save->setBusy(m_busy->busy());
    m_save->setAllowed(!m_password->text().isEmpty());
}

void SetMasterPasswordScreen::submit()
{
    const QString password = m_password->text();
    // A reported problem is put straight into Busy, which the error line follows; Busy stays idle
    // and the vault is not called.
    if (const std::optional<QString> problem = NewPassword::problem(password, m_confirm->text())) {
        m_busy->setError(problem);
        return;
    }
    // The vault is captured by pointer and the password by value, so the coroutine does not reach
    // into this screen; Busy ignores the call while an operation is already running.
    m_busy->run([vault = &m_vault, password]() -> QCoro::Task<> {
        co_await vault->setMasterPassword(password);
    });
}

} // namespace ostrel
