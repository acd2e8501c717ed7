// The JSON reader against the reading through Qt's parser it replaced: on the same bytes both
// must accept or both refuse, and what they accept must be the same value.
//
// Allowed differences, where Qt is more lenient than RFC 8259 and the reader holds to the RFC.
// Each one is checked to be exactly that (the refused spot is what the reader says it is, and
// fixing it there gives Qt the same value), then the fixed text is compared again:
//   - a raw control character (U+0000 to U+001F) inside a string: Qt keeps it; the RFC asks
//     for an escape;
//   - an unknown escape ("\q", "\'"): Qt reads the byte after the backslash as a character
//     of its own, U+0000 to U+00FF, even when it is part of a UTF-8 sequence;
//   - "\" before a byte order mark inside a string: Qt's byte order mark workaround turns it
//     into the text "\ufeff";
//   - a number without integer or fraction digits ("-.5", "1.", "1.e5"): Qt reads it;
//   - a lone surrogate escape in a value that a repeated key later replaces: Qt drops the
//     value before its check sees it; the reader refuses the text.
// And one where the reader is the sounder: of two keys spelled apart that normalise to one key,
// the reader keeps the value read last, Qt one that depends on its sort order. Such texts are
// only checked for accepting alike.

#include "core/json/DecodingError.h"
#include "core/json/JSON.h"
#include "core/json/JsonText.h"

#include <QRegularExpression>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

using namespace ostrel;

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

struct Outcome
{
    std::optional<JSON> value;
    QString error;
    bool equivalentKeys = false;
};

Outcome readNew(const QByteArray& input)
{
    Outcome outcome;
    try {
        outcome.value = JSON::parse(input);
    } catch (const DecodingError& error) {
        outcome.error = error.reason();
    }
    return outcome;
}

Outcome readQt(const QByteArray& input)
{
    Outcome outcome;
    try {
        outcome.value = parseJsonWithQt(input, &outcome.equivalentKeys);
    } catch (const DecodingError& error) {
        outcome.error = error.reason();
    }
    return outcome;
}

bool same(const JSON& a, const JSON& b)
{
    return a == b && a.serialized() == b.serialized();
}

// The input fixed at the spot the reader refused, when that spot is one where Qt is lenient
// and the fix gives Qt the same value; else nothing.
std::optional<QByteArray> fixLenientSpot(const QByteArray& input, const QString& reason,
                                         qsizetype at, const JSON& qtValue)
{
    const auto byte = [&](qsizetype i) -> int {
        return i < input.size() ? static_cast<unsigned char>(input.at(i)) : -1;
    };
    const auto hex2 = [](int c) {
        return QByteArray("\\u00") + QByteArray::number(c, 16).rightJustified(2, '0');
    };
    QByteArray fixed;
    if (reason.startsWith(u"control character in a string")) {
        if (byte(at) < 0 || byte(at) >= 0x20) {
            return std::nullopt;
        }
        fixed = input.left(at) + hex2(byte(at)) + input.mid(at + 1);
    } else if (reason.startsWith(u"invalid escape")) {
        const int escaped = byte(at + 1);
        if (byte(at) != '\\' || escaped < 0 || QByteArray("\"\\/bfnrtu").contains(char(escaped))) {
            return std::nullopt;
        }
        if (input.mid(at + 1, 3) == "\xEF\xBB\xBF") {
            fixed = input.left(at) + "\\\\ufeff" + input.mid(at + 4);
        } else {
            fixed = input.left(at) + hex2(escaped) + input.mid(at + 2);
        }
    } else if (reason.startsWith(u"invalid number")) {
        // The number as Qt's scanner takes it, with the missing digits put in.
        qsizetype i = at;
        QByteArray number;
        const auto digits = [&] {
            QByteArray run;
            while (byte(i) >= '0' && byte(i) <= '9') {
                run += char(byte(i++));
            }
            return run;
        };
        bool lenient = false;
        if (byte(i) == '-') {
            number += char(byte(i++));
        }
        const QByteArray integer = byte(i) == '0' ? QByteArray(1, char(byte(i++))) : digits();
        lenient |= integer.isEmpty();
        number += integer.isEmpty() ? QByteArray("0") : integer;
        if (byte(i) == '.') {
            ++i;
            const QByteArray fraction = digits();
            lenient |= fraction.isEmpty();
            number += '.' + (fraction.isEmpty() ? QByteArray("0") : fraction);
        }
        if (!lenient) {
            return std::nullopt;
        }
        fixed = input.left(at) + number + input.mid(i);
    } else if (reason.startsWith(u"unpaired surrogate")) {
        bool ok = false;
        const uint unit = input.mid(at + 2, 4).toUInt(&ok, 16);
        if (input.mid(at, 2) != "\\u" || !ok || unit < 0xD800 || unit > 0xDFFF) {
            return std::nullopt;
        }
        if (unit < 0xDC00 && input.mid(at + 6, 2) == "\\u") {
            const uint next = input.mid(at + 8, 4).toUInt(&ok, 16);
            if (ok && next >= 0xDC00 && next <= 0xDFFF) {
                return std::nullopt; // a pair after all
            }
        }
        fixed = input.left(at) + "\\u0041" + input.mid(at + 6);
    } else {
        return std::nullopt;
    }
    const Outcome again = readQt(fixed);
    if (!again.value || !same(*again.value, qtValue)) {
        return std::nullopt;
    }
    return fixed;
}

void compare(const QByteArray& input, int round)
{
    const Outcome mine = readNew(input);
    const Outcome qt = readQt(input);
    if (mine.value && qt.value) {
        check(qt.equivalentKeys || same(*mine.value, *qt.value));
        return;
    }
    if (!mine.value && !qt.value) {
        return;
    }
    // Whatever Qt refuses, the reader refuses too.
    check(!mine.value);

    static const QRegularExpression where(
        QStringLiteral("^invalid JSON \\((.*) at offset (\\d+)\\)$"));
    const QRegularExpressionMatch match = where.match(mine.error);
    check(match.hasMatch());
    const std::optional<QByteArray> fixed =
        fixLenientSpot(input, match.captured(1), match.captured(2).toLongLong(), *qt.value);
    check(fixed.has_value());
    if (round < 32) {
        compare(*fixed, round + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    compare(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), 0);
    return 0;
}
