#include "core/crypto/PasswordGenerator.h"
#include "core/crypto/PasswordStrength.h"

#include <QHash>
#include <QSet>
#include <QTest>
#include <algorithm>
#include <climits>
#include <cstdint>

using ostrel::VaultCrypto::generatePassword;
using ostrel::VaultCrypto::GeneratorOptions;
using ostrel::VaultCrypto::uniformIndex;

namespace {

const QString lowerSet = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
const QString upperSet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
const QString digitSet = QStringLiteral("0123456789");
const QString symbolSet = QStringLiteral("!@#$%^&*()-_=+[]{};:,.?/");
const QString ambiguousSet = QStringLiteral("Il1O0o");

bool anyOf(const QString& password, const QString& characters)
{
    return std::any_of(password.begin(), password.end(),
                       [&characters](QChar c) { return characters.contains(c); });
}

// Pearson's statistic of observed counts against equal expected counts.
double chiSquare(const QHash<QString, int>& counts, int categories, int samples)
{
    const double expected = static_cast<double>(samples) / categories;
    double sum = 0;
    for (const int observed : counts) {
        sum += (observed - expected) * (observed - expected) / expected;
    }
    // Categories never seen contribute their full expectation.
    sum += (categories - counts.size()) * expected;
    return sum;
}

} // namespace

class TestPasswordGenerator final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rejectsBiasedWords_data();
    void rejectsBiasedWords();
    void length_data();
    void length();
    void classes_data();
    void classes();
    void digitsWithoutAmbiguous();
    void noClassMeansLowerCaseWithAmbiguous();
    void shuffleIsUniform();
    void charactersAreUniform();
    void randomPasswordsAreStrong();
};

void TestPasswordGenerator::rejectsBiasedWords_data()
{
    QTest::addColumn<quint32>("bound");
    QTest::addColumn<QList<quint32>>("words");
    QTest::addColumn<quint32>("index");
    QTest::addColumn<int>("drawn");

    // For a bound that does not divide 2^32, the top (2^32 mod bound) words would make the low
    // indices more likely; they are refused and a fresh word drawn.
    QTest::newRow("power of two accepts every word")
        << 16u << QList<quint32>{0xFFFFFFFFu} << 15u << 1;
    QTest::newRow("bound 10: top six words refused")
        << 10u << QList<quint32>{0xFFFFFFFFu, 0xFFFFFFFAu, 0xFFFFFFF9u} << 9u << 3;
    QTest::newRow("bound 10: largest fair word") << 10u << QList<quint32>{0xFFFFFFF9u} << 9u << 1;
    QTest::newRow("bound 3: top word refused")
        << 3u << QList<quint32>{0xFFFFFFFFu, 0xFFFFFFFEu} << 2u << 2;
    QTest::newRow("bound 24: top sixteen refused")
        << 24u << QList<quint32>{0xFFFFFFF0u, 0xFFFFFFEFu} << 23u << 2;
    QTest::newRow("bound 62: top four refused")
        << 62u << QList<quint32>{0xFFFFFFFCu, 0xFFFFFFFBu} << 61u << 2;
    QTest::newRow("low words pass through") << 62u << QList<quint32>{125u} << 1u << 1;
    // Just over half the range: almost half of all words are refused.
    QTest::newRow("bound 2^31 + 1")
        << 0x80000001u << QList<quint32>{0x80000001u, 0xFFFFFFFFu, 0x80000000u} << 0x80000000u << 3;
}

void TestPasswordGenerator::rejectsBiasedWords()
{
    QFETCH(quint32, bound);
    QFETCH(QList<quint32>, words);
    QFETCH(quint32, index);
    QFETCH(int, drawn);

    int next = 0;
    const auto scripted = [&]() -> std::uint32_t {
        // Past the script, a word every bound accepts; the count below then tells.
        const std::uint32_t word = next < words.size() ? words.at(next) : 0;
        ++next;
        return word;
    };
    QCOMPARE(uniformIndex(bound, scripted), index);
    QCOMPARE(next, drawn);
}

void TestPasswordGenerator::length_data()
{
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("produced");

    QTest::newRow("most negative") << INT_MIN << 4;
    QTest::newRow("negative") << -5 << 4;
    QTest::newRow("zero") << 0 << 4;
    QTest::newRow("two") << 2 << 4;
    QTest::newRow("four") << 4 << 4;
    QTest::newRow("five") << 5 << 5;
    QTest::newRow("default") << 20 << 20;
    QTest::newRow("maximum") << 128 << 128;
    QTest::newRow("one over") << 129 << 128;
    QTest::newRow("five hundred") << 500 << 128;
    QTest::newRow("largest") << INT_MAX << 128;
}

void TestPasswordGenerator::length()
{
    QFETCH(int, requested);
    QFETCH(int, produced);

    GeneratorOptions options;
    options.length = requested;
    const QString password = generatePassword(options);
    QCOMPARE(password.size(), produced);
}

