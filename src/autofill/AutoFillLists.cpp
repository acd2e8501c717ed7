#include "autofill/AutoFillLists.h"

#include "session/Vault.h"

#include <QHash>

namespace ostrel {

namespace {

bool isCandidate(const Item& item, AutoFillModel::Mode mode)
{
    return item.type == 1 && (mode == AutoFillModel::Mode::password || !item.totp().isEmpty());
}

// Items by id, so that membership (by equality of the whole item) is decided by comparing only
// the few items that share an id.
class Members
{
public:
    void add(const Item& item)
    {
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
            same = found == m_byId.cend() ? nullptr : &*found;
        } else {
            same = &m_withoutId;
        }
        if (!same) {
            return false;
        }
        for (const Item* member : *same) {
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
    const auto blank = [](QChar c) {
        // White space that does not break a line.
        return c.isSpace() && c != u'\n' && c != u'\r' && c != QChar(0x0B) && c != QChar(0x0C) &&
               c != QChar(0x85) && c != QChar(0x2028) && c != QChar(0x2029);
    };
    while (start < end && blank(query.at(start))) {
        ++start;
    }
    while (end > start && blank(query.at(end - 1))) {
        --end;
    }
    return query.mid(start, end - start).toLower();
}

namespace {

bool isAscii(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            return false;
        }
    }
    return true;
}

// Whether the lower-cased text contains the (lower-case) key. For ASCII on both sides a
// case-insensitive search says the same without building the lower-cased copy.
bool loweredContains(const QString& text, const QString& key, bool asciiKey)
{
    if (asciiKey && isAscii(text)) {
        return text.contains(key, Qt::CaseInsensitive);
    }
    return text.toLower().contains(key);
}

} // namespace

bool AutoFillLists::matchesSearch(const Item& item, const QString& key)
{
    if (key.isEmpty()) {
        return true;
    }
    const bool asciiKey = isAscii(key);
    if (loweredContains(item.name(), key, asciiKey) ||
        loweredContains(item.username(), key, asciiKey)) {
        return true;
    }
    for (const QString& uri : item.uris()) {
        if (loweredContains(uri, key, asciiKey)) {
            return true;
        }
    }
    return false;
}

AutoFillLists AutoFillLists::of(const Vault& vault, AutoFillModel::Mode mode,
                                const std::optional<QString>& host, const QString& query)
{
    AutoFillLists lists;
    for (const Item& item : vault.items()) {
        if (isCandidate(item, mode)) {
            lists.candidates.append(item);
        }
    }
    const Vault::Matches matches = vault.siteMatches(host);
    lists.noMatch = matches.best.isEmpty();
    Members shown;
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
    for (const Item& item : std::as_const(lists.suggestions)) {
        shown.add(item);
    }
    for (const Item& item : std::as_const(lists.sameDomain)) {
        shown.add(item);
    }
    const QString key = searchKey(query);
    for (const Item& item : std::as_const(lists.candidates)) {
        if (!shown.contains(item) && matchesSearch(item, key)) {
            lists.remaining.append(item);
        }
    }
    return lists;
}

} // namespace ostrel
