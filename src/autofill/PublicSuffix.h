#pragma once

#include <QString>

namespace ostrel {

// The public-suffix list (Mozilla's, as the system's libpsl ships it): the names under which
// anyone may register a site of their own ("com", "co.uk", "github.io", "s3.amazonaws.com").
namespace PublicSuffix {

// The registrable domain of a name (lower case, ASCII or international form): its public suffix
// and the one label before it ("bbc.co.uk" for "news.bbc.co.uk", "bucket.s3.amazonaws.com" for
// "a.bucket.s3.amazonaws.com"), the part that one owner holds. Empty for a public suffix itself,
// which nobody owns; names the list does not know fall under its default rule, by which the last
// label is the suffix. The name is taken as given: a fully qualified name's root dot must be
// removed first.
QString registrableDomain(const QString& host);

// Whether the host is an address rather than a name: a bracketed IPv6 literal, or a host whose
// last label is a number. As above, without the root dot.
bool isIpAddress(const QString& host);

} // namespace PublicSuffix

} // namespace ostrel
