/*
 * Unit tests for the JSON value type, its DecodingError and the copy-on-write SharedArray.
 * Table-driven slots feed byte strings to JSON::parse and compare the result with values built
 * directly. They cover the strict grammar, UTF-8 and escape checks, the 1024-level nesting limit,
 * number range and rounding, and the canonical equivalence of texts and keys. Other slots pin down
 * the number and text output forms, round trips, equality with its matching hashes, and edits kept
 * in key order. They also cover the sharing of parsed texts and member names, copies that stay
 * independent across threads, and SharedArray coming through intact when an element copy throws.
 * Helpers in the anonymous namespace build deep or large inputs together with the values they
 * should parse to.
 */
#include "core/json/DecodingError.h"
#include "core/json/JSON.h"
#include "core/json/SharedArray.h"

#include <QTest>
#include <cmath>
#include <limits>
#include <new>
#include <thread>
#include <vector>

using ostrel::DecodingError;
using ostrel::JSON;
using ostrel::SharedArray;

namespace ostrel {
// QTest finds this overload next to the type to print a JSON when QCOMPARE fails; the string is
// allocated by qstrdup with new[], which QTest releases.
char* toString(const JSON& value)
{
    return qstrdup(value.serialized().constData());
}
} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::JSON)

namespace {

// NaN and infinity cannot come from parsing, so they are built here to test equality and
// serialization.
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
// 2^63 is one past the largest qint64, so it probes where integer handling stops: parsed as a
// double, printed in exponent form.
const double twoTo63 = 9223372036854775808.0;

// "é" precomposed and as "e" plus a combining acute accent: one text, two spellings.
const QString eAcuteComposed = QString::fromUtf8("\xC3\xA9");
const QString eAcuteDecomposed = QString::fromUtf8("e\xCC\x81");

// nested(3) is "[[[]]]": depth opening brackets followed by as many closing ones.
QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// Objects and arrays in turn, depth levels in all: {"a":[{"a":[...]}]}.
QByteArray nestedMembers(int depth)
{
    QByteArray text;
    // Built from the innermost level outwards. For depth 3, level 2 (even, nothing yet) gives
    // "{}", level 1 (odd) gives "[{}]", and level 0 gives {"a":[{}]}, the value of the row built
    // from nestedMembers(3).
    for (int level = depth - 1; level >= 0; --level) {
        if (level % 2 == 1) {
            text = '[' + text + ']';
        } else {
            // Only the innermost even level is an empty object; every other even level wraps what
            // is inside as the member "a".
            text = text.isEmpty() ? QByteArray("{}") : "{\"a\":" + text + '}';
        }
    }
    return text;
}

// The values nested(depth) and nestedMembers(depth) stand for, built without the parser.
JSON nestedValue(int depth)
{
    // Starts from the innermost empty array and wraps depth - 1 times, so nestedValue(1) is [] and
    // equals what nested(1) parses to.
    JSON value = JSON(JSON::Array{});
    for (int level = 1; level < depth; ++level) {
        value = JSON::array({value});
    }
    return value;
}

JSON nestedMembersValue(int depth)
{
    JSON value;
    for (int level = depth - 1; level >= 0; --level) {
        if (level % 2 == 1) {
            // The innermost level is an empty container of its kind, matching the "[]" or "{}"
            // nestedMembers writes when text is still empty.
            value = level == depth - 1 ? JSON(JSON::Array{}) : JSON::array({value});
        } else {
            value = level == depth - 1 ? JSON(JSON::Object{}) : JSON::object({{"a", value}});
        }
    }
    return value;
}

// Members k39 ... k0, each key twice: first with -1, then with its number.
QByteArray manyMembers(int count)
{
    // For count 40 this writes 80 members: k39 down to k0 all set to -1, then k0 up to k39 with
    // their numbers. The later occurrence of each key must win over the earlier one.
    QByteArray text = "{";
    for (int i = count - 1; i >= 0; --i) {
        text += "\"k" + QByteArray::number(i) + "\":-1,";
    }
    for (int i = 0; i < count; ++i) {
        text += "\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i) + ",";
    }
    // Every member was written with a trailing comma; the last one becomes the closing brace.
    text.back() = '}';
    return text;
}

// What manyMembers(count) reads as: each key with its number.
JSON manyMembersRead(int count)
{
    JSON object = JSON(JSON::Object{});
    for (int i = 0; i < count; ++i) {
        object.set(QStringLiteral("k%1").arg(i), i);
    }
    return object;
}

// Each value names one kind of edit that apply makes; copiesAreIndependent makes it on either side
// of a shared copy.
enum class Change { AddMember, ReplaceMember, RemoveMember, RemoveEveryMember, ThroughMembers };

void apply(JSON& value, Change change)
{
    switch (change) {
    case Change::AddMember:
        // Adds a member "b" that the parsed test object does not have.
        value.set("b", JSON::array({3}));
        break;
    case Change::ReplaceMember:
        value.set("list", "x");
        break;
    case Change::RemoveMember:
        value.remove("list");
        break;
    case Change::RemoveEveryMember:
        value.remove("a");
        value.remove("list");
        value.remove("obj");
        break;
    // Copies the member map out, edits it apart from the value and assigns it back, so the change
    // goes through the Object type rather than set and remove.
    case Change::ThroughMembers: {
        JSON::Object members = *value.object();
        members.insert_or_assign("b", 2);
        members.erase("obj");
        value = JSON(std::move(members));
        break;
    }
    }
}

// Counts its live instances; copying throws once the copies allowed are used up, as an
// allocation failing midway would.
struct Tracked
{
    // Balance of constructions over destructions; tests reset it to 0 and expect it back at 0 once
    // everything is gone.
    static inline int live = 0;
    static inline int copiesLeft = -1; // below zero: no limit

    explicit Tracked(int v) : value(v) { ++live; }
    // The throw comes before ++live, so a failed copy is never counted. With copiesLeft at 2, two
    // copies succeed and the third throws.
    Tracked(const Tracked& other) : value(other.value)
    {
        if (copiesLeft == 0) {
            throw std::bad_alloc();
        }
        if (copiesLeft > 0) {
            --copiesLeft;
        }
        ++live;
    }
    // Moves never throw and never use up the copy budget, so only copying can make a container
    // operation fail.
    Tracked(Tracked&& other) noexcept : value(other.value) { ++live; }
    Tracked& operator=(const Tracked&) = default;
    Tracked& operator=(Tracked&&) noexcept = default;
    ~Tracked() { --live; }
    bool operator==(const Tracked&) const = default;

    int value;
};

// Reads the elements in iteration order so that order and values can be compared in one step.
std::vector<int> valuesOf(const SharedArray<Tracked>& elements)
{
    std::vector<int> values;
    for (const Tracked& element : elements) {
        values.push_back(element.value);
    }
    return values;
}

} // namespace

