// The vault operations that only the AutoFill provider uses: offline unlock, lookup of a
// proposed record and the ranking of logins against the site being filled.

#include "autofill/PublicSuffix.h"
#include "core/L10n.h"
#include "core/VaultCrypto.h"
#include "core/VaultCryptoError.h"
#include "session/HostOf.h"
#include "session/Vault.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <vector>

namespace ostrel {

// The hosts of every login of one list of items, with what the ranking asks of each host. The
// list is kept alongside, so a new list (every unlock and sync assigns one) is noticed.
struct Vault::SiteIndex
{
    struct Host
    {
        QString name;
        bool publicSuffix = false;
        bool address = false;
    };
    struct Login
    {
        qsizetype index = 0; // in items
        std::vector<Host> hosts;
    };

    QList<Item> items;
    std::vector<Login> logins;
};

namespace {

bool isAppLink(const QString& uri)
{
    return uri.startsWith(u"androidapp://") || uri.startsWith(u"iosapp://");
}

// 3: the same site; 2: one is a subdomain of the other, and the parent is a name someone owns;
// 0 otherwise. Addresses match only themselves.
int score(const QString& host, bool hostIsSuffix, bool hostIsAddress, const QString& page,
          bool pageIsSuffix, bool pageIsAddress)
{
    if (host == page) {
        return 3;
    }
    if (hostIsAddress || pageIsAddress) {
        return 0;
    }
    if (page.size() > host.size() && !hostIsSuffix && page.endsWith(host) &&
        page.at(page.size() - host.size() - 1) == u'.') {
        return 2;
    }
    if (host.size() > page.size() && !pageIsSuffix && host.endsWith(page) &&
        host.at(host.size() - page.size() - 1) == u'.') {
        return 2;
    }
    return 0;
}

} // namespace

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
                    const bool address = PublicSuffix::isIpAddress(*host);
                    const bool suffix = !address && PublicSuffix::isPublicSuffix(*host);
                    login.hosts.push_back({std::move(*host), suffix, address});
                }
            }
            index->logins.push_back(std::move(login));
        }
        m_siteIndex = std::move(index);
    }

    const bool pageIsAddress = PublicSuffix::isIpAddress(*page);
    const bool pageIsSuffix = !pageIsAddress && PublicSuffix::isPublicSuffix(*page);
    std::vector<std::pair<qsizetype, int>> kept;
    int top = 0;
    for (const SiteIndex::Login& login : m_siteIndex->logins) {
        int best = 0;
        for (const SiteIndex::Host& host : login.hosts) {
            best = std::max(best, score(host.name, host.publicSuffix, host.address, *page,
                                        pageIsSuffix, pageIsAddress));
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
