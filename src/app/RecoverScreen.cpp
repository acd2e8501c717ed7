/*
 * Builds a two-page stack: a form for the e-mail, the recovery code and the new password, and a
 * result card that only showResult adds. Submitting checks the new password locally and then runs
 * Vault::recover through the shared Busy, whose busy state and error both pages follow. The result
 * card keeps its continue button disabled until the saved box is ticked; continuing awaits the
 * recovery's enter step and then emits entered. refresh recomputes the meter and button states
 * after every edit, toggle or busy change. retranslate sets all texts, including the result card's
 * once that card exists.
 */
#include "app/RecoverScreen.h"

#include <QCheckBox>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>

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
#include "core/storage/SecureClipboard.h"
#include "core/storage/Store.h"
#include "session/Vault.h"
#include "ui/Stack.h"
#include "ui/Text.h"

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

// The new recovery code on a light wash of the tint.
class CodeBox final : public QWidget
{
public:
    // The code text sits in a vertical stack padded by 14; the wash behind it is drawn in
    // paintEvent.
    explicit CodeBox(ui::Text* code)
    {
        auto* stack = ui::vstack(this, 0, ui::padding(14));
        stack->addWidget(code);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The tint at 16% opacity keeps the code readable; the rounded shape fills the whole
        // widget with no outline.
        QColor wash = ui::tintOf(this);
        wash.setAlphaF(0.16);
        p.setPen(Qt::NoPen);
        p.setBrush(wash);
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

// Gathers the positional settings into one Options value; each field's label is set later by
// retranslate.
VaultField* field(VaultField::Keyboard keyboard, VaultField::Content content, bool secure,
                  VaultField::SubmitLabel submit,
                  VaultField::Capitalization caps = VaultField::Capitalization::Never,
                  bool monospaced = false, std::optional<QString> placeholder = std::nullopt)
{
    VaultField::Options o;
    o.placeholder = std::move(placeholder);
    o.secure = secure;
    o.keyboard = keyboard;
    o.content = content;
    o.capitalization = caps;
    o.monospaced = monospaced;
    o.submitLabel = submit;
    return new VaultField({}, o);
}

} // namespace

RecoverScreen::RecoverScreen(Vault& vault, std::optional<QString> knownEmail,
                             std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent)
    , m_vault(vault)
    , m_knownEmail(std::move(knownEmail))
    , m_onCancel(std::move(onCancel))
    , m_busy(new Busy(this))
{
    // Page 0 is the form; showResult adds the result card as the next page and switches to it.
    m_pages = new QStackedLayout(this);
    m_form = buildForm();
    m_pages->addWidget(m_form);

    // The form appears: the e-mail starts as the account's, else the last one used.
    if (m_email->text().isEmpty()) {
        // A known e-mail wins over the stored last e-mail; with neither, the field stays empty.
        m_email->setText(m_knownEmail.value_or(
            m_vault.store().defaults().string(Store::Key::lastEmail).value_or(QString())));
    }
    // Busy's state drives the submit and continue buttons, so each change of it re-runs refresh.
    connect(m_busy, &Busy::busyChanged, this, &RecoverScreen::refresh);
    SignIn::translate(this, [this] { retranslate(); });
    // Sets the starting button states; submit is allowed only once the e-mail, code and password
    // are all filled.
    refresh();
}

AuthCard* RecoverScreen::buildForm()
{
    auto* card = new AuthCard({}, QString());

    m_email = field(VaultField::Keyboard::Email, VaultField::Content::Username, false,
                    VaultField::SubmitLabel::Next);
    // A known e-mail cannot be edited, so the recovery always targets that account.
    m_email->setEnabled(!m_knownEmail);
    card->addContent(m_email);

    // The placeholder is a fixed sample of the code's shape, the same in every language.
    m_code = field(VaultField::Keyboard::Default, VaultField::Content::None, false,
                   VaultField::SubmitLabel::Next, VaultField::Capitalization::Characters, true,
                   u"XXXXX-XXXXX-\u2026"_s);
    card->addContent(m_code);

    m_password = field(VaultField::Keyboard::Default, VaultField::Content::NewPassword, true,
                       VaultField::SubmitLabel::Next);
    card->addContent(m_password);

    m_meter = new StrengthMeter;
    card->addContent(m_meter);

    m_confirm = field(VaultField::Keyboard::Default, VaultField::Content::NewPassword, true,
                      VaultField::SubmitLabel::Go);
    card->addContent(m_confirm);

    m_warning = SignIn::note(ui::TextStyle::Caption, Palette::secondaryText());
    card->addContent(m_warning);

    m_formError = new ErrorText;
    // Tied to the shared Busy, where submit puts a failed password check as the error.
    m_formError->follow(m_busy);
    card->addContent(m_formError);

    m_submit = new PrimaryButton({});
    connect(m_submit, &QAbstractButton::clicked, this, &RecoverScreen::submit);
    card->addContent(m_submit);

    m_cancel = new TextButton;
    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        // Without a callback, cancel does nothing.
        if (m_onCancel) {
            m_onCancel();
        }
    });
    card->addContent(m_cancel);

    // Next moves on to the following field; Go on the confirmation submits.
    connect(m_email, &VaultField::submitted, m_code, [this] { m_code->setFocus(); });
    connect(m_code, &VaultField::submitted, m_password, [this] { m_password->setFocus(); });
    connect(m_password, &VaultField::submitted, m_confirm, [this] { m_confirm->setFocus(); });
    connect(m_confirm, &VaultField::submitted, this, &RecoverScreen::submit);
    // Every edit re-checks whether submit is allowed and feeds the strength meter.
    for (VaultField* f : {m_email, m_code, m_password, m_confirm}) {
        connect(f, &VaultField::textChanged, this, &RecoverScreen::refresh);
    }
    return card;
}