class TestJson : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parsesValues_data();
    void parsesValues();
    void rejectsMalformedText_data();
    void rejectsMalformedText();
    void errorsHoldNoText_data();
    void errorsHoldNoText();
    void sharesCommonMemberNames();
    void textsOutliveTheirDocument();
    void textForm_data();
    void textForm();
    void serializes_data();
    void serializes();
    void roundTrips_data();
    void roundTrips();
    void equalityAndHash_data();
    void equalityAndHash();
    void literalsAndCopies();
    void membersAreSetAndRemoved();
    void membersInKeyOrder_data();
    void membersInKeyOrder();
    void copiesAreIndependent_data();
    void copiesAreIndependent();
    void emptyContainers_data();
    void emptyContainers();
    void copiesAcrossThreads();
    void failedCopyLeavesNothingBehind();
};

void TestJson::parsesValues_data()
{
    // The type column holds JSON::Type as an int so that the enum needs no metatype of its own.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<JSON>("expected");
    QTest::addColumn<int>("type");

    using T = JSON::Type;
    QTest::newRow("integer") << QByteArray("1") << JSON(1) << int(T::Number);
    QTest::newRow("true is a Boolean") << QByteArray("true") << JSON(true) << int(T::Bool);
    QTest::newRow("quoted true is text")
        << QByteArray("\"true\"") << JSON("true") << int(T::String);
    QTest::newRow("null") << QByteArray(" null ") << JSON() << int(T::Null);
    // "-0" matches JSON(0) because zero and minus zero compare equal and both serialize as "0".
    QTest::newRow("minus zero") << QByteArray("-0") << JSON(0) << int(T::Number);
    QTest::newRow("1e20") << QByteArray("1e20") << JSON(1e20) << int(T::Number);
    // Beyond qint64, the integer text is read as the double 2^63 rather than rejected.
    QTest::newRow("2^63") << QByteArray("9223372036854775808") << JSON(twoTo63) << int(T::Number);
    QTest::newRow("fraction") << QByteArray("[0.1]") << JSON::array({0.1}) << int(T::Array);
    QTest::newRow("escaped slash") << QByteArray("\"a\\/b\"") << JSON("a/b") << int(T::String);
    QTest::newRow("surrogate pair escape")
        << QByteArray("\"\\ud83d\\ude00\"") << JSON(QString::fromUtf8("\xF0\x9F\x98\x80"))
        << int(T::String);
    // A leading UTF-8 byte order mark is skipped, and blank may follow it before the value.
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF 7") << JSON(7) << int(T::Number);
    // U+FEFF inside a text is content, not a byte order mark.
    QTest::newRow("text starting with U+FEFF")
        << QByteArray("[\"\xEF\xBB\xBFpw\",{\"\xEF\xBB\xBF\":\"\xEF\xBB\xBF\"}]")
        << JSON::array({QString(QChar(0xFEFF)) + "pw",
                        JSON::object({{QString(QChar(0xFEFF)), QString(QChar(0xFEFF))}})})
        << int(T::Array);
    // Only the mark at the very start is skipped; the same bytes inside the quotes stay in the
    // text.
    QTest::newRow("scalar text starting with U+FEFF after a byte order mark")
        << QByteArray("\xEF\xBB\xBF\"\xEF\xBB\xBFx\"") << JSON(QString(QChar(0xFEFF)) + "x")
        << int(T::String);
    QTest::newRow("nested") << QByteArray(R"({"a":[1,"x",null,{"b":false}],"c":{}})")
                            << JSON::object({{"a", JSON::array({1, "x", nullptr,
                                                                JSON::object({{"b", false}})})},
                                             {"c", JSON::Object{}}})
                            << int(T::Object);
    // Which of two equal keys survives is the parser's choice; there must be exactly one.
    QTest::newRow("repeated key") << QByteArray(R"({"a":1,"a":2})") << JSON::object({{"a", 2}})
                                  << int(T::Object);
    QTest::newRow("canonically equivalent keys are one key")
        << (QByteArray("{\"") + eAcuteDecomposed.toUtf8() + "\":1,\"" + eAcuteComposed.toUtf8() +
            "\":1}")
        << JSON::object({{eAcuteComposed, 1}}) << int(T::Object);
    // 1024 levels is the deepest accepted; 1025 appears among the rejected rows.
    QTest::newRow("1000 levels") << nested(1000) << nestedValue(1000) << int(T::Array);
    QTest::newRow("1024 levels") << nested(1024) << nestedValue(1024) << int(T::Array);
    QTest::newRow("1024 levels of objects and arrays")
        << nestedMembers(1024) << nestedMembersValue(1024) << int(T::Object);
    QTest::newRow("3 levels of objects and arrays")
        << nestedMembers(3) << JSON::object({{"a", JSON::array({JSON(JSON::Object{})})}})
        << int(T::Object);

    QTest::newRow("every short escape")
        << QByteArray(R"("\"\\\/\b\f\n\r\t")") << JSON("\"\\/\b\f\n\r\t") << int(T::String);
    QTest::newRow("hex escapes in either case")
        << QByteArray(R"("\u00E9\u00e9\u20AC")")
        << JSON(QString::fromUtf8("\xC3\xA9\xC3\xA9\xE2\x82\xAC")) << int(T::String);
    QTest::newRow("escaped NUL") << QByteArray(R"("a\u0000b")")
                                 << JSON(QStringLiteral("a") + QChar(0) + QStringLiteral("b"))
                                 << int(T::String);
    QTest::newRow("escape after plain ASCII and before UTF-8")
        << QByteArray("\"abc\\ndef\xC3\xA9\"") << JSON(QString::fromUtf8("abc\ndef\xC3\xA9"))
        << int(T::String);
    QTest::newRow("UTF-8 of every length")
        << QByteArray("\"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF"
                      "\xBF\"")
        << JSON(QString::fromUtf8("\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80"
                                  "\xF4\x8F\xBF\xBF"))
        << int(T::String);
    QTest::newRow("surrogate pair escapes at the extremes")
        << QByteArray(R"(["\ud800\udc00","\uDBFF\uDFFF"])")
        << JSON::array(
               {QString::fromUtf8("\xF0\x90\x80\x80"), QString::fromUtf8("\xF4\x8F\xBF\xBF")})
        << int(T::Array);
    QTest::newRow("surrogate pair escape in a key")
        << QByteArray(R"({"\ud83d\ude00":1})")
        << JSON::object({{QString::fromUtf8("\xF0\x9F\x98\x80"), 1}}) << int(T::Object);
    QTest::newRow("escaped U+FEFF inside a text")
        << QByteArray(R"("a\ufeff")") << JSON(QStringLiteral("a") + QChar(0xFEFF))
        << int(T::String);
    QTest::newRow("byte order mark before an object")
        << QByteArray("\xEF\xBB\xBF\r\n{ \"a\" :\t[ 1 , 2 ] }\n")
        << JSON::object({{"a", JSON::array({1, 2})}}) << int(T::Object);

    QTest::newRow("exponents") << QByteArray("[1E2,1e+2,1e-2,-1.5e3,0.1e1,0e0]")
                               << JSON::array({100, 100, 0.01, -1500, 1, 0}) << int(T::Array);
    QTest::newRow("minus zero fraction") << QByteArray("-0.0") << JSON(-0.0) << int(T::Number);
    // 2^53 + 1 lies exactly halfway between 2^53 and 2^53 + 2; the tie goes to the even
    // significand, 2^53.
    QTest::newRow("2^53 + 1 rounds to even")
        << QByteArray("9007199254740993") << JSON(9007199254740992.0) << int(T::Number);
    // Thirty digits cannot be held exactly; the text is rounded to the nearest double, not cut off
    // to a 64-bit integer.
    QTest::newRow("30 digits") << QByteArray("-123456789012345678901234567890")
                               << JSON(-1.2345678901234568e29) << int(T::Number);
    QTest::newRow("largest double")
        << QByteArray("1.7976931348623157e308") << JSON(1.7976931348623157e308) << int(T::Number);
    QTest::newRow("subnormal") << QByteArray("1e-320") << JSON(1e-320) << int(T::Number);
    // The smallest subnormal is about 4.94e-324, and half of it about 2.47e-324. 3e-324 lies above
    // that half and rounds up to it, while 2e-324 lies below and is rejected.
    QTest::newRow("smallest subnormal, rounded up")
        << QByteArray("3e-324") << JSON(5e-324) << int(T::Number);
    // A zero mantissa is exactly zero whatever the exponent, so it is not the underflow that
    // 1e-400 is.
    QTest::newRow("zero with a tiny exponent") << QByteArray("0e-400") << JSON(0) << int(T::Number);

    QTest::newRow("repeated key, last one wins among many")
        << QByteArray(R"({"b":1,"a":2,"b":3,"c":4,"a":5,"b":6})")
        << JSON::object({{"a", 5}, {"b", 6}, {"c", 4}}) << int(T::Object);
    // Forty keys each repeated once; every member's last value, its own number, must survive.
    QTest::newRow("repeated key in a large object")
        << manyMembers(40) << manyMembersRead(40) << int(T::Object);
    QTest::newRow("escaped decomposed key is composed")
        << QByteArray(R"({"e\u0301":1})") << JSON::object({{eAcuteComposed, 1}}) << int(T::Object);
    // The key decodes to "name", one of the names whose storage sharesCommonMemberNames checks.
    QTest::newRow("escaped common name")
        << QByteArray(R"({"\u006eame":"x"})") << JSON::object({{"name", "x"}}) << int(T::Object);
}

