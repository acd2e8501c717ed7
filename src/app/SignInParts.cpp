#include "app/SignInParts.h"

#include "app/components/Buttons.h"
#include "app/components/VaultField.h"
#include "core/L10n.h"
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
    if (auto* text = button->label() ? button->label()->findChild<ui::Text*>() : nullptr) {
        text->setText(title);
    }
    button->setText(title);
    button->setAccessibleName(title);
    button->updateGeometry();
}

void translate(QObject* owner, const std::function<void()>& retranslate)
{
    retranslate();
    QObject::connect(&L10n::notifier(), &L10n::Notifier::languageChanged, owner,
                     [retranslate](const QString&) { retranslate(); });
}

} // namespace ostrel::SignIn
