/*
 * Checks VaultCrypto with Qt Test's data-driven slots: each *_data slot fills a table of named
 * rows, and the slot of the same name without the suffix fetches one row at a time with QFETCH and
 * checks it. Helpers in the anonymous namespace turn what a call throws into comparable text: a
 * VaultCryptoError message, a "cipher:" tag or "ok". They also build or split the dotted "v1"
 * strings that encrypt() produces, so rows can forge, truncate or flip bytes in them. One
 * VaultCrypto::Opener member is reused across every row of every slot, and each of its results is
 * compared with the stateless decrypt(). The areas covered are base32 and base64, hashes and HMAC,
 * sealing and opening strings and attachments, PBKDF2 and HKDF, recovery codes, random bytes and
 * wiping.
 */
#include "core/crypto/VaultCrypto.h"
#include "core/l10n/L10n.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <limits>

using namespace ostrel;

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so a mistyped vector gets shorter
// instead of failing to parse.
QByteArray hex(const char* digits)
{
    return QByteArray::fromHex(digits);
}

// Runs fn and returns the message of the VaultCryptoError it throws, or a marker otherwise.
template <typename Fn> QString cryptoErrorOf(Fn&& fn)
{
    // Used where only VaultCryptoError is expected; any other exception becomes a marker that no
    // expected message equals, so the comparison fails with readable text.
    try {
        fn();
    } catch (const VaultCryptoError& e) {
        return e.message;
    } catch (...) {
        return QStringLiteral("<other exception>");
    }
    // Reached only when fn returns normally.
    return QStringLiteral("<no error>");
}

// What a call throws, as text: the VaultCryptoError message, or "cipher:<kind>" for a cipher
// failure, or "ok".
template <typename Fn> QString outcomeOf(Fn&& fn)
{
    // The catch order matters only for clarity: VaultCryptoError and CipherError are caught
    // separately so that malformed-format errors and cipher failures give different outcome
    // strings in the same column.
    try {
        fn();
    } catch (const VaultCryptoError& e) {
        return e.message;
    } catch (const CipherError& e) {
        // Each CipherError kind maps to the short tag used in the expected-outcome columns, e.g. a
        // 31-byte key gives "cipher:key".
        switch (e.kind) {
        case CipherError::Kind::AuthenticationFailure:
            return QStringLiteral("cipher:auth");
        case CipherError::Kind::KeySize:
            return QStringLiteral("cipher:key");
        case CipherError::Kind::NonceSize:
            return QStringLiteral("cipher:nonce");
        }
    } catch (...) {
        return QStringLiteral("<other exception>");
    }
    // The outcome "ok" means the call returned without throwing; the result itself is checked
    // separately where it matters.
    return QStringLiteral("ok");
}

// A fixed 32-byte key used for most rows; encryptRoundTrip_data cuts it to 16 and 24 bytes to
// cover the other key sizes encrypt accepts.
const QByteArray kKey =
    QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

// Standard padded base64, the form VaultCrypto::fromBase64 accepts and the form encrypt() writes.
QString b64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// An encrypted string built by hand from its parts.
QString envelope(const QByteArray& iv, const QByteArray& sealed)
{
    // Lets rows choose the IV and sealed bytes freely, for example a 12-byte zero IV for the
    // published vectors or a sealed part with one bit flipped.
    return QStringLiteral("v1.") + b64(iv) + QLatin1Char('.') + b64(sealed);
}

// The IV and sealed data of an encrypted string made by encrypt().
std::pair<QByteArray, QByteArray> partsOf(const QString& encrypted)
{
    // Base64 never contains a dot, so for a string made by encrypt() the split yields exactly the
    // prefix, the IV and the sealed part.
    const QStringList pieces = encrypted.split(QLatin1Char('.'));
    // Qt's lenient fromBase64 is enough here because the input comes from encrypt() itself.
    return {QByteArray::fromBase64(pieces.at(1).toLatin1()),
            QByteArray::fromBase64(pieces.at(2).toLatin1())};
}

// An attachment blob (IV ‖ ciphertext ‖ tag) of file under fileKey.
QByteArray blobOf(const QByteArray& fileKey, const QByteArray& file)
{
    // The blob is IV plus ciphertext plus tag. A file of n bytes gives n + 12 + 16 bytes, so a
    // one-byte file gives 29 and an empty file gives 28.
    const auto [iv, sealed] = partsOf(VaultCrypto::encrypt(fileKey, file));
    return iv + sealed;
}

} // namespace

// QTest runs every private slot in declaration order. For a slot X with an X_data partner, X runs
// once per row that X_data added.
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
    void sha256Digest_data();
    void sha256Digest();

    void encryptRoundTrip_data();
    void encryptRoundTrip();
    void encryptedStringLayout();
    void encryptRefusesKeySizes_data();
    void encryptRefusesKeySizes();
    void decryptPublishedGcmVectors_data();
    void decryptPublishedGcmVectors();
    void decryptMalformed_data();
    void decryptMalformed();
    void decryptDetectsTampering_data();
    void decryptDetectsTampering();
    void decryptFile_data();
    void decryptFile();

    void pbkdf2PublishedVectors_data();
    void pbkdf2PublishedVectors();
    void pbkdf2NormalisesPassword_data();
    void pbkdf2NormalisesPassword();
    void pbkdf2Refuses_data();
    void pbkdf2Refuses();
    void hkdfRfc5869();
    void hkdfMatchesOpensslCommand_data();
    void hkdfMatchesOpensslCommand();

    void recoveryCodeAccepted_data();
    void recoveryCodeAccepted();
    void recoveryCodeRefused_data();
    void recoveryCodeRefused();
    void createRecoveryKey();

    void wrongPasswordIsShared();
    void randomBytes();
    void wipeLeavesSharedCopiesAlone();

private:
    // One opener for every row in turn, as a whole vault is opened: keys change, failures come in
    // between, and each string must still open exactly as decrypt() opens it.
    VaultCrypto::Opener m_opener;
};

