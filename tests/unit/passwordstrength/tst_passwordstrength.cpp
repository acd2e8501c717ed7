#include "core/crypto/PasswordStrength.h"

#include <QTest>

using ostrel::VaultCrypto::strength;

class TestPasswordStrength final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void commonPasswords_data();
    void commonPasswords();
    void keyboardRuns_data();
    void keyboardRuns();
    void bitsToScore_data();
    void bitsToScore();
    void wordShapeCap_data();
    void wordShapeCap();
    void countsUnicodeScalars_data();
    void countsUnicodeScalars();
};

void TestPasswordStrength::commonPasswords_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("score");

    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("list entry") << QStringLiteral("motdepasse") << 0;
    QTest::newRow("capital first letter") << QStringLiteral("Password") << 0;
    QTest::newRow("all capitals") << QStringLiteral("BIENVENUE") << 0;
    QTest::newRow("trailing exclamation mark") << QStringLiteral("Soleil!") << 0;
    QTest::newRow("trailing digits") << QStringLiteral("Marseille2024") << 0;
    QTest::newRow("symbols and digits around") << QStringLiteral("!!Bonjour2024!!") << 0;
    QTest::newRow("bang for i") << QStringLiteral("n!colas") << 0;
    QTest::newRow("zero for o") << QStringLiteral("l0ul0u") << 0;
    QTest::newRow("four for a, zero for o") << QStringLiteral("p4ssw0rd") << 0;
    QTest::newRow("at for a") << QStringLiteral("p@ssword") << 0;
    QTest::newRow("three for e") << QStringLiteral("s3cr3t") << 0;
    QTest::newRow("four for a, one for i") << QStringLiteral("jet41me") << 0;
    QTest::newRow("dollars for s") << QStringLiteral("pa$$word") << 0;
    QTest::newRow("list holds a zero itself") << QStringLiteral("passw0rd") << 0;
    QTest::newRow("long entry with symbols") << QStringLiteral("#Administrator99#") << 0;
    QTest::newRow("digit twice") << QStringLiteral("77") << 0;
    QTest::newRow("digit repeated") << QStringLiteral("000000000000000") << 0;
    QTest::newRow("letter four times") << QStringLiteral("zzzz") << 0;
    QTest::newRow("symbol repeated") << QStringLiteral("%%%%%%%%%%%%%%%%%%%%") << 0;
    QTest::newRow("one digit") << QStringLiteral("7") << 0;
    QTest::newRow("ten digits") << QStringLiteral("8264019375") << 0;
    // Any decimal digit counts, not only the ASCII ones.
    QTest::newRow("Arabic-Indic digits") << QStringLiteral("٣٨٢٩١٠٤٧") << 0;
    // Eleven digits escape the digits-only rule and score by their bits: 11 × log2 10 ≈ 36.5.
    QTest::newRow("eleven digits") << QStringLiteral("82640193751") << 1;
    // A final line terminator is no character for "$": eight digits and U+2028 are digits only.
    QTest::newRow("digits, then U+2028") << QStringLiteral("12345678") + QChar(0x2028) << 0;
    QTest::newRow("digits, then CR") << QStringLiteral("12345678\r") << 0;
    // A word of the list inside a longer text is not the word.
    QTest::newRow("entry inside a phrase") << QStringLiteral("mypasswordisgood") << 3;
    // Only the leading run of non-letters is cut, so a "$" in first place is not an s.
    QTest::newRow("leading dollar is cut, not mapped") << QStringLiteral("$ecretive") << 2;
}

void TestPasswordStrength::commonPasswords()
{
    QFETCH(QString, password);
    QFETCH(int, score);
    QCOMPARE(strength(password), score);
}

void TestPasswordStrength::keyboardRuns_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("score");

    // Every row would score above 0 by its bits alone.
    QTest::newRow("alphabet") << QStringLiteral("abcdefghijklmnopqrstuvwxyz") << 0;
    QTest::newRow("alphabet backwards") << QStringLiteral("zyxwvutsrqponmlkjihgfedcba") << 0;
    QTest::newRow("qwerty row") << QStringLiteral("qwertyuiop") << 0;
    QTest::newRow("azerty row backwards") << QStringLiteral("poiuytreza") << 0;
    QTest::newRow("azerty middle row in capitals") << QStringLiteral("QSDFGHJKLM") << 0;
    QTest::newRow("stretch of a row") << QStringLiteral("dfghjkl") << 0;
    QTest::newRow("bottom row backwards") << QStringLiteral("mnbvcxz") << 0;
    QTest::newRow("digits backwards, eleven long") << QStringLiteral("98765432109") << 1;
    // Columns of keys are neighbours only diagonally: not a run.
    QTest::newRow("diagonal neighbours") << QStringLiteral("1qaz2wsx3edc") << 2;
    // Runs are only caught from four characters; three score by their bits.
    QTest::newRow("three of a run") << QStringLiteral("xyz") << 0;
    QTest::newRow("three identical letters") << QStringLiteral("aaa") << 0;
}

