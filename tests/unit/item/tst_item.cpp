/*
 * Unit tests for the Item record and its readers over JSON content. Each data table feeds content
 * through a reader and compares the result with the expected string or list. The readers covered
 * are the user name, URIs, icon, custom fields and the per-type subtitle, and each row name states
 * the edge case. The helper itemOf builds an Item from a single-quoted JSON literal, so rows need
 * no escaped quotes. Further slots check that Collection::canWrite needs both a key and a
 * permission other than "read", that equality sees every Item member, and that content keys no
 * reader uses stay in the data after an edit.
 */
#include "core/records/Item.h"

#include <QTest>
#include <functional>

using namespace ostrel;

// Registering JSON as a metatype lets it be a QTest data column and come back out through QFETCH.
Q_DECLARE_METATYPE(ostrel::JSON)

namespace {

// Every apostrophe in content becomes a double quote before parsing, so "{'n':1}" parses as
// {"n":1}; a value that itself needs an apostrophe cannot be written through this helper.
Item itemOf(qint64 type, const char* content)
{
    Item item;
    item.type = type;
    item.data = JSON::parse(QByteArray(content).replace('\'', '"'));
    return item;
}

// Prefix that the card rows expect in front of the last characters of the number; the trailing
// space separates it from them.
const QString bullets = QString::fromUtf8("\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 ");

} // namespace

class TestItem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsTexts_data();
    void readsTexts();
    void readsUris_data();
    void readsUris();
    void readsIcon_data();
    void readsIcon();
    void readsFields_data();
    void readsFields();
    void subtitle_data();
    void subtitle();
    void collectionWrite_data();
    void collectionWrite();
    void equalityAndHash();
    void unknownKeysSurviveAnEdit();
};

// Scalars are read as text: 12 as "12", 0.5 as "0.5", false as "false". Arrays, objects, null, an
// absent key and content that is not an object all give an empty string rather than an error.
void TestItem::readsTexts_data()
{
    QTest::addColumn<JSON>("data");
    QTest::addColumn<QString>("username");

    QTest::newRow("text") << JSON::object({{"username", "ann"}}) << "ann";
    QTest::newRow("number") << JSON::object({{"username", 12}}) << "12";
    QTest::newRow("fraction") << JSON::object({{"username", 0.5}}) << "0.5";
    QTest::newRow("Boolean") << JSON::object({{"username", false}}) << "false";
    QTest::newRow("list") << JSON::object({{"username", JSON::array({"ann"})}}) << "";
    QTest::newRow("object") << JSON::object({{"username", JSON::object({{"a", 1}})}}) << "";
    QTest::newRow("null") << JSON::object({{"username", nullptr}}) << "";
    QTest::newRow("missing") << JSON::object({{"name", "x"}}) << "";
    QTest::newRow("content not an object") << JSON::array({"username"}) << "";
    QTest::newRow("content null") << JSON() << "";
}

// Every row must give the same answer from the dedicated reader and from the generic str lookup
// with the same key.
void TestItem::readsTexts()
{
    QFETCH(JSON, data);
    QFETCH(QString, username);

    Item item;
    item.data = data;
    QCOMPARE(item.username(), username);
    QCOMPARE(item.str("username"), username);
}

// uris() keeps list order and turns scalars into text (7 becomes "7"). It drops null, nested
// arrays and objects, and a single text where a list belongs yields no URIs instead of one.
void TestItem::readsUris_data()
{
    QTest::addColumn<JSON>("data");
    QTest::addColumn<QList<QString>>("uris");

    QTest::newRow("text, number and object")
        << JSON::object({{"uris", JSON::array({"https://a.example", 7, JSON::object({})})}})
        << QList<QString>{"https://a.example", "7"};
    QTest::newRow("order kept, null and list skipped")
        << JSON::object({{"uris", JSON::array({"b", nullptr, JSON::array({"x"}), "a"})}})
        << QList<QString>{"b", "a"};
    QTest::newRow("a text instead of a list")
        << JSON::object({{"uris", "https://a.example"}}) << QList<QString>{};
    QTest::newRow("missing") << JSON::object({}) << QList<QString>{};
}

void TestItem::readsUris()
{
    QFETCH(JSON, data);
    QFETCH(QList<QString>, uris);

    Item item;
    item.data = data;
    QCOMPARE(item.uris(), uris);
}

