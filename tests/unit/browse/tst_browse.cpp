// The pure pieces behind the vault's browsing screens: the folder tree and the folder filter,
// filter equality and hashing, sheet ids, the search texts, the website a login row opens and
// the file sizes the detail screen writes.

#include "screens/ByteCount.h"
#include "screens/FolderTree.h"
#include "screens/ItemSearch.h"
#include "screens/ItemTypes.h"
#include "screens/ListFilter.h"
#include "screens/VaultSheet.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>
#include <limits>

using namespace ostrel;
using namespace Qt::StringLiterals;

namespace {

// "id" or "id>parent" per folder, in list order.
QList<Folder> folders(const QStringList& specs)
{
    QList<Folder> result;
    for (const QString& spec : specs) {
        Folder folder;
        // Each spec splits on '>' into one part for a top-level folder or two for a child, so
        // "a1>a" gives id a1 with parent a; any part after the second is ignored.
        const QStringList parts = spec.split(u'>');
        folder.id = parts[0];
        // The name repeats the id, so a spec needs no separate name and results read back as the
        // same ids.
        folder.name = parts[0];
        // Without a '>' the parent id is left at its default, which the tree rows below treat as a
        // top-level folder.
        if (parts.size() > 1) {
            folder.parentId = parts[1];
        }
        result.append(folder);
    }
    return result;
}

// "id:depth" per entry.
QStringList flattened(const QList<FolderEntry>& entries)
{
    QStringList result;
    for (const FolderEntry& entry : entries) {
        // Each entry becomes one "id:depth" string, so a child of a top-level folder reads "a1:1"
        // and a whole flattened tree compares as a single string list.
        result.append(u"%1:%2"_s.arg(entry.folder.id).arg(entry.depth));
    }
    return result;
}

// Builds a straight line of nesting where each folder is the child of the one before; chain(3)
// gives "f0", "f1>f0", "f2>f1", so the last folder sits at depth length minus one.
QStringList chain(int length)
{
    QStringList specs{u"f0"_s};
    // Starts at 1 because f0, the root, is already in the list and has no parent.
    for (int i = 1; i < length; ++i) {
        specs.append(u"f%1>f%2"_s.arg(i).arg(i - 1));
    }
    return specs;
}

// An item with that content.
Item item(qint64 type, const QJsonObject& content)
{
    Item result;
    // Every test item shares the id "id"; the search and website tests only look at the type and
    // content.
    result.id = u"id"_s;
    result.type = type;
    // The content goes through compact JSON text and JSON::parse, so the item holds its data the
    // way parsed JSON text would give it, numbers included.
    result.data = JSON::parse(QJsonDocument(content).toJson(QJsonDocument::Compact));
    return result;
}

} // namespace

