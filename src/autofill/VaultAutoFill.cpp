// The vault operations that only the AutoFill provider uses: offline unlock, lookup of a
// proposed record and the ranking of logins against the site being filled.

#include "autofill/PublicSuffix.h"
#include "core/crypto/VaultCrypto.h"
#include "core/crypto/VaultCryptoError.h"
#include "core/l10n/L10n.h"
#include "session/HostOf.h"
#include "session/Vault.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <vector>

namespace ostrel {

namespace {

// A login's or the page's host, as the ranking compares it.
struct SiteHost
{
    // Without the root dot of a fully qualified name: "bbc.co.uk." is the site "bbc.co.uk".
    QString name;
    // The domain that one owner holds; empty when the host matches only itself (an address, a
    // public suffix, or a name with an empty label).
    QString registrable;
};

bool isAppLink(const QString& uri)
{
    return uri.startsWith(u"androidapp://") || uri.startsWith(u"iosapp://");
}

SiteHost siteHost(QString host)
{
    if (host.endsWith(u'.')) {
        host.chop(1);
    }
    SiteHost site{std::move(host), {}};
    // An empty label ("a..b", ".a", or a second root dot) makes no name of the list's, and a
    // name read past it would be a different one: such a host matches only itself, as an
    // address does.
    const bool emptyLabel = site.name.isEmpty() || site.name.startsWith(u'.') ||
                            site.name.endsWith(u'.') || site.name.contains(u"..");
    if (!emptyLabel && !PublicSuffix::isIpAddress(site.name)) {
        site.registrable = PublicSuffix::registrableDomain(site.name);
    }
    return site;
}

// Whether `sub` is a name under `parent`.
bool isUnder(const QString& sub, const QString& parent)
{
    return sub.size() > parent.size() && sub.endsWith(parent) &&
           sub.at(sub.size() - parent.size() - 1) == u'.';
}

// 3: the same site; 2: one is a subdomain of the other and both lie in one owner's registrable
// domain, so that no public suffix (where every name below is another owner's: buckets under
// "s3.amazonaws.com", tenants under "github.io") lies between them; 0 otherwise.
int score(const SiteHost& host, const SiteHost& page)
{
    if (host.name == page.name) {
        return 3;
    }
    if (host.registrable.isEmpty() || host.registrable != page.registrable) {
        return 0;
    }
    return isUnder(page.name, host.name) || isUnder(host.name, page.name) ? 2 : 0;
}

} // namespace

// The hosts of every login of one list of items, with what the ranking asks of each host. The
// list is kept alongside, so a new list (every unlock and sync assigns one) is noticed.
struct Vault::SiteIndex
{
    using Host = SiteHost;
    struct Login
    {
        qsizetype index = 0; // in items
        std::vector<Host> hosts;
    };

    QList<Item> items;
    std::vector<Login> logins;
};

Vault::Matches Vault::siteMatches(const std::optional<QString>& domain) const
{
    const std::optional<QString> page = domain ? hostOf(*domain) : std::nullopt;
    if (!page) {
        return {};
    }
    if (!m_siteIndex || !m_siteIndex->items.isSharedWith(m_items) ||
        m_siteIndex->items.size() != m_items.size()) {
        auto index = std::make_shared<SiteIndex>();
        index->items = m_items;
        for (qsizetype i = 0; i < m_items.size(); ++i) {
            const Item& item = m_items.at(i);
            if (item.type != 1) {
                continue;
            }
            SiteIndex::Login login{i, {}};
            for (const QString& uri : item.uris()) {
                if (isAppLink(uri)) {
                    continue;
                }
                if (std::optional<QString> host = hostOf(uri)) {
                    login.hosts.push_back(siteHost(std::move(*host)));
                }
            }
            index->logins.push_back(std::move(login));
        }
        m_siteIndex = std::move(index);
    }

    const SiteIndex::Host pageHost = siteHost(*page);
    std::vector<std::pair<qsizetype, int>> kept;
    int top = 0;
    for (const SiteIndex::Login& login : m_siteIndex->logins) {
        int best = 0;
        for (const SiteIndex::Host& host : login.hosts) {
            best = std::max(best, score(host, pageHost));
            if (best == 3) {
                break;
            }
        }
        if (best > 0) {
            kept.emplace_back(login.index, best);
            top = std::max(top, best);
        }
    }

    Matches matches;
    for (const auto& [index, itemScore] : kept) {
        (itemScore == top ? matches.best : matches.others).append(m_items.at(index));
    }
    QCollator collator{QLocale(L10n::language())};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const auto order = [&collator](const Item& a, const Item& b) {
        if (a.favorite != b.favorite) {
            return a.favorite;
        }
        return collator.compare(a.name(), b.name()) < 0;
    };
    std::stable_sort(matches.best.begin(), matches.best.end(), order);
    std::stable_sort(matches.others.begin(), matches.others.end(), order);
    return matches;
}

std::optional<Item> Vault::item(const std::optional<QString>& id) const
{
    const auto found = std::find_if(m_items.cbegin(), m_items.cend(),
                                    [&id](const Item& item) { return item.id == id; });
    if (found == m_items.cend()) {
        return std::nullopt;
    }
    return *found;
}

QCoro::Task<void> Vault::unlockOffline(QString password)
{
    // The derivation parameters are those of the profile the app last stored; nothing is asked
    // of the server.
    if (!m_profile || !m_profile->protectedUserKey) {
        throw VaultCryptoError::wrongPassword();
    }
    const Profile profile = *m_profile;
    // The cache is read on another core while the key is derived: the unlock then takes little
    // more than the derivation.
    CacheReading cached = readCache();
    QCoro::Task<VaultCrypto::Credentials> deriving =
        derive(std::move(password), profile.kdf.salt, profile.kdf.iterations);
    VaultCrypto::Credentials credentials = co_await deriving;

    QByteArray userKey = openUserKey(credentials, profile);
    QCoro::Task<void> unlocking =
        unlock(std::move(userKey), profile, /*sync=*/false, std::move(cached));
    co_await unlocking;
}

} // namespace ostrel
