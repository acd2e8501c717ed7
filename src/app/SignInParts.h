#pragma once

#include <QString>

#include "ui/Appearance.h"
#include "ui/TextStyle.h"

#include <functional>
#include <initializer_list>

class QObject;
class QWidget;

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

// Gives the keyboard to the first of the screen's fields (hidden ones aside) that is still
// empty, or to the first one when all are filled, and makes it the screen's focus proxy, so the
// screen receives typing as soon as it appears, whoever focuses it.
void focusFirstEmpty(QWidget* screen, std::initializer_list<VaultField*> fields);

// Runs retranslate now and again after every language switch, for as long as owner lives.
void translate(QObject* owner, const std::function<void()>& retranslate);

} // namespace SignIn

} // namespace ostrel
