/*
 * Checks the localisation catalogue: which language it reports and which text it returns for a
 * key. It works from a resource folder of per-language .lproj tables, the system's preferred
 * languages, a fallback code and a series of use() calls. The process-wide functions are tested
 * first, because their catalogue is built on first call from the real system and shipped
 * resources. The other tests build their own Catalog from fixture folders, with lookup replaying
 * each row's use() calls in order before it checks the result. Further tests check that tables
 * opened at construction are not read from disk again, and that lookups made while the language
 * switches see one language at a time.
 */
#include "core/l10n/L10n.h"
#include "platform/StringTable.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using ostrel::L10n::Catalog;

namespace {

// Stands for use() called with no code in the tables of calls below.
const QString kNothing = u"(nothing)"_s;

// Joins a name onto the test data folder that the build passes as OSTREL_TEST_DATA; for example,
// "l10n" gives that folder plus "/l10n".
QString fixture(const QString& name)
{
    return QStringLiteral(OSTREL_TEST_DATA) + u'/' + name;
}

// Reads a key straight from the shipped resources table for a code, so the process tests compare
// against the real texts; a missing table or key gives a null QString.
QString realText(const QString& code, const QString& key)
{
    const std::optional<ostrel::platform::StringTable> table =
        ostrel::platform::StringTable::load(QStringLiteral(OSTREL_SOURCE_DIR) + u"/resources/"_s +
                                            code + u".lproj/Localizable.strings"_s);
    return table ? table->value(key).value_or(QString()) : QString();
}

} // namespace

