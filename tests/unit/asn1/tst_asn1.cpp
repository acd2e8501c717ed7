/*
 * Checks the ASN.1 DER helpers behind the RSA key handling: reading one element, splitting a run
 * of elements, encoding length headers, and converting between the PKCS#1, PKCS#8 and SPKI forms.
 * Each table row gives either the expected result or the exact error message. errorOf turns a
 * thrown VaultCryptoError into its message, so success and failure compare the same way.
 */
#include "core/crypto/ASN1.h"
#include "core/crypto/VaultCryptoError.h"

#include <QTest>

using namespace ostrel;

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so the spaces in the literals
// below only group bytes.
QByteArray hex(const char* digits)
{
    return QByteArray::fromHex(digits);
}

// Returns an empty string when fn does not throw, the message of a VaultCryptoError, or a marker
// for any other exception. A row expecting a specific error therefore fails visibly on a wrong
// exception type.
template <typename Fn> QString errorOf(Fn&& fn)
{
    try {
        fn();
    } catch (const VaultCryptoError& e) {
        return e.message;
    } catch (...) {
        return QStringLiteral("<other exception>");
    }
    return QString();
}

const QString kTruncated = QStringLiteral("Clé RSA tronquée");
const QString kInvalid = QStringLiteral("Clé RSA invalide");
const QString kInvalidPkcs8 = QStringLiteral("Clé privée PKCS#8 invalide");

} // namespace

class TestAsn1 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void read_data();
    void read();
    void children_data();
    void children();
    void encodeLengths_data();
    void encodeLengths();
    void rsaAlgorithm();
    void pkcs8ToPkcs1_data();
    void pkcs8ToPkcs1();
    void conversionsRoundTrip_data();
    void conversionsRoundTrip();
};

void TestAsn1::read_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qsizetype>("start");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("tag");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qsizetype>("end");

    // Tag 02, short length 03, then three content bytes, so reading ends at position 5.
    QTest::newRow("short length") << hex("0203010001") << qsizetype(0) << QString() << 0x02
                                  << hex("010001") << qsizetype(5);
    QTest::newRow("empty content")
        << hex("0500") << qsizetype(0) << QString() << 0x05 << QByteArray() << qsizetype(2);
    QTest::newRow("from an offset, bytes after ignored")
        << hex("ff0401aa0500") << qsizetype(1) << QString() << 0x04 << hex("aa") << qsizetype(4);
    // 0x81 means one length byte follows, and 0x80 is 128. The end is 1 tag byte + 2 length bytes
    // + 128 = 131.
    QTest::newRow("long form 81") << hex("0481") + hex("80") + QByteArray(128, 'x') << qsizetype(0)
                                  << QString() << 0x04 << QByteArray(128, 'x') << qsizetype(131);
    // 0x82 means two length bytes, 0x0100 = 256, so the end is 4 + 256 = 260.
    QTest::newRow("long form 82") << hex("308201 00") + QByteArray(256, 'y') << qsizetype(0)
                                  << QString() << 0x30 << QByteArray(256, 'y') << qsizetype(260);
    // Not the shortest form, but the reader only needs the value.
    QTest::newRow("long form for a short length")
        << hex("04840000000261 62") << qsizetype(0) << QString() << 0x04 << QByteArray("ab")
        << qsizetype(8);

    // A failed read must leave the position where it started. That is why end equals start in
    // every failing row.
    const auto failing = [](const char* name, const QByteArray& bytes, qsizetype start,
                            const QString& error) {
        QTest::newRow(name) << bytes << start << error << 0 << QByteArray() << start;
    };
    failing("no byte", QByteArray(), 0, kTruncated);
    failing("position at the end", hex("0500"), 2, kTruncated);
    failing("position past the end", hex("0500"), 7, kTruncated);
    failing("negative position", hex("0500"), -1, kTruncated);
    failing("tag without length", hex("30"), 0, kTruncated);
    failing("content runs past the end", hex("0405616263"), 0, kTruncated);
    failing("long form, length bytes missing", hex("3082 01"), 0, kTruncated);
    failing("long form, content missing", hex("308200ff") + QByteArray(254, 'z'), 0, kTruncated);
    // Declared lengths past the end, even one near 4 GiB, count as truncated, not as invalid.
    failing("four-byte length far past the end", hex("0484ffffff00aa"), 0, kTruncated);
    failing("length of 4 GiB", hex("0484ffffffff00"), 0, kTruncated);
    // More than four length bytes, the indefinite form 0x80, and 0xff are rejected as invalid
    // rather than truncated.
    failing("five length bytes", hex("04850000000001aa"), 0, kInvalid);
    failing("indefinite length", hex("3080050000 00"), 0, kInvalid);
    failing("127 length bytes", hex("04ff"), 0, kInvalid);
}

