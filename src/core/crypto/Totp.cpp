#include "core/crypto/Totp.h"

#include "core/crypto/VaultCrypto.h"
#include "core/crypto/VaultCryptoError.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QStringView>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>

namespace ostrel::VaultCrypto {

namespace {

constexpr qint64 defaultPeriod = 30;
constexpr qint64 defaultDigits = 6;
constexpr qint64 maximumDigits = 10;

VaultCryptoError emptySecret()
{
    return VaultCryptoError(QStringLiteral("Secret TOTP vide"));
}

// ---- URI syntax ---------------------------------------------------------------------------
//
// An "otpauth://" text is read only when it is a well-formed URI (the generic syntax of
// RFC 3986); anything else yields no parameters at all, so a mangled URI is never half-read.

bool isUnreserved(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
           u == '.' || u == '_' || u == '~';
}

bool isSubDelimiter(QChar c)
{
    return QStringView(u"!$&'()*+,;=").contains(c);
}

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or part of a "%" escape
// followed by two hexadecimal digits.
bool isComponent(QStringView text, QStringView extra)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'%') {
            if (i + 2 >= text.size() || !isHexDigit(text.at(i + 1)) ||
                !isHexDigit(text.at(i + 2))) {
                return false;
            }
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelimiter(c) && !extra.contains(c)) {
            return false;
        }
    }
    return true;
}

bool isAuthority(QStringView authority)
{
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0 && !isComponent(authority.left(at), u":")) {
        return false;
    }
    QStringView hostAndPort = authority.mid(at + 1);
    QStringView port;
    if (hostAndPort.startsWith(u'[')) {
        // An IP literal: brackets around an address of hexadecimal digits, colons and dots (or
        // a future form of unreserved characters and sub-delimiters).
        const qsizetype close = hostAndPort.indexOf(u']');
        if (close < 0 || !isComponent(hostAndPort.mid(1, close - 1), u":") ||
            hostAndPort.mid(1, close - 1).contains(u'%')) {
            return false;
        }
        const QStringView rest = hostAndPort.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(u':')) {
            return false;
        }
        port = rest.mid(1);
    } else {
        const qsizetype colon = hostAndPort.indexOf(u':');
        if (colon >= 0) {
            port = hostAndPort.mid(colon + 1);
            hostAndPort = hostAndPort.left(colon);
        }
        if (!isComponent(hostAndPort, u"")) {
            return false;
        }
    }
    for (const QChar c : port) {
        if (c < u'0' || c > u'9') {
            return false;
        }
    }
    return true;
}

// The query of a well-formed "otpauth://" URI: the text between the first "?" and the fragment;
// nothing when the URI is malformed or has no query.
std::optional<QStringView> uriQuery(QStringView uri)
{
    constexpr qsizetype schemeLength = 10; // "otpauth://"
    QStringView rest = uri.mid(schemeLength);

    QStringView fragment;
    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0) {
        fragment = rest.mid(hash + 1);
        rest = rest.left(hash);
    }
    std::optional<QStringView> query;
    if (const qsizetype question = rest.indexOf(u'?'); question >= 0) {
        query = rest.mid(question + 1);
        rest = rest.left(question);
    }
    const qsizetype slash = rest.indexOf(u'/');
    const QStringView authority = slash < 0 ? rest : rest.left(slash);
    const QStringView path = slash < 0 ? QStringView() : rest.mid(slash);

    if (!isAuthority(authority) || !isComponent(path, u":@/") || !isComponent(fragment, u":@/?") ||
        (query && !isComponent(*query, u":@/?"))) {
        return std::nullopt;
    }
    return query;
}

// A percent-decoded name or value; nothing when the escapes do not spell UTF-8.
std::optional<QString> percentDecoded(QStringView text)
{
    const QByteArray bytes = QByteArray::fromPercentEncoding(text.toLatin1());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return decoded;
}

struct Parameters
{
    std::optional<QString> secret;
    std::optional<QString> period;
    std::optional<QString> digits;
    std::optional<QString> algorithm;
};

