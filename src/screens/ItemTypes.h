#pragma once

#include <QString>

#include <array>

namespace ostrel {

// The item type codes offered to the user, in the order the sidebar and the add menu list them:
// login, note, card, identity.
inline constexpr std::array<int, 4> itemTypes{1, 2, 3, 4};

// The label key ("type_login", ...) and symbol of a type; codes other than 1 to 4 show as logins.
QString typeLabelKey(qint64 type);
QString typeSymbol(qint64 type);

} // namespace ostrel
