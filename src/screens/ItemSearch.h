#pragma once

#include "core/Item.h"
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
    qsizetype size() const { return qsizetype(m_items.size()); }
    // Whether item `index` of the list the index was built from holds the (folded) needle.
    bool matches(qsizetype index, QStringView needle) const;

private:
    struct Span
    {
        qsizetype offset = 0;
        qsizetype length = 0;
    };
    QString m_text;           // every prepared text, one after the other
    std::vector<Span> m_spans; // the texts of each item, in search order
    std::vector<qsizetype> m_items; // each item's first span; one more entry closes the last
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