// RFC 4648 section 10, with the "=" padding that this coding never writes.
void TestVaultCrypto::base32Rfc4648_data()
{
    // The padded column is the published text; the test derives the unpadded form from it.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("padded");
    QTest::newRow("empty") << QByteArray() << "";
    // One byte is 8 bits, which fill two 5-bit characters (10 bits); the published form pads the
    // 8-character group with six '='.
    QTest::newRow("f") << QByteArray("f") << "MY======";
    QTest::newRow("fo") << QByteArray("fo") << "MZXQ====";
    QTest::newRow("foo") << QByteArray("foo") << "MZXW6===";
    QTest::newRow("foob") << QByteArray("foob") << "MZXW6YQ=";
    QTest::newRow("fooba") << QByteArray("fooba") << "MZXW6YTB";
    // Six bytes pass one full 40-bit group, so the second group again has two characters and six
    // pads.
    QTest::newRow("foobar") << QByteArray("foobar") << "MZXW6YTBOI======";
}

void TestVaultCrypto::base32Rfc4648()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, padded);
    // The encoder must write the bare form, while the decoder must accept both the padded and the
    // bare text.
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
    // Each row decodes to "foobar", showing that case, whitespace, dashes and '=' are all ignored
    // before decoding.
    QTest::newRow("lower case") << "mzxw6ytboi" << foobar;
    QTest::newRow("mixed case") << "MzXw6YtBoI" << foobar;
    QTest::newRow("spaces") << "MZXW 6YTB OI" << foobar;
    QTest::newRow("tabs and line feeds") << "MZXW\t6YTB\nOI" << foobar;
    QTest::newRow("dashes") << "MZXW-6YTB-OI" << foobar;
    QTest::newRow("trailing equals") << "MZXW6YTBOI======" << foobar;
    // An '=' is skipped wherever it stands, not only as trailing padding.
    QTest::newRow("equals anywhere") << "MZ=XW6YTBOI" << foobar;
    // 41 significant characters: 205 bits, the last 5 are dropped without a check.
    QTest::newRow("41 characters") << QString(41, QLatin1Char('7')) << QByteArray(25, '\xff');
    // A lone character holds 5 bits: no byte at all.
    QTest::newRow("one character") << "A" << QByteArray();
    // Text made only of separators leaves no significant characters and decodes to an empty array,
    // not an error.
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
    // The digits 0, 1, 8 and 9 lie outside the base32 alphabet of A–Z and 2–7. Unlike
    // recovery-code parsing, base32Decode does not read them as look-alike letters.
    QTest::newRow("digit 0") << "MZXW0";
    QTest::newRow("digit 1") << "MZXW1";
    QTest::newRow("digit 8") << "MZXW8";
    QTest::newRow("digit 9") << "MZXW9";
    // A carriage return is refused even though tab and line feed are skipped.
    QTest::newRow("carriage return") << "MZXW\r\n6YTB";
    QTest::newRow("plus") << "MZXW+";
    // Non-ASCII input is refused, including the no-break space that recovery-code parsing accepts.
    QTest::newRow("accented letter") << QString::fromUtf8("MZXÉ");
    QTest::newRow("non-breaking space") << QString::fromUtf8("MZXW\u00a06YTB");
    // A string holding one NUL character, which is not skipped as a separator.
    QTest::newRow("NUL") << QString(QChar(0));
}

void TestVaultCrypto::base32DecodeRejects()
{
    QFETCH(QString, text);
    // Every rejected character yields the same TOTP-secret message, whatever the character.
    QCOMPARE(cryptoErrorOf([&] { VaultCrypto::base32Decode(text); }),
             QStringLiteral("Secret TOTP invalide"));
}

void TestVaultCrypto::base32RoundTrip()
{
    // Lengths 0 to 40 cover every remainder of n modulo 5, so every partial final group is
    // exercised.
    for (int n = 0; n <= 40; ++n) {
        const QByteArray bytes = VaultCrypto::randomBytes(n);
        const QString text = VaultCrypto::base32Encode(bytes);
        // The output has ceil(8n/5) characters with no padding: n = 1 gives 12/5 = 2, n = 5 gives
        // 44/5 = 8, and n = 6 gives 52/5 = 10, which matches "foobar" encoding to 10 characters.
        QCOMPARE(text.size(), (8 * n + 4) / 5);
        QCOMPARE(VaultCrypto::base32Decode(text), bytes);
    }
}

void TestVaultCrypto::base64Strict_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("bytes");
    // Empty text is valid and decodes to an empty array, which differs from the empty optional
    // returned on rejection.
    QTest::newRow("empty") << "" << true << QByteArray();
    QTest::newRow("two pads") << "Zg==" << true << QByteArray("f");
    QTest::newRow("one pad") << "Zm8=" << true << QByteArray("fo");
    QTest::newRow("no pad") << "Zm9v" << true << QByteArray("foo");
    QTest::newRow("plus and slash") << "+/+/" << true << hex("fbffbf");
    QTest::newRow("two groups") << "Zm9vYmFy" << true << QByteArray("foobar");
    QTest::newRow("groups then a padded one") << "Zm9vYmFyYg==" << true << QByteArray("foobarb");
    // A bad symbol is caught in any group, not only the first.
    QTest::newRow("bad symbol in a later group") << "Zm9vYm*yYmF6" << false << QByteArray();
    QTest::newRow("bad symbol before the padding") << "Zm9vY*==" << false << QByteArray();
    // Unlike base32 decoding, missing '=' padding is refused: the length must be a multiple of
    // four.
    QTest::newRow("missing padding") << "Zg" << false << QByteArray();
    QTest::newRow("missing one pad") << "Zm8" << false << QByteArray();
    QTest::newRow("too much padding") << "Z===" << false << QByteArray();
    QTest::newRow("only padding") << "====" << false << QByteArray();
    // Padding is allowed only at the very end, so a padded group followed by more data fails.
    QTest::newRow("pad in the middle") << "Zg==Zm9v" << false << QByteArray();
    // Whitespace anywhere, leading or between groups, is refused rather than skipped.
    QTest::newRow("leading space") << " Zm9v" << false << QByteArray();
    QTest::newRow("line break") << "Zm9v\nZm9v" << false << QByteArray();
    // Only the standard alphabet with '+' and '/' is accepted; the URL-safe '-' and '_' are
    // refused.
    QTest::newRow("url alphabet") << "-_-_" << false << QByteArray();
    QTest::newRow("non-ascii") << QString::fromUtf8("Zm9é") << false << QByteArray();
}