AuthCard* RecoverScreen::buildResult()
{
    auto* card = new AuthCard({}, QString());

    m_resultWarning = SignIn::note(ui::TextStyle::Caption, Palette::error());
    card->addContent(m_resultWarning);

    // Runs only after m_result is set, so the code is read from it directly.
    m_codeText = new ui::Text(m_result->code());
    m_codeText->setFont(ui::font(ui::TextStyle::Body, std::nullopt, true));
    m_codeText->setWordWrap(true);
    m_codeText->setAlignment(Qt::AlignCenter);
    m_codeText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Strong focus lets keyboard users reach the code and select it.
    m_codeText->setFocusPolicy(Qt::StrongFocus);
    card->addContent(new CodeBox(m_codeText));

    m_copy = new SecondaryButton(QString());
    connect(m_copy, &QAbstractButton::clicked, this, [this] {
        // Local to this device and never expiring: the user must be able to paste it into a
        // safe place whenever they get to it.
        if (m_result) {
            SecureClipboard::copy(m_result->code(), 0);
        }
    });
    card->addContent(m_copy);

    m_saved = new QCheckBox;
    m_saved->setFont(ui::font(ui::TextStyle::Subheadline));
    // Each toggle re-runs refresh, which allows continue only while the box is checked.
    connect(m_saved, &QCheckBox::toggled, this, &RecoverScreen::refresh);
    card->addContent(m_saved);

    m_resultError = new ErrorText;
    m_resultError->follow(m_busy);
    card->addContent(m_resultError);

    m_continue = new PrimaryButton({});
    connect(m_continue, &QAbstractButton::clicked, this, &RecoverScreen::enter);
    card->addContent(m_continue);
    return card;
}