// iconType falls back to "auto" whenever icon is not an object or its type is not a text.
// iconValue is still read from such an object, so the number 3 gives "3". An icon that is itself a
// text gives an empty value.
void TestItem::readsIcon_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("value");

    QTest::newRow("emoji") << QByteArray("{'icon':{'type':'emoji','value':'🔑'}}") << "emoji"
                           << QString::fromUtf8("🔑");
    QTest::newRow("icon is a text") << QByteArray("{'icon':'emoji'}") << "auto"
                                    << "";
    QTest::newRow("no type") << QByteArray("{'icon':{'value':'x'}}") << "auto"
                             << "x";
    QTest::newRow("type is a list") << QByteArray("{'icon':{'type':[],'value':3}}") << "auto"
                                    << "3";
    QTest::newRow("no icon") << QByteArray("{}") << "auto"
                             << "";
}

void TestItem::readsIcon()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, type);
    QFETCH(QString, value);

    // The type is fixed at 1; only the content differs between rows.
    const Item item = itemOf(1, content);
    QCOMPARE(item.iconType(), type);
    QCOMPARE(item.iconValue(), value);
}

// Elements that are not objects are skipped. A field is hidden only when its type is the exact
// text "hidden", so "Hidden" and true do not count. A missing name or value reads as an empty
// string, and fields that are not a list give no fields.
void TestItem::readsFields_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QList<CustomField>>("fields");

    QTest::newRow("text element skipped, hidden without value")
        << QByteArray("{'fields':['x',{'name':'PIN','type':'hidden'}]}")
        << QList<CustomField>{{"PIN", "", true}};
    QTest::newRow("Boolean type is not hidden")
        << QByteArray("{'fields':[{'name':'a','value':'b','type':true}]}")
        << QList<CustomField>{{"a", "b", false}};
    QTest::newRow("type must be exactly hidden")
        << QByteArray("{'fields':[{'name':'a','value':1,'type':'Hidden'},{'type':'text'}]}")
        << QList<CustomField>{{"a", "1", false}, {"", "", false}};
    QTest::newRow("fields not a list")
        << QByteArray("{'fields':{'name':'a'}}") << QList<CustomField>{};
}

void TestItem::readsFields()
{
    QFETCH(QByteArray, content);
    QFETCH(QList<CustomField>, fields);

    QCOMPARE(itemOf(1, content).fields(), fields);
}

// Expected subtitles by type, named in the rows as identity 4, card 3, login 1 and note 2.
// Identity joins first and last name with a space and drops an empty one. Card shows the prefix
// plus the last four characters of the number, falling back to the cardholder name when the number
// is absent or empty. Login prefers the user name, then the first URI that is text; the object {}
// in the list is passed over. Notes and the unknown type 9 give an empty subtitle.
void TestItem::subtitle_data()
{
    QTest::addColumn<qint64>("type");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("subtitle");

    QTest::newRow("identity") << qint64(4) << QByteArray("{'firstName':'Ada','lastName':'Lo'}")
                              << "Ada Lo";
    QTest::newRow("identity with only a last name")
        << qint64(4) << QByteArray("{'firstName':'','lastName':'Lo'}") << "Lo";
    QTest::newRow("identity without names") << qint64(4) << QByteArray("{'username':'u'}") << "";
    // "4111111111111234" keeps its last four, "1234". The two-digit number "12" keeps both digits
    // rather than failing or padding.
    QTest::newRow("card") << qint64(3) << QByteArray("{'number':'4111111111111234'}")
                          << bullets + "1234";
    QTest::newRow("card number of two digits")
        << qint64(3) << QByteArray("{'number':'12'}") << bullets + "12";
    // The JSON number must come out as its plain digits for the last four to be 1234, not an
    // exponent form.
    QTest::newRow("card number as a JSON number")
        << qint64(3) << QByteArray("{'number':4111111111111234}") << bullets + "1234";
    // Four user-perceived characters, not four UTF-16 units.
    QTest::newRow("card number ending in flags and accents")
        << qint64(3)
        << QByteArray("{'number':'00\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"
                      "e\xCC\x81\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD'}")
        << bullets + QString::fromUtf8("0\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"
                                       "e\xCC\x81\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");
    // With no number, the subtitle is the cardholder name and no prefix is shown.
    QTest::newRow("card without number")
        << qint64(3) << QByteArray("{'cardholderName':'A B'}") << "A B";
    QTest::newRow("card with empty number")
        << qint64(3) << QByteArray("{'number':'','cardholderName':'A B'}") << "A B";
    QTest::newRow("login with user name")
        << qint64(1) << QByteArray("{'username':'ann','uris':['a.example']}") << "ann";
    QTest::newRow("login without user name")
        << qint64(1) << QByteArray("{'uris':[{},'a.example','b.example']}") << "a.example";
    QTest::newRow("login with neither") << qint64(1) << QByteArray("{}") << "";
    QTest::newRow("note") << qint64(2) << QByteArray("{'username':'ann'}") << "";
    QTest::newRow("unknown type") << qint64(9) << QByteArray("{'username':'ann'}") << "";
}

