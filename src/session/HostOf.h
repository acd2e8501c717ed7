#pragma once

#include <QString>
#include <optional>

namespace ostrel {

// The site of a login URI, the one rule by which logins, icons, AutoFill requests and links are
// compared: the host in lower case without one leading "www.", or nothing for an app link
// ("androidapp://", "iosapp://"), a text that is not a URI with a host, or a host that would not
// survive being written back into an address.
//
// A text without a scheme is read as "https://" + text. The text is parsed as it stands (no white
// space is trimmed) by the URI grammar, with characters beyond ASCII accepted as in an
// internationalised address; anything else the grammar does not allow (a space, a backslash, a
// second "@", a port that is not a number) gives nothing, so no text reads as one host here and
// as another in a browser. Numeric hosts are kept as written ("1.2" is not 1.0.0.2).
// Internationalised hosts are given in their ASCII (punycode) form, "xn--bcher-kva.de" for
// "Bücher.de", whichever form the URI used: one form for every comparison. A host longer than
// any DNS name (253 characters in that form, without a root dot) gives nothing.
std::optional<QString> hostOf(const QString& uri);

} // namespace ostrel
