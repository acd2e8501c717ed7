#pragma once

#include <QString>

#include "ui/Appearance.h"
#include "ui/TextStyle.h"

#include <functional>

class QObject;

namespace ostrel {

namespace ui {
class Text;
}
class SecondaryButton;
class VaultField;

// Small pieces the sign-in screens share.
namespace SignIn {

// A wrapped, leading-aligned text in a style and colour.
ui::Text* note(ui::TextStyle style, const ui::DynamicColor& color);

// The master password field: hidden, filled as a password, its return key labelled Go.
VaultField* passwordField();

// Gives a titled secondary button a new title (and accessible name).
void setTitle(SecondaryButton* button, const QString& title);

// Runs retranslate now and again after every language switch, for as long as owner lives.
void translate(QObject* owner, const std::function<void()>& retranslate);

} // namespace SignIn

} // namespace ostrel
