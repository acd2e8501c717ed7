#include "core/crypto/Totp.h"
#include "core/crypto/VaultCryptoError.h"

#include <QTest>

using ostrel::VaultCryptoError;
using ostrel::VaultCrypto::totp;

namespace {

// The seeds of RFC 6238 appendix B (ASCII "1234567890" repeated to the hash's length), base32.
const QString seedSha1 = QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
const QString seedSha256 =
    QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA====");
const QString seedSha512 = QStringLiteral(
    "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3T"
    "QOJQGEZDGNA=");

// "Hello!" followed by DE AD BE EF; the codes at 1700000000 s were checked against an
// independent HMAC implementation.
const QString hello = QStringLiteral("JBFHX9CSUMMI2IFV");
// In milliseconds: 1,700,000,000 s is 20 s into a 30 s step (1,699,999,980 is a multiple of 30),
// so 10 s remain.
constexpr qint64 helloTime = 1'700'000'000'000;

// Wraps a query in a URI with a fixed label, so each row only states the parameters it tests.
QString uri(const QString& query)
{
    return QStringLiteral("otpauth://totp/Example:alice@example.com?") + query;
}

QDateTime at(qint64 msecs)
{
    // Times are pinned to UTC, so the computed step does not depend on the machine's time zone.
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

} // namespace

class TestTotp final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rfc6238_data();
    void rfc6238();
    void rfc4226_data();
    void rfc4226();
    void secretForms_data();
    void secretForms();
    void uriParameters_data();
    void uriParameters();
    void failures_data();
    void failures();
};

void TestTotp::rfc6238_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("code");
    QTest::addColumn<qint64>("remaining");

    // One RFC 6238 time, with the eight-digit code it gives for each of the three hash functions.
    struct Row
    {
        qint64 seconds;
        const char* sha1;
        const char* sha256;
        const char* sha512;
    };
    const Row rows[] = {
        {59, "94287082", "46119246", "90693936"},
        {1111111109, "07081804", "68084774", "25091201"},
        {1111111111, "14050471", "67062674", "99943326"},
        {1234567890, "89005924", "91819424", "93441116"},
        {2000000000, "69279037", "90698825", "38618901"},
        {20000000000, "65353130", "77737706", "47863826"},
    };
    for (const Row& row : rows) {
        // The whole step minus the seconds already spent in it: at 59 s, 59 % 30 = 29, so 1 s
        // remains.
        const qint64 remaining = 30 - row.seconds % 30;
        QTest::addRow("SHA-1 at %lld", row.seconds)
            << uri("secret=" + seedSha1 + "&digits=8") << row.seconds << row.sha1 << remaining;
        QTest::addRow("SHA-256 at %lld", row.seconds)
            << uri("secret=" + seedSha256 + "&algorithm=SHA256&digits=8") << row.seconds
            << row.sha256 << remaining;
        // The secret comes last in this query, to show that parameter order does not matter.
        QTest::addRow("SHA-512 at %lld", row.seconds)
            << uri("algorithm=SHA512&digits=8&secret=" + seedSha512) << row.seconds << row.sha512
            << remaining;
    }
}

void TestTotp::rfc6238()
{
    QFETCH(QString, input);
    QFETCH(qint64, seconds);
    QFETCH(QString, code);
    QFETCH(qint64, remaining);

    // Any fraction of the second is dropped.
    for (const qint64 msecs : {seconds * 1000, seconds * 1000 + 999}) {
        const auto result = totp(input, at(msecs));
        QCOMPARE(result.code, code);
        // No row sets a period, so the 30 s default applies.
        QCOMPARE(result.period, 30);
        QCOMPARE(result.remaining, remaining);
    }
}

void TestTotp::rfc4226_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<qint64>("counter");
    QTest::addColumn<QString>("code");

    // Appendix D: the HOTP values and, at ten digits, the whole truncated values (left-padded).
    const char* hotp[] = {"755224", "287082", "359152", "969429", "338314",
                          "254676", "287922", "162583", "399871", "520489"};
    const char* truncated[] = {"1284755224", "1094287082", "0137359152", "1726969429",
                               "1640338314", "0868254676", "1918287922", "0082162583",
                               "0673399871", "0645520489"};
    for (qint64 counter = 0; counter < 10; ++counter) {
        // A bare secret is read with the defaults: SHA-1 and six digits.
        QTest::addRow("six digits, counter %lld", counter) << seedSha1 << counter << hotp[counter];
        // Ten digits keeps the whole truncated value, and shorter codes are its last digits:
        // `1284755224` becomes `755224` at six digits.
        QTest::addRow("ten digits, counter %lld", counter)
            << uri("secret=" + seedSha1 + "&digits=10") << counter << truncated[counter];
    }
}

