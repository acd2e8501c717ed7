// Arbitrary bytes as the request the system hands the AutoFill provider, and every identifier of
// a request that reads as the site host the provider matches and remembers. Beyond not
// crashing, the results must hold together:
//   - a request that reads is what its own encoding (the one the system writes) reads back as,
//     and white space after it changes nothing;
//   - a request that does not read gets one short line of fixed wording, never a piece of the
//     text (which may hold anything);
//   - a host is lower-case ASCII that survives being written into an address, at most 253
//     characters besides a root dot, never from an app link, no longer than and part of an ASCII
//     identifier without escapes, and its own host again (less one leading "www.").

#include "autofill/ExtensionRequestReader.h"
#include "core/json/JSON.h"
#include "session/HostOf.h"

#include <QJsonDocument>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace ostrel;
using platform::ExtensionRequest;

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

bool isHostCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
           QStringView(u"-._~!$&'()*+,;=").contains(c);
}

void checkHost(const QString& identifier)
{
    const std::optional<QString> host = hostOf(identifier);
    if (identifier.startsWith(u"androidapp://") || identifier.startsWith(u"iosapp://")) {
        check(!host);
        return;
    }
    if (!host) {
        return;
    }
    check(!host->isEmpty());
    check(host->size() - (host->endsWith(u'.') ? 1 : 0) <= 253);
    // An IPv6 (or future) address literal keeps its brackets; it holds ":" where a name cannot.
    const bool literal = host->startsWith(u'[');
    check(!literal || host->endsWith(u']'));
    for (const QChar c : literal ? QStringView(*host).mid(1, host->size() - 2)
                                 : QStringView(*host)) {
        check(isHostCharacter(c) || (literal && c == u':'));
    }
    // Without escapes or international text the host is a piece of the identifier.
    bool plain = !identifier.contains(u'%');
    for (const QChar c : identifier) {
        plain = plain && c.unicode() < 0x80;
    }
    if (plain) {
        check(host->size() <= identifier.size());
        check(identifier.toLower().contains(*host));
    }
    // The app normalises a queued host again: it must stay the same site.
    const QString stripped = host->startsWith(u"www.") ? host->mid(4) : *host;
    const std::optional<QString> again =
        stripped.isEmpty() ? std::nullopt : std::optional<QString>(stripped);
    check(hostOf(*host) == again);
    check(hostOf(QStringLiteral("https://") + *host + u'/') == again);
}

void checkRequest(const ExtensionRequest& request, const QByteArray& text)
{
    const bool list = request.entry == ExtensionRequest::Entry::prepareCredentialList ||
                      request.entry == ExtensionRequest::Entry::prepareOneTimeCodeCredentialList;
    check(list ? !request.request : request.request && request.serviceIdentifiers.isEmpty());

    // Only what the strict reader takes is a request.
    try {
        check(JSON::parse(text).isObject());
    } catch (...) {
        check(false);
    }

    const QByteArray encoded = QJsonDocument(request.toJson()).toJson(QJsonDocument::Compact);
    const auto again = readExtensionRequest(encoded);
    check(std::holds_alternative<ExtensionRequest>(again));
    check(std::get<ExtensionRequest>(again) == request);
    if (text.size() + 3 <= ExtensionRequest::maxBytes) {
        const auto spaced = readExtensionRequest(text + " \n\t");
        check(std::holds_alternative<ExtensionRequest>(spaced));
        check(std::get<ExtensionRequest>(spaced) == request);
    }

    for (const platform::CredentialServiceIdentifier& identifier : request.serviceIdentifiers) {
        checkHost(identifier.identifier);
    }
    if (request.request) {
        checkHost(request.request->credentialIdentity.serviceIdentifier.identifier);
    }
}

void checkReason(const QString& reason)
{
    check(!reason.isEmpty() && reason.size() <= 200);
    for (const QChar c : reason) {
        check(c.unicode() >= 0x20 && c.unicode() < 0x7F);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto parsed = readExtensionRequest(text);
    if (const auto* request = std::get_if<ExtensionRequest>(&parsed)) {
        checkRequest(*request, text);
    } else {
        checkReason(std::get<QString>(parsed));
    }
    // The same bytes as an identifier of their own, as a system could hand them over.
    checkHost(QString::fromUtf8(text));
    return 0;
}