void TestJson::parsesValues()
{
    QFETCH(QByteArray, text);
    QFETCH(JSON, expected);
    QFETCH(int, type);

    // Type, value and bytes are all checked because equality alone would accept a text in the
    // other canonical spelling.
    const JSON value = JSON::parse(text);
    QCOMPARE(int(value.type()), type);
    QCOMPARE(value, expected);
    // Texts compare by canonical equivalence; their bytes must be the same too.
    QCOMPARE(value.serialized(), expected.serialized());
    // The QString overload must give the same value as the byte overload for the same text.
    QCOMPARE(JSON::parse(QString::fromUtf8(text)), expected);
}

void TestJson::rejectsMalformedText_data()
{
    QTest::addColumn<QByteArray>("text");

    // Every row must throw DecodingError; none may parse to a partial or default value.
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("blank") << QByteArray("  \n");
    QTest::newRow("two values") << QByteArray("1,2");
    QTest::newRow("two arrays") << QByteArray("[1],[2]");
    QTest::newRow("scalar then bracket") << QByteArray("1]");
    QTest::newRow("trailing garbage") << QByteArray("[1] x");
    QTest::newRow("trailing comma") << QByteArray("[1,]");
    QTest::newRow("trailing comma in object") << QByteArray(R"({"a":1,})");
    QTest::newRow("unquoted key") << QByteArray("{a:1}");
    QTest::newRow("truncated literal") << QByteArray("tru");
    QTest::newRow("NaN") << QByteArray("NaN");
    // 1e400 overflows a double and is refused rather than read as infinity.
    QTest::newRow("number out of range") << QByteArray("1e400");
    QTest::newRow("invalid UTF-8") << QByteArray("\"\xFF\"");
    // The byte order mark is only allowed before the value, never as blank inside it.
    QTest::newRow("U+FEFF outside a text") << QByteArray("[1,\xEF\xBB\xBF"
                                                         "2]");
    QTest::newRow("truncated UTF-8") << QByteArray("[\"\xC3\"]");
    QTest::newRow("encoded surrogate") << QByteArray("\"\xED\xA0\x80\"");
    QTest::newRow("lone high surrogate") << QByteArray(R"(["\ud800"])");
    QTest::newRow("lone low surrogate") << QByteArray(R"("\udc00x")");
    QTest::newRow("lone surrogate in a key") << QByteArray(R"({"\ud800":1})");
    QTest::newRow("too deep") << nested(2000);
    QTest::newRow("1025 levels") << nested(1025);
    QTest::newRow("1025 levels of objects and arrays") << nestedMembers(1025);
    QTest::newRow("only a byte order mark") << QByteArray("\xEF\xBB\xBF");
    QTest::newRow("two byte order marks") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF[]");
    // The mark must be the very first bytes; blank before it makes the input malformed.
    QTest::newRow("byte order mark after blank") << QByteArray(" \xEF\xBB\xBF[]");
    QTest::newRow("byte order mark after the value") << QByteArray("[]\xEF\xBB\xBF");
    // The explicit length of 4 keeps the NUL; the const char* constructor would stop before it.
    QTest::newRow("NUL after the value") << QByteArray("[1]\0", 4);
    // Vertical tab is not JSON blank, which is only space, tab, line feed and carriage return.
    QTest::newRow("vertical tab as blank") << QByteArray("[1,\v2]");
    QTest::newRow("literal in capitals") << QByteArray("True");
    QTest::newRow("literal too long") << QByteArray("nulll");

    QTest::newRow("unterminated text") << QByteArray(R"(["abc)");
    QTest::newRow("unterminated text after an escape") << QByteArray(R"(["\n)");
    QTest::newRow("unterminated array") << QByteArray("[1,");
    QTest::newRow("unterminated object") << QByteArray(R"({"a":1)");
    QTest::newRow("missing comma") << QByteArray("[1 2]");
    QTest::newRow("missing colon") << QByteArray(R"({"a" 1})");
    QTest::newRow("missing member value") << QByteArray(R"({"a":})");
    QTest::newRow("leading comma") << QByteArray("[,1]");
    QTest::newRow("non-text key") << QByteArray("{1:1}");

    QTest::newRow("unknown escape") << QByteArray(R"(["\x41"])");
    QTest::newRow("escaped apostrophe") << QByteArray(R"(["\'"])");
    QTest::newRow("escape in capitals") << QByteArray(R"(["\U0041"])");
    QTest::newRow("short hex escape") << QByteArray(R"(["\u41"])");
    QTest::newRow("hex escape not hex") << QByteArray(R"(["\u00g1"])");
    QTest::newRow("escaped byte order mark") << QByteArray("[\"\\\xEF\xBB\xBF\"]");
    QTest::newRow("high surrogate then other escape") << QByteArray(R"(["\ud800\u0041"])");
    // A high surrogate must be followed directly by a low one, so a second high surrogate fails
    // even though a valid pair follows.
    QTest::newRow("two high surrogates") << QByteArray(R"(["\ud800\ud800\udc00"])");
    QTest::newRow("surrogates reversed") << QByteArray(R"(["\udc00\ud800"])");
    QTest::newRow("high surrogate then short escape") << QByteArray(R"(["\ud800\n"])");
    // The lone surrogate belongs to a value that a later repeated key would replace, yet it still
    // makes the parse fail.
    QTest::newRow("lone surrogate in a repeated member") << QByteArray(R"({"a":"\ud800","a":1})");

    // Length 7 keeps the embedded NUL, which must be escaped inside a text.
    QTest::newRow("raw NUL in a text") << QByteArray("[\"a\0b\"]", 7);
    QTest::newRow("raw line feed in a text") << QByteArray("[\"a\nb\"]");
    QTest::newRow("raw tab in a text") << QByteArray("[\"a\tb\"]");
    QTest::newRow("raw control character after UTF-8") << QByteArray("[\"\xC3\xA9\x1F\"]");
    QTest::newRow("raw control character in a key") << QByteArray("{\"\x01\":1}");

    // Overlong forms spell a code point in more bytes than needed; leads C0 and C1 can only start
    // such forms.
    QTest::newRow("overlong two bytes") << QByteArray("[\"\xC0\xAF\"]");
    QTest::newRow("overlong two bytes, highest") << QByteArray("[\"\xC1\xBF\"]");
    QTest::newRow("overlong three bytes") << QByteArray("[\"\xE0\x9F\xBF\"]");
    QTest::newRow("overlong four bytes") << QByteArray("[\"\xF0\x8F\xBF\xBF\"]");
    QTest::newRow("encoded low surrogate") << QByteArray("[\"\xED\xBF\xBF\"]");
    // F4 90 is the first sequence past the highest code point, and F5 can never lead a valid
    // sequence.
    QTest::newRow("above U+10FFFF") << QByteArray("[\"\xF4\x90\x80\x80\"]");
    QTest::newRow("lead byte F5") << QByteArray("[\"\xF5\x80\x80\x80\"]");
    QTest::newRow("stray continuation byte") << QByteArray("[\"a\x80\"]");
    QTest::newRow("continuation byte missing") << QByteArray("[\"\xE2\x82z\"]");
    QTest::newRow("truncated at the end") << QByteArray("\"\xF0\x9F\x98");
    QTest::newRow("invalid UTF-8 in a key") << QByteArray("{\"\xC3\":1}");
    QTest::newRow("UTF-8 outside a text") << QByteArray("[\xC3\xA9]");

    // JSON numbers allow no leading zeros, no bare dot, no plus sign and no hex.
    QTest::newRow("leading zero") << QByteArray("01");
    QTest::newRow("negative leading zero") << QByteArray("[-01]");
    QTest::newRow("two zeros") << QByteArray("[00]");
    QTest::newRow("no fraction digits") << QByteArray("1.");
    QTest::newRow("no fraction digits before exponent") << QByteArray("[1.e5]");
    QTest::newRow("no integer digits") << QByteArray("[.5]");
    QTest::newRow("no integer digits, negative") << QByteArray("[-.5]");
    QTest::newRow("no exponent digits") << QByteArray("[1e]");
    QTest::newRow("exponent sign only") << QByteArray("[1e+]");
    QTest::newRow("minus only") << QByteArray("-");
    QTest::newRow("plus sign") << QByteArray("[+1]");
    QTest::newRow("hexadecimal") << QByteArray("[0x10]");
    QTest::newRow("Infinity") << QByteArray("[-Infinity]");
    QTest::newRow("negative out of range") << QByteArray("[-1e400]");
    // This text rounds to infinity, one step past the largest double.
    QTest::newRow("just above the largest double") << QByteArray("1.7976931348623159e308");
    // Nonzero but nearer to zero than to any double: refused rather than read as 0.
    QTest::newRow("underflow") << QByteArray("1e-400");
    QTest::newRow("underflow below half the smallest subnormal") << QByteArray("2e-324");
}

void TestJson::rejectsMalformedText()
{
    QFETCH(QByteArray, text);
    // QVERIFY_THROWS_EXCEPTION fails when nothing is thrown or when another exception type
    // escapes.
    QVERIFY_THROWS_EXCEPTION(DecodingError, JSON::parse(text));
}

// The text may be a password: a message names what went wrong and where, never the text.
void TestJson::errorsHoldNoText_data()
{
    // The offset is the zero-based byte index of the fault. In ["hunter2\x01"], '[' is 0, the
    // quote is 1, the seven letters are 2 to 8 and the control byte is 9. Number and unterminated
    // faults point at where the value or text began, and trailing text at its first byte.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("offset");

    QTest::newRow("control character") << QByteArray("[\"hunter2\x01\"]") << "offset 9";
    QTest::newRow("unknown escape") << QByteArray(R"({"a":"hunter2\q"})") << "offset 13";
    QTest::newRow("invalid UTF-8") << QByteArray("[\"hunter2\xFF\"]") << "offset 9";
    QTest::newRow("lone surrogate") << QByteArray(R"(["hunter2\udead"])") << "offset 9";
    QTest::newRow("number out of range") << QByteArray("[12345e678]") << "offset 1";
    QTest::newRow("unterminated") << QByteArray("[\"hunter2") << "offset 1";
    QTest::newRow("trailing text") << QByteArray("{} hunter2") << "offset 3";
}

void TestJson::errorsHoldNoText()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, offset);

    try {
        JSON::parse(text);
        QFAIL("parsed");
    } catch (const DecodingError& error) {
        // what() is only the failure message; the checks read message(), which must start with the
        // fixed prefix.
        QVERIFY2(error.message().startsWith(QStringLiteral("invalid JSON (")), error.what());
        QVERIFY2(error.message().contains(offset), error.what());
        QVERIFY2(!error.message().contains(QStringLiteral("hunter2")), error.what());
        // The digits of the number are checked as well, so the number is held to the same rule as
        // the texts.
        QVERIFY2(!error.message().contains(QStringLiteral("12345")), error.what());
    }
}

