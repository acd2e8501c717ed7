#include "session/HostOf.h"

#include <QByteArray>
#include <QHostAddress>
#include <QStringDecoder>
#include <QStringView>
#include <QUrl>

namespace ostrel {

namespace {

constexpr qsizetype kMaxHostLength = 253;

bool isAlpha(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char32_t c)
{
    return c >= '0' && c <= '9';
}

bool isHex(char32_t c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isUnreserved(char32_t c)
{
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelim(char32_t c)
{
    return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
           c == '+' || c == ',' || c == ';' || c == '=';
}

// The characters beyond ASCII that an internationalised address may hold (RFC 3987 ucschar):
// no C1 controls, no non-characters, no private use.
bool isUcs(char32_t c)
{
    if (c < 0xA0) {
        return false;
    }
    if (c <= 0xD7FF || (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFEF)) {
        return true;
    }
    return c >= 0x10000 && c < 0xF0000 && (c & 0xFFFF) <= 0xFFFD;
}

bool isPrivateUse(char32_t c)
{
    return (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && (c & 0xFFFF) <= 0xFFFD);
}

// A run of characters that are unreserved, sub-delimiters, percent escapes, characters beyond
// ASCII or one of `extra`.
bool isComponent(QStringView text, QStringView extra, bool privateUse = false)
{
    const QList<uint> points = text.toUcs4();
    for (qsizetype i = 0; i < points.size(); ++i) {
        const char32_t c = points.at(i);
        if (c == '%') {
            if (i + 2 >= points.size() || !isHex(points.at(i + 1)) || !isHex(points.at(i + 2))) {
                return false;
            }
            i += 2;
        } else if (c < 0x80) {
            if (!isUnreserved(c) && !isSubDelim(c) && !extra.contains(QChar(char16_t(c)))) {
                return false;
            }
        } else if (!isUcs(c) && !(privateUse && isPrivateUse(c))) {
            return false;
        }
    }
    return true;
}

// "^[a-z][a-z0-9+.-]*://", case-insensitive.
bool startsWithScheme(QStringView text)
{
    if (text.isEmpty() || !isAlpha(text.front().unicode())) {
        return false;
    }
    qsizetype i = 1;
    while (i < text.size()) {
        const char16_t c = text.at(i).unicode();
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '.' && c != '-') {
            break;
        }
        ++i;
    }
    return text.mid(i).startsWith(u"://");
}

// Path, query and fragment of an address whose authority ended at `rest`'s start.
bool isValidRest(QStringView rest)
{
    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0 && !isComponent(rest.mid(hash + 1), u":@/?")) {
        return false;
    }
    const QStringView beforeFragment = hash >= 0 ? rest.first(hash) : rest;
    const qsizetype question = beforeFragment.indexOf(u'?');
    if (question >= 0 && !isComponent(beforeFragment.mid(question + 1), u":@/?", true)) {
        return false;
    }
    const QStringView path = question >= 0 ? beforeFragment.first(question) : beforeFragment;
    return isComponent(path, u":@/");
}

bool isPort(QStringView port)
{
    for (const QChar c : port) {
        if (!isDigit(c.unicode())) {
            return false;
        }
    }
    return true;
}

// "[" IPv6address or IPvFuture "]", lower-cased with its brackets, as an address needs them.
std::optional<QString> ipLiteral(QStringView literal)
{
    const QStringView inner = literal.mid(1, literal.size() - 2);
    if (inner.startsWith(u'v', Qt::CaseInsensitive)) {
        const qsizetype dot = inner.indexOf(u'.');
        if (dot < 2 || dot + 1 >= inner.size()) {
            return std::nullopt;
        }
        for (const QChar c : inner.mid(1, dot - 1)) {
            if (!isHex(c.unicode())) {
                return std::nullopt;
            }
        }
        for (const QChar c : inner.mid(dot + 1)) {
            if (!isUnreserved(c.unicode()) && !isSubDelim(c.unicode()) && c != u':') {
                return std::nullopt;
            }
        }
    } else {
        for (const QChar c : inner) {
            if (!isHex(c.unicode()) && c != u':' && c != u'.') {
                return std::nullopt;
            }
        }
        const QHostAddress address(inner.toString());
        if (address.protocol() != QAbstractSocket::IPv6Protocol) {
            return std::nullopt;
        }
    }
    return literal.toString().toLower();
}

// A registered name, percent escapes decoded, in lower case; international names in their ASCII
// form. Nothing when the decoded name holds a character that would change what an address built
// from it points to (a "/", "@", "%", white space, ...).
std::optional<QString> registeredName(QStringView raw)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(QByteArray::fromPercentEncoding(raw.toUtf8()));
    if (utf8.hasError()) {
        return std::nullopt;
    }
    bool ascii = true;
    for (const char32_t c : decoded.toUcs4()) {
        if (c < 0x80) {
            if (!isUnreserved(c) && !isSubDelim(c)) {
                return std::nullopt;
            }
        } else if (isUcs(c)) {
            ascii = false;
        } else {
            return std::nullopt;
        }
    }
    if (ascii) {
        return decoded.toLower();
    }
    // The IDNA mapping folds case and width, so "BÜCHER.de", "bücher.de" and "xn--bcher-kva.de"
    // become one name; a name it refuses (or maps onto a delimiter) is no host.
    const QString ace = QString::fromLatin1(QUrl::toAce(decoded)).toLower();
    if (ace.isEmpty()) {
        return std::nullopt;
    }
    for (const QChar c : ace) {
        if (!isUnreserved(c.unicode()) && !isSubDelim(c.unicode())) {
            return std::nullopt;
        }
    }
    return ace;
}

// The host of an authority ([userinfo "@"] host [":" port]), or nothing when it is not one.
std::optional<QString> hostOfAuthority(QStringView authority)
{
    QStringView hostPort = authority;
    const qsizetype at = authority.indexOf(u'@');
    if (at >= 0) {
        if (!isComponent(authority.first(at), u":")) {
            return std::nullopt;
        }
        hostPort = authority.mid(at + 1);
    }
    if (hostPort.startsWith(u'[')) {
        const qsizetype close = hostPort.indexOf(u']');
        if (close < 0) {
            return std::nullopt;
        }
        const QStringView after = hostPort.mid(close + 1);
        if (!after.isEmpty() && (!after.startsWith(u':') || !isPort(after.mid(1)))) {
            return std::nullopt;
        }
        return ipLiteral(hostPort.first(close + 1));
    }
    const qsizetype colon = hostPort.indexOf(u':');
    const QStringView host = colon >= 0 ? hostPort.first(colon) : hostPort;
    if (colon >= 0 && !isPort(hostPort.mid(colon + 1))) {
        return std::nullopt;
    }
    if (!isComponent(host, {})) {
        return std::nullopt;
    }
    return registeredName(host);
}

} // namespace