void TestPasswordStrength::keyboardRuns()
{
    QFETCH(QString, password);
    QFETCH(int, score);
    QCOMPARE(strength(password), score);
}

void TestPasswordStrength::bitsToScore_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("score");

    // bits = round(log2(pool) × min(2 × distinct, length)); the rows sit on the score boundaries.
    QTest::newRow("52 pool, 6 chars: 34.2 → 34") << QStringLiteral("QbXkTm") << 0;
    QTest::newRow("33 pool, 7 chars: 35.3 → 35") << QStringLiteral("éàçùèâê") << 1;
    QTest::newRow("59 pool, 6 chars: 35.3 → 35") << QStringLiteral("a#b%c&") << 1;
    QTest::newRow("69 pool, 8 chars: 48.9 → 49") << QStringLiteral("A1#B2%C3") << 1;
    QTest::newRow("10 pool, 15 chars: 49.8 → 50") << QStringLiteral("123456789012345") << 2;
    QTest::newRow("85 pool, 10 chars: 64.1 → 64") << QStringLiteral("aB#cD$eF%g") << 2;
    QTest::newRow("62 pool, 11 chars: 65.5 → 65") << QStringLiteral("aB3dE5gH7jK") << 3;
    QTest::newRow("43 pool, 12 chars: 65.1 → 65") << QStringLiteral("1#2$3%4&5*6(") << 3;
    QTest::newRow("26 pool, 18 chars: 84.6 → 85") << QStringLiteral("qzmxncbvlaksjdhfgp") << 4;
    QTest::newRow("95 pool, 13 chars: 85.4 → 85") << QStringLiteral("aB3#cD4$eF5%g") << 4;
    // Five distinct letters count as ten characters at most, however often they repeat.
    QTest::newRow("few distinct characters") << QStringLiteral("abcdeabcdeabcdeabcde") << 1;
    QTest::newRow("random, all classes") << QStringLiteral("t7#Qm!x2Vp_9Lk;rW4cZ") << 4;
}

void TestPasswordStrength::bitsToScore()
{
    QFETCH(QString, password);
    QFETCH(int, score);
    QCOMPARE(strength(password), score);
}

void TestPasswordStrength::wordShapeCap_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("score");

    QTest::newRow("capital, word, three digits (12)") << QStringLiteral("Parapluie123") << 1;
    QTest::newRow("word, four digits (13)") << QStringLiteral("bicyclette123") << 1;
    QTest::newRow("capital, word, digit, two symbols") << QStringLiteral("Bicyclette1!!") << 1;
    // One unit too long for the cap: the bits stand.
    QTest::newRow("fourteen units") << QStringLiteral("Bicyclettes123") << 3;
    QTest::newRow("five digits") << QStringLiteral("Bicycl12345") << 3;
    QTest::newRow("three symbols") << QStringLiteral("Bicycle1!?#") << 3;
    QTest::newRow("capital inside the word") << QStringLiteral("BiCyclette12") << 3;
    QTest::newRow("accented first letter") << QStringLiteral("Éléphant1234") << 3;
    // "$" also matches before a final line terminator, any of them, as the platform's
    // expressions read it: the terminator is not one of the two symbols. Without the cap each
    // of these scores 3.
    const QList<std::pair<const char*, QString>> terminators = {
        {"LF", QStringLiteral("\n")},       {"CR", QStringLiteral("\r")},
        {"CR LF", QStringLiteral("\r\n")},  {"VT", QStringLiteral("\v")},
        {"FF", QStringLiteral("\f")},       {"NEL", QString(QChar(0x85))},
        {"U+2028", QString(QChar(0x2028))}, {"U+2029", QString(QChar(0x2029))}};
    for (const auto& [name, terminator] : terminators) {
        QTest::addRow("word shape, then %s", name) << QStringLiteral("Abcdefg12!?") + terminator
                                                   << 1;
    }
    // Only a final one: one inside counts as a symbol.
    QTest::newRow("CR before the last symbol") << QStringLiteral("Abcdefg12!\r?") << 3;
}

void TestPasswordStrength::wordShapeCap()
{
    QFETCH(QString, password);
    QFETCH(int, score);
    QCOMPARE(strength(password), score);
}

void TestPasswordStrength::countsUnicodeScalars_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("score");

    // Ten distinct emoji are ten scalars (twenty UTF-16 units): 10 × log2 33 ≈ 50.4.
    QTest::newRow("emoji are one scalar each") << QStringLiteral("😀😁😂😃😄😅😆😇😈😉") << 2;
    // The cap measures UTF-16 units: thirteen scalars but fourteen units escape it.
    QTest::newRow("cap counts UTF-16 units") << QStringLiteral("Bicyclette12😀") << 4;
    QTest::newRow("emoji repeated four times") << QStringLiteral("🔑🔑🔑🔑") << 0;
}

void TestPasswordStrength::countsUnicodeScalars()
{
    QFETCH(QString, password);
    QFETCH(int, score);
    QCOMPARE(strength(password), score);
}

QTEST_GUILESS_MAIN(TestPasswordStrength)
#include "tst_passwordstrength.moc"