void TestPasswordGenerator::classes_data()
{
    QTest::addColumn<bool>("lower");
    QTest::addColumn<bool>("upper");
    QTest::addColumn<bool>("digits");
    QTest::addColumn<bool>("symbols");
    QTest::addColumn<bool>("avoidAmbiguous");
    QTest::addColumn<int>("length");

    for (int mask = 1; mask < 16; ++mask) {
        for (const bool avoid : {false, true}) {
            for (const int length : {4, 20}) {
                const QByteArray name = QByteArray(mask & 1 ? "l" : "-") + (mask & 2 ? "u" : "-") +
                                        (mask & 4 ? "d" : "-") + (mask & 8 ? "s" : "-") +
                                        (avoid ? " avoid " : " ") + QByteArray::number(length);
                QTest::newRow(name.constData())
                    << bool(mask & 1) << bool(mask & 2) << bool(mask & 4) << bool(mask & 8) << avoid
                    << length;
            }
        }
    }
}

// Every chosen class appears in every password, even when the length leaves room for only one
// character of each; nothing outside the chosen classes ever does.
void TestPasswordGenerator::classes()
{
    QFETCH(bool, lower);
    QFETCH(bool, upper);
    QFETCH(bool, digits);
    QFETCH(bool, symbols);
    QFETCH(bool, avoidAmbiguous);
    QFETCH(int, length);

    const GeneratorOptions options{length, upper, lower, digits, symbols, avoidAmbiguous};
    QString allowed;
    for (const auto& [chosen, characters] :
         {std::pair{lower, lowerSet}, std::pair{upper, upperSet}, std::pair{digits, digitSet},
          std::pair{symbols, symbolSet}}) {
        if (chosen) {
            allowed += characters;
        }
    }
    for (int round = 0; round < 200; ++round) {
        const QString password = generatePassword(options);
        QCOMPARE(password.size(), length);
        for (const QChar c : password) {
            QVERIFY2(allowed.contains(c), qPrintable(password));
            QVERIFY2(!(avoidAmbiguous && ambiguousSet.contains(c)), qPrintable(password));
        }
        QVERIFY2(!lower || anyOf(password, lowerSet), qPrintable(password));
        QVERIFY2(!upper || anyOf(password, upperSet), qPrintable(password));
        QVERIFY2(!digits || anyOf(password, digitSet), qPrintable(password));
        QVERIFY2(!symbols || anyOf(password, symbolSet), qPrintable(password));
    }
}

void TestPasswordGenerator::digitsWithoutAmbiguous()
{
    const GeneratorOptions options{128, false, false, true, false, true};
    QSet<QChar> seen;
    for (int round = 0; round < 20; ++round) {
        for (const QChar c : generatePassword(options)) {
            seen.insert(c);
        }
    }
    const QString expected = QStringLiteral("23456789");
    QCOMPARE(seen, QSet<QChar>(expected.begin(), expected.end()));
}

// With no class chosen the password is lower case, and the ambiguity filter does not apply to a
// class the user did not pick: l and o still occur.
void TestPasswordGenerator::noClassMeansLowerCaseWithAmbiguous()
{
    const GeneratorOptions options{128, false, false, false, false, true};
    QSet<QChar> seen;
    for (int round = 0; round < 40; ++round) {
        for (const QChar c : generatePassword(options)) {
            seen.insert(c);
        }
    }
    QCOMPARE(seen, QSet<QChar>(lowerSet.begin(), lowerSet.end()));
}

// Four characters, one of each class: each of the 24 orders of the classes is equally likely.
// The bound sits far in the tail (p < 1e-10 for a fair shuffle), while a missing or
// cyclic-only shuffle lands in the tens of thousands.
void TestPasswordGenerator::shuffleIsUniform()
{
    const GeneratorOptions options{4, true, true, true, true, false};
    constexpr int samples = 24000;
    QHash<QString, int> orders;
    for (int round = 0; round < samples; ++round) {
        QString order;
        for (const QChar c : generatePassword(options)) {
            order += lowerSet.contains(c)   ? u'l'
                     : upperSet.contains(c) ? u'u'
                     : digitSet.contains(c) ? u'd'
                                            : u's';
        }
        ++orders[order];
    }
    QCOMPARE(orders.size(), 24);
    const double statistic = chiSquare(orders, 24, samples);
    QVERIFY2(statistic < 100.0, qPrintable(QString::number(statistic)));
}

// Each letter of a lower-case-only password is equally likely (25 degrees of freedom; the bound
// has p < 1e-13 for a fair draw).
void TestPasswordGenerator::charactersAreUniform()
{
    const GeneratorOptions options{128, false, true, false, false, false};
    constexpr int passwords = 200;
    QHash<QString, int> letters;
    for (int round = 0; round < passwords; ++round) {
        for (const QChar c : generatePassword(options)) {
            ++letters[QString(c)];
        }
    }
    const double statistic = chiSquare(letters, 26, passwords * 128);
    QVERIFY2(statistic < 120.0, qPrintable(QString::number(statistic)));
}

void TestPasswordGenerator::randomPasswordsAreStrong()
{
    const GeneratorOptions options;
    for (int round = 0; round < 200; ++round) {
        const QString password = generatePassword(options);
        QVERIFY2(ostrel::VaultCrypto::strength(password) == 4, qPrintable(password));
    }
}

QTEST_GUILESS_MAIN(TestPasswordGenerator)
#include "tst_passwordgenerator.moc"