// Qt Test runs private slots in the order they are declared, which
// processCatalogStartsFromTheSystem needs in order to run first.
class TestL10n final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs first: the process's catalog is made on the first call of any of its functions.
    void processCatalogStartsFromTheSystem()
    {
        // The system prefers Brazilian Portuguese, then German: the language is French, while
        // the main bundle makes its own choice among its tables (German) until the first use().
        QCOMPARE(ostrel::L10n::language(), u"fr"_s);
        // Before any use(), texts come from the German table even though language() reports
        // French.
        QCOMPARE(ostrel::L10n::string(u"lock"_s), realText(u"de"_s, u"lock"_s));
        // A key found in no table comes back as the key itself.
        QCOMPARE(ostrel::L10n::string(u"no_such_key_anywhere"_s), u"no_such_key_anywhere"_s);

        // Screens hear of every use() that changed the texts, the first one included.
        QSignalSpy changes(&ostrel::L10n::notifier(), &ostrel::L10n::Notifier::languageChanged);
        // EN in capitals is not a supported code, so the language stays French, yet the texts move
        // to the French table and one change is signalled.
        ostrel::L10n::use(u"EN"_s);
        QCOMPARE(ostrel::L10n::language(), u"fr"_s);
        QCOMPARE(ostrel::L10n::string(u"lock"_s), realText(u"fr"_s, u"lock"_s));
        QCOMPARE(changes.size(), 1);

        // Choosing what is already in effect changes no text, so no second signal is sent.
        ostrel::L10n::use(u"fr"_s);
        QCOMPARE(changes.size(), 1);

        ostrel::L10n::use(u"es"_s);
        QCOMPARE(ostrel::L10n::language(), u"es"_s);
        QCOMPARE(ostrel::L10n::string(u"lock"_s), realText(u"es"_s, u"lock"_s));
        QCOMPARE(changes.size(), 2);
        // The signal's first argument carries the new code.
        QCOMPARE(changes.last().first().toString(), u"es"_s);

        // Clearing the choice goes back to the language derived from the system, French here, and
        // still counts as a change.
        ostrel::L10n::use(std::nullopt);
        QCOMPARE(ostrel::L10n::language(), u"fr"_s);
        QCOMPARE(changes.size(), 3);
    }

    void supportedCodes()
    {
        // Both the members and their order are fixed.
        QCOMPARE(ostrel::L10n::supportedCodes(), (QStringList{u"fr"_s, u"en"_s, u"de"_s, u"es"_s}));
    }

    void lookup_data()
    {
        // resources is the folder of tables, preferred the system's languages in order, uses the
        // codes passed to use() in turn (kNothing for none), and the last three are the expected
        // language, the key and its expected text.
        QTest::addColumn<QString>("resources");
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<QStringList>("uses");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");

        const QString all = fixture(u"l10n"_s);
        const QString noFrench = fixture(u"l10n-no-french"_s);
        // Portuguese is not supported, so these lists give French; brazilThenGerman adds a
        // supported later entry, which only the main bundle's choice of table follows.
        const QStringList brazil{u"pt-BR"_s, u"pt"_s};
        const QStringList brazilThenGerman{u"pt-BR"_s, u"de-DE"_s};
        const QStringList none;

        QTest::newRow("Brazilian system: French, from the main bundle")
            << all << brazil << none << u"fr"_s << u"everywhere"_s << u"Partout"_s;
        QTest::newRow("Brazilian system: main bundle takes a later preferred table")
            << all << brazilThenGerman << none << u"fr"_s << u"everywhere"_s << u"Überall"_s;
        // A key missing from the bundle's German table is looked up in French.
        QTest::newRow("Brazilian system: French for keys the main bundle's table lacks")
            << all << brazilThenGerman << none << u"fr"_s << u"only_french"_s
            << u"Seulement en français"_s;
        QTest::newRow("supported system language")
            << all << QStringList{u"de-DE"_s} << none << u"de"_s << u"everywhere"_s << u"Überall"_s;
        // The C locale names no supported language, so the fallback applies.
        QTest::newRow("C locale") << all << QStringList{u"C"_s} << none << u"fr"_s
                                  << u"everywhere"_s << u"Partout"_s;
        QTest::newRow("EN is not supported: system language")
            << all << QStringList{u"de-DE"_s} << QStringList{u"EN"_s} << u"de"_s << u"everywhere"_s
            << u"Überall"_s;
        QTest::newRow("EN is not supported: then French")
            << all << brazil << QStringList{u"EN"_s} << u"fr"_s << u"everywhere"_s << u"Partout"_s;
        // Codes are matched as written: EN-US does not select English.
        QTest::newRow("system language in capitals is not supported")
            << all << QStringList{u"EN-US"_s} << QStringList{kNothing} << u"fr"_s << u"everywhere"_s
            << u"Partout"_s;
        // en-GB gives en, so the region part is dropped when matching.
        QTest::newRow("use nothing: system language")
            << all << QStringList{u"en-GB"_s} << QStringList{kNothing} << u"en"_s << u"everywhere"_s
            << u"Everywhere"_s;
        QTest::newRow("use nothing: French when unsupported")
            << all << QStringList{u"ja-JP"_s} << QStringList{kNothing} << u"fr"_s << u"everywhere"_s
            << u"Partout"_s;
        QTest::newRow("use nothing: French without preferred languages")
            << all << QStringList{} << QStringList{kNothing} << u"fr"_s << u"everywhere"_s
            << u"Partout"_s;
        QTest::newRow("account preference beats the system")
            << all << QStringList{u"de-DE"_s} << QStringList{u"en"_s} << u"en"_s << u"everywhere"_s
            << u"Everywhere"_s;
        QTest::newRow("key missing everywhere comes back unchanged")
            << all << none << QStringList{u"en"_s} << u"en"_s << u"unlock_title"_s
            << u"unlock_title"_s;
        QTest::newRow("French lacks it too") << all << none << QStringList{u"fr"_s} << u"fr"_s
                                             << u"unlock_title"_s << u"unlock_title"_s;
        QTest::newRow("missing in the current table: French")
            << all << none << QStringList{u"en"_s} << u"en"_s << u"only_french"_s
            << u"Seulement en français"_s;
        // The German entry exists but is empty, and it is returned as it is rather than the key.
        QTest::newRow("an empty text is a text, not a miss")
            << all << none << QStringList{u"de"_s} << u"de"_s << u"empty_in_german"_s << QString();
        // es is supported but the fixture folder holds no Spanish table, so texts come from the
        // main bundle's table, English for this en-US system.
        QTest::newRow("supported code without a table: the main bundle")
            << all << QStringList{u"en-US"_s} << QStringList{u"es"_s} << u"es"_s << u"everywhere"_s
            << u"Everywhere"_s;
        // Only the last use() counts; English has a non-empty text for the key that German leaves
        // empty.
        QTest::newRow("the last call wins")
            << all << QStringList{u"ja"_s} << QStringList{u"de"_s, kNothing, u"en"_s} << u"en"_s
            << u"empty_in_german"_s << u"English text"_s;
        QTest::newRow("back to French") << all << none << QStringList{u"de"_s, u"fr"_s} << u"fr"_s
                                        << u"empty_in_german"_s << u"Texte français"_s;
        // With no French table to fall back on, a key the bundle's table lacks gives the key.
        QTest::newRow("without French: a miss gives the key")
            << noFrench << brazil << none << u"fr"_s << u"only_french"_s << u"only_french"_s;
        QTest::newRow("without French: French language, main bundle's table")
            << noFrench << QStringList{u"pt-BR"_s, u"en"_s} << QStringList{u"fr"_s} << u"fr"_s
            << u"everywhere"_s << u"Everywhere"_s;
        // A missing folder still yields the system language, and every lookup returns the key.
        QTest::newRow("no resources at all")
            << fixture(u"no-such-folder"_s) << QStringList{u"de"_s} << none << u"de"_s
            << u"everywhere"_s << u"everywhere"_s;
    }

    void lookup()
    {
        QFETCH(QString, resources);
        QFETCH(QStringList, preferred);
        QFETCH(QStringList, uses);
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(QString, text);

        // French is the fallback code in every row.
        Catalog catalog(resources, preferred, u"fr"_s);
        for (const QString& code : uses) {
            // kNothing becomes std::nullopt, which clears any chosen code.
            catalog.use(code == kNothing ? std::nullopt : std::optional<QString>(code));
        }
        QCOMPARE(catalog.language(), language);
        const QString found = catalog.string(key);
        QCOMPARE(found, text);
        // QCOMPARE treats null and empty strings as equal, so this separately requires a non-null
        // result, even for an empty entry.
        QCOMPARE(found.isNull(), false);
    }

    // The tables the catalogue opened as it was made answer the languages they hold: switching
    // to one of them does not read its file again (start-up reads each table once).
    void openTablesAreNotReadAgain_data()
    {
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<QString>("use");
        QTest::addColumn<QString>("text");
        QTest::newRow("system language") << QStringList{u"en"_s} << kNothing << u"Everywhere"_s;
        QTest::newRow("the system's, by its code")
            << QStringList{u"en"_s} << u"en"_s << u"Everywhere"_s;
        QTest::newRow("French, the fallback") << QStringList{u"en"_s} << u"fr"_s << u"Partout"_s;
        QTest::newRow("French, also the system's") << QStringList() << kNothing << u"Partout"_s;
    }
    void openTablesAreNotReadAgain()
    {
        QFETCH(QStringList, preferred);
        QFETCH(QString, use);
        QFETCH(QString, text);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Copies the fr, en and de fixture tables into a scratch folder so that they can be
        // overwritten after construction.
        for (const QString& code : {u"fr"_s, u"en"_s, u"de"_s}) {
            QVERIFY(QDir(dir.path()).mkpath(code + u".lproj"_s));
            QVERIFY(QFile::copy(fixture(u"l10n/"_s + code + u".lproj/Localizable.strings"_s),
                                dir.filePath(code + u".lproj/Localizable.strings"_s)));
        }
        Catalog catalog(dir.path(), preferred, u"fr"_s);
        // Overwrites French and English on disk once the catalogue exists; German is left as
        // copied.
        for (const QString& code : {u"fr"_s, u"en"_s}) {
            QFile table(dir.filePath(code + u".lproj/Localizable.strings"_s));
            QVERIFY(table.open(QIODevice::WriteOnly | QIODevice::Truncate));
            table.write("\"everywhere\" = \"changed on disk\";\n");
        }
        catalog.use(use == kNothing ? std::nullopt : std::optional<QString>(use));
        // The expected text is the original one, so the table already in memory must be the one
        // answering.
        QCOMPARE(catalog.string(u"everywhere"_s), text);
        // A language not open yet is read when it is chosen.
        catalog.use(u"de"_s);
        QCOMPARE(catalog.string(u"everywhere"_s), u"Überall"_s);
    }

    // Lookups run in background tasks that build error messages while the main thread may
    // switch the language: each must see one whole language, never a torn one.
    void lookupsWhileSwitching()
    {
        // With no preferred languages the system language is French; the loop below switches only
        // between de and en.
        Catalog catalog(fixture(u"l10n"_s), {}, u"fr"_s);
        catalog.use(u"de"_s);
        std::atomic<bool> stop = false;
        std::atomic<int> wrong = 0;
        std::vector<std::thread> readers;
        for (int i = 0; i < 4; ++i) {
            readers.emplace_back([&] {
                while (!stop.load()) {
                    const QString text = catalog.string(u"empty_in_german"_s);
                    const QString language = catalog.language();
                    // German's entry is empty and English's is "English text"; any other text, or
                    // any other language, means a reader saw a mix.
                    if (text != u"English text"_s && !text.isEmpty()) {
                        ++wrong;
                    }
                    if (language != u"de"_s && language != u"en"_s) {
                        ++wrong;
                    }
                }
            });
        }
        // 20000 alternating switches on this thread while the four readers keep looking up.
        for (int i = 0; i < 20000; ++i) {
            catalog.use(i % 2 == 0 ? u"de"_s : u"en"_s);
        }
        stop = true;
        for (std::thread& reader : readers) {
            reader.join();
        }
        QCOMPARE(wrong.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestL10n)
#include "tst_l10n.moc"
