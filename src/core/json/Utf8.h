#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace ostrel {

// The bytes read as UTF-8 text, or nothing when they are not valid UTF-8. Every character is
// kept, a leading U+FEFF included: what was written as text reads back as the same text.
std::optional<QString> utf8Text(const QByteArray& bytes);

} // namespace ostrel