// Parsed objects share one copy of the usual member names, however the name was spelled.
void TestJson::sharesCommonMemberNames()
{
    const JSON a = JSON::parse(QByteArray(R"({"name":"a","password":"b","other":1})"));
    const JSON b = JSON::parse(QByteArray(R"([{"pass\u0077ord":"y","name":"x","other":2}])"));
    // Returns the address of the key's character data; equal addresses in two documents mean one
    // shared string, not two equal copies.
    const auto keyData = [](const JSON& object, const char* key) {
        return object.object()->find(QString::fromLatin1(key))->first.constData();
    };
    const JSON& inner = b.array()->front();
    QCOMPARE(keyData(a, "name"), keyData(inner, "name"));
    QCOMPARE(keyData(a, "password"), keyData(inner, "password"));
    // Only certain names are shared, so "other" must have storage of its own in each document.
    QVERIFY(keyData(a, "other") != keyData(inner, "other"));
}

void TestJson::textForm_data()
{
    // hasText is whether string() returns a value at all: scalars have a text form, and arrays,
    // objects and null have none.
    QTest::addColumn<JSON>("value");
    QTest::addColumn<bool>("hasText");
    QTest::addColumn<QString>("text");

    QTest::newRow("true") << JSON(true) << true << "true";
    QTest::newRow("false") << JSON(false) << true << "false";
    QTest::newRow("one") << JSON::parse(QByteArray("1")) << true << "1";
    QTest::newRow("minus three") << JSON(-3) << true << "-3";
    // Minus zero has the text "0", without a sign.
    QTest::newRow("minus zero") << JSON(-0.0) << true << "0";
    QTest::newRow("0.1") << JSON(0.1) << true << "0.1";
    QTest::newRow("1.5") << JSON(1.5) << true << "1.5";
    // Integral doubles up to the qint64 range appear as plain digits here. serialized() already
    // switches to exponent form at 10^15, so the two forms differ.
    QTest::newRow("10^15") << JSON(1e15) << true << "1000000000000000";
    QTest::newRow("largest below 2^63")
        << JSON(9223372036854774784.0) << true << "9223372036854774784";
    QTest::newRow("-2^63") << JSON(-twoTo63) << true << "-9223372036854775808";
    // 2^63 itself is beyond qint64 and falls back to exponent form.
    QTest::newRow("2^63") << JSON(twoTo63) << true << "9.223372036854776e+18";
    QTest::newRow("1e20") << JSON(1e20) << true << "1e+20";
    // Unlike serialized(), which writes null, the text form of infinity is "inf".
    QTest::newRow("infinity") << JSON(inf) << true << "inf";
    QTest::newRow("minus infinity") << JSON(-inf) << true << "-inf";
    QTest::newRow("text") << JSON("a b") << true << "a b";
    QTest::newRow("empty text") << JSON("") << true << "";
    QTest::newRow("array") << JSON::array({"a"}) << false << "";
    QTest::newRow("object") << JSON::object({{"a", "b"}}) << false << "";
    QTest::newRow("null") << JSON() << false << "";
}

