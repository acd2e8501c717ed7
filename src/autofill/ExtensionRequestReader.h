#pragma once

#include "platform/CredentialProvider.h"

#include <QByteArray>
#include <QString>
#include <variant>

namespace ostrel {

// The request the system hands the provider, read from its JSON text with the strict reader of
// the records (RFC 8259: a raw control character in a text, an unknown escape, invalid UTF-8 or
// a lone surrogate is no request), or why it is none. The reason names the part that is wrong,
// never the text. Members the provider does not know are ignored.
std::variant<platform::ExtensionRequest, QString> readExtensionRequest(const QByteArray& text);

} // namespace ostrel
