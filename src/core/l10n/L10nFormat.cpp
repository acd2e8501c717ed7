/*
 * Expands printf-style directives in a translated text, putting in arguments formatted for the
 * current language. format() walks the text once. It copies plain characters and turns "%%" into
 * "%". Each %d, %i, %u or %@ directive, which may carry an "N$" position and l, h or q modifiers,
 * is replaced by one argument rendered by integerText or objectText. Other directives are copied
 * as written.
 */
#include "core/l10n/L10n.h"

#include <QLocale>

namespace ostrel::L10n {

namespace {

// An argument that does not convert to a 64-bit integer renders as empty text, not as 0; "abc"
// gives "".
QString integerText(const QVariant& value, const QLocale& locale)
{
    bool ok = false;
    const qlonglong n = value.toLongLong(&ok);
    if (!ok) {
        return {};
    }
    return locale.toString(n);
}

// A string argument is returned untouched even when it looks numeric, so "007" keeps its zeros.
// Doubles skip the integer path and keep their own text form.
QString objectText(const QVariant& value, const QLocale& locale)
{
    if (value.typeId() == QMetaType::QString) {
        return value.toString();
    }
    bool ok = false;
    const qlonglong n = value.toLongLong(&ok);
    if (ok && value.typeId() != QMetaType::Double) {
        return locale.toString(n);
    }
    return value.toString();
}

} // namespace

QString format(const QString& text, const QVariantList& args)
{
    QLocale locale(language());
    // Printf-style numbers carry no group separators.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);

    QString out;
    out.reserve(text.size());
    qsizetype next = 0; // the argument an unnumbered directive takes
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const QChar c = text.at(i);
        if (c != u'%') {
            out.append(c);
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        if (j < n && text.at(j) == u'%') {
            out.append(u'%');
            i = j + 1;
            continue;
        }
        // Optional position: digits followed by '$'.
        std::optional<qsizetype> position;
        qsizetype k = j;
        qsizetype number = 0;
        // At most three digits are read, so positions run from 1 to 999. Without a following '$',
        // j is not moved, so "%5d" meets the digit '5' as its conversion and is copied as written.
        while (k < n && text.at(k).isDigit() && k - j < 3) {
            number = number * 10 + text.at(k).digitValue();
            ++k;
        }
        // "%0$d" is not a position, since number must be above zero. "%2$d" takes args[1].
        if (k > j && k < n && text.at(k) == u'$' && number > 0) {
            position = number - 1;
            j = k + 1;
        }
        // Length modifiers, then the conversion.
        while (j < n && (text.at(j) == u'l' || text.at(j) == u'h' || text.at(j) == u'q')) {
            ++j;
        }
        if (j >= n) {
            break; // a lone '%' at the end is dropped
        }
        const QChar conversion = text.at(j);
        const bool isObject = conversion == u'@';
        const bool isInteger = conversion == u'd' || conversion == u'i' || conversion == u'u';
        if (!isObject && !isInteger) {
            // Unknown directive: keep it as written.
            out.append(QStringView(text).sliced(i, j - i + 1));
            i = j + 1;
            continue;
        }
        const qsizetype index = position.value_or(next);
        // Numbered directives leave the counter alone, so "%2$d %d" takes args[1] and then
        // args[0].
        if (!position) {
            ++next;
        }
        // An index past the arguments appends nothing: the directive disappears from the output.
        if (index >= 0 && index < args.size()) {
            out.append(isObject ? objectText(args.at(index), locale)
                                : integerText(args.at(index), locale));
        }
        i = j + 1;
    }
    return out;
}

} // namespace ostrel::L10n
