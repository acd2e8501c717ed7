#pragma once

#include <QString>

namespace ostrel::platform {

// The platform's own lookup of a literal view text: the entry for it in the main bundle's default
// string table, in the localization that the system's preferred languages choose; the literal
// itself when that table has none. It does not follow the app's run-time language.
QString viewText(const QString& literal);

} // namespace ostrel::platform