void TestVaultCrypto::base64Strict()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QByteArray, bytes);
    // Rejection is reported as an empty optional, not by throwing.
    const std::optional<QByteArray> decoded = VaultCrypto::fromBase64(text);
    QCOMPARE(decoded.has_value(), valid);
    if (valid) {
        QCOMPARE(*decoded, bytes);
        // Qt's own padded encoding of the expected bytes must also decode back to them.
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
    // The Hash values are carried as int in the data column and cast back to VaultCrypto::Hash in
    // the test slot.
    const int sha1 = int(VaultCrypto::Hash::Sha1);
    const int sha256 = int(VaultCrypto::Hash::Sha256);
    const int sha512 = int(VaultCrypto::Hash::Sha512);
    QTest::newRow("sha1 case 1") << sha1 << key1 << msg1
                                 << hex("b617318655057264e28bc0b6fb378c8ef146be00");
    QTest::newRow("sha1 case 2") << sha1 << key2 << msg2
                                 << hex("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    // An 80-byte key is longer than SHA-1's 64-byte block, so HMAC must hash the key first.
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
    // At 131 bytes the key also exceeds SHA-256's 64-byte block and must be hashed first.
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
    QTest::newRow("sha256 long key and message")
        << sha256 << QByteArray(131, '\xaa')
        << QByteArray("This is a test using a larger than block-size key and a larger than "
                      "block-size data. The key needs to be hashed before being used by the HMAC "
                      "algorithm.")
        << hex("9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2");
    // Python's hmac module: a key of exactly one block, a message whose padding takes a second.
    QTest::newRow("sha256 block-size key, 55-byte message")
        << sha256 << QByteArray(64, '\x01') << QByteArray(55, 'm')
        << hex("0a20e19459f7e44f6f154b5e925722571fef124cfc570774d98a6ff58f88a563");
    // An empty key and an empty message must still produce a full-length MAC instead of failing.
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
    // Hex is compared so that a mismatch prints readable digits.
    QCOMPARE(VaultCrypto::hmac(VaultCrypto::Hash(hash), key, message).toHex(), mac.toHex());
    // For SHA-256 rows, the dedicated hmacSha256 shortcut must agree with the generic hmac.
    if (VaultCrypto::Hash(hash) == VaultCrypto::Hash::Sha256) {
        QCOMPARE(VaultCrypto::hmacSha256(key, message).toHex(), mac.toHex());
    }
}

// FIPS 180-4 examples (and the empty message).
void TestVaultCrypto::sha1Hex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("digest");
    // The expected digests are upper-case hex, which is the form sha1Hex returns.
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

// FIPS 180-4 examples, the empty message, and lengths either side of where the padding takes a
// second block or the message a second block of its own.
void TestVaultCrypto::sha256Digest_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("digest");
    QTest::newRow("empty")
        << QByteArray() << hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    QTest::newRow("abc") << QByteArray("abc")
                         << hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    QTest::newRow("two blocks")
        << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
        << hex("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // For SHA-256, 55 bytes plus the 0x80 marker and the 8-byte length fit one 64-byte block,
    // while 56 bytes need a second block. The same boundary recurs at 119 and 120 for two blocks,
    // and 63 and 64 straddle a message that fills a block by itself.
    const std::pair<int, const char*> lengths[] = {
        {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {119, "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {120, "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        {1000, "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
    };
    for (const auto& [length, digest] : lengths) {
        // addRow formats the row name, e.g. "55 bytes"; every message is that many 'a' characters.
        QTest::addRow("%d bytes", length) << QByteArray(length, 'a') << hex(digest);
    }
}

void TestVaultCrypto::sha256Digest()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, digest);
    // Digest is a fixed-size byte container exposing data() and size(); it is wrapped in a
    // QByteArray only to get hex text.
    const auto hexOf = [](const VaultCrypto::Digest& bytes) {
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()))
            .toHex();
    };
    QCOMPARE(hexOf(VaultCrypto::sha256(message)), digest.toHex());
    // A view with no bytes behind it at all hashes as the empty message.
    if (message.isEmpty()) {
        // A default QByteArrayView has a null data pointer, unlike an empty QByteArray; both must
        // hash as the empty message.
        QCOMPARE(hexOf(VaultCrypto::sha256(QByteArrayView())), digest.toHex());
    }
}

void TestVaultCrypto::encryptRoundTrip_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("plaintext");
    // An empty plaintext still seals to a 16-byte tag and opens back to an empty array.
    QTest::newRow("empty") << kKey << QByteArray();
    QTest::newRow("one byte") << kKey << QByteArray("x");
    QTest::newRow("one block") << kKey << QByteArray(16, 'a');
    QTest::newRow("binary with NULs") << kKey << QByteArray::fromHex("00ff00ff10");
    // 1 << 20 is 1,048,576 bytes, enough to cover input far beyond any single block.
    QTest::newRow("a megabyte") << kKey << QByteArray(1 << 20, '\x5a');
    // Keys of 16 and 24 bytes are accepted as well as 32 bytes; encryptRefusesKeySizes covers the
    // sizes that are refused.
    QTest::newRow("128-bit key") << kKey.first(16) << QByteArray("short");
    QTest::newRow("192-bit key") << kKey.first(24) << QByteArray("short");
}

void TestVaultCrypto::encryptRoundTrip()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, plaintext);
    const QString sealed = VaultCrypto::encrypt(key, plaintext);
    QCOMPARE(VaultCrypto::decrypt(key, sealed), plaintext);
    // The shared opener must give the same plaintext as decrypt, even after earlier rows used
    // other keys.
    QCOMPARE(m_opener.open(key, sealed), plaintext);
    // The sealed part is the plaintext plus a 16-byte tag; for the 5-byte "short" that is 21
    // bytes.
    QCOMPARE(partsOf(sealed).second.size(), plaintext.size() + 16);
}

