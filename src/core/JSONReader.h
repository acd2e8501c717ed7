#pragma once

#include "core/JSON.h"

#include <QByteArrayView>

namespace ostrel {

// The reader behind JSON::parse: one pass from UTF-8 bytes straight into JSON values, with no
// intermediate tree. Throws DecodingError naming what went wrong and the byte offset, never any
// of the text.
JSON readJSON(QByteArrayView utf8);

} // namespace ostrel
