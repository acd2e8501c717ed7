/*
 * Helpers shared by the sign-in screens: a wrapped note, the master password field, retitling a
 * secondary button, choosing the field that takes focus, and running a retranslation now and on
 * each language change.
 */
#include "app/SignInParts.h"

#include "components/Buttons.h"
#include "components/VaultField.h"
#include "core/l10n/L10n.h"
#include "ui/Text.h"

namespace ostrel::SignIn {

ui::Text* note(ui::TextStyle style, const ui::DynamicColor& color)
{
    auto* text = new ui::Text({}, style);
    text->setColor(color);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    return text;
}

VaultField* passwordField()
{
    VaultField::Options password;
    password.secure = true;
    password.content = VaultField::Content::Password;
    password.submitLabel = VaultField::SubmitLabel::Go;
    return new VaultField({}, password);
}

void setTitle(SecondaryButton* button, const QString& title)
{
    // A button built around a label widget shows its text through the first ui::Text found in that
    // label, so that text is updated as well as the button's own.
    if (auto* text = button->label() ? button->label()->findChild<ui::Text*>() : nullptr) {
        text->setText(title);
    }
    button->setText(title);
    button->setAccessibleName(title);
    button->updateGeometry();
}

void focusFirstEmpty(QWidget* screen, std::initializer_list<VaultField*> fields)
{
    VaultField* chosen = nullptr;
    for (VaultField* field : fields) {
        // Hidden or disabled fields are never chosen, not even as the fallback.
        if (field->isHidden() || !field->isEnabled()) {
            continue;
        }
        if (field->text().isEmpty()) {
            chosen = field;
            break;
        }
        // Remembers the first usable field as the fallback, used when every usable field already
        // has text.
        if (!chosen) {
            chosen = field;
        }
    }
    if (!chosen) {
        return;
    }
    // As the focus proxy, the field also takes the focus whenever the screen itself is focused
    // later.
    screen->setFocusProxy(chosen);
    // Before the window is active this only marks the field, which takes the focus when the
    // window is activated.
    chosen->setFocus(Qt::OtherFocusReason);
}

void translate(QObject* owner, const std::function<void()>& retranslate)
{
    // Runs once at once, so the widgets have text before any language switch; the connection uses
    // owner as its context and ends when owner is destroyed.
    retranslate();
    QObject::connect(&L10n::notifier(), &L10n::Notifier::languageChanged, owner,
                     [retranslate](const QString&) { retranslate(); });
}

} // namespace ostrel::SignIn