void TestVaultCrypto::encryptedStringLayout()
{
    // The text mixes a two-byte UTF-8 letter and an emoji outside the BMP, so its UTF-8 size (19)
    // differs from its QString size (16).
    const QString text = QString::fromUtf8("mot de passe é🔑");
    const QString a = VaultCrypto::encryptString(kKey, text);
    const QString b = VaultCrypto::encryptString(kKey, text);
    const QStringList pieces = a.split(QLatin1Char('.'));
    QCOMPARE(pieces.size(), 3);
    QCOMPARE(pieces.at(0), QStringLiteral("v1"));
    // The IV is always 12 bytes.
    QCOMPARE(VaultCrypto::fromBase64(pieces.at(1))->size(), 12);
    // The length follows the UTF-8 bytes: 19 + 16 = 35, not the QString length of 16 plus 16.
    QCOMPARE(VaultCrypto::fromBase64(pieces.at(2))->size(), text.toUtf8().size() + 16);
    // A fresh IV every time: the same text never seals the same way twice.
    QVERIFY(a != b);
    QVERIFY(partsOf(a).first != partsOf(b).first);
    // encryptString seals UTF-8, so decrypt returns the UTF-8 bytes rather than a QString.
    QCOMPARE(VaultCrypto::decrypt(kKey, a), text.toUtf8());
}

void TestVaultCrypto::encryptRefusesKeySizes_data()
{
    QTest::addColumn<int>("size");
    // Zero, one byte either side of 32, and 64 are all refused, while 16, 24 and 32 bytes are
    // accepted elsewhere.
    QTest::newRow("empty") << 0;
    QTest::newRow("31 bytes") << 31;
    QTest::newRow("33 bytes") << 33;
    QTest::newRow("64 bytes") << 64;
}

void TestVaultCrypto::encryptRefusesKeySizes()
{
    QFETCH(int, size);
    const QByteArray key(size, 'k');
    // A bad key size surfaces as CipherError of kind KeySize, not as a VaultCryptoError.
    QCOMPARE(outcomeOf([&] { VaultCrypto::encrypt(key, "data"); }), QStringLiteral("cipher:key"));
    // The string is made with a good key, so a failure while decrypting can only come from the key
    // size, not the format.
    const QString valid = VaultCrypto::encrypt(kKey, "data");
    QCOMPARE(outcomeOf([&] { VaultCrypto::decrypt(key, valid); }), QStringLiteral("cipher:key"));
}

// The GCM paper's test cases 13 and 14 (256-bit zero key, zero IV, no associated data), written
// in the encrypted-string form.
void TestVaultCrypto::decryptPublishedGcmVectors_data()
{
    QTest::addColumn<QByteArray>("sealed");
    QTest::addColumn<QByteArray>("plaintext");
    // With an empty plaintext, the sealed part is only the 16-byte tag.
    QTest::newRow("case 13") << hex("530f8afbc74536b9a963b4f1c4cb738b") << QByteArray();
    // Sixteen zero bytes of plaintext give 16 bytes of ciphertext followed by the 16-byte tag.
    QTest::newRow("case 14") << hex("cea7403d4d606b6e074ec5d3baf39d18"
                                    "d0d1c8a799996bf0265b98b5d48ab919")
                             << QByteArray(16, '\0');
}

void TestVaultCrypto::decryptPublishedGcmVectors()
{
    QFETCH(QByteArray, sealed);
    QFETCH(QByteArray, plaintext);
    const QByteArray zeroKey(32, '\0');
    // The published vectors use a zero IV, so envelope builds the string by hand; encrypt() always
    // draws a fresh IV.
    QCOMPARE(VaultCrypto::decrypt(zeroKey, envelope(QByteArray(12, '\0'), sealed)), plaintext);
    QCOMPARE(m_opener.open(zeroKey, envelope(QByteArray(12, '\0'), sealed)), plaintext);
}

void TestVaultCrypto::decryptMalformed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("outcome");
    // The expected messages are compared verbatim, so they must match the user-facing text
    // exactly.
    const QString invalid = QStringLiteral("Données chiffrées invalides");
    const QString badBase64 = QStringLiteral("Base64 invalide");
    // One genuine encryption supplies valid pieces that each row then mutates one at a time.
    const auto [iv, sealed] = partsOf(VaultCrypto::encrypt(kKey, "secret"));
    const QString ivText = b64(iv);
    const QString sealedText = b64(sealed);

    // Anything other than exactly three dot-separated pieces, with a first piece of exactly "v1",
    // gives the invalid-data message.
    QTest::newRow("empty text") << "" << invalid;
    QTest::newRow("no dot") << "v1" << invalid;
    QTest::newRow("two pieces") << "v1." + ivText << invalid;
    QTest::newRow("four pieces") << "v1." + ivText + "." + sealedText + "." << invalid;
    QTest::newRow("empty first piece") << "." + ivText + "." + sealedText << invalid;
    // The prefix is case-sensitive and not trimmed, as the capital and leading-space rows show.
    QTest::newRow("prefix in capitals") << "V1." + ivText + "." + sealedText << invalid;
    QTest::newRow("other version") << "v2." + ivText + "." + sealedText << invalid;
    QTest::newRow("prefix with space") << " v1." + ivText + "." + sealedText << invalid;
    // A piece that fails strict base64 decoding gives the base64 message, not the invalid-data
    // message.
    QTest::newRow("IV not base64") << "v1.@@@@." + sealedText << badBase64;
    // A 12-byte IV encodes to 16 characters with no '=', so dropping one leaves 15 characters,
    // which is not a multiple of four.
    QTest::newRow("IV without padding")
        << "v1." + ivText.chopped(1) + "." + sealedText << badBase64;
    QTest::newRow("sealed not base64") << "v1." + ivText + ".!!!!" << badBase64;
    QTest::newRow("sealed with line break")
        << "v1." + ivText + "." + sealedText.left(4) + "\n" + sealedText.mid(4) << badBase64;
    // When both pieces are bad, the base64 message is still what comes out.
    QTest::newRow("both bad") << "v1.@.!" << badBase64;
    // The sealed data's length is checked before the nonce.
    QTest::newRow("15 bytes sealed") << "v1." + ivText + "." + b64(QByteArray(15, 'x')) << invalid;
    // An empty sealed piece decodes to zero bytes and fails the same length check.
    QTest::newRow("empty sealed") << "v1." + ivText + "." << invalid;
    // An empty IV decodes to zero bytes and reaches the cipher, which refuses the nonce size; the
    // sealed part is long enough to pass the length check first.
    QTest::newRow("empty IV") << "v1.." + sealedText << "cipher:nonce";
    // Only a 12-byte IV is accepted; 16 and 11 bytes both give the nonce error.
    QTest::newRow("16-byte IV") << "v1." + b64(QByteArray(16, 'i')) + "." + sealedText
                                << "cipher:nonce";
    QTest::newRow("11-byte IV") << "v1." + b64(QByteArray(11, 'i')) + "." + sealedText
                                << "cipher:nonce";
    QTest::newRow("valid") << "v1." + ivText + "." + sealedText << "ok";
}