void TestItem::subtitle()
{
    QFETCH(qint64, type);
    QFETCH(QByteArray, content);
    QFETCH(QString, subtitle);

    QCOMPARE(itemOf(type, content).subtitle(), subtitle);
}

// canWrite is expected true only with a key and a permission that is not exactly "read". The empty
// permission and "Read" both allow writing, so the comparison is case-sensitive.
void TestItem::collectionWrite_data()
{
    QTest::addColumn<QString>("permission");
    QTest::addColumn<bool>("hasKey");
    QTest::addColumn<bool>("canWrite");

    QTest::newRow("edit with key") << "edit" << true << true;
    QTest::newRow("empty permission with key") << "" << true << true;
    QTest::newRow("Read is not read") << "Read" << true << true;
    QTest::newRow("read with key") << "read" << true << false;
    QTest::newRow("edit without key") << "edit" << false << false;
}

void TestItem::collectionWrite()
{
    QFETCH(QString, permission);
    QFETCH(bool, hasKey);
    QFETCH(bool, canWrite);

    Collection collection{"c1", "Team", permission, {}};
    if (hasKey) {
        // The key content is arbitrary; the rows vary only whether a key is set.
        collection.key = QByteArray(32, '\x01');
    }
    QCOMPARE(collection.canWrite(), canWrite);
}

void TestItem::equalityAndHash()
{
    // The base has an id and one attachment so that the changes below can reset or alter them.
    Item base = itemOf(1, "{'name':'a','n':1}");
    base.id = "i1";
    base.attachments = {{"a1", "f.txt", "text/plain", 3, "v1.k"}};

    // Each lambda changes exactly one member of a fresh copy. The loop then demands inequality, so
    // a member that operator== ignores makes this test fail.
    const std::vector<std::function<void(Item&)>> changes = {
        [](Item& i) { i.id.reset(); },
        [](Item& i) { i.type = 2; },
        [](Item& i) { i.folderId = "f"; },
        [](Item& i) { i.collectionId = "c"; },
        [](Item& i) { i.favorite = true; },
        [](Item& i) { i.data.set("name", "b"); },
        [](Item& i) { i.attachments[0].size = 4; },
        [](Item& i) { i.updatedAt = "t"; },
        [](Item& i) { i.broken = true; },
    };
    for (const auto& change : changes) {
        Item changed = base;
        change(changed);
        QVERIFY(!(changed == base));
    }

    // Equal content read from another spelling gives equal items with equal hashes.
    Item same = itemOf(1, "{'n':1.0,'name':'a'}");
    // Keys in another order and 1.0 for 1 must still give an equal item and the same hash, so
    // comparison and hashing go by JSON value, not by source text.
    same.id = "i1";
    same.attachments = base.attachments;
    QCOMPARE(same, base);
    QCOMPARE(qHash(same), qHash(base));

    // Equal folders hash equally. Resetting the optional color must make them unequal, so an unset
    // optional differs from a set one.
    const Folder folder{"f1", "Work", "f0", "briefcase", "#ff0000"};
    Folder other = folder;
    QCOMPARE(qHash(other), qHash(folder));
    other.color.reset();
    QVERIFY(!(other == folder));
    QCOMPARE(qHash(CustomField{"a", "b", true}), qHash(CustomField{"a", "b", true}));
}

void TestItem::unknownKeysSurviveAnEdit()
{
    // Only "name" is edited; "passkey" and "uris" must still be in the data afterwards.
    Item item = itemOf(1, "{'name':'a','passkey':{'rp':'x'},'uris':['u']}");
    item.data.set("name", "b");
    // Both sides are parsed before comparing, so key order and spacing in serialized() do not
    // matter, only the members.
    QCOMPARE(JSON::parse(item.data.serialized()),
             JSON::parse(QByteArray(R"({"name":"b","passkey":{"rp":"x"},"uris":["u"]})")));
}

// Supplies a main that runs TestItem without a GUI application; the moc include below is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestItem)
#include "tst_item.moc"
