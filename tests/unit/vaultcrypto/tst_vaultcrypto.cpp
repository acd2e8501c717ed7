#include "core/VaultCrypto.h"

#include <QTest>

using namespace ostrel;

namespace {

QByteArray hex(const char* digits)
{
    return QByteArray::fromHex(digits);
}

// Runs fn and returns the message of the VaultCryptoError it throws, or a marker otherwise.
template <typename Fn> QString cryptoErrorOf(Fn&& fn)
{
    try {
        fn();
    } catch (const VaultCryptoError& e) {
        return e.message;
    } catch (...) {
        return QStringLiteral("<other exception>");
    }
    return QStringLiteral("<no error>");
}

} // namespace

class TestVaultCrypto : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void base32Rfc4648_data();
    void base32Rfc4648();
    void base32DecodeLenient_data();
    void base32DecodeLenient();
    void base32DecodeRejects_data();
    void base32DecodeRejects();
    void base32RoundTrip();

    void base64Strict_data();
    void base64Strict();

    void hmacPublishedVectors_data();
    void hmacPublishedVectors();
    void sha1Hex_data();
    void sha1Hex();

    void randomBytes();
    void wipeLeavesSharedCopiesAlone();
};

// RFC 4648 section 10, with the "=" padding that this coding never writes.
void TestVaultCrypto::base32Rfc4648_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("padded");
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("f") << QByteArray("f") << "MY======";
    QTest::newRow("fo") << QByteArray("fo") << "MZXQ====";
    QTest::newRow("foo") << QByteArray("foo") << "MZXW6===";
    QTest::newRow("foob") << QByteArray("foob") << "MZXW6YQ=";
    QTest::newRow("fooba") << QByteArray("fooba") << "MZXW6YTB";
    QTest::newRow("foobar") << QByteArray("foobar") << "MZXW6YTBOI======";
}

void TestVaultCrypto::base32Rfc4648()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, padded);
    QString bare = padded;
    bare.remove(QLatin1Char('='));
    QCOMPARE(VaultCrypto::base32Encode(bytes), bare);
    QCOMPARE(VaultCrypto::base32Decode(padded), bytes);
    QCOMPARE(VaultCrypto::base32Decode(bare), bytes);
}

void TestVaultCrypto::base32DecodeLenient_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray foobar("foobar");
    QTest::newRow("lower case") << "mzxw6ytboi" << foobar;
    QTest::newRow("mixed case") << "MzXw6YtBoI" << foobar;
    QTest::newRow("spaces") << "MZXW 6YTB OI" << foobar;
    QTest::newRow("tabs and line feeds") << "MZXW\t6YTB\nOI" << foobar;
    QTest::newRow("dashes") << "MZXW-6YTB-OI" << foobar;
    QTest::newRow("trailing equals") << "MZXW6YTBOI======" << foobar;
    QTest::newRow("equals anywhere") << "MZ=XW6YTBOI" << foobar;
    // 41 significant characters: 205 bits, the last 5 are dropped without a check.
    QTest::newRow("41 characters") << QString(41, QLatin1Char('7')) << QByteArray(25, '\xff');
    // A lone character holds 5 bits: no byte at all.
    QTest::newRow("one character") << "A" << QByteArray();
    QTest::newRow("only separators") << " -=\t\n" << QByteArray();
}

void TestVaultCrypto::base32DecodeLenient()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(VaultCrypto::base32Decode(text), bytes);
}

void TestVaultCrypto::base32DecodeRejects_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("digit 0") << "MZXW0";
    QTest::newRow("digit 1") << "MZXW1";
    QTest::newRow("digit 8") << "MZXW8";
    QTest::newRow("digit 9") << "MZXW9";
    QTest::newRow("carriage return") << "MZXW\r\n6YTB";
    QTest::newRow("plus") << "MZXW+";
    QTest::newRow("accented letter") << QString::fromUtf8("MZXÉ");
    QTest::newRow("non-breaking space") << QString::fromUtf8("MZXW\u00a06YTB");
    QTest::newRow("NUL") << QString(QChar(0));
}

void TestVaultCrypto::base32DecodeRejects()
{
    QFETCH(QString, text);
    QCOMPARE(cryptoErrorOf([&] { VaultCrypto::base32Decode(text); }),
             QStringLiteral("Secret TOTP invalide"));
}

void TestVaultCrypto::base32RoundTrip()
{
    for (int n = 0; n <= 40; ++n) {
        const QByteArray bytes = VaultCrypto::randomBytes(n);
        const QString text = VaultCrypto::base32Encode(bytes);
        QCOMPARE(text.size(), (8 * n + 4) / 5);
        QCOMPARE(VaultCrypto::base32Decode(text), bytes);
    }
}

void TestVaultCrypto::base64Strict_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << "" << true << QByteArray();
    QTest::newRow("two pads") << "Zg==" << true << QByteArray("f");
    QTest::newRow("one pad") << "Zm8=" << true << QByteArray("fo");
    QTest::newRow("no pad") << "Zm9v" << true << QByteArray("foo");
    QTest::newRow("plus and slash") << "+/+/" << true << hex("fbffbf");
    QTest::newRow("missing padding") << "Zg" << false << QByteArray();
    QTest::newRow("missing one pad") << "Zm8" << false << QByteArray();
    QTest::newRow("too much padding") << "Z===" << false << QByteArray();
    QTest::newRow("only padding") << "====" << false << QByteArray();
    QTest::newRow("pad in the middle") << "Zg==Zm9v" << false << QByteArray();
    QTest::newRow("leading space") << " Zm9v" << false << QByteArray();
    QTest::newRow("line break") << "Zm9v\nZm9v" << false << QByteArray();
    QTest::newRow("url alphabet") << "-_-_" << false << QByteArray();
    QTest::newRow("non-ascii") << QString::fromUtf8("Zm9é") << false << QByteArray();
}