void TestJson::textForm()
{
    QFETCH(JSON, value);
    QFETCH(bool, hasText);
    QFETCH(QString, text);

    QCOMPARE(value.string().has_value(), hasText);
    QCOMPARE(value.string().value_or(QString()), text);
}

void TestJson::serializes_data()
{
    // Integral magnitudes below 10^15 are written as integers; 10^15 and above use exponent form
    // with at least two exponent digits, e.g. 1e-7 as "1e-07".
    QTest::addColumn<JSON>("value");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("integer") << JSON::parse(QByteArray("42")) << QByteArray("42");
    QTest::newRow("minus three") << JSON(-3) << QByteArray("-3");
    QTest::newRow("minus zero") << JSON(-0.0) << QByteArray("0");
    QTest::newRow("1.5") << JSON(1.5) << QByteArray("1.5");
    QTest::newRow("half") << JSON(0.5) << QByteArray("0.5");
    QTest::newRow("0.1") << JSON(0.1) << QByteArray("0.1");
    QTest::newRow("10^15 - 1") << JSON(999999999999999.0) << QByteArray("999999999999999");
    QTest::newRow("-(10^15 - 1)") << JSON(-999999999999999.0) << QByteArray("-999999999999999");
    QTest::newRow("10^15") << JSON(1e15) << QByteArray("1e+15");
    QTest::newRow("-10^15") << JSON(-1e15) << QByteArray("-1e+15");
    QTest::newRow("16 digits") << JSON(1234567890123456.0) << QByteArray("1.234567890123456e+15");
    QTest::newRow("1e20") << JSON(1e20) << QByteArray("1e+20");
    QTest::newRow("tiny") << JSON(1e-7) << QByteArray("1e-07");
    // NaN or infinity anywhere in a value makes the whole output "null", as the nested row shows,
    // not only the member that holds it.
    QTest::newRow("NaN") << JSON(notANumber) << QByteArray("null");
    QTest::newRow("infinity deep inside")
        << JSON::object({{"a", JSON::array({1, inf})}}) << QByteArray("null");
    QTest::newRow("slashes") << JSON::object({{"a/b", "https://x/y"}})
                             << QByteArray(R"({"a/b":"https://x/y"})");
    QTest::newRow("escapes") << JSON(QString::fromUtf8("q\"b\\n\n\t\x01\x1f\x7f"))
                             << QByteArray("\"q\\\"b\\\\n\\n\\t\\u0001\\u001f\x7f\"");
    QTest::newRow("non-ASCII as UTF-8") << JSON(QString::fromUtf8("\xC3\xA9\xF0\x9F\x98\x80"))
                                        << QByteArray("\"\xC3\xA9\xF0\x9F\x98\x80\"");
    QTest::newRow("array") << JSON::array({true, nullptr, "x", JSON::array({})})
                           << QByteArray(R"([true,null,"x",[]])");
    QTest::newRow("null") << JSON() << QByteArray("null");
    QTest::newRow("empty object") << JSON(JSON::Object{}) << QByteArray("{}");
}

void TestJson::serializes()
{
    QFETCH(JSON, value);
    QFETCH(QByteArray, expected);

    QCOMPARE(value.serialized(), expected);
}

void TestJson::roundTrips_data()
{
    QTest::addColumn<JSON>("value");

    // Each row is serialized, parsed back and serialized again; both the value and the bytes must
    // match.
    QTest::newRow("scalars") << JSON::array({true, false, nullptr, 0, -1, 42, 2.5, "t"});
    // 9007199254740993.0 is already rounded to 2^53 by the compiler, so it round-trips like any
    // other double.
    QTest::newRow("large and small numbers")
        << JSON::array({1e15, 1e300, -1e300, 5e-324, twoTo63, 9007199254740993.0,
                        0.30000000000000004, 123456.789});
    // A decomposed text must also keep its exact bytes through a round trip, not only compare
    // equal.
    QTest::newRow("texts") << JSON::array({"", "a/b", eAcuteDecomposed, "\n\"\\",
                                           QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"),
                                           QString(QChar(0)), QString(QChar(0xFEFF)) + "pw"});
    QTest::newRow("an item") << JSON::object(
        {{"name", "Bank"},
         {"uris", JSON::array({"https://bank.example/login"})},
         {"fields",
          JSON::array({JSON::object({{"name", "pin"}, {"value", 1234}, {"type", "hidden"}})})},
         {"unknownToUs", JSON::object({{"keep", JSON::array({nullptr})}})}});
    // 1000 levels stays under the 1024 limit, so the output can be parsed back.
    QTest::newRow("deep") << JSON::parse(nested(1000));
}

void TestJson::roundTrips()
{
    QFETCH(JSON, value);

    const QByteArray text = value.serialized();
    QCOMPARE(JSON::parse(text), value);
    QCOMPARE(JSON::parse(text).serialized(), text);
}

void TestJson::equalityAndHash_data()
{
    QTest::addColumn<JSON>("a");
    QTest::addColumn<JSON>("b");
    QTest::addColumn<bool>("equal");

    // Zero equals minus zero, while NaN equals nothing, itself included, even inside arrays.
    QTest::newRow("zero and minus zero") << JSON(0) << JSON(-0.0) << true;
    QTest::newRow("NaN and NaN") << JSON(notANumber) << JSON(notANumber) << false;
    QTest::newRow("arrays holding NaN")
        << JSON::array({notANumber}) << JSON::array({notANumber}) << false;
    QTest::newRow("canonically equivalent texts")
        << JSON(eAcuteComposed) << JSON(eAcuteDecomposed) << true;
    QTest::newRow("different texts") << JSON("a") << JSON("b") << false;
    QTest::newRow("text and number") << JSON("1") << JSON(1) << false;
    QTest::newRow("Boolean and number") << JSON(true) << JSON(1) << false;
    QTest::newRow("null and false") << JSON() << JSON(false) << false;
    QTest::newRow("nulls") << JSON() << JSON(nullptr) << true;
    QTest::newRow("array order matters") << JSON::array({1, 2}) << JSON::array({2, 1}) << false;
    QTest::newRow("array length") << JSON::array({1}) << JSON::array({1, 1}) << false;
    // Objects compare as sets of members, so parsed key order does not matter.
    QTest::newRow("object order does not matter")
        << JSON::parse(QByteArray(R"({"a":1,"b":[2]})"))
        << JSON::parse(QByteArray(R"({"b":[2],"a":1})")) << true;
    QTest::newRow("object with one more key")
        << JSON::object({{"a", 1}}) << JSON::object({{"a", 1}, {"b", nullptr}}) << false;
    QTest::newRow("object value differs")
        << JSON::object({{"a", 1}}) << JSON::object({{"a", 2}}) << false;
    QTest::newRow("equivalent keys")
        << JSON::object({{eAcuteComposed, 1}}) << JSON::object({{eAcuteDecomposed, 1}}) << true;
    QTest::newRow("empty object and empty array")
        << JSON(JSON::Object{}) << JSON(JSON::Array{}) << false;
}

void TestJson::equalityAndHash()
{
    QFETCH(JSON, a);
    QFETCH(JSON, b);
    QFETCH(bool, equal);

    // Both operand orders and != are checked against the expected result.
    QCOMPARE(a == b, equal);
    QCOMPARE(b == a, equal);
    QCOMPARE(a != b, !equal);
    // Unequal pairs may share a hash, so hashes are compared only for equal pairs, with the
    // default seed and with seed 7.
    if (equal) {
        QCOMPARE(qHash(a), qHash(b));
        QCOMPARE(qHash(a, 7), qHash(b, 7));
    }
}

void TestJson::literalsAndCopies()
{
    // A repeated key in an object literal keeps the later value.
    const JSON repeated = JSON::object({{"k", 1}, {"k", "later"}});
    // Only one member remains for the repeated key.
    QCOMPARE(repeated.object()->size(), size_t(1));
    QCOMPARE(*repeated.find("k"), JSON("later"));
    // The same with the Object literal, also among other keys and out of key order.
    const JSON::Object literal{{"k", 1}, {"b", true}, {"k", "later"}, {"a", nullptr}, {"k", 3}};
    QCOMPARE(literal.size(), size_t(3));
    QCOMPARE(literal.find("k")->second, JSON(3));
    // Built from the literal or through JSON::object, the same repeated keys give
    // {"a":null,"b":true,"k":3}.
    QCOMPARE(JSON(literal), JSON::object({{"k", 1}, {"b", true}, {"k", "later"}, {"a", nullptr},
                                          {"k", 3}}));

    // Copies are independent, also when one was shared before the change.
    JSON original = JSON::object({{"name", "a"}, {"list", JSON::array({1})}});
    // The copy shares members with original until the set below; the later checks show original
    // keeps both of its members.
    JSON copy = original;
    copy.set("name", "b");
    copy.remove("list");
    QCOMPARE(*original.find("name"), JSON("a"));
    QVERIFY(original.find("list"));
    QCOMPARE(*copy.find("name"), JSON("b"));
    QVERIFY(!copy.find("list"));
}

void TestJson::membersAreSetAndRemoved()
{
    JSON value;
    // find on null gives nothing, and set turns the null value into an object with that member.
    QVERIFY(!value.find("a"));
    value.set("a", 1);
    QVERIFY(value.isObject());
    QCOMPARE(value, JSON::object({{"a", 1}}));

    // A key spelled another way reaches the same member.
    value.set(eAcuteDecomposed, "x");
    value.set(eAcuteComposed, "y");
    // Two members: "a" and the one key that both spellings reach.
    QCOMPARE(value.object()->size(), size_t(2));
    QCOMPARE(*value.find(eAcuteDecomposed), JSON("y"));
    // Removing by one spelling removes the member stored under the other.
    value.remove(eAcuteDecomposed);
    QVERIFY(!value.find(eAcuteComposed));

    JSON text("t");
    text.remove("a"); // no-op on a non-object
    QCOMPARE(text, JSON("t"));
    QVERIFY(!text.find("a"));
}

// However members arrive, they are written in key order with one value per key.
void TestJson::membersInKeyOrder_data()
{
    QTest::addColumn<JSON>("value");
    QTest::addColumn<QByteArray>("expected");

    // The two spellings of "é" sort apart until they are normalised: the one read last is kept.
    QTest::newRow("equivalent keys read apart")
        << JSON::parse(QByteArray("{\"") + eAcuteDecomposed.toUtf8() + "\":1,\"f\":2,\"" +
                       eAcuteComposed.toUtf8() + "\":3}")
        << QByteArray("{\"f\":2,\"") + eAcuteComposed.toUtf8() + "\":3}";
    QTest::newRow("literal out of order, repeated key")
        << JSON::object({{"z", 1}, {"a", 2}, {"m", 3}, {"a", 4}})
        << QByteArray(R"({"a":4,"m":3,"z":1})");
    // As in any map literal: of a repeated key the later value is kept.
    QTest::newRow("members from a list")
        << JSON(JSON::Object{{"b", 1}, {"a", 2}, {"b", 3}}) << QByteArray(R"({"a":2,"b":3})");

    // Traced: {b:1,d:2}; removing b leaves {d:2}; setting c, a and b gives {a:4,b:5,c:3,d:2};
    // removing d and the absent x leaves {a:4,b:5,c:3}; setting c again replaces 3 with 6.
    JSON edited = JSON::object({{"b", 1}, {"d", 2}});
    edited.remove("b");
    edited.set("c", 3);
    edited.set("a", 4);
    edited.set("b", 5);
    edited.remove("d");
    edited.remove("x");
    edited.set("c", 6);
    QTest::newRow("removed and set again") << edited << QByteArray(R"({"a":4,"b":5,"c":6})");
}

void TestJson::membersInKeyOrder()
{
    QFETCH(JSON, value);
    QFETCH(QByteArray, expected);

    // The expected text is parsed back as well, so the value must equal its reread form and hash
    // the same.
    QCOMPARE(value.serialized(), expected);
    const JSON reread = JSON::parse(expected);
    QCOMPARE(value, reread);
    QCOMPARE(qHash(value), qHash(reread));
}

// The texts of one parsed document share one block. Each must read as a text of its own: ended
// by a zero byte, unchanged when another is changed or the document is dropped, and changed in
// place only once it alone holds the block.
void TestJson::textsOutliveTheirDocument()
{
    JSON document = JSON::parse(
        QByteArray("{\"a\":\"first\",\"b\":\"tw\\u00f6 \\\"quoted\\\"\",\"c\":[\"\",\"x\"],"
                   "\"d\":{\"e\":\"last\"}}"));
    // utf8Value gives the raw UTF-8 of a text; every value read here is a text, so the optional is
    // always filled.
    const auto text = [](const JSON& value) {
        return *value.utf8Value();
    };
    QByteArray a = text(*document.find("a"));
    QByteArray b = text(*document.find("b"));
    QByteArray empty = text(document.find("c")->array()->front());
    QByteArray x = text(document.find("c")->array()->back());
    QByteArray last = text(*document.find("d")->find("e"));
    for (const QByteArray* t : {&a, &b, &empty, &x, &last}) {
        // Reading the byte at size() is allowed for a QByteArray, and it must be the terminating
        // zero, not the start of the next text.
        QCOMPARE(t->constData()[t->size()], char(0));
    }

    // a grows past the room before the next text, yet b and the document's own "a" must keep their
    // bytes.
    a.append("-and-more-than-fits-before-the-next-text");
    QCOMPARE(b, QByteArray("tw\xc3\xb6 \"quoted\""));
    QCOMPARE(document.find("a")->string(), QStringLiteral("first"));
    // Dropping the document leaves the extracted byte arrays holding the block, and their contents
    // must not change.
    document = JSON();
    QCOMPARE(a, QByteArray("first-and-more-than-fits-before-the-next-text"));
    QCOMPARE(b, QByteArray("tw\xc3\xb6 \"quoted\""));
    QCOMPARE(empty, QByteArray(""));
    QCOMPARE(x, QByteArray("x"));

    // The last text left in the block grows where it lies.
    a = QByteArray();
    b = QByteArray();
    empty = QByteArray();
    x = QByteArray();
    last.append(QByteArray(200, 'z'));
    QCOMPARE(last, QByteArray("last") + QByteArray(200, 'z'));
}

// Copies share their members until one changes: whichever copy changes, the other keeps every
// member, the nested ones too.
void TestJson::copiesAreIndependent_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("changeOriginal");
    QTest::addColumn<QByteArray>("changed");

    // Each change gives two rows, one editing the copy and one editing the original, with the same
    // expected text.
    const struct
    {
        const char* name;
        Change change;
        QByteArray changed;
    } changes[] = {
        {"member added", Change::AddMember, R"({"a":1,"b":[3],"list":[1,[2]],"obj":{"x":"y"}})"},
        {"member replaced", Change::ReplaceMember, R"({"a":1,"list":"x","obj":{"x":"y"}})"},
        {"member removed", Change::RemoveMember, R"({"a":1,"obj":{"x":"y"}})"},
        {"every member removed", Change::RemoveEveryMember, "{}"},
        {"members changed apart", Change::ThroughMembers, R"({"a":1,"b":2,"list":[1,[2]]})"},
    };
    for (const auto& [name, change, changed] : changes) {
        QTest::addRow("%s in the copy", name) << change << false << changed;
        QTest::addRow("%s in the original", name) << change << true << changed;
    }
}

