#pragma once

#include <QColor>
#include <QString>

#include "ui/Appearance.h"

#include <optional>

namespace ostrel {

// Every colour the screens of both programs use besides the platform's own, and the rule that
// turns an accent preference into the tint.
namespace Palette {

// The same in both appearances.
const QColor& defaultLight();
const QColor& defaultDark();
const QColor& amber();

// One value per appearance.
const ui::DynamicColor& background();
const ui::DynamicColor& surface();
const ui::DynamicColor& surfaceVariant();
const ui::DynamicColor& text();
const ui::DynamicColor& secondaryText();
const ui::DynamicColor& outline();
const ui::DynamicColor& error();

// "dark" or "light" forces an appearance; anything else (or nothing) lets the system decide.
std::optional<ui::ColorScheme> scheme(const std::optional<QString>& theme);

// The accent "#RRGGBB" as an opaque colour, or the default tint of the appearance shown.
QColor accent(const std::optional<QString>& accent, bool dark);

} // namespace Palette

} // namespace ostrel
