/*
 * Converts between bytes and the vault's text codings: lenient base32 for TOTP secrets, unpadded
 * base32 for output, and strict base64 for encrypted strings. Both decoders look characters up in
 * 128-entry tables built at compile time from their alphabets, where -1 marks any character
 * outside the alphabet. Units of 128 or more are rejected before indexing. One base64 template
 * serves UTF-16 units and bytes alike, behind the QStringView and QByteArrayView overloads and the
 * form that returns an optional.
 */
#include "core/crypto/VaultCrypto.h"

#include <array>

namespace ostrel::VaultCrypto {

namespace {

constexpr char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Value of each ASCII character in kBase32, -1 elsewhere.
constexpr std::array<signed char, 128> base32Values()
{
    // A constexpr function makes the table a compile-time constant; every entry not set from the
    // alphabet stays -1.
    std::array<signed char, 128> values{};
    values.fill(-1);
    for (int i = 0; i < 32; ++i) {
        values[static_cast<unsigned char>(kBase32[i])] = static_cast<signed char>(i);
    }
    return values;
}

constexpr auto kBase32Values = base32Values();

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<signed char, 128> base64Values()
{
    std::array<signed char, 128> values{};
    values.fill(-1);
    for (int i = 0; i < 64; ++i) {
        values[static_cast<unsigned char>(kBase64[i])] = static_cast<signed char>(i);
    }
    return values;
}

constexpr auto kBase64Values = base64Values();

} // namespace

const QString& base32Alphabet()
{
    static const QString alphabet = QString::fromLatin1(kBase32);
    return alphabet;
}

QByteArray base32Decode(const QString& text)
{
    // Upper-casing first lets lowercase letters hit the table's uppercase entries.
    const QString upper = text.toUpper();
    QByteArray out;
    // 5 bits per character, plus one byte of slack.
    out.reserve(upper.size() * 5 / 8 + 1);
    quint32 buffer = 0;
    int bits = 0;
    for (const QChar c : upper) {
        const char16_t u = c.unicode();
        if (u == u' ' || u == u'\t' || u == u'\n' || u == u'=' || u == u'-') {
            continue;
        }
        const int value = u < 128 ? kBase32Values[u] : -1;
        if (value < 0) {
            throw VaultCryptoError(QStringLiteral("Secret TOTP invalide"));
        }
        // Each symbol adds 5 bits, and a byte is taken once 8 are buffered; the mask keeps only
        // the leftover bits, so the buffer stays small. "MY" gives 12 then 24: 10 bits, byte 0x66,
        // and 2 bits left that are dropped at the end.
        buffer = (buffer << 5) | static_cast<quint32>(value);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.append(static_cast<char>((buffer >> bits) & 0xFF));
        }
        buffer &= (1u << bits) - 1;
    }
    return out;
}

QString base32Encode(const QByteArray& bytes)
{
    QString out;
    out.reserve((bytes.size() * 8 + 4) / 5);
    quint32 buffer = 0;
    int bits = 0;
    for (const char byte : bytes) {
        buffer = (buffer << 8) | static_cast<unsigned char>(byte);
        bits += 8;
        // Each byte adds 8 bits, and every full 5 bits come out as one character.
        while (bits >= 5) {
            bits -= 5;
            out.append(QLatin1Char(kBase32[(buffer >> bits) & 0x1F]));
        }
        buffer &= (1u << bits) - 1;
    }
    // The last 1 to 4 bits are padded with zeros on the right into one more character: one byte
    // gives two characters, the second holding its last 3 bits.
    if (bits > 0) {
        out.append(QLatin1Char(kBase32[(buffer << (5 - bits)) & 0x1F]));
    }
    return out;
}

std::optional<QByteArray> fromBase64(QStringView text)
{
    // Starts empty, so empty text decodes to an empty array.
    QByteArray out(0, Qt::Uninitialized);
    if (!fromBase64(text, out)) {
        return std::nullopt;
    }
    return out;
}

namespace {

const char16_t* unitsOf(QStringView text)
{
    return text.utf16();
}

const unsigned char* unitsOf(QByteArrayView text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

// Either form of the text: UTF-16 units or bytes.
template <class View> bool decodeBase64(View text, QByteArray& out)
{
    const qsizetype size = text.size();
    // Padded base64 always comes in groups of four; this also makes size at least 4 whenever
    // text[size - 2] is read below.
    if (size % 4 != 0) {
        return false;
    }
    // Only one or two trailing "=" count as padding. Any other "=" is outside the table and fails
    // as a bad symbol.
    qsizetype padding = 0;
    if (size > 0 && text[size - 1] == u'=') {
        padding = (text[size - 2] == u'=') ? 2 : 1;
    }
    const auto* in = unitsOf(text);
    const qsizetype symbols = size - padding;
    // Each symbol gives 6 bits, and only whole bytes are kept: "AAA=" has 3 symbols and 2 bytes,
    // "AA==" has 2 symbols and 1 byte.
    out.resize(symbols * 6 / 8);
    auto* cursor = reinterpret_cast<unsigned char*>(out.data());
    const auto valueOf = [](auto u) {
        return u < 128 ? int(kBase64Values[u]) : -1;
    };
    // Four symbols make three bytes: whole groups first, then the one that padding shortens.
    const qsizetype whole = symbols / 4 * 4;
    for (qsizetype i = 0; i < whole; i += 4) {
        const int a = valueOf(in[i]);
        const int b = valueOf(in[i + 1]);
        const int c = valueOf(in[i + 2]);
        const int d = valueOf(in[i + 3]);
        // The OR of the four values is negative exactly when one of them is -1.
        if ((a | b | c | d) < 0) {
            return false;
        }
        const quint32 group = quint32(a) << 18 | quint32(b) << 12 | quint32(c) << 6 | quint32(d);
        cursor[0] = static_cast<unsigned char>(group >> 16);
        cursor[1] = static_cast<unsigned char>(group >> 8);
        cursor[2] = static_cast<unsigned char>(group);
        cursor += 3;
    }
    quint32 buffer = 0;
    int bits = 0;
    // The padded group's 2 or 3 symbols give 1 or 2 bytes; fewer than 8 leftover bits are ignored.
    for (qsizetype i = whole; i < symbols; ++i) {
        const int value = valueOf(in[i]);
        if (value < 0) {
            return false;
        }
        buffer = (buffer << 6) | static_cast<quint32>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *cursor++ = static_cast<unsigned char>((buffer >> bits) & 0xFF);
        }
    }
    return true;
}

} // namespace

bool fromBase64(QStringView text, QByteArray& out)
{
    return decodeBase64(text, out);
}

bool fromBase64(QByteArrayView text, QByteArray& out)
{
    return decodeBase64(text, out);
}

} // namespace ostrel::VaultCrypto