// Names are matched after lower-casing; the first occurrence of a name decides, even when it
// carries no value (which then counts as absent).
Parameters readParameters(QStringView query)
{
    Parameters parameters;
    std::array<bool, 4> seen{};
    const std::array<std::pair<QString, std::optional<QString>*>, 4> wanted{{
        {QStringLiteral("secret"), &parameters.secret},
        {QStringLiteral("period"), &parameters.period},
        {QStringLiteral("digits"), &parameters.digits},
        {QStringLiteral("algorithm"), &parameters.algorithm},
    }};
    for (const QStringView item : query.split(u'&')) {
        const qsizetype equals = item.indexOf(u'=');
        const std::optional<QString> name = percentDecoded(equals < 0 ? item : item.left(equals));
        if (!name) {
            continue;
        }
        const QString key = name->toLower();
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            if (!seen[i] && key == wanted[i].first) {
                seen[i] = true;
                if (equals >= 0) {
                    *wanted[i].second = percentDecoded(item.mid(equals + 1));
                }
            }
        }
    }
    return parameters;
}

// A decimal integer as the platform reads one: an optional sign and ASCII digits, nothing else,
// within the 64-bit range. A unit suffix, a decimal point or spaces make it no integer.
std::optional<qint64> decimalInteger(const std::optional<QString>& text)
{
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    QStringView digits = *text;
    const bool negative = digits.startsWith(u'-');
    if (negative || digits.startsWith(u'+')) {
        digits = digits.mid(1);
    }
    if (digits.isEmpty()) {
        return std::nullopt;
    }
    // Accumulate towards the sign so that the most negative value parses too.
    qint64 value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        const int digit = c.unicode() - u'0';
        if (negative) {
            if (value < (std::numeric_limits<qint64>::min() + digit) / 10) {
                return std::nullopt;
            }
            value = value * 10 - digit;
        } else {
            if (value > (std::numeric_limits<qint64>::max() - digit) / 10) {
                return std::nullopt;
            }
            value = value * 10 + digit;
        }
    }
    return value;
}

Hash hashNamed(const std::optional<QString>& name)
{
    const QString upper = name.value_or(QString()).toUpper();
    if (upper == u"SHA256") {
        return Hash::Sha256;
    }
    if (upper == u"SHA512") {
        return Hash::Sha512;
    }
    return Hash::Sha1;
}

} // namespace

Totp totp(const QString& secretOrUri, const QDateTime& now)
{
    const QString text = secretOrUri.trimmed();

    QString secret = text;
    qint64 period = defaultPeriod;
    qint64 digits = defaultDigits;
    Hash hash = Hash::Sha1;
    if (text.toLower().startsWith(u"otpauth://")) {
        const Parameters parameters = readParameters(uriQuery(text).value_or(QStringView()));
        secret = parameters.secret.value_or(QString());
        period = decimalInteger(parameters.period).value_or(defaultPeriod);
        digits = decimalInteger(parameters.digits).value_or(defaultDigits);
        hash = hashNamed(parameters.algorithm);
    }

    QByteArray key = base32Decode(secret);
    if (key.isEmpty() || period < 1 || digits < 1 || digits > maximumDigits) {
        wipe(key);
        throw emptySecret();
    }

    // The step counter is unsigned: there is no code for a time before 1970 (nor for a time that
    // is not one), and a wrong clock must not turn into a wrong code.
    const qint64 seconds = now.isValid() ? now.toMSecsSinceEpoch() / 1000 : -1;
    if (seconds < 0) {
        wipe(key);
        throw VaultCryptoError(QStringLiteral("Heure TOTP invalide"));
    }
    const auto t = static_cast<std::uint64_t>(seconds);
    const auto step = static_cast<std::uint64_t>(period);
    const std::uint64_t counter = t / step;

    QByteArray message(8, '\0');
    for (int i = 0; i < 8; ++i) {
        message[7 - i] = static_cast<char>((counter >> (8 * i)) & 0xff);
    }
    QByteArray mac = hmac(hash, key, message);
    wipe(key);

    // Dynamic truncation: four bytes at the offset named by the last byte's low nibble.
    const auto byteAt = [&mac](qsizetype i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(mac.at(i)));
    };
    const qsizetype offset = byteAt(mac.size() - 1) & 0x0f;
    const std::uint32_t value = ((byteAt(offset) & 0x7f) << 24) | (byteAt(offset + 1) << 16) |
                                (byteAt(offset + 2) << 8) | byteAt(offset + 3);
    wipe(mac);

    std::uint64_t modulus = 1;
    for (qint64 i = 0; i < digits; ++i) {
        modulus *= 10;
    }
    const QString code = QString::number(value % modulus).rightJustified(digits, u'0');

    // period × (counter + 1) − t, written so that no large period can overflow it.
    const auto remaining = static_cast<qint64>(step - t % step);
    return Totp{code, period, remaining};
}

} // namespace ostrel::VaultCrypto
