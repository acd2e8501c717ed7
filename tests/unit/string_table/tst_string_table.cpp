/*
 * Checks the strings-table parser and the localized-folder lookup built on it. Each parse row
 * gives raw file bytes and the entries and damaged line numbers expected. A malformed entry costs
 * only its own line, and parsing goes on with the next line. The folder tests build `.lproj` trees
 * in a temporary directory, then open them directly, pick one from preferred languages, or list
 * them. A damaged table is still returned, so callers can read `damagedLines()` and
 * `repeatedKeys()` and decide what to do.
 */
#include "platform/LocalizedStrings.h"
#include "platform/StringTable.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using ostrel::platform::LocalizedStrings;
using ostrel::platform::StringTable;

namespace {

using Entries = QList<QPair<QString, QString>>;

Entries entriesOf(const StringTable& table)
{
    Entries entries;
    for (const QString& key : table.keys()) {
        // `value()` returns an optional, so the marker text is used only when the key has no value
        // at all; an empty value stays empty.
        entries.append({key, table.value(key).value_or(u"<none>"_s)});
    }
    return entries;
}

// Writes a fixture file and creates its parent folders first, so `de.lproj/Localizable.strings`
// can be written into an empty temporary directory.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // `QVERIFY` and `QCOMPARE` only return from this helper; the failure is recorded, but the
    // calling test keeps running.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class TestStringTable final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Entries>("entries");
        // One-based numbers of the lines the parser reported as damaged, in ascending order; empty
        // when every line parsed.
        QTest::addColumn<QList<int>>("damaged");