void TestTotp::rfc4226()
{
    QFETCH(QString, input);
    QFETCH(qint64, counter);
    QFETCH(QString, code);

    // At the first second of a step the whole step is still to come.
    const auto result = totp(input, at(counter * 30 * 1000));
    QCOMPARE(result.code, code);
    QCOMPARE(result.remaining, 30);
}

// Different spellings of one secret under the default parameters. URI parameters that cannot be
// used are ignored, not rejected.
void TestTotp::secretForms_data()
{
    QTest::addColumn<QString>("input");

    QTest::newRow("clean") << hello;
    QTest::newRow("lower case") << QStringLiteral("jbakq3syrdoz7pza");
    QTest::newRow("groups of four") << QStringLiteral("JBSW Y3DP EHPK 3PXP");
    QTest::newRow("dashes") << QStringLiteral("jbsw-y3dp-ehpk-3pxp");
    QTest::newRow("padding") << QStringLiteral("JBFHX9CSUMMI2IFV====");
    QTest::newRow("line breaks and tabs around") << QStringLiteral("\n\t JBFHX9CSUMMI2IFV \r\n");
    // Unicode spaces around the secret are trimmed like ASCII whitespace.
    QTest::newRow("no-break spaces around") << QStringLiteral("\u00a0JBFHX9CSUMMI2IFV\u2003");
    QTest::newRow("URI") << uri("secret=JBFHX9CSUMMI2IFV&issuer=Example");
    QTest::newRow("URI with spaces around") << "  " + uri("secret=JBFHX9CSUMMI2IFV") + "\n";
    QTest::newRow("URI in capitals") << QStringLiteral("OTPAUTH://TOTP/X?SECRET=JBFHX9CSUMMI2IFV");
    // Parameter names are percent-decoded before being compared, so `s%65cret` reads as `secret`.
    QTest::newRow("escaped name") << uri("s%65cret=JBFHX9CSUMMI2IFV");
    QTest::newRow("escaped spaces in value") << uri("secret=JBSW%20Y3DP%20EHPK%203PXP");
    QTest::newRow("lower-case secret in URI") << uri("secret=jbakq3syrdoz7pza");
    QTest::newRow("first secret wins") << uri("secret=JBFHX9CSUMMI2IFV&secret=GEZDGNBV");
    QTest::newRow("counter type ignored")
        << QStringLiteral("otpauth://hotp/X?counter=7&secret=JBFHX9CSUMMI2IFV");
    QTest::newRow("no label or authority") << QStringLiteral("otpauth://?secret=JBFHX9CSUMMI2IFV");
    QTest::newRow("fragment is not the query")
        << uri("secret=JBFHX9CSUMMI2IFV#digits=8&algorithm=SHA256");
    // An algorithm name that is not recognised falls back to SHA-1, so the code matches the
    // default.
    QTest::newRow("unknown algorithm") << uri("secret=JBFHX9CSUMMI2IFV&algorithm=MD5");
    QTest::newRow("explicit SHA1") << uri("secret=JBFHX9CSUMMI2IFV&algorithm=sha1");
    // Only names without a hyphen select SHA-256; `SHA-256` is not recognised and gives the SHA-1
    // code.
    QTest::newRow("hyphenated name means SHA-1")
        << uri("secret=JBFHX9CSUMMI2IFV&algorithm=SHA-256");
    // A period that is not a plain integer is ignored, and the default 30 s applies, giving the
    // same remaining 10 s.
    QTest::newRow("period with unit") << uri("secret=JBFHX9CSUMMI2IFV&period=60s");
    QTest::newRow("period with decimal point") << uri("secret=JBFHX9CSUMMI2IFV&period=60.0");
    QTest::newRow("period beyond 64 bits")
        << uri("secret=JBFHX9CSUMMI2IFV&period=99999999999999999999");
    // A digits value with a space is ignored like other malformed numbers, so six digits are used.
    QTest::newRow("digits with a space") << uri("secret=JBFHX9CSUMMI2IFV&digits=%208");
    QTest::newRow("digits without value") << uri("secret=JBFHX9CSUMMI2IFV&digits");
    QTest::newRow("empty digits") << uri("secret=JBFHX9CSUMMI2IFV&digits=");
    QTest::newRow("explicit defaults") << uri("period=30&digits=6&secret=JBFHX9CSUMMI2IFV");
}

