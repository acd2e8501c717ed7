#include "screens/ByteCount.h"

#include <QLocale>
#include <array>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

struct Words
{
    QString zero;                 // the whole text for no bytes
    QString byte;                 // one byte
    QString bytes;                // several bytes
    std::array<QString, 6> units; // kilo to exa
};

const Words& wordsOf(const QString& language)
{
    static const Words english{u"Zero KB"_s,
                               u"byte"_s,
                               u"bytes"_s,
                               {u"KB"_s, u"MB"_s, u"GB"_s, u"TB"_s, u"PB"_s, u"EB"_s}};
    static const Words french{u"Zéro Ko"_s,
                              u"octet"_s,
                              u"octets"_s,
                              {u"Ko"_s, u"Mo"_s, u"Go"_s, u"To"_s, u"Po"_s, u"Eo"_s}};
    static const Words german{u"Null KB"_s,
                              u"Byte"_s,
                              u"Bytes"_s,
                              {u"KB"_s, u"MB"_s, u"GB"_s, u"TB"_s, u"PB"_s, u"EB"_s}};
    static const Words spanish{u"Cero KB"_s,
                               u"byte"_s,
                               u"bytes"_s,
                               {u"KB"_s, u"MB"_s, u"GB"_s, u"TB"_s, u"PB"_s, u"EB"_s}};
    if (language == u"fr"_s) {
        return french;
    }
    if (language == u"de"_s) {
        return german;
    }
    if (language == u"es"_s) {
        return spanish;
    }
    return english;
}

constexpr quint64 power(quint64 base, int exponent)
{
    quint64 out = 1;
    for (int i = 0; i < exponent; ++i) {
        out *= base;
    }
    return out;
}

// Fraction digits by unit: none for kilobytes, one for megabytes, two from gigabytes on.
constexpr int digitsOf(int unit)
{
    return unit <= 1 ? 0 : unit == 2 ? 1 : 2;
}

// count / 1000^unit, rounded half up to digitsOf(unit) fraction digits, as an integer count of
// those digits' steps (1.5 MB is 15); the arithmetic stays within 64 bits for every count a
// qint64 holds.
quint64 scaled(quint64 count, int unit)
{
    const quint64 divisor = power(1000, unit) / power(10, digitsOf(unit));
    return count / divisor + (count % divisor * 2 >= divisor ? 1 : 0);
}

} // namespace

QString fileByteCount(qint64 bytes, const QString& language)
{
    const Words& words = wordsOf(language);
    const QLocale locale(language);
    if (bytes == 0) {
        return words.zero;
    }
    const bool negative = bytes < 0;
    // The magnitude of the most negative count still fits unsigned.
    const quint64 count = negative ? quint64(0) - quint64(bytes) : quint64(bytes);
    const QString sign = negative ? locale.negativeSign() : QString();
    if (count < 1000) {
        return sign + locale.toString(qulonglong(count)) + u' ' +
               (count == 1 ? words.byte : words.bytes);
    }
    int unit = 1;
    while (unit < 6 && count >= power(1000, unit + 1)) {
        ++unit;
    }
    quint64 value = scaled(count, unit);
    // A count that rounds up to a thousand of its unit is written in the next one.
    if (unit < 6 && value >= 1000 * power(10, digitsOf(unit))) {
        ++unit;
        value = scaled(count, unit);
    }
    const quint64 one = power(10, digitsOf(unit));
    QString text = locale.toString(qulonglong(value / one));
    if (quint64 fraction = value % one; fraction != 0) {
        QString digits = QString::number(fraction).rightJustified(digitsOf(unit), u'0');
        while (digits.endsWith(u'0')) {
            digits.chop(1);
        }
        text += locale.decimalPoint() + digits;
    }
    return sign + text + u' ' + words.units[unit - 1];
}

} // namespace ostrel
