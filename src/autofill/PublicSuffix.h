#pragma once

#include <QString>

namespace ostrel {

// The public-suffix list (Mozilla's, as the system's libpsl ships it): the names under which
// anyone may register a site of their own ("com", "co.uk", "github.io").
namespace PublicSuffix {

// Whether the host (lower case, ASCII or international form) is itself a public suffix, so that
// the sites under it belong to unrelated owners. Names the list does not know count as suffixes
// when they have a single label, as the list's default rule says.
bool isPublicSuffix(const QString& host);

// Whether the host is an address rather than a name: a bracketed IPv6 literal, or a host whose
// last label is a number.
bool isIpAddress(const QString& host);

} // namespace PublicSuffix

} // namespace ostrel
