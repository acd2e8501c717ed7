/*
 * Parses the JSON text of a provider request into a platform ExtensionRequest, or returns a reason
 * why it is none. The byte count is checked before any parsing, then the "entry" member decides
 * which shape is read: the two list entries read an array of service identifiers, and any other
 * entry reads one "credentialIdentity" into a password credential request. The two helpers pull a
 * text member and a service identifier out of a JSON value and answer nothing, rather than
 * throwing, when the shape is wrong. Each failing check returns at once, so the first wrong part
 * found is the one reported.
 */
#include "autofill/ExtensionRequestReader.h"

#include "core/json/DecodingError.h"
#include "core/json/JSON.h"

#include <optional>

namespace ostrel {

namespace {

using platform::CredentialServiceIdentifier;
using platform::ExtensionRequest;

// The member's text; nothing when it is absent or not a text.
std::optional<QString> text(const JSON& object, const QString& key)
{
    // A member that is present but holds a number, an object or null is treated like a missing
    // one, so callers cannot tell the two apart.
    const JSON* member = object.find(key);
    if (!member || !member->isString()) {
        return std::nullopt;
    }
    return member->string();
}

// Takes a pointer so a lookup result can be passed in directly, null included. The type must match
// exactly and is case-sensitive: "url" or "Domain" give nothing.
std::optional<CredentialServiceIdentifier> serviceIdentifier(const JSON* value)
{
    if (!value || !value->isObject()) {
        return std::nullopt;
    }
    const std::optional<QString> identifier = text(*value, QStringLiteral("identifier"));
    const std::optional<QString> type = text(*value, QStringLiteral("type"));
    if (!identifier || !type) {
        return std::nullopt;
    }
    if (*type == u"URL") {
        return CredentialServiceIdentifier{*identifier, CredentialServiceIdentifier::Type::url};
    }
    if (*type == u"domain") {
        return CredentialServiceIdentifier{*identifier,
                                           CredentialServiceIdentifier::Type::domain};
    }
    return std::nullopt;
}

} // namespace

std::variant<ExtensionRequest, QString> readExtensionRequest(const QByteArray& text)
{
    // The limit is checked on the raw bytes before parsing, so an oversized text is never parsed.
    // A text of exactly maxBytes still passes.
    if (text.size() > ExtensionRequest::maxBytes) {
        return QStringLiteral("the request is larger than 1 MiB");
    }
    JSON document;
    try {
        document = JSON::parse(text);
    } catch (const DecodingError& error) {
        // The reason and offset only: the text may hold anything.
        return QStringLiteral("the request is %1").arg(error.message());
    }
    if (!document.isObject()) {
        return QStringLiteral("the request is not a JSON object");
    }
    ExtensionRequest request;
    // The parameter named text hides the helper of the same name, so the helper is reached through
    // the namespace.
    const std::optional<QString> entryName = ostrel::text(document, QStringLiteral("entry"));
    // An absent or non-text "entry" and a name that entryNamed does not know both give the same
    // reason.
    const std::optional<ExtensionRequest::Entry> entry =
        entryName ? ExtensionRequest::entryNamed(*entryName) : std::nullopt;
    if (!entry) {
        return QStringLiteral("the request names no known entry point");
    }
    request.entry = *entry;

    if (request.entry == ExtensionRequest::Entry::prepareCredentialList ||
        request.entry == ExtensionRequest::Entry::prepareOneTimeCodeCredentialList) {
        const JSON* list = document.find(QStringLiteral("serviceIdentifiers"));
        // An empty array passes and yields a request with no identifiers.
        if (!list || !list->isArray()) {
            return QStringLiteral("\"serviceIdentifiers\" is not a list");
        }
        // The loop stops at the first bad element, so a partly read list is never returned.
        for (const JSON& element : *list->array()) {
            const std::optional<CredentialServiceIdentifier> identifier =
                serviceIdentifier(&element);
            if (!identifier) {
                return QStringLiteral("a service identifier needs a text \"identifier\" and a "
                                      "\"type\" of \"URL\" or \"domain\"");
            }
            request.serviceIdentifiers.append(*identifier);
        }
        return request;
    }

    const JSON* identity = document.find(QStringLiteral("credentialIdentity"));
    const std::optional<CredentialServiceIdentifier> identifier =
        identity ? serviceIdentifier(identity->find(QStringLiteral("serviceIdentifier")))
                 : std::nullopt;
    const JSON* user = identity ? identity->find(QStringLiteral("user")) : nullptr;
    const JSON* record = identity ? identity->find(QStringLiteral("recordIdentifier")) : nullptr;
    // All the checks are combined, so any missing or wrongly typed part gives one reason. "user"
    // may be absent but must be text when present; "recordIdentifier" may be absent, null or text.
    if (!identity || !identity->isObject() || !identifier || (user && !user->isString()) ||
        (record && !record->isString() && !record->isNull())) {
        return QStringLiteral("\"credentialIdentity\" needs a \"serviceIdentifier\", a text "
                              "\"user\" and a text \"recordIdentifier\" when it has one");
    }
    // An absent "user" becomes empty text. The record identifier starts unset and is filled in
    // below only from a text value, so null and absent both leave it unset.
    platform::CredentialRequestIdentity requested{*identifier,
                                                  user ? user->string().value_or(QString())
                                                       : QString(),
                                                  std::nullopt};
    if (record && record->isString()) {
        requested.recordIdentifier = record->string();
    }
    request.request = platform::PasswordCredentialRequest{requested};
    return request;
}

} // namespace ostrel