        QTest::newRow("plain entries")
            << QByteArray("\"a\" = \"A\";\n\"b\"=\"B\";\n")
            << Entries{{u"a"_s, u"A"_s}, {u"b"_s, u"B"_s}} << QList<int>{};
        // The raw string holds backslash escapes for quote, backslash, newline, tab and carriage
        // return, and the value must contain the decoded characters.
        QTest::newRow("escapes") << QByteArray(R"("k" = "say \"hi\"\\ \n\tend\r";)")
                                 << Entries{{u"k"_s, u"say \"hi\"\\ \n\tend\r"_s}} << QList<int>{};
        QTest::newRow("escaped quote in key")
            << QByteArray(R"("a\"b" = "v";)") << Entries{{u"a\"b"_s, u"v"_s}} << QList<int>{};
        QTest::newRow("utf-8 and placeholders")
            << QByteArray("\"no_server_at\" = \"Aucun serveur à l’adresse %@.\";")
            << Entries{{u"no_server_at"_s, u"Aucun serveur à l’adresse %@."_s}} << QList<int>{};
        // A leading byte-order mark is skipped, not read as part of the first key.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF\"a\" = \"A\";")
                                         << Entries{{u"a"_s, u"A"_s}} << QList<int>{};
        // An empty quoted value is kept as a present entry with an empty string, not dropped.
        QTest::newRow("empty value")
            << QByteArray("\"a\" = \"\";") << Entries{{u"a"_s, QString()}} << QList<int>{};
        // Block and line comments are skipped, and the `x` and `y` entries inside them never
        // appear. A `//` inside a quoted value is plain text. A comment between key and `=` loses
        // the `b` entry.
        QTest::newRow("comments") << QByteArray("/* head\n   \"x\" = \"in comment\";\n*/\n"
                                                "// \"y\" = \"line comment\";\n"
                                                "\"a\" = \"A\"; // trailing\n"
                                                "\"b\" /* inline */ = \"B\";\n"
                                                "\"c\" = \"// not a comment\";\n")
                                  << Entries{{u"a"_s, u"A"_s}, {u"c"_s, u"// not a comment"_s}}
                                  << QList<int>{5};
        QTest::newRow("two entries on one line")
            << QByteArray("\"a\" = \"A\"; \"b\" = \"B\";")
            << Entries{{u"a"_s, u"A"_s}, {u"b"_s, u"B"_s}} << QList<int>{};
        QTest::newRow("CRLF line ends")
            << QByteArray("\"a\" = \"A\";\r\n\"b\" = \"B\";\r\n")
            << Entries{{u"a"_s, u"A"_s}, {u"b"_s, u"B"_s}} << QList<int>{};
        QTest::newRow("unterminated quote loses its line only")
            << QByteArray("\"a\" = \"A;\n\"b\" = \"B\";\n") << Entries{{u"b"_s, u"B"_s}}
            << QList<int>{1};
        QTest::newRow("missing semicolon") << QByteArray("\"a\" = \"A\"\n\"b\" = \"B\";")
                                           << Entries{{u"b"_s, u"B"_s}} << QList<int>{1};
        QTest::newRow("missing equals") << QByteArray("\"a\" \"A\";\n\"b\" = \"B\";")
                                        << Entries{{u"b"_s, u"B"_s}} << QList<int>{1};
        QTest::newRow("unquoted key") << QByteArray("a = \"A\";\n\"b\" = \"B\";")
                                      << Entries{{u"b"_s, u"B"_s}} << QList<int>{1};
        // Only the escapes in the `escapes` row are accepted; any other escape loses the whole
        // entry.
        QTest::newRow("unknown escape") << QByteArray("\"a\" = \"\\x41\";\n\"b\" = \"B\";")
                                        << Entries{{u"b"_s, u"B"_s}} << QList<int>{1};
        QTest::newRow("backslash at the very end") << QByteArray("\"b\" = \"B\";\n\"a\" = \"\\")
                                                   << Entries{{u"b"_s, u"B"_s}} << QList<int>{2};
        // Bytes that are not valid UTF-8 lose that entry and are not replaced with substitute
        // characters.
        QTest::newRow("invalid utf-8") << QByteArray("\"a\" = \"\xC3\x28\";\n\"b\" = \"B\";")
                                       << Entries{{u"b"_s, u"B"_s}} << QList<int>{1};
        QTest::newRow("NUL byte") << (QByteArray("\"a\" = \"x") + '\0' +
                                      QByteArray("y\";\n\"b\" = \"B\";"))
                                  << Entries{{u"b"_s, u"B"_s}} << QList<int>{1};
        QTest::newRow("unclosed block comment loses its line only")
            << QByteArray("\"a\" = \"A\";\n/* open\n\"b\" = \"B\";\n/* again\n\"c\" = \"C\";")
            << Entries{{u"a"_s, u"A"_s}, {u"b"_s, u"B"_s}, {u"c"_s, u"C"_s}} << QList<int>{2, 4};
        // Text after a complete entry marks the line damaged but keeps the entry that was already
        // read.
        QTest::newRow("garbage after an entry keeps the entry")
            << QByteArray("\"a\" = \"A\"; junk\n") << Entries{{u"a"_s, u"A"_s}} << QList<int>{1};
        QTest::newRow("empty text") << QByteArray() << Entries{} << QList<int>{};
        // Every one of the three lines of noise is reported, and nothing is produced.
        QTest::newRow("binary noise")
            << QByteArray("\x01\x02\"\xFF\n=;\"\"\n\"\\") << Entries{} << QList<int>{1, 2, 3};
    }

    void parse()
    {
        QFETCH(QByteArray, text);
        QFETCH(Entries, entries);
        QFETCH(QList<int>, damaged);

        const StringTable table = StringTable::parse(text);
        QCOMPARE(entriesOf(table), entries);
        QCOMPARE(table.damagedLines(), damaged);
        // No parse row repeats a key, so any reported repeat here would be a parser fault.
        QVERIFY(table.repeatedKeys().isEmpty());
    }

    // When a key appears twice, the value from the later line wins. The key keeps its first
    // position, and it is reported once in `repeatedKeys()`.
    void repeatedKeyKeepsLastEntry()
    {
        const StringTable table =
            StringTable::parse("\"a\" = \"first\";\n\"b\" = \"B\";\n\"a\" = \"second\";\n");
        QCOMPARE(table.keys(), (QStringList{u"a"_s, u"b"_s}));
        QCOMPARE(table.value(u"a"_s), u"second"_s);
        QCOMPARE(table.repeatedKeys(), QStringList{u"a"_s});
    }

    void keysAreCaseSensitive()
    {
        const StringTable table = StringTable::parse("\"lock\" = \"Lock\";");
        QCOMPARE(table.value(u"lock"_s), u"Lock"_s);
        // Lookup is exact: a key that differs only in letter case is absent.
        QCOMPARE(table.value(u"Lock"_s), std::nullopt);
    }

    void loadMissingFile()
    {
        // A missing file gives no table at all, which differs from an empty table.
        QCOMPARE(StringTable::load(u"/nonexistent/Localizable.strings"_s), std::nullopt);
    }

    // Opens a single `.lproj` folder directly. An existing value is returned even when empty, and
    // only an absent key falls back to the default.
    void openFolder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writeFile(dir.filePath(u"de.lproj/Localizable.strings"_s),
                  "\"k\" = \"Wert\";\n\"e\" = \"\";\n");
        QDir(dir.path()).mkpath(u"en.lproj"_s);

        const std::optional<LocalizedStrings> german =
            LocalizedStrings::openFolder(dir.filePath(u"de.lproj"_s));
        QVERIFY(german);
        QCOMPARE(german->localizedString(u"k"_s, u"default"_s), u"Wert"_s);
        QCOMPARE(german->localizedString(u"e"_s, u"default"_s), QString());
        QCOMPARE(german->localizedString(u"missing"_s, u"default"_s), u"default"_s);

        // A folder without a table opens but offers nothing.
        const std::optional<LocalizedStrings> english =
            LocalizedStrings::openFolder(dir.filePath(u"en.lproj"_s));
        QVERIFY(english);
        QCOMPARE(english->localizedString(u"k"_s, u"default"_s), u"default"_s);

        // A folder that does not exist, an empty path and a regular file all give no result.
        QCOMPARE(LocalizedStrings::openFolder(dir.filePath(u"fr.lproj"_s)).has_value(), false);
        QCOMPARE(LocalizedStrings::openFolder(QString()).has_value(), false);
        // A table file is not a bundle folder.
        QCOMPARE(LocalizedStrings::openFolder(dir.filePath(u"de.lproj/Localizable.strings"_s))
                     .has_value(),
                 false);
    }

    // Each row gives the preferred languages, the development region, and which fixture folder
    // must win. The fixture folders are fr, en, de, pt and zh-Hant.
    void mainBundleChoice_data()
    {
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<QString>("developmentRegion");
        QTest::addColumn<QString>("chosen");

        QTest::newRow("first preferred") << QStringList{u"de-DE"_s, u"en"_s} << u"fr"_s << u"de"_s;
        // `pt-BR` has no folder of its own, so the lookup drops the region and lands on `pt`.
        QTest::newRow("region form falls back to the language")
            << QStringList{u"pt-BR"_s} << u"fr"_s << u"pt"_s;
        // Underscores count as separators, and the trailing region is dropped until a folder
        // matches: `zh_Hant_TW` finds `zh-Hant`.
        QTest::newRow("exact region folder first")
            << QStringList{u"zh_Hant_TW"_s} << u"fr"_s << u"zh-Hant"_s;
        QTest::newRow("letter case ignored") << QStringList{u"EN"_s} << u"fr"_s << u"en"_s;
        // `ja-JP` matches no folder, so the next preferred language, `en-GB`, is tried and
        // resolves to `en`.
        QTest::newRow("later preferred when the first has none")
            << QStringList{u"ja-JP"_s, u"en-GB"_s} << u"fr"_s << u"en"_s;
        QTest::newRow("development region when none matches")
            << QStringList{u"ja-JP"_s} << u"fr"_s << u"fr"_s;
        QTest::newRow("no preferred languages") << QStringList{} << u"fr"_s << u"fr"_s;
        // The C locale matches no folder, so the development region is used.
        QTest::newRow("C locale") << QStringList{u"C"_s} << u"fr"_s << u"fr"_s;
        // Neither `ja` nor the development region `it` has a folder, so nothing is chosen and
        // lookups return the caller's default.
        QTest::newRow("nothing at all") << QStringList{u"ja"_s} << u"it"_s << QString();
    }

    void mainBundleChoice()
    {
        QFETCH(QStringList, preferred);
        QFETCH(QString, developmentRegion);
        QFETCH(QString, chosen);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Each folder's table maps `which` to the folder's own name, so the looked-up value shows
        // which folder was chosen.
        for (const QString& code : {u"fr"_s, u"en"_s, u"de"_s, u"pt"_s, u"zh-Hant"_s}) {
            writeFile(dir.filePath(code + u".lproj/Localizable.strings"_s),
                      "\"which\" = \"" + code.toUtf8() + "\";\n");
        }
        const LocalizedStrings bundle =
            LocalizedStrings::forResources(dir.path(), preferred, developmentRegion);
        QCOMPARE(bundle.localizedString(u"which"_s, QString()), chosen);
    }

    // Only subfolders whose names end in `.lproj` and have a non-empty stem are listed. The result
    // is sorted (de before fr, though fr was created first), and an empty path gives an empty
    // list.
    void localizations()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QDir root(dir.path());
        for (const QString& name : {u"fr.lproj"_s, u"de.lproj"_s, u"info"_s, u".lproj"_s}) {
            root.mkpath(name);
        }
        // A regular file named like a bundle folder must be skipped.
        writeFile(dir.filePath(u"es.lproj"_s), "a file, not a folder");
        QCOMPARE(ostrel::platform::localizations(dir.path()), (QStringList{u"de"_s, u"fr"_s}));
        QCOMPARE(ostrel::platform::localizations(QString()), QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestStringTable)
#include "tst_string_table.moc"