void RecoverScreen::retranslate()
{
    m_form->setTitle(L10n::string(u"recover_title"_s));
    m_form->setSubtitle(L10n::string(u"recover_subtitle"_s));
    m_email->setLabel(L10n::string(u"email"_s));
    m_code->setLabel(L10n::string(u"recovery_key"_s));
    m_password->setLabel(L10n::string(u"new_master_password"_s));
    m_confirm->setLabel(L10n::string(u"confirm_password"_s));
    m_warning->setText(L10n::string(u"recover_sessions_warning"_s));
    m_submit->setTitle(L10n::string(u"recover_submit"_s));
    m_cancel->setTitle(L10n::string(u"cancel"_s));
    // The result card's widgets exist only after showResult, which calls this again to fill them.
    if (m_resultCard) {
        m_resultCard->setTitle(L10n::string(u"recovered_title"_s));
        // reconnect chooses between going back to sign-in and opening the vault, here and on the
        // continue button.
        m_resultCard->setSubtitle(m_result->reconnect() ? L10n::string(u"recovered_reconnect"_s)
                                                        : L10n::string(u"recovered_subtitle"_s));
        m_resultWarning->setText(L10n::string(u"recovery_warning"_s));
        SignIn::setTitle(m_copy, L10n::string(u"copy"_s));
        m_saved->setText(L10n::string(u"recovery_saved"_s));
        m_saved->setAccessibleName(L10n::string(u"recovery_saved"_s));
        m_continue->setTitle(m_result->reconnect() ? L10n::string(u"back_to_login"_s)
                                                   : L10n::string(u"open_vault"_s));
    }
}

void RecoverScreen::refresh()
{
    // The meter hides while the password is empty but is still given the text.
    m_meter->setVisible(!m_password->text().isEmpty());
    m_meter->setPassword(m_password->text());
    m_submit->setBusy(m_busy->busy());
    // The confirmation is not required here; submit reports a mismatch through
    // NewPassword::problem instead.
    m_submit->setAllowed(!m_email->text().isEmpty() && !m_code->text().isEmpty() &&
                         !m_password->text().isEmpty());
    // m_continue stays null until buildResult runs.
    if (m_continue) {
        m_continue->setBusy(m_busy->busy());
        m_continue->setAllowed(m_saved->isChecked());
    }
}

void RecoverScreen::submit()
{
    const QString password = m_password->text();
    // Length comes before the match: an 11-character password reports too short even if the
    // confirmation differs, and nothing reaches the server.
    if (const std::optional<QString> problem = NewPassword::problem(password, m_confirm->text())) {
        m_busy->setError(problem);
        return;
    }
    // Once a recovery has succeeded, a further submit does nothing, so the used code is not sent
    // again.
    if (m_result) {
        return;
    }
    // The task may outlive this call, so it captures the vault and copies of the texts; the
    // QPointer becomes null if the screen is deleted meanwhile, which skips showResult.
    Vault* vault = &m_vault;
    QPointer<RecoverScreen> self(this);
    m_busy->run([vault, self, email = m_email->text(), code = m_code->text(),
                 password]() -> QCoro::Task<> {
        Vault::Recovery result = co_await vault->recover(email, code, password);
        if (self) {
            self->showResult(std::move(result));
        }
    });
}

void RecoverScreen::showResult(Vault::Recovery result)
{
    // Stored before the card is built, because buildResult reads the new code from it.
    m_result = std::move(result);
    m_resultCard = buildResult();
    m_pages->addWidget(m_resultCard);
    m_pages->setCurrentWidget(m_resultCard);
    retranslate();
    refresh();
    // Focus goes to the saved box, the step the user must take before continuing.
    m_saved->setFocus();
}

void RecoverScreen::enter()
{
    // Also guards calls made outside the button: without a result or a ticked box nothing happens.
    if (!m_result || !m_saved->isChecked()) {
        return;
    }
    // The recovery is copied into the task so it stays valid if the screen goes; entered is
    // emitted only while the screen still exists.
    m_busy->run([recovery = *m_result, self = QPointer<RecoverScreen>(this)]() -> QCoro::Task<> {
        co_await recovery.enter();
        if (self) {
            Q_EMIT self->entered();
        }
    });
}

} // namespace ostrel