// Every form of the same secret with the default parameters gives the same code.
void TestTotp::secretForms()
{
    QFETCH(QString, input);

    const auto result = totp(input, at(helloTime));
    QCOMPARE(result.code, QStringLiteral("324550"));
    QCOMPARE(result.period, 30);
    // Matches the `helloTime` example: 20 s into the step, 10 s left.
    QCOMPARE(result.remaining, 10);
}

void TestTotp::uriParameters_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<qint64>("msecs");
    QTest::addColumn<QString>("code");
    QTest::addColumn<qint64>("period");
    QTest::addColumn<qint64>("remaining");

    const QString secret = QStringLiteral("secret=JBFHX9CSUMMI2IFV");
    // The codes for one time nest: the ten-digit `1802324550` ends in `02324550` and `324550`, and
    // at one digit it gives `0`. The first `digits` parameter wins.
    QTest::newRow("digits twice, first wins")
        << uri(secret + "&digits=8&digits=6") << helloTime << "02324550" << 30LL << 10LL;
    // An escaped plus sign before the number is accepted, and `+8` gives eight digits.
    QTest::newRow("digits with plus sign")
        << uri(secret + "&digits=%2B8") << helloTime << "02324550" << 30LL << 10LL;
    QTest::newRow("ten digits") << uri(secret + "&digits=10") << helloTime << "1802324550" << 30LL
                                << 10LL;
    QTest::newRow("one digit") << uri(secret + "&digits=1") << helloTime << "0" << 30LL << 10LL;
    QTest::newRow("algorithm in lower case")
        << uri(secret + "&algorithm=sha256") << helloTime << "049486" << 30LL << 10LL;
    QTest::newRow("parameter names in capitals")
        << uri(secret + "&ALGORITHM=Sha512") << helloTime << "045688" << 30LL << 10LL;
    // With a 60 s step: 1,700,000,000 % 60 = 20, so 40 s remain.
    QTest::newRow("period 60") << uri(secret + "&period=60") << helloTime << "508648" << 60LL
                               << 40LL;
    // The step is larger than the time itself, so the counter is 0, and the remaining time is the
    // period minus 1,700,000,000 s.
    QTest::newRow("largest period") << uri(secret + "&period=9223372036854775807") << helloTime
                                    << "282760" << 9223372036854775807LL << 9223372035154775807LL;
    // At 59 s the step still has 1 s left; at 60 s a new step begins with all 30 s.
    QTest::newRow("one second before a step") << hello << 59'000LL << "996554" << 30LL << 1LL;
    QTest::newRow("at a step boundary") << hello << 60'000LL << "602287" << 30LL << 30LL;
    // Milliseconds are cut toward zero, so -500 ms reads as second 0, counter 0. That is the same
    // code as the largest-period row, which is also at counter 0.
    QTest::newRow("half a second before 1970") << hello << -500LL << "282760" << 30LL << 30LL;
}

void TestTotp::uriParameters()
{
    QFETCH(QString, input);
    QFETCH(qint64, msecs);
    QFETCH(QString, code);
    QFETCH(qint64, period);
    QFETCH(qint64, remaining);

    const auto result = totp(input, at(msecs));
    QCOMPARE(result.code, code);
    QCOMPARE(result.period, period);
    QCOMPARE(result.remaining, remaining);
}