void TestVaultCrypto::decryptMalformed()
{
    QFETCH(QString, text);
    QFETCH(QString, outcome);
    // Each malformed string must fail the same way through decrypt and through the shared opener.
    QCOMPARE(outcomeOf([&] { VaultCrypto::decrypt(kKey, text); }), outcome);
    QCOMPARE(outcomeOf([&] { m_opener.open(kKey, text); }), outcome);
}

void TestVaultCrypto::decryptDetectsTampering_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("outcome");
    // "the secret value" is 16 bytes, so sealed is 32 bytes: 16 of ciphertext and 16 of tag.
    const auto [iv, sealed] = partsOf(VaultCrypto::encrypt(kKey, "the secret value"));
    // The lambda takes the bytes by value, so every row flips the low bit of its own copy and
    // leaves sealed untouched for the rows after it.
    const auto flipped = [](QByteArray bytes, qsizetype at) {
        bytes[at] = char(bytes[at] ^ 0x01);
        return bytes;
    };
    // Flipping the top bit of the first key byte keeps the key at 32 bytes, so the failure is an
    // authentication failure, not a key-size error.
    QByteArray otherKey = kKey;
    otherKey[0] = char(otherKey[0] ^ 0x80);

    QTest::newRow("intact") << kKey << envelope(iv, sealed) << "ok";
    QTest::newRow("wrong key") << otherKey << envelope(iv, sealed) << "cipher:auth";
    // The last byte belongs to the tag.
    QTest::newRow("tag altered") << kKey << envelope(iv, flipped(sealed, sealed.size() - 1))
                                 << "cipher:auth";
    QTest::newRow("ciphertext altered")
        << kKey << envelope(iv, flipped(sealed, 0)) << "cipher:auth";
    // Changing the IV also breaks authentication, even though the IV is stored outside the sealed
    // part.
    QTest::newRow("IV altered") << kKey << envelope(flipped(iv, 5), sealed) << "cipher:auth";
    // At 31 bytes the sealed part still passes the 16-byte minimum, so it reaches the cipher and
    // fails there.
    QTest::newRow("truncated by one byte")
        << kKey << envelope(iv, sealed.chopped(1)) << "cipher:auth";
    // The tag alone is read as an empty ciphertext with that tag, which does not authenticate.
    QTest::newRow("tag only") << kKey << envelope(iv, sealed.last(16)) << "cipher:auth";
    QTest::newRow("byte appended") << kKey << envelope(iv, sealed + 'x') << "cipher:auth";
    // Of an empty plaintext only the 16-byte tag remains, and it opens to nothing.
    const auto [emptyIv, emptySealed] = partsOf(VaultCrypto::encrypt(kKey, QByteArray()));
    QTest::newRow("empty plaintext") << kKey << envelope(emptyIv, emptySealed) << "ok";
    QTest::newRow("empty plaintext, wrong key")
        << otherKey << envelope(emptyIv, emptySealed) << "cipher:auth";
}

void TestVaultCrypto::decryptDetectsTampering()
{
    QFETCH(QByteArray, key);
    QFETCH(QString, text);
    QFETCH(QString, outcome);
    QCOMPARE(outcomeOf([&] { VaultCrypto::decrypt(key, text); }), outcome);
    QCOMPARE(outcomeOf([&] { m_opener.open(key, text); }), outcome);
    // For rows that open, the opener and decrypt must also return identical bytes.
    if (outcome == u"ok") {
        QCOMPARE(m_opener.open(key, text), VaultCrypto::decrypt(key, text));
    }
}

void TestVaultCrypto::decryptFile_data()
{
    QTest::addColumn<QString>("encryptedFileKey");
    QTest::addColumn<QByteArray>("blob");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QByteArray>("file");
    const QString invalidFile = QStringLiteral("Fichier chiffré invalide");
    // A fresh random file key is wrapped under kKey. decryptFile first opens that wrapped key with
    // the master key, then uses it to open the blob.
    const QByteArray fileKey = VaultCrypto::randomBytes(32);
    const QString wrapped = VaultCrypto::encrypt(kKey, fileKey);
    const QByteArray file("%PDF-1.7 attachment bytes");
    const QByteArray blob = blobOf(fileKey, file);

    QTest::newRow("opens") << wrapped << blob << "ok" << file;
    // A one-byte file gives a 29-byte blob, the smallest blob that is accepted.
    QTest::newRow("one-byte file (29 bytes)")
        << wrapped << blobOf(fileKey, "z") << "ok" << QByteArray("z");
    // A valid sealing of an empty file is still refused.
    QTest::newRow("empty file (28 bytes)")
        << wrapped << blobOf(fileKey, {}) << invalidFile << QByteArray();
    // Empty and IV-only blobs (0 and 12 bytes) fall under the same length rule.
    QTest::newRow("empty blob") << wrapped << QByteArray() << invalidFile << QByteArray();
    QTest::newRow("IV only") << wrapped << blob.first(12) << invalidFile << QByteArray();
    // Twenty-nine bytes pass the length rule, so random content fails only at authentication.
    QTest::newRow("29 bytes of noise")
        << wrapped << QByteArray(29, 'n') << "cipher:auth" << QByteArray();
    QTest::newRow("truncated") << wrapped << blob.chopped(1) << "cipher:auth" << QByteArray();
    QTest::newRow("sealed under another key")
        << wrapped << blobOf(VaultCrypto::randomBytes(32), file) << "cipher:auth" << QByteArray();
    // Errors of the file key pass through unchanged, before the blob is looked at.
    QTest::newRow("file key malformed")
        << "v1.x" << blob << "Données chiffrées invalides" << QByteArray();
    // The blob is empty here, yet the base64 error from the file key is what comes out, which
    // shows the file key is handled first.
    QTest::newRow("file key not base64")
        << "v1.@.@" << QByteArray() << "Base64 invalide" << QByteArray();
    QTest::newRow("file key under another key")
        << VaultCrypto::encrypt(VaultCrypto::randomBytes(32), fileKey) << blob << "cipher:auth"
        << QByteArray();
    // A 20-byte file key unwraps fine but cannot open the blob, which gives the key-size error.
    QTest::newRow("file key of unusable size")
        << VaultCrypto::encrypt(kKey, QByteArray(20, 'k')) << blob << "cipher:key" << QByteArray();
}