void TestAsn1::read()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, start);
    QFETCH(QString, error);
    QFETCH(int, tag);
    QFETCH(QByteArray, content);
    QFETCH(qsizetype, end);
    qsizetype position = start;
    ASN1::Element element;
    // The lambda stores into element only when read returns, so element stays default-constructed
    // in error rows.
    QCOMPARE(errorOf([&] { element = ASN1::read(bytes, position); }), error);
    QCOMPARE(position, end);
    if (error.isEmpty()) {
        QCOMPARE(int(element.tag), tag);
        QCOMPARE(element.content, content);
    }
}

void TestAsn1::children_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QList<ASN1::Element>>("elements");
    QTest::newRow("none") << QByteArray() << QString() << QList<ASN1::Element>{};
    QTest::newRow("three") << hex("020100 0500 0403616263") << QString()
                           << QList<ASN1::Element>{{0x02, hex("00")}, {0x05, {}}, {0x04, "abc"}};
    // Any malformed element fails the whole call. No partial list is returned.
    QTest::newRow("trailing tag byte") << hex("0500 04") << kTruncated << QList<ASN1::Element>{};
    QTest::newRow("last one cut short")
        << hex("0500 0403 6162") << kTruncated << QList<ASN1::Element>{};
    QTest::newRow("indefinite length inside")
        << hex("0500 3080") << kInvalid << QList<ASN1::Element>{};
}

void TestAsn1::children()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QFETCH(QList<ASN1::Element>, elements);
    QList<ASN1::Element> read;
    QCOMPARE(errorOf([&] { read = ASN1::children(bytes); }), error);
    QCOMPARE(read, elements);
}

void TestAsn1::encodeLengths_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("header");
    // Up to 127 the length fits in one byte. 128 to 255 take 0x81 plus one byte, up to 65535 take
    // 0x82 plus two, and 65536 takes 0x83 plus three, so the shortest form is used each time.
    QTest::newRow("0") << 0 << hex("0400");
    QTest::newRow("1") << 1 << hex("0401");
    QTest::newRow("127") << 127 << hex("047f");
    QTest::newRow("128") << 128 << hex("048180");
    QTest::newRow("255") << 255 << hex("0481ff");
    QTest::newRow("256") << 256 << hex("04820100");
    QTest::newRow("65535") << 65535 << hex("0482ffff");
    QTest::newRow("65536") << 65536 << hex("0483010000");
}

void TestAsn1::encodeLengths()
{
    QFETCH(int, size);
    QFETCH(QByteArray, header);
    const QByteArray content(size, '\x42');
    const QByteArray encoded = ASN1::encode(0x04, content);
    QCOMPARE(encoded.first(header.size()).toHex(), header.toHex());
    QCOMPARE(encoded.size(), header.size() + size);
    qsizetype position = 0;
    // The encoded header must read back to the same element, leaving the position at the very end.
    QCOMPARE(ASN1::read(encoded, position), (ASN1::Element{0x04, content}));
    QCOMPARE(position, encoded.size());
}

void TestAsn1::rsaAlgorithm()
{
    // Pinned to exact bytes, so any change to the algorithm identifier shows here.
    QCOMPARE(ASN1::rsaAlgorithm().toHex(), QByteArray("300d06092a864886f70d0101010500"));
}

