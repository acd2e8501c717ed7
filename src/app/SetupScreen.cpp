/*
 * Asks for the vault server's address in one URL field, prefilled from the stored server URL
 * default, with a hint, an error line and a continue button. The button is allowed only when
 * canContinue finds something besides spaces and tabs, while the field's Go key submits whatever
 * is typed. Submitting hands the text to the vault's configure through the screen's Busy. The
 * error line shows the Busy's error, and the button reflects its busy state.
 */
#include "app/SetupScreen.h"

#include <QShowEvent>
#include <QVBoxLayout>

#include "app/SignInParts.h"
#include "components/AuthCard.h"
#include "components/Busy.h"
#include "components/Buttons.h"
#include "components/ErrorText.h"
#include "components/Palette.h"
#include "components/VaultField.h"
#include "core/l10n/L10n.h"
#include "core/storage/Store.h"
#include "session/Vault.h"
#include "ui/Text.h"

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

// Spaces and tabs, not line breaks.
bool isBlank(QChar c)
{
    // Separator_Space covers the ordinary space and other Unicode spaces such as the no-break
    // space. Line and paragraph separators and control characters such as a line feed are outside
    // it. Tab is a control character, so it is added by hand.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

const QString SetupScreen::placeholderAddress = u"https://vault.example.com"_s;

bool SetupScreen::canContinue(const QString& address)
{
    // Trims from both ends by moving two indices, without building a new string. For example "\t a
    // " ends with start 2 and end 3, so one character is left and it is accepted; a lone line feed
    // is not blank here, so it is accepted too.
    qsizetype start = 0;
    qsizetype end = address.size();
    while (start < end && isBlank(address[start])) {
        ++start;
    }
    while (end > start && isBlank(address[end - 1])) {
        --end;
    }
    return end > start;
}

SetupScreen::SetupScreen(Vault& vault, QWidget* parent)
    : QWidget(parent), m_vault(vault), m_busy(new Busy(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_card = new AuthCard({}, QString());
    layout->addWidget(m_card);

    VaultField::Options o;
    o.placeholder = placeholderAddress;
    o.keyboard = VaultField::Keyboard::Url;
    o.content = VaultField::Content::Url;
    o.submitLabel = VaultField::SubmitLabel::Go;
    m_url = new VaultField({}, o);
    // A server URL stored earlier prefills the field; with none stored, the field starts empty.
    m_url->setText(m_vault.store().defaults().string(Store::Key::serverUrl).value_or(QString()));
    m_card->addContent(m_url);

    m_hint = SignIn::note(ui::TextStyle::Caption, Palette::secondaryText());
    m_card->addContent(m_hint);

    m_error = new ErrorText;
    m_error->follow(m_busy);
    m_card->addContent(m_error);

    m_continue = new PrimaryButton({});
    connect(m_continue, &QAbstractButton::clicked, this, &SetupScreen::submit);
    m_card->addContent(m_continue);

    // Go submits even a blank address: the server check then says that nothing answers.
    connect(m_url, &VaultField::submitted, this, &SetupScreen::submit);
    // Each keystroke reruns canContinue for the button's allowed state.
    connect(m_url, &VaultField::textChanged, this, &SetupScreen::refresh);
    connect(m_busy, &Busy::busyChanged, this, &SetupScreen::refresh);
    SignIn::translate(this, [this] { retranslate(); });
    refresh();
}

void SetupScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        SignIn::focusFirstEmpty(this, {m_url});
    }
}

void SetupScreen::retranslate()
{
    m_card->setTitle(L10n::string(u"setup_title"_s));
    m_card->setSubtitle(L10n::string(u"setup_subtitle"_s));
    m_url->setLabel(L10n::string(u"server_url"_s));
    m_hint->setText(L10n::string(u"setup_hint"_s));
    m_continue->setTitle(L10n::string(u"continue_"_s));
}

void SetupScreen::refresh()
{
    m_continue->setBusy(m_busy->busy());
    m_continue->setAllowed(canContinue(m_url->text()));
}

void SetupScreen::submit()
{
    // The text is copied untrimmed when submit is called, so later edits do not change the running
    // operation.
    m_busy->run([vault = &m_vault, url = m_url->text()]() -> QCoro::Task<> {
        co_await vault->configure(url);
    });
}

} // namespace ostrel