void TestVaultCrypto::base64Strict()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QByteArray, bytes);
    const std::optional<QByteArray> decoded = VaultCrypto::fromBase64(text);
    QCOMPARE(decoded.has_value(), valid);
    if (valid) {
        QCOMPARE(*decoded, bytes);
        QCOMPARE(VaultCrypto::fromBase64(QString::fromLatin1(bytes.toBase64())), bytes);
    }
}

// RFC 2202 (HMAC-SHA-1) and RFC 4231 (HMAC-SHA-256 and HMAC-SHA-512), test cases 1, 2 and 6.
void TestVaultCrypto::hmacPublishedVectors_data()
{
    QTest::addColumn<int>("hash");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("mac");
    const QByteArray key1(20, '\x0b');
    const QByteArray msg1("Hi There");
    const QByteArray key2("Jefe");
    const QByteArray msg2("what do ya want for nothing?");
    const int sha1 = int(VaultCrypto::Hash::Sha1);
    const int sha256 = int(VaultCrypto::Hash::Sha256);
    const int sha512 = int(VaultCrypto::Hash::Sha512);
    QTest::newRow("sha1 case 1") << sha1 << key1 << msg1
                                 << hex("b617318655057264e28bc0b6fb378c8ef146be00");
    QTest::newRow("sha1 case 2") << sha1 << key2 << msg2
                                 << hex("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    QTest::newRow("sha1 long key")
        << sha1 << QByteArray(80, '\xaa')
        << QByteArray("Test Using Larger Than Block-Size Key - Hash Key First")
        << hex("aa4ae5e15272d00e95705637ce8a3b55ed402112");
    QTest::newRow("sha256 case 1")
        << sha256 << key1 << msg1
        << hex("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    QTest::newRow("sha256 case 2")
        << sha256 << key2 << msg2
        << hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    QTest::newRow("sha256 long key")
        << sha256 << QByteArray(131, '\xaa')
        << QByteArray("Test Using Larger Than Block-Size Key - Hash Key First")
        << hex("60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    QTest::newRow("sha512 case 1")
        << sha512 << key1 << msg1
        << hex("87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
               "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854");
    QTest::newRow("sha512 case 2")
        << sha512 << key2 << msg2
        << hex("164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
               "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737");
    QTest::newRow("sha256 empty key and message")
        << sha256 << QByteArray() << QByteArray()
        << hex("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

void TestVaultCrypto::hmacPublishedVectors()
{
    QFETCH(int, hash);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, mac);
    QCOMPARE(VaultCrypto::hmac(VaultCrypto::Hash(hash), key, message).toHex(), mac.toHex());
    if (VaultCrypto::Hash(hash) == VaultCrypto::Hash::Sha256) {
        QCOMPARE(VaultCrypto::hmacSha256(key, message).toHex(), mac.toHex());
    }
}

// FIPS 180-4 examples (and the empty message).
void TestVaultCrypto::sha1Hex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("digest");
    QTest::newRow("empty") << ""
                           << "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";
    QTest::newRow("abc") << "abc"
                         << "A9993E364706816ABA3E25717850C26C9CD0D89D";
    QTest::newRow("two blocks") << "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"
                                << "84983E441C3BD26EBAAE4AA1F95129E5E54670F1";
    // UTF-8 bytes are hashed: "é" is C3 A9.
    QTest::newRow("non-ascii") << QString::fromUtf8("é")
                               << "BF15BE717AC1B080B4F1C456692825891FF5073D";
}

void TestVaultCrypto::sha1Hex()
{
    QFETCH(QString, text);
    QFETCH(QString, digest);
    QCOMPARE(VaultCrypto::sha1Hex(text), digest);
}

void TestVaultCrypto::randomBytes()
{
    QCOMPARE(VaultCrypto::randomBytes(0).size(), 0);
    QCOMPARE(VaultCrypto::randomBytes(-3).size(), 0);
    const QByteArray a = VaultCrypto::randomBytes(32);
    const QByteArray b = VaultCrypto::randomBytes(32);
    QCOMPARE(a.size(), 32);
    QVERIFY(a != b);
    QVERIFY(a != QByteArray(32, '\0'));
}

void TestVaultCrypto::wipeLeavesSharedCopiesAlone()
{
    const QByteArray original("secret material");
    QByteArray copy = original;
    VaultCrypto::wipe(copy);
    QVERIFY(copy.isEmpty());
    QCOMPARE(original, QByteArray("secret material"));

    QString text = QStringLiteral("passphrase");
    const QString shared = text;
    VaultCrypto::wipe(text);
    QVERIFY(text.isEmpty());
    QCOMPARE(shared, QStringLiteral("passphrase"));
}

QTEST_GUILESS_MAIN(TestVaultCrypto)
#include "tst_vaultcrypto.moc"