std::optional<QString> hostOf(const QString& uri)
{
    // App links name an app, not a site; only the exact lower-case forms are app links.
    if (uri.startsWith(u"androidapp://") || uri.startsWith(u"iosapp://")) {
        return std::nullopt;
    }
    const QString text = startsWithScheme(uri) ? uri : QStringLiteral("https://") + uri;
    if (!QStringView(text).isValidUtf16()) {
        return std::nullopt;
    }
    const QStringView view(text);
    // The scheme holds no ":", so the first "://" ends it.
    const qsizetype start = view.indexOf(u"://") + 3;
    qsizetype end = start;
    while (end < view.size() && view.at(end) != u'/' && view.at(end) != u'?' &&
           view.at(end) != u'#') {
        ++end;
    }
    if (!isValidRest(view.mid(end))) {
        return std::nullopt;
    }
    std::optional<QString> host = hostOfAuthority(view.mid(start, end - start));
    if (!host || host->isEmpty()) {
        return std::nullopt;
    }
    // No name in the DNS is longer than 253 characters, not counting the root dot of a fully
    // qualified one; a longer host names no site, and every view and comparison would carry it.
    if (host->size() - (host->endsWith(u'.') ? 1 : 0) > kMaxHostLength) {
        return std::nullopt;
    }
    if (host->startsWith(u"www.")) {
        host->remove(0, 4);
    }
    if (host->isEmpty()) {
        return std::nullopt;
    }
    return host;
}

} // namespace ostrel
