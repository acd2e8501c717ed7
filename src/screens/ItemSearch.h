#pragma once

#include "core/records/Item.h"
#include "screens/ListFilter.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <vector>

namespace ostrel {

// The searched texts of the vault's items (name, user name, each address, subtitle), lower-cased
// and normalised once per published item list, so that a keystroke only scans them.
class ItemSearchIndex final
{
public:
    // Lower case by the locale-independent full case mapping, in one normal form (NFC), so that
    // canonically equivalent texts compare equal and nothing else is folded.
    static QString fold(const QString& text);
    // The typed query as searched: spaces and tabs gone at both ends (line breaks stay), folded.
    static QString needle(const QString& query);

    void rebuild(const QList<Item>& items);
    qsizetype size() const { return m_items.empty() ? 0 : qsizetype(m_items.size()) - 1; }

    // Finds the (folded) needle in the items in ascending order: one pass over all the texts,
    // each occurrence found once, whichever items are asked about.
    class Scan
    {
    public:
        Scan(const ItemSearchIndex& index, QStringView needle);
        // Whether item `index` holds the needle; items are asked about in ascending order.
        bool matches(qsizetype item);

    private:
        const ItemSearchIndex& m_index;
        QStringView m_needle;
        bool m_separated; // a needle without the separator never spans two texts
        qsizetype m_next = -2; // the next occurrence at or after the last item asked, -1: none
    };

private:
    // Every prepared text, each followed by the separator U+0000.
    QString m_text;
    // Each item's first position in m_text; one more entry closes the last item.
    std::vector<qsizetype> m_items;
};

// The positions in `items` of the list's rows for a filter and a typed query, in vault order.
// `index` was built from `items`.
QList<int> listedRows(const QList<Item>& items, const QList<Folder>& folders,
                      const ItemSearchIndex& index, const ListFilter& filter,
                      const QString& query);

// The address a login row opens: the first address whose host is known, as written when it
// holds "://", else with "https://" in front; nothing when that is no valid URL.
std::optional<QUrl> websiteOf(const Item& item);

} // namespace ostrel