void TestAsn1::pkcs8ToPkcs1_data()
{
    QTest::addColumn<QByteArray>("pkcs8");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("pkcs1");
    const QByteArray key = hex("3006020101020102");
    const QByteArray version = hex("020100");
    // A version integer, the RSA algorithm identifier, and an OCTET STRING wrapping the PKCS#1
    // key. The conversion returns that string's content.
    const QByteArray body = version + ASN1::rsaAlgorithm() + ASN1::encode(0x04, key);

    QTest::newRow("valid") << ASN1::encode(0x30, body) << QString() << key;
    // Extra children after the third, and bytes after the outer element, are accepted and ignored.
    QTest::newRow("with attributes") << ASN1::encode(0x30, body + hex("a000")) << QString() << key;
    QTest::newRow("bytes after the key")
        << ASN1::encode(0x30, body) + hex("deadbeef") << QString() << key;
    // The third child must be an OCTET STRING, and the outer element must be a SEQUENCE with at
    // least three children. Any other shape gives kInvalidPkcs8.
    QTest::newRow("third child an INTEGER")
        << ASN1::encode(0x30, version + ASN1::rsaAlgorithm() + ASN1::encode(0x02, key))
        << kInvalidPkcs8 << QByteArray();
    QTest::newRow("outer element a SET")
        << ASN1::encode(0x31, body) << kInvalidPkcs8 << QByteArray();
    QTest::newRow("outer element an OCTET STRING")
        << ASN1::encode(0x04, body) << kInvalidPkcs8 << QByteArray();
    QTest::newRow("two children") << ASN1::encode(0x30, version + ASN1::rsaAlgorithm())
                                  << kInvalidPkcs8 << QByteArray();
    QTest::newRow("empty sequence") << hex("3000") << kInvalidPkcs8 << QByteArray();
    // Framing errors keep their own messages: kTruncated for short input and kInvalid for an
    // indefinite length.
    QTest::newRow("empty input") << QByteArray() << kTruncated << QByteArray();
    QTest::newRow("cut short") << ASN1::encode(0x30, body).chopped(1) << kTruncated << QByteArray();
    QTest::newRow("child cut short")
        << ASN1::encode(0x30, body.chopped(1)) << kTruncated << QByteArray();
    QTest::newRow("indefinite length")
        << hex("3080") + body + hex("0000") << kInvalid << QByteArray();
}

void TestAsn1::pkcs8ToPkcs1()
{
    QFETCH(QByteArray, pkcs8);
    QFETCH(QString, error);
    QFETCH(QByteArray, pkcs1);
    QByteArray result;
    QCOMPARE(errorOf([&] { result = ASN1::pkcs8ToPkcs1(pkcs8); }), error);
    QCOMPARE(result, pkcs1);
}

void TestAsn1::conversionsRoundTrip_data()
{
    QTest::addColumn<QByteArray>("pkcs1");
    QTest::newRow("tiny") << hex("3003020100");
    // 300 content bytes exceed 127, so the OCTET STRING inside the PKCS#8 form needs a long-form
    // length.
    QTest::newRow("key-sized") << QByteArray(1190, '\x5c');
    QTest::newRow("long-form inner length") << QByteArray(300, '\x01');
}

void TestAsn1::conversionsRoundTrip()
{
    QFETCH(QByteArray, pkcs1);
    const QByteArray pkcs8 = ASN1::pkcs1ToPkcs8(pkcs1);
    QCOMPARE(ASN1::pkcs8ToPkcs1(pkcs8), pkcs1);
    const QList<ASN1::Element> parts = ASN1::children(ASN1::children(pkcs8).at(0).content);
    QCOMPARE(parts.size(), 3);
    // The version integer written by the conversion is zero.
    QCOMPARE(parts.at(0), (ASN1::Element{0x02, hex("00")}));
    QCOMPARE(ASN1::encode(parts.at(1).tag, parts.at(1).content), ASN1::rsaAlgorithm());

    const QByteArray spki = ASN1::pkcs1ToSpki(pkcs1);
    const QList<ASN1::Element> outer = ASN1::children(spki);
    QCOMPARE(outer.size(), 1);
    QCOMPARE(int(outer.at(0).tag), 0x30);
    const QList<ASN1::Element> fields = ASN1::children(outer.at(0).content);
    QCOMPARE(fields.size(), 2);
    QCOMPARE(ASN1::encode(fields.at(0).tag, fields.at(0).content), ASN1::rsaAlgorithm());
    // The SPKI form holds the key in a BIT STRING whose first byte is zero, followed by the PKCS#1
    // bytes unchanged.
    QCOMPARE(fields.at(1), (ASN1::Element{0x03, QByteArray(1, '\0') + pkcs1}));
}

QTEST_GUILESS_MAIN(TestAsn1)
#include "tst_asn1.moc"