void TestVaultCrypto::decryptFile()
{
    QFETCH(QString, encryptedFileKey);
    QFETCH(QByteArray, blob);
    QFETCH(QString, outcome);
    QFETCH(QByteArray, file);
    // opened stays empty when decryptFile throws, so failing rows expect an empty file column.
    QByteArray opened;
    QCOMPARE(outcomeOf([&] { opened = VaultCrypto::decryptFile(kKey, encryptedFileKey, blob); }),
             outcome);
    QCOMPARE(opened, file);
}

// RFC 7914 section 11 and the widely used vectors of RFC 6070 recomputed for SHA-256; only the
// first 32 bytes, since that is all the master key takes.
void TestVaultCrypto::pbkdf2PublishedVectors_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<int>("iterations");
    QTest::addColumn<QByteArray>("key");
    // Each row checks the first 32 bytes of the derived key.
    QTest::newRow("rfc7914 passwd")
        << "passwd" << QByteArray("salt") << 1
        << hex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
    // 80000 iterations make this the slowest row.
    QTest::newRow("rfc7914 Password NaCl")
        << "Password" << QByteArray("NaCl") << 80000
        << hex("4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56");
    QTest::newRow("password salt 1")
        << "password" << QByteArray("salt") << 1
        << hex("120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
    QTest::newRow("password salt 2")
        << "password" << QByteArray("salt") << 2
        << hex("ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43");
    QTest::newRow("password salt 4096")
        << "password" << QByteArray("salt") << 4096
        << hex("c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
    QTest::newRow("long password and salt")
        << "passwordPASSWORDpassword" << QByteArray("saltSALTsaltSALTsaltSALTsaltSALTsalt") << 4096
        << hex("348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1");
    // Both QString::fromLatin1 and QByteArray get explicit lengths (9 and 5), so the embedded NULs
    // are kept instead of ending the data.
    QTest::newRow("NUL inside password and salt")
        << QString::fromLatin1("pass\0word", 9) << QByteArray("sa\0lt", 5) << 4096
        << hex("89b69d0516f829893c696226650a86878c029ac13ee276509d5ae58b6466a724");
    // Python's hashlib: a password longer than a block (hashed first) with a salt whose first
    // round needs two blocks of padding, and a password of exactly a block with an empty salt.
    QTest::newRow("password over a block, 53-byte salt")
        << QString(65, QLatin1Char('p')) << QByteArray(53, 's') << 3
        << hex("324ee0ee03427b3223e02ec7883287c8d076e7e307d502374364bc90b6ef7c18");
    QTest::newRow("block-size password, empty salt")
        << QString(64, QLatin1Char('k')) << QByteArray() << 2
        << hex("2cc2672393c0ba3055583aaef03171568189a181490bd27149eedc521242d06e");
}

void TestVaultCrypto::pbkdf2PublishedVectors()
{
    QFETCH(QString, password);
    QFETCH(QByteArray, salt);
    QFETCH(int, iterations);
    QFETCH(QByteArray, key);
    QCOMPARE(VaultCrypto::pbkdf2(password, salt, iterations).toHex(), key.toHex());
}

void TestVaultCrypto::pbkdf2NormalisesPassword_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("plain");
    // Both compatibility forms (ligature, full-width, superscript) and canonical forms (combining
    // accent, angstrom sign) derive the same key as their plain spelling, so the password is
    // normalised before hashing.
    QTest::newRow("ligature") << QString::fromUtf8("ﬁre") << "fire";
    QTest::newRow("combining accent")
        << QString::fromUtf8("cafe\u0301") << QString::fromUtf8("café");
    QTest::newRow("angstrom sign") << QString::fromUtf8("\u212b") << QString::fromUtf8("\u00c5");
    QTest::newRow("full-width letters") << QString::fromUtf8("ＡＢＣ") << "ABC";
    QTest::newRow("superscript two") << QString::fromUtf8("x²") << "x2";
}

void TestVaultCrypto::pbkdf2NormalisesPassword()
{
    QFETCH(QString, written);
    QFETCH(QString, plain);
    const QByteArray salt("0123456789abcdef");
    // Two iterations keep the test fast; the count does not affect the normalisation being
    // checked.
    QCOMPARE(VaultCrypto::pbkdf2(written, salt, 2), VaultCrypto::pbkdf2(plain, salt, 2));
    // A changed password must still change the key, so the equality above is not due to a constant
    // result.
    QVERIFY(VaultCrypto::pbkdf2(plain, salt, 2) != VaultCrypto::pbkdf2(plain + "!", salt, 2));
}

void TestVaultCrypto::pbkdf2Refuses_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<qint64>("iterations");
    QTest::addColumn<QString>("message");
    const QString badCount = QStringLiteral("Nombre d'itérations PBKDF2 invalide");
    // An empty password is refused before the count is looked at, as the next row with count -1
    // shows.
    QTest::newRow("empty password") << "" << qint64(600000) << "Mot de passe vide";
    QTest::newRow("empty password, bad count") << "" << qint64(-1) << "Mot de passe vide";
    QTest::newRow("negative count") << "pw" << qint64(-1) << badCount;
    QTest::newRow("most negative count") << "pw" << std::numeric_limits<qint64>::min() << badCount;
    // Counts outside the range the library takes, from below zero up to 2^32 and beyond, are
    // refused with the count message.
    QTest::newRow("count of 2^32") << "pw" << qint64(4294967296LL) << badCount;
    // 4294967297 modulo 2^32 is 1, so a bare 32-bit cast would run one iteration; the range check
    // must refuse it before any narrowing.
    QTest::newRow("count that wraps to 1") << "pw" << qint64(4294967297LL) << badCount;
    // Inside the range, so the library decides, and it refuses a count of zero.
    QTest::newRow("zero count") << "pw" << qint64(0) << "PBKDF2 a échoué (";
}