void TestJson::copiesAreIndependent()
{
    QFETCH(Change, change);
    QFETCH(bool, changeOriginal);
    QFETCH(QByteArray, changed);

    const QByteArray text = R"({"a":1,"list":[1,[2]],"obj":{"x":"y"}})";
    JSON original = JSON::parse(text);
    // The copy shares everything with original; target gets the change and other must stay exactly
    // as parsed.
    JSON copy = original;
    JSON& target = changeOriginal ? original : copy;
    const JSON& other = changeOriginal ? copy : original;
    apply(target, change);
    QCOMPARE(target.serialized(), changed);
    QCOMPARE(other.serialized(), text);
    // Besides its bytes, other must still equal a fresh parse, nested members included.
    QCOMPARE(other, JSON::parse(text));

    // A second change to the one now on its own changes it alone too.
    target.set("z", JSON::object({{"n", 1}}));
    QCOMPARE(other.serialized(), text);
    QCOMPARE(*target.find("z"), JSON::object({{"n", 1}}));
}

void TestJson::emptyContainers_data()
{
    QTest::addColumn<JSON>("value");
    QTest::addColumn<QByteArray>("text");

    // Empty containers reached by parsing, by constructors, by literals and by removing every
    // member must all behave the same.
    QTest::newRow("parsed array") << JSON::parse(QByteArray(" [ ] ")) << QByteArray("[]");
    QTest::newRow("array made empty") << JSON(JSON::Array{}) << QByteArray("[]");
    QTest::newRow("array literal") << JSON::array({}) << QByteArray("[]");
    QTest::newRow("parsed object") << JSON::parse(QByteArray("{ }")) << QByteArray("{}");
    QTest::newRow("object made empty") << JSON(JSON::Object{}) << QByteArray("{}");
    QTest::newRow("object from no members")
        << JSON(JSON::Object::fromMembers(std::vector<JSON::Object::value_type>{}))
        << QByteArray("{}");
    JSON emptied = JSON::object({{"a", 1}, {"b", 2}});
    emptied.remove("b");
    emptied.remove("a");
    QTest::newRow("object emptied") << emptied << QByteArray("{}");
    QTest::newRow("nested") << JSON::parse(QByteArray("[[],{},[[]],{\"a\":{}}]"))
                            << QByteArray("[[],{},[[]],{\"a\":{}}]");
}

