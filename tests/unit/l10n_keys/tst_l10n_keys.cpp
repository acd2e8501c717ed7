// Keeps the string tables and the code in step, so no screen ever shows a raw key: every key
// that src/ looks up is in all four tables, the four tables hold the same keys, and every
// translation carries the French text's placeholders in the same order.

#include "platform/StringTable.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;
using ostrel::platform::StringTable;

namespace {

// "fr" is the reference: the other tables are compared against it for keys and placeholders. Each
// code names a resources/<code>.lproj/Localizable.strings file, loaded in initTestCase.
const QStringList kCodes{u"fr"_s, u"en"_s, u"de"_s, u"es"_s};

// Keys that code chooses or builds at run time, so no literal lookup shows them: the item-type
// labels and the strength caption ("strength_" followed by the score 0 to 4). Add a key here
// whenever code looks one up that is not written as L10n::string(u"key"_s).
const QStringList kKeysBuiltAtRunTime{
    u"strength_0"_s, u"strength_1"_s,    u"strength_2"_s, u"strength_3"_s, u"strength_4"_s,
    u"type_card"_s,  u"type_identity"_s, u"type_login"_s, u"type_note"_s,
};

// The result of scanning one source text: literal keys go in keys, and lookups written with
// another literal form go in refused.
struct Scan
{
    // The text between the quotes of each u"key"_s argument, in source order, with repeats kept.
    QStringList keys;
    // Calls whose argument is a literal in some other form than u"key"_s.
    QStringList refused;
};

// The argument text of a call whose "(" is just before from, up to its matching ")".
QString argumentAt(const QString& text, qsizetype from)
{
    // depth starts at 1 because the opening parenthesis is already consumed; parentheses inside
    // string literals are not counted.
    int depth = 1;
    bool inString = false;
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inString) {
            // Inside a string, a backslash skips the next character, so an escaped quote does not
            // end the string.
            if (c == u'\\') {
                ++i;
            } else if (c == u'"') {
                inString = false;
            }
        } else if (c == u'"') {
            inString = true;
        } else if (c == u'(') {
            ++depth;
        } else if (c == u')' && --depth == 0) {
            return text.mid(from, i - from).trimmed();
        }
    }
    // If the text ends before the matching ")", the rest of the text is taken as the argument.
    return text.mid(from).trimmed();
}

// Finds each L10n::string( call and cuts out its argument. An argument that is exactly u"..."_s
// yields a key. Any other plain literal form is refused. Expressions and function calls are
// ignored, because their keys are built at run time.
Scan scanSource(const QString& text)
{
    // \b keeps myL10n::string from matching, while ostrel::L10n::string still matches because ':'
    // before L10n is a word boundary.
    static const QRegularExpression call(uR"re(\bL10n::string\s*\()re"_s);
    // Anchored at both ends, so u"strength_"_s + n does not match; the key may hold no quote or
    // backslash.
    static const QRegularExpression pattern(uR"re(^u"([^"\\]*)"_s$)re"_s);
    // Matches a lone literal with an optional u8/u/U/L prefix and _s/_L1 suffix, optionally
    // wrapped in one of the listed calls. "lock", u"lock" and QStringLiteral("lock") all match,
    // while typeLabelKey(type) does not.
    static const QRegularExpression otherLiteral(
        uR"re(^(?:(?:QStringLiteral|QLatin1String|QLatin1StringView|QStringView|QString|)re"
        uR"re(QString::fromUtf8|QString::fromLatin1)\s*\(\s*)?(?:u8|u|U|L)?"[^"]*"(?:_s|_L1)?\s*\)?$)re"_s);
    Scan scan;
    QRegularExpressionMatchIterator it = call.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch found = it.next();
        // capturedEnd is the position just past "(", which is what argumentAt expects.
        const QString argument = argumentAt(text, found.capturedEnd());
        const QRegularExpressionMatch literal = pattern.match(argument);
        if (literal.hasMatch()) {
            scan.keys.append(literal.captured(1));
        } else if (otherLiteral.match(argument).hasMatch()) {
            scan.refused.append(argument);
        }
    }
    return scan;
}

// Returns an empty string for a file that cannot be opened; such a file adds nothing, though it
// still counts as scanned.
QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

// Paths are built from OSTREL_SOURCE_DIR; for example, "de" gives
// <root>/resources/de.lproj/Localizable.strings.
QString tablePath(const QString& code)
{
    return QStringLiteral(OSTREL_SOURCE_DIR) + u"/resources/"_s + code +
           u".lproj/Localizable.strings"_s;
}

// Returns the printf-style specifiers in text order, including positional ones, flags, width,
// precision, length modifiers and %%. Callers compare whole lists, so reordering two specifiers
// counts as a change. The longer modifiers hh and ll are tried before h and l.
QStringList placeholdersOf(const QString& text)
{
    static const QRegularExpression placeholder(
        uR"re(%(?:\d+\$)?[-+ #0']*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|q|z|t|j|L)?[@dDiuUxXoOfFeEgGcCsSpaA%])re"_s);
    QStringList found;
    QRegularExpressionMatchIterator it = placeholder.globalMatch(text);
    while (it.hasNext()) {
        found.append(it.next().captured());
    }
    return found;
}

} // namespace