// Each row gives input and time that must throw, and the exact message expected. `invalide` marks
// a secret with bad characters, `vide` marks no usable secret or parameter, and `Heure` marks a
// bad time.
void TestTotp::failures_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("message");

    const QString invalid = QStringLiteral("Secret TOTP invalide");
    const QString empty = QStringLiteral("Secret TOTP vide");
    const QString badTime = QStringLiteral("Heure TOTP invalide");
    const QDateTime now = at(helloTime);
    const QString secret = QStringLiteral("secret=JBFHX9CSUMMI2IFV");

    QTest::newRow("empty input") << QString() << now << empty;
    QTest::newRow("only whitespace") << QStringLiteral(" \n\t ") << now << empty;
    QTest::newRow("only padding") << QStringLiteral("====") << now << empty;
    // One base32 character holds five bits, fewer than a byte, so the secret decodes to nothing
    // and counts as empty.
    QTest::newRow("one character, five bits") << QStringLiteral("A") << now << empty;
    QTest::newRow("digit one") << QStringLiteral("JBCQP8DG3JKA2BEQ") << now << invalid;
    QTest::newRow("digit eight") << QStringLiteral("JBSWY3DP8HPK3PXP") << now << invalid;
    QTest::newRow("digit zero") << QStringLiteral("JBSWY3DP0HPK3PXP") << now << invalid;
    QTest::newRow("accented letter") << QStringLiteral("JBSWY3DPÉHPK3PXP") << now << invalid;
    QTest::newRow("scheme with one slash")
        << QStringLiteral("otpauth:/totp/X?secret=JBFHX9CSUMMI2IFV") << now << invalid;
    QTest::newRow("URI without secret") << uri("issuer=Example") << now << empty;
    QTest::newRow("URI without query") << QStringLiteral("otpauth://totp/Example") << now << empty;
    QTest::newRow("secret without value") << uri("secret&issuer=Example") << now << empty;
    QTest::newRow("empty secret") << uri("secret=") << now << empty;
    QTest::newRow("empty secret first") << uri("secret=&secret=JBFHX9CSUMMI2IFV") << now << empty;
    QTest::newRow("secret with digit one") << uri("secret=JBCQP8DG3JKA2BEQ") << now << invalid;
    // In the query a plus sign is kept as is, not read as a space, so it makes the secret invalid.
    QTest::newRow("plus is not a space") << uri("secret=JBSWY3DP+EHPK3PXP") << now << invalid;
    // Escapes that do not decode to UTF-8 leave no secret text, so this counts as empty rather
    // than invalid.
    QTest::newRow("escapes that are not UTF-8") << uri("secret=%FF%FE") << now << empty;
    QTest::newRow("period 0") << uri(secret + "&period=0") << now << empty;
    QTest::newRow("negative period") << uri(secret + "&period=-30") << now << empty;
    QTest::newRow("digits 0") << uri(secret + "&digits=0") << now << empty;
    QTest::newRow("digits 11") << uri(secret + "&digits=11") << now << empty;
    QTest::newRow("negative digits") << uri(secret + "&digits=-6") << now << empty;
    // The secret is checked before the period: when both are bad, the secret's error is the one
    // reported.
    QTest::newRow("bad secret before bad period")
        << uri("secret=JBCQP8DG3JKA2BEQ&period=0") << now << invalid;
    // A URI that is not well formed yields no parameters at all.
    QTest::newRow("space in the label")
        << QStringLiteral("otpauth://totp/ACME Co:alice?secret=JBFHX9CSUMMI2IFV") << now << empty;
    QTest::newRow("broken escape")
        << QStringLiteral("otpauth://totp/A%2?secret=JBFHX9CSUMMI2IFV") << now << empty;
    QTest::newRow("escape cut short at the end") << uri(secret + "&issuer=%4") << now << empty;
    QTest::newRow("non-ASCII label")
        << QStringLiteral("otpauth://totp/Émile?secret=JBFHX9CSUMMI2IFV") << now << empty;
    QTest::newRow("bracket in the query") << uri(secret + "&issuer=[x]") << now << empty;
    QTest::newRow("port that is not a number")
        << QStringLiteral("otpauth://totp:x/A?secret=JBFHX9CSUMMI2IFV") << now << empty;
    // One whole second before 1970 is rejected, unlike the half second that is cut to zero.
    QTest::newRow("one second before 1970") << hello << at(-1000) << badTime;
    QTest::newRow("long before 1970") << hello << at(-86'400'000LL * 365 * 100) << badTime;
    // A default-constructed `QDateTime` is invalid and gets the same error as a time before 1970.
    QTest::newRow("no time at all") << hello << QDateTime() << badTime;
}

void TestTotp::failures()
{
    QFETCH(QString, input);
    QFETCH(QDateTime, now);
    QFETCH(QString, message);

    try {
        const auto result = totp(input, now);
        // Reached only when no exception was thrown; the unexpected code is printed in the failure
        // message.
        QFAIL(qPrintable("no error, code " + result.code));
    } catch (const VaultCryptoError& error) {
        QCOMPARE(error.message, message);
    }
}

QTEST_GUILESS_MAIN(TestTotp)
#include "tst_totp.moc"