void TestVaultCrypto::pbkdf2Refuses()
{
    QFETCH(QString, password);
    QFETCH(qint64, iterations);
    QFETCH(QString, message);
    const QString outcome =
        outcomeOf([&] { VaultCrypto::pbkdf2(password, QByteArray("salt"), iterations); });
    // startsWith first, then an exact or pattern check below, depending on whether the row expects
    // a library error.
    QVERIFY2(outcome.startsWith(message), qPrintable(outcome));
    if (message.endsWith(QLatin1Char('('))) {
        // The pattern accepts an optional minus sign and digits, since the library's code is not
        // fixed.
        QVERIFY2(QRegularExpression(QStringLiteral("^PBKDF2 a échoué \\(-?\\d+\\)$"))
                     .match(outcome)
                     .hasMatch(),
                 qPrintable(outcome));
    } else {
        QCOMPARE(outcome, message);
    }
}

// RFC 5869 test case 3 is the one with the zero salt; its first output block is the result.
void TestVaultCrypto::hkdfRfc5869()
{
    // hkdf takes the input key and a text label; a null QString serves as empty info. The 22 bytes
    // of 0x0b are the input, and 32 bytes come out.
    QCOMPARE(VaultCrypto::hkdf(QByteArray(22, '\x0b'), QString()).toHex(),
             QByteArray("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"));
}

// The labels that the server's proofs depend on, checked against an independent implementation.
void TestVaultCrypto::hkdfMatchesOpensslCommand_data()
{
    QTest::addColumn<QByteArray>("inputKey");
    QTest::addColumn<QString>("label");
    // Inputs are random on each run, so agreement with the openssl command cannot rest on fixed
    // values; 25 bytes match the recovery-code secret size.
    const QByteArray masterKey = VaultCrypto::randomBytes(32);
    const QByteArray codeBytes = VaultCrypto::randomBytes(25);
    QTest::newRow("auth") << masterKey << "ostrel:auth";
    QTest::newRow("enc") << masterKey << "ostrel:enc";
    QTest::newRow("recovery-auth") << codeBytes << "ostrel:recovery-auth";
    QTest::newRow("recovery-enc") << codeBytes << "ostrel:recovery-enc";
    // A non-ASCII label checks that the info bytes are the label's UTF-8.
    QTest::newRow("non-ascii label") << masterKey << QString::fromUtf8("clé");
}

void TestVaultCrypto::hkdfMatchesOpensslCommand()
{
    QFETCH(QByteArray, inputKey);
    QFETCH(QString, label);
    // Needs an openssl binary on PATH. The salt is 32 zero bytes (64 hex zeros), the info is the
    // label's UTF-8 in hex, and the output length is 32 bytes.
    QProcess openssl;
    openssl.start(
        QStringLiteral("openssl"),
        {QStringLiteral("kdf"), QStringLiteral("-keylen"), QStringLiteral("32"),
         QStringLiteral("-kdfopt"), QStringLiteral("digest:SHA256"), QStringLiteral("-kdfopt"),
         "hexkey:" + QString::fromLatin1(inputKey.toHex()), QStringLiteral("-kdfopt"),
         "hexsalt:" + QString(64, QLatin1Char('0')), QStringLiteral("-kdfopt"),
         "hexinfo:" + QString::fromLatin1(label.toUtf8().toHex()), QStringLiteral("HKDF")});
    // Waits up to 30 seconds; a timeout fails the row.
    QVERIFY(openssl.waitForFinished(30000));
    QCOMPARE(openssl.exitCode(), 0);
    // openssl prints the key as colon-separated hex, so the colons are removed before decoding.
    const QByteArray expected =
        QByteArray::fromHex(openssl.readAllStandardOutput().trimmed().replace(':', ""));
    QCOMPARE(expected.size(), 32);
    QCOMPARE(VaultCrypto::hkdf(inputKey, label).toHex(), expected.toHex());
}

void TestVaultCrypto::recoveryCodeAccepted_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("secret");
    // 25 bytes whose base32 form holds O, I and B, so that look-alike digits can stand in.
    const QByteArray secret = VaultCrypto::base32Decode("OIBAAOIBAAOIBAAOIBAAOIBAAOIBAAOIBAAOIBAA");
    QTest::newRow("as generated") << "OIBAA-OIBAA-OIBAA-OIBAA-OIBAA-OIBAA-OIBAA-OIBAA" << secret;
    QTest::newRow("lower case with spaces")
        << "oibaa oibaa oibaa oibaa oibaa oibaa oibaa oibaa" << secret;
    QTest::newRow("look-alike digits")
        << "01BAA-01BAA-O18AA-OIBAA-OIBAA-OIBAA-OIBAA-OIBAA" << secret;
    QTest::newRow("no separators") << "OIBAAOIBAAOIBAAOIBAAOIBAAOIBAAOIBAAOIBAA" << secret;
    // Unlike base32Decode, recovery parsing also skips carriage returns and surrounding spaces.
    QTest::newRow("tabs, line feeds and surrounding space")
        << "  OIBAA\tOIBAA\nOIBAA-OIBAA\r\nOIBAA-OIBAA-OIBAA-OIBAA  " << secret;
    // No-break and em spaces are skipped as separators here, though base32Decode refuses them.
    QTest::newRow("non-breaking spaces")
        << QString::fromUtf8("OIBAA\u00a0OIBAA\u2003OIBAA-OIBAA-OIBAA-OIBAA-OIBAA-OIBAA") << secret;
    // 41 significant characters still make 25 bytes: the last 5 bits are dropped.
    QTest::newRow("41 characters") << "OIBAA-OIBAA-OIBAA-OIBAA-OIBAA-OIBAA-OIBAA-OIBAA-Q" << secret;
}

