/*
 * Reads and writes DER tag-length-value elements, enough to take the PKCS #1 key out of a PKCS #8
 * PrivateKeyInfo and to wrap PKCS #1 keys as PKCS #8 or SubjectPublicKeyInfo. read parses one
 * element at a time and children repeats it across a content, and pkcs8ToPkcs1 builds on both. The
 * two wrappers compose encode around the shared rsaAlgorithm bytes. Intermediate buffers that hold
 * private key material are wiped before returning.
 */
#include "core/crypto/ASN1.h"

#include "core/crypto/VaultCrypto.h"

namespace ostrel::ASN1 {

namespace {

constexpr quint8 kSequence = 0x30;
constexpr quint8 kOctetString = 0x04;
constexpr quint8 kBitString = 0x03;

[[noreturn]] void truncated()
{
    throw VaultCryptoError(QStringLiteral("Clé RSA tronquée"));
}

} // namespace

const QByteArray& rsaAlgorithm()
{
    // The static local is built on first use and shared by every later call.
    static const QByteArray algorithm = QByteArray::fromHex("300d06092a864886f70d0101010500");
    return algorithm;
}

Element read(const QByteArray& bytes, qsizetype& position)
{
    const qsizetype size = bytes.size();
    // Work on a local copy so that position moves only when a whole element has been read.
    qsizetype at = position;
    if (at < 0 || at >= size) {
        truncated();
    }
    Element element;
    element.tag = static_cast<quint8>(bytes[at++]);
    if (at >= size) {
        truncated();
    }
    const quint8 first = static_cast<quint8>(bytes[at++]);
    quint64 length = first;
    // Long form: the low seven bits count the length bytes that follow, big-endian. For example,
    // 0x82 0x01 0x00 gives 256. At most four length bytes are accepted.
    if (first >= 0x80) {
        const int count = first & 0x7F;
        if (count < 1 || count > 4) {
            throw VaultCryptoError(QStringLiteral("Clé RSA invalide"));
        }
        if (size - at < count) {
            truncated();
        }
        length = 0;
        for (int i = 0; i < count; ++i) {
            length = (length << 8) | static_cast<quint8>(bytes[at++]);
        }
    }
    // A length that runs past the end of the input is refused before slicing, so content never
    // reaches beyond bytes.
    if (length > static_cast<quint64>(size - at)) {
        truncated();
    }
    element.content = bytes.sliced(at, static_cast<qsizetype>(length));
    position = at + static_cast<qsizetype>(length);
    return element;
}

QList<Element> children(const QByteArray& bytes)
{
    QList<Element> elements;
    qsizetype position = 0;
    // Each read advances position by at least two bytes, so the loop ends. An empty input gives an
    // empty list.
    while (position < bytes.size()) {
        elements.append(read(bytes, position));
    }
    return elements;
}

QByteArray encode(quint8 tag, const QByteArray& content)
{
    const qsizetype length = content.size();
    QByteArray out;
    out.reserve(length + 10);
    out.append(static_cast<char>(tag));
    if (length < 0x80) {
        out.append(static_cast<char>(length));
    } else {
        int count = 0;
        for (quint64 rest = static_cast<quint64>(length); rest != 0; rest >>= 8) {
            ++count;
        }
        out.append(static_cast<char>(0x80 | count));
        for (int i = count - 1; i >= 0; --i) {
            out.append(static_cast<char>((static_cast<quint64>(length) >> (8 * i)) & 0xFF));
        }
    }
    out.append(content);
    return out;
}

QByteArray pkcs8ToPkcs1(const QByteArray& pkcs8)
{
    qsizetype position = 0;
    Element outer = read(pkcs8, position);
    QList<Element> parts = children(outer.content);
    VaultCrypto::wipe(outer.content);
    // The third child of a PrivateKeyInfo is the privateKey octet string, whose content is the
    // PKCS #1 key. Any elements after it are ignored.
    const bool valid = outer.tag == kSequence && parts.size() >= 3 && parts[2].tag == kOctetString;
    QByteArray pkcs1 = valid ? std::move(parts[2].content) : QByteArray();
    // The copies hold the private key: leave none behind.
    for (Element& part : parts) {
        VaultCrypto::wipe(part.content);
    }
    if (!valid) {
        throw VaultCryptoError(QStringLiteral("Clé privée PKCS#8 invalide"));
    }
    return pkcs1;
}

QByteArray pkcs1ToPkcs8(const QByteArray& pkcs1)
{
    QByteArray inner = encode(kOctetString, pkcs1);
    QByteArray body;
    body.reserve(3 + rsaAlgorithm().size() + inner.size());
    // The version field of the PrivateKeyInfo, ahead of the algorithm and key.
    body.append("\x02\x01\x00", 3);
    body.append(rsaAlgorithm());
    body.append(inner);
    VaultCrypto::wipe(inner);
    QByteArray pkcs8 = encode(kSequence, body);
    VaultCrypto::wipe(body);
    return pkcs8;
}

QByteArray pkcs1ToSpki(const QByteArray& pkcs1)
{
    // The leading zero byte of a BIT STRING's content states that no bits are unused.
    return encode(kSequence, rsaAlgorithm() + encode(kBitString, QByteArray(1, '\0') + pkcs1));
}

} // namespace ostrel::ASN1