// m_tables is filled once in initTestCase, keyed by language code; the test slots read it with
// operator[].
class TestL10nKeys final : public QObject
{
    Q_OBJECT

    QHash<QString, StringTable> m_tables;

private Q_SLOTS:
    // A table that fails to load stops the test case here, so the later slots never run with fewer
    // than four tables.
    void initTestCase()
    {
        for (const QString& code : kCodes) {
            std::optional<StringTable> table = StringTable::load(tablePath(code));
            QVERIFY2(table, qPrintable(u"cannot read "_s + tablePath(code)));
            m_tables.insert(code, std::move(*table));
        }
    }

    // The third column counts refused lookups; a refused lookup never adds a key.
    void scanner_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<int>("refused");

        QTest::newRow("the pattern") << uR"re(x = L10n::string(u"unlock_title"_s);)re"_s
                                     << QStringList{u"unlock_title"_s} << 0;
        QTest::newRow("qualified, wrapped, formatted")
            << uR"re(ostrel::L10n::string(
                       u"no_server_at"_s).arg(url); L10n::string( u"lock"_s ))re"_s
            << QStringList{u"no_server_at"_s, u"lock"_s} << 0;
        QTest::newRow("run-time keys are not literals")
            << uR"re(L10n::string(typeLabelKey(type)); L10n::string(u"strength_"_s + n);)re"_s
            << QStringList{} << 0;
        QTest::newRow("QStringLiteral refused")
            << uR"re(L10n::string(QStringLiteral("lock")))re"_s << QStringList{} << 1;
        QTest::newRow("plain literal refused")
            << uR"re(L10n::string("lock"); L10n::string(u"lock");)re"_s << QStringList{} << 2;
        QTest::newRow("Latin-1 literal refused")
            << uR"re(L10n::string(QLatin1String("lock")))re"_s << QStringList{} << 1;
        // Neither call is a lookup: Catalog is a different name, and in myL10n no word boundary
        // precedes L10n.
        QTest::newRow("other functions are not lookups")
            << uR"re(Catalog::string(u"x"_s); myL10n::string(u"y"_s);)re"_s << QStringList{} << 0;
    }

    void scanner()
    {
        QFETCH(QString, source);
        QFETCH(QStringList, keys);
        QFETCH(int, refused);

        const Scan scan = scanSource(source);
        QCOMPARE(scan.keys, keys);
        QCOMPARE(scan.refused.size(), refused);
    }

    // Each table must be non-empty, have no damaged lines (reported by line number) and give no
    // key twice.
    void tablesAreClean()
    {
        for (const QString& code : kCodes) {
            const StringTable& table = m_tables[code];
            QVERIFY2(table.size() > 0, qPrintable(code + u": empty table"_s));
            QStringList damaged;
            for (const int line : table.damagedLines()) {
                damaged.append(QString::number(line));
            }
            QVERIFY2(damaged.isEmpty(),
                     qPrintable(code + u": damaged lines "_s + damaged.join(u", "_s)));
            QVERIFY2(
                table.repeatedKeys().isEmpty(),
                qPrintable(code + u": keys given twice: "_s + table.repeatedKeys().join(u", "_s)));
        }
    }

    // Set differences are taken both ways against French and sorted so the message is stable; fr
    // compared with itself always passes.
    void tablesHoldTheSameKeys()
    {
        const QStringList french = m_tables[u"fr"_s].keys();
        const QSet<QString> reference(french.cbegin(), french.cend());
        for (const QString& code : kCodes) {
            const QStringList keys = m_tables[code].keys();
            const QSet<QString> own(keys.cbegin(), keys.cend());
            QStringList missing = (reference - own).values();
            QStringList extra = (own - reference).values();
            missing.sort();
            extra.sort();
            QVERIFY2(missing.isEmpty(),
                     qPrintable(code + u" lacks keys of fr: "_s + missing.join(u", "_s)));
            QVERIFY2(extra.isEmpty(),
                     qPrintable(code + u" has keys that fr lacks: "_s + extra.join(u", "_s)));
        }
    }

    // Walks every file under src/, whatever its extension, and adds the run-time keys. Refused
    // literal forms fail first. Then each table is checked for every key collected.
    void codeKeysAreInEveryTable()
    {
        QStringList used = kKeysBuiltAtRunTime;
        QStringList refused;
        QDirIterator files(QStringLiteral(OSTREL_SOURCE_DIR) + u"/src"_s, QDir::Files,
                           QDirIterator::Subdirectories);
        int scanned = 0;
        while (files.hasNext()) {
            const QString path = files.next();
            const Scan scan = scanSource(readText(path));
            used += scan.keys;
            for (const QString& call : scan.refused) {
                refused.append(path + u": L10n::string("_s + call + u')');
            }
            ++scanned;
        }
        // Guards against a wrong OSTREL_SOURCE_DIR, which would otherwise let the check pass with
        // nothing scanned.
        QVERIFY(scanned > 0);
        QVERIFY2(refused.isEmpty(), qPrintable(u"write lookups as L10n::string(u\"key\"_s):\n"_s +
                                               refused.join(u'\n')));
        // Each missing key is reported once, in sorted order.
        used.removeDuplicates();
        used.sort();
        for (const QString& code : kCodes) {
            QStringList missing;
            for (const QString& key : used) {
                if (!m_tables[code].contains(key)) {
                    missing.append(key);
                }
            }
            QVERIFY2(missing.isEmpty(),
                     qPrintable(code + u" lacks keys used in src/: "_s + missing.join(u", "_s)));
        }
    }

    // Collects every fault across all tables before a single check, so one run reports all
    // mismatches. fr is compared with itself and always passes.
    void translationsKeepPlaceholders()
    {
        const StringTable& french = m_tables[u"fr"_s];
        QStringList faults;
        for (const QString& code : kCodes) {
            for (const QString& key : french.keys()) {
                const QString reference = french.value(key).value_or(QString());
                const std::optional<QString> text = m_tables[code].value(key);
                if (!text) {
                    continue; // reported by tablesHoldTheSameKeys
                }
                if (placeholdersOf(*text) != placeholdersOf(reference)) {
                    faults.append(code + u": "_s + key + u" has "_s +
                                  placeholdersOf(*text).join(u' ') + u", fr has "_s +
                                  placeholdersOf(reference).join(u' '));
                }
                // A whitespace-only translation counts as empty, but only when the French text is
                // not blank as well.
                if (text->trimmed().isEmpty() && !reference.trimmed().isEmpty()) {
                    faults.append(code + u": "_s + key + u" is empty"_s);
                }
            }
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    void placeholders_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("placeholders");

        QTest::newRow("none") << u"Verrouiller"_s << QStringList{};
        QTest::newRow("object") << u"Aucun serveur à %@."_s << QStringList{u"%@"_s};
        QTest::newRow("integers") << u"%d sur %lld, %ld"_s
                                  << QStringList{u"%d"_s, u"%lld"_s, u"%ld"_s};
        // Order is kept as written, not sorted by position number.
        QTest::newRow("positional") << u"%2$@ puis %1$@"_s << QStringList{u"%2$@"_s, u"%1$@"_s};
        QTest::newRow("percent sign") << u"100 %% sûr"_s << QStringList{u"%%"_s};
    }

    void placeholders()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, placeholders);
        QCOMPARE(placeholdersOf(text), placeholders);
    }
};

// Runs the tests without creating a GUI application object.
QTEST_GUILESS_MAIN(TestL10nKeys)
#include "tst_l10n_keys.moc"
