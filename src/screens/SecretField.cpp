/*
 * A one-line secret entry with an eye button that switches between masked and plain text.
 * setRevealed stores the state and refresh applies it to the echo mode, the font, the eye's symbol
 * and its accessible name, so every state change passes through refresh. The line edit's text
 * changes and Return presses are forwarded as the field's own signals.
 */
#include "screens/SecretField.h"

#include "core/l10n/L10n.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/TextStyle.h"

using namespace Qt::StringLiterals;

namespace ostrel {

SecretField::SecretField(const QString& title, QWidget* parent) : QWidget(parent)
{
    auto* row = ui::hstack(this, 8);
    m_input = new QLineEdit(this);
    m_input->setFrame(false);
    m_input->setPlaceholderText(title);
    m_input->setAccessibleName(title);
    // Input methods must neither learn nor complete a secret.
    m_input->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                                 | Qt::ImhNoAutoUppercase | Qt::ImhHiddenText);
    row->addWidget(m_input, 1);
    m_eye = new ui::SymbolButton(u"eye"_s, 20, this);
    row->addWidget(m_eye);
    // Each click flips the current state, so repeated clicks alternate masked and plain.
    connect(m_eye, &QAbstractButton::clicked, this, [this] { setRevealed(!m_revealed); });
    connect(m_input, &QLineEdit::textChanged, this, &SecretField::textChanged);
    connect(m_input, &QLineEdit::returnPressed, this, &SecretField::submitted);
    // Focusing the field puts the keyboard in the line edit.
    setFocusProxy(m_input);
    // Applies the initial state before the field is shown, so it starts with the right echo mode
    // and eye symbol.
    refresh();
}

void SecretField::setText(const QString& text)
{
    // Setting the same text again changes nothing, so no extra textChanged is sent and the cursor
    // stays put; a new text puts the cursor at its start.
    if (m_input->text() != text) {
        m_input->setText(text);
        m_input->setCursorPosition(0);
    }
}

void SecretField::setRevealed(bool revealed)
{
    m_revealed = revealed;
    refresh();
}

void SecretField::refresh()
{
    m_input->setEchoMode(m_revealed ? QLineEdit::Normal : QLineEdit::Password);
    m_input->setFont(ui::font(ui::TextStyle::Body, std::nullopt, m_revealed));
    m_eye->setName(m_revealed ? u"eye.slash"_s : u"eye"_s);
    // The platform leaves the toggle unnamed; a screen reader needs to know what it does.
    m_eye->setAccessibleName(m_revealed ? L10n::string(u"conceal"_s) : L10n::string(u"reveal"_s));
}

} // namespace ostrel