class TestBrowse : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a folder list with the flattened order and depths the tree must produce.
    void folderTreeFlattens_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty") << QStringList{} << QStringList{};
        // Children follow their parent in list order, so a2 comes before b even though b appears
        // earlier in the input.
        QTest::newRow("list order at each level")
            << QStringList{u"a"_s, u"a1>a"_s, u"b"_s, u"a2>a"_s}
            << QStringList{u"a:0"_s, u"a1:1"_s, u"a2:1"_s, u"b:0"_s};
        // A parent id that names no folder in the list makes the folder top-level instead of
        // dropping it.
        QTest::newRow("orphan is top-level")
            << QStringList{u"x>missing"_s, u"y"_s} << QStringList{u"x:0"_s, u"y:0"_s};
        QTest::newRow("child before parent")
            << QStringList{u"c>p"_s, u"p"_s} << QStringList{u"p:0"_s, u"c:1"_s};
        QTest::newRow("grandchild before child")
            << QStringList{u"g>c"_s, u"c>p"_s, u"p"_s}
            << QStringList{u"p:0"_s, u"c:1"_s, u"g:2"_s};
        // A folder that is its own parent is dropped entirely rather than being listed at any
        // depth.
        QTest::newRow("self-parent is not listed")
            << QStringList{u"s>s"_s, u"a"_s} << QStringList{u"a:0"_s};
        // a and b point at each other, so neither reaches the top level; c hangs below a and is
        // dropped with them, leaving only d.
        QTest::newRow("two-folder cycle and what hangs below it are not listed")
            << QStringList{u"a>b"_s, u"b>a"_s, u"c>a"_s, u"d"_s} << QStringList{u"d:0"_s};
        // Both placeholders take i, giving "f0:0" through "f16:16", seventeen entries in all.
        QStringList seventeen;
        for (int i = 0; i < 17; ++i) {
            seventeen.append(u"f%1:%1"_s.arg(i));
        }
        // chain(18) makes f0 to f17, but f17 would sit at depth 17, so only the seventeen folders
        // up to depth 16 are expected.
        QTest::newRow("18 nested folders list depths 0 to 16") << chain(18) << seventeen;
        // Two folders with the same id "d" each get k listed below them, so the subtree appears
        // once for each.
        QTest::newRow("duplicate ids list the subtree once for each")
            << QStringList{u"d"_s, u"d"_s, u"k>d"_s}
            << QStringList{u"d:0"_s, u"k:1"_s, u"d:0"_s, u"k:1"_s};
    }

    void folderTreeFlattens()
    {
        QFETCH(QStringList, folders);
        QFETCH(QStringList, expected);
        // The qualified ::folders reaches the helper function, because the QFETCH local of the
        // same name hides it here.
        QCOMPARE(flattened(folderTree(::folders(folders))), expected);
    }

    // With two folders both called x, the child's parent id matches either of them, so the walk
    // keeps finding x below x; the test only checks that it ends and that the deepest entry is
    // exactly 16, the same cap the chain row shows.
    void duplicateIdsUnderThemselvesStopAtTheDepthLimit()
    {
        // Two folders named "x", one the child of the other: each walk finds both again.
        const QList<FolderEntry> tree = folderTree(::folders({u"x"_s, u"x>x"_s}));
        QVERIFY(!tree.isEmpty());
        int deepest = 0;
        for (const FolderEntry& entry : tree) {
            deepest = qMax(deepest, entry.depth);
        }
        QCOMPARE(deepest, 16);
    }

    // The requested id is always in the result, even when the list is empty or the id is unknown.
    void folderWithDescendants_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty list") << QStringList{} << u"a"_s << QStringList{u"a"_s};
        QTest::newRow("unknown id") << QStringList{u"a"_s} << u"zz"_s << QStringList{u"zz"_s};
        // Takes p with c and g whatever their order in the list, and leaves out the unrelated o.
        QTest::newRow("grandchild before child")
            << QStringList{u"g>c"_s, u"c>p"_s, u"p"_s, u"o"_s} << u"p"_s
            << QStringList{u"c"_s, u"g"_s, u"p"_s};
        // The a-b cycle and the self-parented s do not touch p, so they add nothing to p's set.
        QTest::newRow("cycle elsewhere is not included")
            << QStringList{u"p"_s, u"c>p"_s, u"a>b"_s, u"b>a"_s, u"s>s"_s} << u"p"_s
            << QStringList{u"c"_s, u"p"_s};
        // Starting inside a cycle returns both folders once and stops instead of looping.
        QTest::newRow("a cycle ends") << QStringList{u"a>b"_s, u"b>a"_s} << u"a"_s
                                      << QStringList{u"a"_s, u"b"_s};
        // In a thirty-folder chain, f25 and the four folders nested below it are returned.
        QTest::newRow("deep chain") << chain(30) << u"f25"_s
                                    << QStringList{u"f25"_s, u"f26"_s, u"f27"_s, u"f28"_s,
                                                   u"f29"_s};
    }

    void folderWithDescendants()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, id);
        QFETCH(QStringList, expected);
        // The result is a set whose order is unspecified, so it is sorted before the compare.
        QStringList got = ostrel::folderWithDescendants(::folders(folders), id).values();
        got.sort();
        QCOMPARE(got, expected);
    }

    void filtersCompareByCaseAndPayload()
    {
        // Eight filters that must all differ: each case once, plus type and folder with two
        // payloads each.
        const QList<ListFilter> distinct{ListFilter::all(),           ListFilter::favorites(),
                                         ListFilter::type(1),         ListFilter::type(2),
                                         ListFilter::folder(u"a"_s),  ListFilter::folder(u"b"_s),
                                         ListFilter::noFolder(),      ListFilter::collection(u"a"_s)};
        // Compares all 64 pairs, so equality holds exactly when both indexes are the same.
        for (qsizetype i = 0; i < distinct.size(); ++i) {
            for (qsizetype j = 0; j < distinct.size(); ++j) {
                QCOMPARE(distinct[i] == distinct[j], i == j);
            }
        }
        // A folder and a shared vault with the same id are different filters.
        QVERIFY(ListFilter::folder(u"a"_s) != ListFilter::collection(u"a"_s));
        // Equal filters must hash alike, with the default seed and with seed 7.
        QCOMPARE(qHash(ListFilter::folder(u"a"_s)), qHash(ListFilter::folder(u"a"_s)));
        QCOMPARE(qHash(ListFilter::type(3), 7), qHash(ListFilter::type(3), 7));
        // The set keeps all eight only if no two distinct filters count as equal.
        QSet<ListFilter> set(distinct.begin(), distinct.end());
        QCOMPARE(set.size(), distinct.size());
        QVERIFY(set.contains(ListFilter::folder(u"b"_s)));
        QVERIFY(!set.contains(ListFilter::collection(u"b"_s)));
        // The case numbers follow the declaration order.
        QCOMPARE(ListFilter::all().caseNumber(), 0);
        // collection is the sixth case, so counting from zero its number is 5.
        QCOMPARE(ListFilter::collection(u"x"_s).caseNumber(), 5);
    }

    void sheetIds_data()
    {
        // 0, 1 and 2 pick the generator, settings and edit factories in the test body.
        QTest::addColumn<int>("which"); // 0 generator, 1 settings, 2 edit
        QTest::addColumn<QString>("itemId");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("expected");
        QTest::newRow("generator") << 0 << QString() << 1 << u"generator"_s;
        QTest::newRow("settings") << 1 << QString() << 1 << u"settings"_s;
        QTest::newRow("existing item") << 2 << u"abc-123"_s << 1 << u"edit-abc-123"_s;
        // An edit sheet for a new item carries no item id, so its id uses the type instead: a new
        // login is "edit-new-1" and a new card "edit-new-3".
        QTest::newRow("new login") << 2 << QString() << 1 << u"edit-new-1"_s;
        QTest::newRow("new card") << 2 << QString() << 3 << u"edit-new-3"_s;
    }

    void sheetIds()
    {
        QFETCH(int, which);
        QFETCH(QString, itemId);
        QFETCH(int, type);
        QFETCH(QString, expected);
        // An optional lets each branch assign a sheet from a different factory before the single
        // compare at the end.
        std::optional<VaultSheet> sheet;
        if (which == 0) {
            sheet = VaultSheet::generator();
        } else if (which == 1) {
            sheet = VaultSheet::settings();
        } else if (itemId.isEmpty()) {
            sheet = VaultSheet::edit(std::nullopt, type);
        } else {
            Item existing;
            existing.id = itemId;
            sheet = VaultSheet::edit(existing, type);
        }
        QCOMPARE(sheet->id(), expected);
    }

    void typesFallBackToLogin()
    {
        // itemTypes must be exactly 1 to 4 in that order.
        QCOMPARE(QList<int>(itemTypes.begin(), itemTypes.end()), (QList<int>{1, 2, 3, 4}));
        QCOMPARE(typeLabelKey(3), u"type_card"_s);
        QCOMPARE(typeSymbol(4), u"person.text.rectangle"_s);
        // Type numbers outside that range, such as 9 and 0, take the login label and symbol.
        QCOMPARE(typeLabelKey(9), u"type_login"_s);
        QCOMPARE(typeSymbol(0), u"key"_s);
    }

    void needleTrimsHorizontalSpaceOnly_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("needle");
        // Spaces and tabs at both ends are trimmed and the rest is lowercased.
        QTest::newRow("spaces and capitals") << u"  GitHub \t"_s << u"github"_s;
        QTest::newRow("no-break and ideographic spaces") << u"\u00a0ab\u3000"_s << u"ab"_s;
        // Line breaks are not horizontal space, so they are kept around the text.
        QTest::newRow("line breaks stay") << u"\nab\n"_s << u"\nab\n"_s;
        // A query of nothing but spaces gives an empty needle.
        QTest::newRow("only spaces") << u"   "_s << QString();
        QTest::newRow("full case mapping") << u"İ"_s << u"i\u0307"_s;
        // E with a combining acute comes out as the single composed é.
        QTest::newRow("composed form") << u"E\u0301"_s << u"é"_s;
    }

    void needleTrimsHorizontalSpaceOnly()
    {
        QFETCH(QString, query);
        QFETCH(QString, needle);
        QCOMPARE(ItemSearchIndex::needle(query), needle);
    }

    void searchFindsEveryFieldAndNothingFolded_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("name") << u"alp"_s << QStringList{u"Alpha"_s};
        QTest::newRow("user name in any case") << u" BEA@Mail "_s << QStringList{u"Beta"_s};
        QTest::newRow("host of an address") << u"example.org"_s << QStringList{u"Beta"_s};
        QTest::newRow("masked card number") << u"•••• 4242"_s << QStringList{u"Visa"_s};
        QTest::newRow("identity subtitle") << u"ada love"_s << QStringList{u"Me"_s};
        // The user name 12 is stored as a JSON number, yet "12" still finds Alpha.
        QTest::newRow("number stored as JSON number") << u"12"_s << QStringList{u"Alpha"_s};
        // A decomposed query matches the composed name Café.
        QTest::newRow("canonically equivalent") << u"cafe\u0301"_s << QStringList{u"Café"_s};
        // Accents are not folded, so plain "cafe" finds nothing.
        QTest::newRow("no diacritic folding") << u"cafe"_s << QStringList{};
        QTest::newRow("password is not searched") << u"hunter2"_s << QStringList{};
        QTest::newRow("notes are not searched") << u"secret note"_s << QStringList{};
    }

    void searchFindsEveryFieldAndNothingFolded()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        // Five items of types 1, 1, 3, 4 and 2; the search rows pick their fields by these
        // contents.
        const QList<Item> items{
            item(1, {{u"name"_s, u"Alpha"_s}, {u"username"_s, 12}}),
            item(1, {{u"name"_s, u"Beta"_s},
                     {u"username"_s, u"bea@mail.test"_s},
                     {u"password"_s, u"hunter2"_s},
                     {u"uris"_s, QJsonArray{u"https://www.example.org/x"_s}}}),
            item(3, {{u"name"_s, u"Visa"_s}, {u"number"_s, u"4000123412344242"_s}}),
            item(4, {{u"name"_s, u"Me"_s}, {u"firstName"_s, u"Ada"_s}, {u"lastName"_s, u"Lovelace"_s}}),
            item(2, {{u"name"_s, u"Caf\u00e9"_s}, {u"notes"_s, u"secret note"_s}}),
        };
        ItemSearchIndex index;
        index.rebuild(items);
        QStringList got;
        // listedRows gives row indexes into items; the all filter with an empty second argument
        // leaves only the query to narrow the rows.
        for (const int row : listedRows(items, {}, index, ListFilter::all(), query)) {
            got.append(items[row].name());
        }
        QCOMPARE(got, expected);
    }

    void staleIndexStillSearchesTheGivenItems()
    {
        const QList<Item> items{item(2, {{u"name"_s, u"Zeta"_s}})};
        const ItemSearchIndex empty;
        // The index was never rebuilt, yet "zet" still lists row 0, so the rows searched are the
        // ones passed in, not the index's.
        QCOMPARE(listedRows(items, {}, empty, ListFilter::all(), u"zet"_s), QList<int>{0});
    }

    void websiteRule_data()
    {
        QTest::addColumn<QStringList>("uris");
        QTest::addColumn<QString>("expected"); // empty: no open action
        // The first usable address is kept exactly as written, scheme and port included.
        QTest::newRow("address with scheme as written")
            << QStringList{u"http://intranet.test:8080/login"_s}
            << u"http://intranet.test:8080/login"_s;
        // The app identifier is skipped and the bare host is opened as https.
        QTest::newRow("app identifier skipped, bare host gets https")
            << QStringList{u"androidapp://com.example"_s, u"example.com"_s}
            << u"https://example.com"_s;
        QTest::newRow("no usable host") << QStringList{u"iosapp://x"_s, u"not a host"_s}
                                        << QString();
        QTest::newRow("no addresses") << QStringList{} << QString();
    }

    void websiteRule()
    {
        QFETCH(QStringList, uris);
        QFETCH(QString, expected);
        const std::optional<QUrl> url =
            websiteOf(item(1, {{u"uris"_s, QJsonArray::fromStringList(uris)}}));
        // No website maps to an empty string so it can be compared with the expected column.
        QCOMPARE(url ? url->toString() : QString(), expected);
    }
    void fileByteCountIsThePlatformFileStyle_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // Zero is written as a word with kilobytes rather than as a byte count.
        QTest::newRow("nothing") << u"en"_s << qint64(0) << u"Zero KB"_s;
        QTest::newRow("nothing, French") << u"fr"_s << qint64(0) << u"Zéro Ko"_s;
        QTest::newRow("one byte") << u"en"_s << qint64(1) << u"1 byte"_s;
        QTest::newRow("one byte, French") << u"fr"_s << qint64(1) << u"1 octet"_s;
        QTest::newRow("bytes, French") << u"fr"_s << qint64(999) << u"999 octets"_s;
        QTest::newRow("bytes, German") << u"de"_s << qint64(2) << u"2 Bytes"_s;
        QTest::newRow("a thousand is a kilobyte") << u"en"_s << qint64(1000) << u"1 KB"_s;
        // Units step by 1000: 1499 bytes is 1.499 KB, which rounds to 1 KB, while 1500 rounds half
        // up to 2 KB.
        QTest::newRow("kilobytes round down") << u"en"_s << qint64(1499) << u"1 KB"_s;
        QTest::newRow("kilobytes round half up") << u"en"_s << qint64(1500) << u"2 KB"_s;
        QTest::newRow("largest kilobytes") << u"en"_s << qint64(999499) << u"999 KB"_s;
        // 999500 bytes is 999.5 KB, which rounds to 1000 KB and is shown as 1 MB instead.
        QTest::newRow("rounds up into megabytes") << u"en"_s << qint64(999500) << u"1 MB"_s;
        QTest::newRow("whole megabyte, no zero") << u"en"_s << qint64(1000000) << u"1 MB"_s;
        QTest::newRow("one and a half megabytes") << u"en"_s << qint64(1500000) << u"1.5 MB"_s;
        QTest::newRow("one and a half megabytes, French")
            << u"fr"_s << qint64(1500000) << u"1,5 Mo"_s;
        QTest::newRow("one and a half megabytes, German")
            << u"de"_s << qint64(1500000) << u"1,5 MB"_s;
        // Megabytes keep one decimal digit (1.234567 becomes 1.2), gigabytes two (2.345678901
        // becomes 2.35).
        QTest::newRow("one digit for megabytes") << u"en"_s << qint64(1234567) << u"1.2 MB"_s;
        QTest::newRow("two digits for gigabytes") << u"en"_s << qint64(2345678901) << u"2.35 GB"_s;
        QTest::newRow("gigabytes, French") << u"fr"_s << qint64(2345678901) << u"2,35 Go"_s;
        // 2.10 GB loses its trailing zero and reads 2.1 GB.
        QTest::newRow("trailing zero dropped") << u"en"_s << qint64(2100000000) << u"2.1 GB"_s;
        QTest::newRow("rounds up into gigabytes") << u"en"_s << qint64(999999999) << u"1 GB"_s;
        QTest::newRow("terabytes, Spanish") << u"es"_s << qint64(3500000000000) << u"3,5 TB"_s;
        // The largest qint64, about 9.223 times 10 to the 18, reads 9.22 EB.
        QTest::newRow("largest count")
            << u"en"_s << std::numeric_limits<qint64>::max() << u"9.22 EB"_s;
        // A negative count keeps its sign and rounds like a positive one: -1500 gives -2 KB.
        QTest::newRow("negative") << u"en"_s << qint64(-1500) << u"-2 KB"_s;
        QTest::newRow("smallest count")
            << u"en"_s << std::numeric_limits<qint64>::min() << u"-9.22 EB"_s;
        // Portuguese takes the comma decimal separator but keeps the English unit words.
        QTest::newRow("other language, English words") << u"pt"_s << qint64(1500000) << u"1,5 MB"_s;
    }
    void fileByteCountIsThePlatformFileStyle()
    {
        QFETCH(QString, language);
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(fileByteCount(bytes, language), text);
    }
};

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is declared in this source file.
QTEST_GUILESS_MAIN(TestBrowse)
#include "tst_browse.moc"