void TestVaultCrypto::recoveryCodeAccepted()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, secret);
    // Checks the row's own premise that the secret is 25 bytes.
    QCOMPARE(secret.size(), 25);
    const VaultCrypto::Credentials credentials = VaultCrypto::recoveryCredentials(typed);
    // authHash is the base64 of the key derived with the recovery-auth label, while encKey is the
    // raw key derived with the recovery-enc label.
    QCOMPARE(credentials.authHash,
             b64(VaultCrypto::hkdf(secret, QStringLiteral("ostrel:recovery-auth"))));
    QCOMPARE(credentials.encKey, VaultCrypto::hkdf(secret, QStringLiteral("ostrel:recovery-enc")));
    // The two labels must yield different keys.
    QVERIFY(credentials.authHash != b64(credentials.encKey));
}

void TestVaultCrypto::recoveryCodeRefused_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("empty") << "";
    // Dashes alone leave no significant characters.
    QTest::newRow("only dashes") << "-----";
    // Thirty-nine characters give 195 bits, fewer than 25 bytes; only 40 or 41 significant
    // characters are accepted.
    QTest::newRow("39 characters") << "OIBAA-OIBAA-OIBAA-OIBAA-OIBAA-OIBAA-OIBAA-OIBA";
    // Forty-two characters are too many even though 41 are allowed.
    QTest::newRow("42 characters") << "OIBAA-OIBAA-OIBAA-OIBAA-OIBAA-OIBAA-OIBAA-OIBAA-QQ";
    QTest::newRow("48 characters") << "OIBAA-OIBAA-OIBAA-OIBAA-OIBAA-OIBAA-OIBAA-OIBAA-OIBAAOIB";
    // 9 is not one of the look-alike digits, so it stays invalid.
    QTest::newRow("digit 9") << "OIBAA-OIBAA-OIBAA-OIBAA-OIBAA-OIBAA-OIBAA-OIBA9";
    // Underscore is not a separator.
    QTest::newRow("underscore separators") << "OIBAA_OIBAA_OIBAA_OIBAA_OIBAA_OIBAA_OIBAA_OIBAA";
}

void TestVaultCrypto::recoveryCodeRefused()
{
    QFETCH(QString, typed);
    QCOMPARE(outcomeOf([&] { VaultCrypto::recoveryCredentials(typed); }),
             VaultCryptoError::recoveryInvalid().message);
    QCOMPARE(VaultCryptoError::recoveryInvalid().message,
             L10n::string(QStringLiteral("recovery_invalid")));
}

void TestVaultCrypto::createRecoveryKey()
{
    const QByteArray userKey = VaultCrypto::randomBytes(32);
    const VaultCrypto::RecoveryKey first = VaultCrypto::createRecoveryKey(userKey);
    const VaultCrypto::RecoveryKey second = VaultCrypto::createRecoveryKey(userKey);
    // Each call draws a new random code, even for the same user key.
    QVERIFY(first.code != second.code);
    // Eight groups of five base32 characters joined by dashes: 40 + 7 = 47 characters.
    QVERIFY(QRegularExpression(QStringLiteral("^([A-Z2-7]{5}-){7}[A-Z2-7]{5}$"))
                .match(first.code)
                .hasMatch());
    QCOMPARE(first.code.size(), 47);

    // The code as a person would type it back opens the protected user key.
    QString retyped = first.code.toLower();
    retyped.replace(QLatin1Char('-'), QLatin1Char(' '));
    const VaultCrypto::Credentials credentials = VaultCrypto::recoveryCredentials(retyped);
    QCOMPARE(credentials.authHash, first.authHash);
    // authHash is base64 of 32 bytes.
    QCOMPARE(VaultCrypto::fromBase64(first.authHash)->size(), 32);
    // protectedUserKey is the user key sealed under the code's encKey.
    QCOMPARE(VaultCrypto::decrypt(credentials.encKey, first.protectedUserKey), userKey);
    // Another code's encKey cannot open it, so the failure is an authentication failure.
    QCOMPARE(outcomeOf([&] {
                 VaultCrypto::decrypt(VaultCrypto::recoveryCredentials(second.code).encKey,
                                      first.protectedUserKey);
             }),
             QStringLiteral("cipher:auth"));
}

void TestVaultCrypto::wrongPasswordIsShared()
{
    // wrongPassword() returns a reference to one object that every call shares, which the address
    // comparison below confirms.
    const VaultCryptoError& error = VaultCryptoError::wrongPassword();
    QCOMPARE(error.message, L10n::string(QStringLiteral("wrong_master_password")));
    QCOMPARE(&VaultCryptoError::wrongPassword(), &error);
    // what() gives the message as UTF-8.
    QCOMPARE(QString::fromUtf8(error.what()), error.message);
}

void TestVaultCrypto::randomBytes()
{
    QCOMPARE(VaultCrypto::randomBytes(0).size(), 0);
    // A negative count yields an empty array, not an error.
    QCOMPARE(VaultCrypto::randomBytes(-3).size(), 0);
    const QByteArray a = VaultCrypto::randomBytes(32);
    const QByteArray b = VaultCrypto::randomBytes(32);
    QCOMPARE(a.size(), 32);
    // Two 32-byte draws are compared; an accidental match is practically impossible.
    QVERIFY(a != b);
    QVERIFY(a != QByteArray(32, '\0'));
}

void TestVaultCrypto::wipeLeavesSharedCopiesAlone()
{
    const QByteArray original("secret material");
    // Under Qt's implicit sharing, copy and original read one buffer; wipe must empty copy and
    // leave original reading the same bytes.
    QByteArray copy = original;
    VaultCrypto::wipe(copy);
    QVERIFY(copy.isEmpty());
    QCOMPARE(original, QByteArray("secret material"));

    QString text = QStringLiteral("passphrase");
    const QString shared = text;
    // The same rule holds for QString: the shared copy keeps its text after wipe.
    VaultCrypto::wipe(text);
    QVERIFY(text.isEmpty());
    QCOMPARE(shared, QStringLiteral("passphrase"));
}

// Builds main around a QCoreApplication with no GUI and runs every slot of TestVaultCrypto.
QTEST_GUILESS_MAIN(TestVaultCrypto)
#include "tst_vaultcrypto.moc"
