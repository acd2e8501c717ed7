#pragma once

#include <QString>

#include <optional>

namespace ostrel::NewPassword {

// Characters as the user sees them: extended grapheme clusters, not bytes or code units.
int characterCount(const QString& text);

// The first rule a new master password breaks, as the message to show: fewer than 12
// characters ("password_too_short"), then a confirmation that differs ("passwords_differ").
std::optional<QString> problem(const QString& password, const QString& confirmation);

} // namespace ostrel::NewPassword