void TestJson::emptyContainers()
{
    QFETCH(JSON, value);
    QFETCH(QByteArray, text);

    QCOMPARE(value.serialized(), text);
    const JSON reread = JSON::parse(text);
    QCOMPARE(value, reread);
    QCOMPARE(qHash(value), qHash(reread));
    // The text tells which accessors to check: an array must be empty with begin equal to end, and
    // an object must find nothing.
    if (text == "[]") {
        QVERIFY(value.isArray());
        QVERIFY(value.array()->empty());
        QCOMPARE(value.array()->size(), size_t(0));
        QVERIFY(value.array()->begin() == value.array()->end());
    } else if (text == "{}") {
        QVERIFY(value.isObject());
        QVERIFY(value.object()->empty());
        QVERIFY(value.object()->begin() == value.object()->end());
        QVERIFY(!value.find("a"));
        // Growing a copy of an empty object must not change the value it was copied from.
        JSON grown = value;
        grown.set("a", 1);
        QCOMPARE(grown.serialized(), QByteArray(R"({"a":1})"));
        QCOMPARE(value.serialized(), text);
    }
}

// Values are built on pool threads and read and dropped on the main thread: copies made and
// dropped on several threads at once must leave the shared members whole.
void TestJson::copiesAcrossThreads()
{
    const QByteArray text =
        R"({"fields":[1,[2,{"k":[]}]],"name":"a","uris":[{"uri":"https://a.example"}]})";
    const JSON shared = JSON::parse(text);
    constexpr int kThreads = 4;
    // Each thread copies the document and its "uris" member 20000 times. Every 100th round keeps
    // both, so each thread ends with 2 * 20000 / 100 = 400 values.
    constexpr int kRounds = 20000;
    std::vector<std::vector<JSON>> kept(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&shared, &kept, t] {
            for (int i = 0; i < kRounds; ++i) {
                const JSON copy = shared;
                const JSON uris = *copy.find("uris");
                if (i % 100 == 0) {
                    // The first element of "uris" is kept apart from its document, so it must stay
                    // valid on its own.
                    kept[size_t(t)].push_back(uris.array()->front());
                    kept[size_t(t)].push_back(copy);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    QCOMPARE(shared.serialized(), text);
    for (const std::vector<JSON>& copies : kept) {
        QCOMPARE(copies.size(), size_t(2 * kRounds / 100));
        // For each thread, the first kept value is the "uris" element and the last is a whole
        // copy.
        QCOMPARE(copies[0].serialized(), QByteArray(R"({"uri":"https://a.example"})"));
        QCOMPARE(copies.back().serialized(), text);
    }
    kept.clear(); // the copies made on the other threads go here

    // Built on another thread, changed and dropped on this one.
    JSON built;
    // The join finishes the parse on the other thread before this one reads built.
    std::thread([&built, &text] { built = JSON::parse(text); }).join();
    JSON changed = built;
    changed.set("name", "b");
    QCOMPARE(built.serialized(), text);
    built = JSON();
    // The member of a value parsed on another thread must still equal the same member of shared
    // after built is dropped.
    QCOMPARE(*changed.find("uris"), *shared.find("uris"));
}

// A copy that fails midway (memory running out) destroys what it made, once, and leaves the
// copies it came from as they were.
void TestJson::failedCopyLeavesNothingBehind()
{
    // Both statics are reset so that counts from earlier work cannot mix into this test.
    Tracked::live = 0;
    Tracked::copiesLeft = -1;
    {
        // The initializer list copies the four temporaries into the vector; with no limit set,
        // this cannot throw.
        const std::vector<Tracked> source{Tracked(1), Tracked(2), Tracked(3), Tracked(4)};
        const int sourceLive = Tracked::live;

        // Two element copies succeed and the third throws; live must return to sourceLive, so the
        // two made are destroyed exactly once.
        Tracked::copiesLeft = 2;
        QVERIFY_THROWS_EXCEPTION(std::bad_alloc,
                                 SharedArray<Tracked>(source.begin(), source.end()));
        QCOMPARE(Tracked::live, sourceLive);

        Tracked::copiesLeft = -1;
        const SharedArray<Tracked> original(source.begin(), source.end());
        SharedArray<Tracked> copy = original;
        const int sharedLive = Tracked::live;
        const std::vector<int> values{1, 2, 3, 4};

        // Each edit on the shared copy first copies the elements. The budgets of 2, 1 and 3 make
        // insert, erase and mutableAt each throw partway through that copy.
        Tracked::copiesLeft = 2;
        QVERIFY_THROWS_EXCEPTION(std::bad_alloc, copy.insert(1, Tracked(9)));
        Tracked::copiesLeft = 1;
        QVERIFY_THROWS_EXCEPTION(std::bad_alloc, copy.erase(0));
        Tracked::copiesLeft = 3;
        // The throw comes from inside mutableAt, so the assignment to value never runs.
        QVERIFY_THROWS_EXCEPTION(std::bad_alloc, copy.mutableAt(3).value = 5);
        // After all three failures no element has leaked and both arrays still read 1, 2, 3, 4.
        QCOMPARE(Tracked::live, sharedLive);
        QCOMPARE(valuesOf(original), values);
        QCOMPARE(valuesOf(copy), values);

        Tracked::copiesLeft = -1;
        // Traced: inserting 9 at index 4 gives 1,2,3,4,9; erasing index 0 gives 2,3,4,9; setting
        // index 0 to 7 gives 7,3,4,9.
        copy.insert(4, Tracked(9));
        copy.erase(0);
        copy.mutableAt(0).value = 7;
        QCOMPARE(valuesOf(original), values);
        QCOMPARE(valuesOf(copy), (std::vector<int>{7, 3, 4, 9}));
        QCOMPARE(Tracked::live, sharedLive + 4);
    }
    // Leaving the scope destroys the source, original and copy; a nonzero count means an element
    // was destroyed twice or never.
    QCOMPARE(Tracked::live, 0);
}

// Supplies a main that runs TestJson without a GUI application; the moc include below is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
