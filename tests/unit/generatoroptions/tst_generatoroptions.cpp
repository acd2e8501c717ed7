/*
 * Unit tests for GeneratorOptions JSON encoding and for the Store that keeps them in a defaults
 * suite. The fixed record complete and the helpers without and with build variants by removing or
 * replacing one key, which decode_data uses to check that decoding accepts only a full, correctly
 * typed, strict JSON object and otherwise returns nullopt. Each store test starts from freshStore,
 * which enables Qt's test mode, opens a dedicated suite and removes the generator key, so results
 * do not depend on earlier runs. They cover first-launch defaults, write and read-back, and
 * fallback to the defaults for any damaged stored value.
 */
#include "core/records/GeneratorOptions.h"
#include "core/storage/Store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>
#include <climits>
#include <optional>

using ostrel::VaultCrypto::GeneratorOptions;

// Lets QTest carry an optional GeneratorOptions as a data column in decode_data.
Q_DECLARE_METATYPE(std::optional<GeneratorOptions>)

namespace {

// length, upper, symbols and avoidAmbiguous differ from the defaults, so a decoder that fell back
// to defaults would fail the complete row.
const QByteArray complete =
    R"({"length":24,"upper":false,"lower":true,"digits":true,"symbols":false,"avoidAmbiguous":true})";

// Parses complete, drops one key and serialises compactly again; dropping an absent key leaves the
// record unchanged.
QByteArray without(const QString& key)
{
    QJsonObject object = QJsonDocument::fromJson(complete).object();
    object.remove(key);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// insert replaces the value of an existing key or adds a new one, so with("colour", "blue") yields
// a record with an extra unknown key.
QByteArray with(const QString& key, const QJsonValue& value)
{
    QJsonObject object = QJsonDocument::fromJson(complete).object();
    object.insert(key, value);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

class TestGeneratorOptions final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaults();
    void roundTrip_data();
    void roundTrip();
    void decode_data();
    void decode();
    void storeFirstLaunch();
    void storeRoundTrip();
    void storeDamaged_data();
    void storeDamaged();

private:
    // A suite of its own under Qt's test locations, emptied of the key before each use.
    static ostrel::Store freshStore();
};

ostrel::Store TestGeneratorOptions::freshStore()
{
    // Test mode sends QStandardPaths to test locations, keeping the suite apart from real
    // settings.
    QStandardPaths::setTestModeEnabled(true);
    const auto suite = ostrel::platform::Defaults::suite(QStringLiteral("test.generatoroptions"));
    if (!suite) {
        // qFatal ends the whole run, since no store test can work without the suite.
        qFatal("the test suite of defaults does not open");
    }
    // Removing the key makes each store test start as on a first launch.
    suite->remove(ostrel::Store::Key::generator);
    return ostrel::Store(*suite);
}

void TestGeneratorOptions::defaults()
{
    const GeneratorOptions options;
    // Fields in brace order are length, upper, lower, digits, symbols, avoidAmbiguous, as the
    // stored row of decode_data shows against complete: 20 characters, all four classes on,
    // ambiguous characters allowed.
    QCOMPARE(options, (GeneratorOptions{20, true, true, true, true, false}));
}

void TestGeneratorOptions::roundTrip_data()
{
    QTest::addColumn<GeneratorOptions>("options");

    QTest::newRow("defaults") << GeneratorOptions{};
    QTest::newRow("all off") << GeneratorOptions{8, false, false, false, false, false};
    QTest::newRow("digits, avoid ambiguous")
        << GeneratorOptions{64, false, false, true, false, true};
    // The encoding keeps a negative length as it is rather than correcting it.
    QTest::newRow("negative length kept") << GeneratorOptions{-3, true, true, true, true, true};
    QTest::newRow("largest length") << GeneratorOptions{INT_MAX, true, false, true, false, true};
}

void TestGeneratorOptions::roundTrip()
{
    QFETCH(GeneratorOptions, options);

    const QByteArray json = options.toJson();
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    // QJsonObject lists its keys in sorted order, so this checks that exactly the six keys are
    // written and nothing else.
    QCOMPARE(object.keys(),
             (QStringList{"avoidAmbiguous", "digits", "length", "lower", "symbols", "upper"}));
    QCOMPARE(GeneratorOptions::fromJson(json), std::optional(options));
}

void TestGeneratorOptions::decode_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<std::optional<GeneratorOptions>>("options");

    const std::optional<GeneratorOptions> stored =
        GeneratorOptions{24, false, true, true, false, true};
    const std::optional<GeneratorOptions> refused;

    QTest::newRow("complete") << complete << stored;
    QTest::newRow("keys in another order")
        << QByteArray(R"({"avoidAmbiguous":true,"symbols":false,"digits":true,"lower":true,)"
                      R"("upper":false,"length":24})")
        << stored;
    QTest::newRow("unknown key ignored") << with("colour", "blue") << stored;
    // A double with no fractional part is accepted as the integer 24.
    QTest::newRow("whole-number double") << with("length", 24.0) << stored;
    // 1e12 is beyond int and is clamped to INT_MAX. A value beyond the 64-bit range, such as 1e19
    // below, is refused instead.
    QTest::newRow("huge length clamped")
        << with("length", 1e12)
        << std::optional(GeneratorOptions{INT_MAX, false, true, true, false, true});
    QTest::newRow("hugely negative length clamped")
        << with("length", -1e12)
        << std::optional(GeneratorOptions{INT_MIN, false, true, true, false, true});

    // Three bad forms for each of the six keys: 18 rows, all refused.
    for (const char* key : {"length", "upper", "lower", "digits", "symbols", "avoidAmbiguous"}) {
        QTest::addRow("missing %s", key) << without(key) << refused;
        QTest::addRow("null %s", key) << with(key, QJsonValue::Null) << refused;
        QTest::addRow("text %s", key) << with(key, "1") << refused;
    }
    QTest::newRow("fractional length") << with("length", 20.5) << refused;
    QTest::newRow("length beyond 64 bits") << with("length", 1e19) << refused;
    QTest::newRow("boolean length") << with("length", true) << refused;
    // 1 is not taken as true: switches must be JSON booleans.
    QTest::newRow("number for a switch") << with("upper", 1) << refused;
    QTest::newRow("array") << QByteArray("[]") << refused;
    QTest::newRow("empty data") << QByteArray() << refused;
    QTest::newRow("not JSON") << QByteArray("length=20") << refused;
    // Drops the closing brace.
    QTest::newRow("truncated") << complete.left(complete.size() - 1) << refused;
    // Only standard JSON: what a lenient parser would let through is refused.
    QTest::newRow("length ending in a point")
        << QByteArray(R"({"length":24.,"upper":false,"lower":true,"digits":true,)"
                      R"("symbols":false,"avoidAmbiguous":true})")
        << refused;
    QTest::newRow("trailing comma")
        << QByteArray(R"({"length":24,"upper":false,"lower":true,"digits":true,)"
                      R"("symbols":false,"avoidAmbiguous":true,})")
        << refused;
}

void TestGeneratorOptions::decode()
{
    QFETCH(QByteArray, json);
    QFETCH(std::optional<GeneratorOptions>, options);
    QCOMPARE(GeneratorOptions::fromJson(json), options);
}

void TestGeneratorOptions::storeFirstLaunch()
{
    const ostrel::Store store = freshStore();
    QCOMPARE(store.generatorOptions(), (GeneratorOptions{20, true, true, true, true, false}));
}

void TestGeneratorOptions::storeRoundTrip()
{
    ostrel::Store store = freshStore();
    const GeneratorOptions options{37, false, true, false, true, true};
    store.setGeneratorOptions(options);
    QCOMPARE(store.generatorOptions(), options);
    // Stored as JSON data, which another reader of the setting decodes the same way.
    const auto data = store.defaults().data(ostrel::Store::Key::generator);
    QVERIFY(data);
    QCOMPARE(GeneratorOptions::fromJson(*data), std::optional(options));
    // A second store over the same suite reads what the first wrote.
    const ostrel::Store other(store.defaults());
    QCOMPARE(other.generatorOptions(), options);
}

void TestGeneratorOptions::storeDamaged_data()
{
    QTest::addColumn<QVariant>("stored");

    QTest::newRow("record without avoidAmbiguous") << QVariant(without("avoidAmbiguous"));
    QTest::newRow("record without length") << QVariant(without("length"));
    QTest::newRow("wrong-typed switch") << QVariant(with("lower", "yes"));
    QTest::newRow("not JSON") << QVariant(QByteArray("\x01\x02garbage"));
    // The same valid JSON held as QString instead of QByteArray; the store still falls back, so
    // the stored type matters as well as the content.
    QTest::newRow("JSON text instead of data") << QVariant(QString::fromUtf8(complete));
    QTest::newRow("a number") << QVariant(qint64{20});
}

// Whatever else sits under the key, the options are the defaults as a whole.
void TestGeneratorOptions::storeDamaged()
{
    QFETCH(QVariant, stored);

    const ostrel::Store store = freshStore();
    store.defaults().set(ostrel::Store::Key::generator, stored);
    // Confirms the damaged value really was written, so the comparison below tests the fallback
    // and not an empty key.
    QVERIFY(store.defaults().contains(ostrel::Store::Key::generator));
    // A record lacking only avoidAmbiguous contributes no field either: every field comes from the
    // defaults.
    QCOMPARE(store.generatorOptions(), GeneratorOptions{});
}

QTEST_GUILESS_MAIN(TestGeneratorOptions)
#include "tst_generatoroptions.moc"
