#include "core/GeneratorOptions.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <climits>
#include <optional>

using ostrel::VaultCrypto::GeneratorOptions;

Q_DECLARE_METATYPE(std::optional<GeneratorOptions>)

namespace {

const QByteArray complete =
    R"({"length":24,"upper":false,"lower":true,"digits":true,"symbols":false,"avoidAmbiguous":true})";

QByteArray without(const QString& key)
{
    QJsonObject object = QJsonDocument::fromJson(complete).object();
    object.remove(key);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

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
};

void TestGeneratorOptions::defaults()
{
    const GeneratorOptions options;
    QCOMPARE(options, (GeneratorOptions{20, true, true, true, true, false}));
}

void TestGeneratorOptions::roundTrip_data()
{
    QTest::addColumn<GeneratorOptions>("options");

    QTest::newRow("defaults") << GeneratorOptions{};
    QTest::newRow("all off") << GeneratorOptions{8, false, false, false, false, false};
    QTest::newRow("digits, avoid ambiguous")
        << GeneratorOptions{64, false, false, true, false, true};
    QTest::newRow("negative length kept") << GeneratorOptions{-3, true, true, true, true, true};
    QTest::newRow("largest length") << GeneratorOptions{INT_MAX, true, false, true, false, true};
}

void TestGeneratorOptions::roundTrip()
{
    QFETCH(GeneratorOptions, options);

    const QByteArray json = options.toJson();
    const QJsonObject object = QJsonDocument::fromJson(json).object();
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
    QTest::newRow("whole-number double") << with("length", 24.0) << stored;
    QTest::newRow("huge length clamped")
        << with("length", 1e12)
        << std::optional(GeneratorOptions{INT_MAX, false, true, true, false, true});
    QTest::newRow("hugely negative length clamped")
        << with("length", -1e12)
        << std::optional(GeneratorOptions{INT_MIN, false, true, true, false, true});

    for (const char* key : {"length", "upper", "lower", "digits", "symbols", "avoidAmbiguous"}) {
        QTest::addRow("missing %s", key) << without(key) << refused;
        QTest::addRow("null %s", key) << with(key, QJsonValue::Null) << refused;
        QTest::addRow("text %s", key) << with(key, "1") << refused;
    }
    QTest::newRow("fractional length") << with("length", 20.5) << refused;
    QTest::newRow("length beyond 64 bits") << with("length", 1e19) << refused;
    QTest::newRow("boolean length") << with("length", true) << refused;
    QTest::newRow("number for a switch") << with("upper", 1) << refused;
    QTest::newRow("array") << QByteArray("[]") << refused;
    QTest::newRow("empty data") << QByteArray() << refused;
    QTest::newRow("not JSON") << QByteArray("length=20") << refused;
    QTest::newRow("truncated") << complete.left(complete.size() - 1) << refused;
}

void TestGeneratorOptions::decode()
{
    QFETCH(QByteArray, json);
    QFETCH(std::optional<GeneratorOptions>, options);
    QCOMPARE(GeneratorOptions::fromJson(json), options);
}

QTEST_GUILESS_MAIN(TestGeneratorOptions)
#include "tst_generatoroptions.moc"
