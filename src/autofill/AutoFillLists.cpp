/*
 * Builds the chooser's lists for one request: a count of candidate items, the site's best matches,
 * its other matches, and the remaining candidates that pass the search and are not already listed.
 * The facts each pass reads of an item (its type, whether it has a one-time-code secret, and its
 * name, user name and URIs in lower case) are computed into a Prepared cache that the caller keeps
 * between calls. That cache is rebuilt when the vault's list no longer shares data with the one
 * prepared or differs in size. Site matches come from the vault, and Members records what they
 * show so the search pass can skip those items.
 */
#include "autofill/AutoFillLists.h"

#include "session/Vault.h"

#include <QHash>
#include <QStringList>
#include <vector>

namespace ostrel {

namespace {

bool isCandidate(const Item& item, AutoFillModel::Mode mode)
{
    // An item is a candidate when its type is 1 and either a password is wanted or it has a
    // one-time-code secret. This is the same rule as the candidate lambda in of(), applied here to
    // matched items, which have no cache entry.
    return item.type == 1 && (mode == AutoFillModel::Mode::password || !item.totp().isEmpty());
}

// Items by id, so that membership (by equality of the whole item) is decided by comparing only
// the few items that share an id.
class Members
{
public:
    // Only addresses are stored, so every added item must outlive this object; in of() they belong
    // to lists that live until it returns.
    void add(const Item& item)
    {
        // Items with an id are grouped by it, so a lookup compares only items with the same id;
        // items without an id share one list that contains() scans in full.
        if (item.id) {
            m_byId[*item.id].append(&item);
        } else {
            m_withoutId.append(&item);
        }
    }

    bool contains(const Item& item) const
    {
        const QList<const Item*>* same = nullptr;
        if (item.id) {
            const auto found = m_byId.constFind(*item.id);
            // An id that no added item has ends the search at once with no pointer, so the result
            // is false without any comparison.
            same = found == m_byId.cend() ? nullptr : &*found;
        } else {
            same = &m_withoutId;
        }
        if (!same) {
            return false;
        }
        for (const Item* member : *same) {
            // A shared id is not enough: the whole item must be equal, so two differing items with
            // one id are both kept apart.
            if (*member == item) {
                return true;
            }
        }
        return false;
    }

private:
    QHash<QString, QList<const Item*>> m_byId;
    QList<const Item*> m_withoutId;
};

} // namespace

QString AutoFillLists::searchKey(const QString& query)
{
    qsizetype start = 0;
    qsizetype end = query.size();
    // Only horizontal white space counts as blank, because line feed, carriage return, vertical
    // tab, form feed, next line and the line and paragraph separators all stop the trimming. For
    // example, " Mail\t" gives "mail", while "Mail\n" keeps its line feed and gives "mail\n".
    const auto blank = [](QChar c) {
        // White space that does not break a line.
        return c.isSpace() && c != u'\n' && c != u'\r' && c != QChar(0x0B) && c != QChar(0x0C) &&
               c != QChar(0x85) && c != QChar(0x2028) && c != QChar(0x2029);
    };
    while (start < end && blank(query.at(start))) {
        ++start;
    }
    // The end > start bound keeps the second loop from crossing the first, so an all-blank query
    // gives an empty key, which matches every entry.
    while (end > start && blank(query.at(end - 1))) {
        --end;
    }
    return query.mid(start, end - start).toLower();
}

struct AutoFillLists::Prepared
{
    struct Entry
    {
        bool login = false;
        bool hasTotp = false;
        QString name;     // lower case
        QString username; // lower case
        QStringList uris; // lower case
    };

    QList<Item> items; // the list prepared, shared with the vault's
    std::vector<Entry> entries;

    bool matches(const Entry& entry, const QString& key) const
    {
        if (key.isEmpty() || entry.name.contains(key) || entry.username.contains(key)) {
            return true;
        }
        for (const QString& uri : entry.uris) {
            if (uri.contains(key)) {
                return true;
            }
        }
        return false;
    }
};

AutoFillLists AutoFillLists::of(const Vault& vault, AutoFillModel::Mode mode,
                                const std::optional<QString>& host, const QString& query)
{
    // This cache is local to the call, so its entries are built for this call and dropped with it.
    Cache cache;
    return of(vault, mode, host, query, cache);
}

AutoFillLists AutoFillLists::of(const Vault& vault, AutoFillModel::Mode mode,
                                const std::optional<QString>& host, const QString& query,
                                Cache& cache)
{
    const QList<Item>& items = vault.items();
    // The cache is rebuilt when there is none, when the vault's list no longer shares its data
    // with the copy held in items, or when the sizes differ. Entries are indexed like items, so
    // the loops below rely on both agreeing.
    if (!cache || !cache->items.isSharedWith(items) || cache->items.size() != items.size()) {
        auto prepared = std::make_shared<Prepared>();
        prepared->items = items;
        prepared->entries.reserve(std::size_t(items.size()));
        for (const Item& item : items) {
            Prepared::Entry entry;
            // Items of any type other than 1 keep empty texts and false flags, so they fail
            // candidate() and their texts are never searched.
            entry.login = item.type == 1;
            if (entry.login) {
                entry.hasTotp = !item.totp().isEmpty();
                entry.name = item.name().toLower();
                entry.username = item.username().toLower();
                for (const QString& uri : item.uris()) {
                    entry.uris.append(uri.toLower());
                }
            }
            prepared->entries.push_back(std::move(entry));
        }
        cache = std::move(prepared);
    }
    const auto candidate = [mode](const Prepared::Entry& entry) {
        return entry.login && (mode == AutoFillModel::Mode::password || entry.hasTotp);
    };

    AutoFillLists lists;
    for (qsizetype i = 0; i < items.size(); ++i) {
        // The candidate count covers the whole vault, before site matching and search narrow it.
        if (candidate(cache->entries[std::size_t(i)])) {
            ++lists.candidates;
        }
    }
    const Vault::Matches matches = vault.siteMatches(host);
    // noMatch is read from the best matches before the mode filter, so it stays false when the
    // site has matches that the mode then drops.
    lists.noMatch = matches.best.isEmpty();
    for (const Item& item : matches.best) {
        if (isCandidate(item, mode)) {
            lists.suggestions.append(item);
        }
    }
    for (const Item& item : matches.others) {
        if (isCandidate(item, mode)) {
            lists.sameDomain.append(item);
        }
    }
    // Members collects everything already shown in suggestions or sameDomain, so that remaining
    // does not repeat any of it.
    Members shown;
    for (const Item& item : std::as_const(lists.suggestions)) {
        shown.add(item);
    }
    for (const Item& item : std::as_const(lists.sameDomain)) {
        shown.add(item);
    }
    const QString key = searchKey(query);
    for (qsizetype i = 0; i < items.size(); ++i) {
        const Prepared::Entry& entry = cache->entries[std::size_t(i)];
        // Index i matches between items and the cache entries because the cache was checked or
        // rebuilt against this same list above; remaining keeps vault order.
        if (candidate(entry) && cache->matches(entry, key) && !shown.contains(items.at(i))) {
            lists.remaining.append(items.at(i));
        }
    }
    return lists;
}

} // namespace ostrel
