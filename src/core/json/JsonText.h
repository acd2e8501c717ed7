#pragma once

#include "core/json/JSON.h"

#include <QByteArray>
#include <QJsonDocument>

namespace ostrel {

// Qt's JSON parser, with its one text-losing quirk worked around: it drops a U+FEFF that
// starts a string written without escapes (its UTF-8 decoder takes it for a byte order mark),
// so a name or password beginning with that character would silently change on the way back
// from disk. Throws DecodingError on any syntax error; offsets in the message are shifted back
// by offsetShift for callers that wrapped the text.
QJsonDocument parseJsonDocument(const QByteArray& utf8, qsizetype offsetShift = 0);

// A JSON text held to the same rules as JSON::parse (throwing its DecodingError on anything it
// refuses: a raw control character or an unknown escape in a string, a number such as "1." or
// "01", invalid UTF-8...), then read as Qt's document. Every record is decoded from this.
QJsonDocument parseStrictJsonDocument(const QByteArray& utf8);

// What JSON::parse gives, read through Qt's parser and converted. Slower and in places more
// lenient (see fuzz/json_reader); kept as the reference the reader is checked and measured
// against. When canonicallyEquivalentKeys is given it is set when an object held two keys that
// are spelled apart but normalise to one: Qt has lost their order, so which value is kept is
// arbitrary here.
JSON parseJsonWithQt(const QByteArray& utf8, bool* canonicallyEquivalentKeys = nullptr);

} // namespace ostrel
