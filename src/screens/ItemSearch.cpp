/*
 * Prepares the items' searchable text and uses it to pick the rows the list shows. rebuild folds
 * every item's texts into one string, each text ending in U+0000, and records where each item
 * starts; Scan walks that string forward, so one indexOf can serve many consecutive items.
 * listedRows folds the query, builds its own index when the given one has another item count, and
 * applies the sidebar filter and the search in a single pass in vault order. websiteOf picks the
 * address a login row opens.
 */
#include "screens/ItemSearch.h"

#include "screens/FolderTree.h"
#include "session/HostOf.h"

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

bool isHorizontalSpace(QChar c)
{
    // Tabs and Unicode space separators are trimmed; line breaks are not in this set, so needle
    // keeps them.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

QString ItemSearchIndex::fold(const QString& text)
{
    // Lower-cases first, then normalises, so composed and decomposed forms of the same text fold
    // to one string.
    return text.toLower().normalized(QString::NormalizationForm_C);
}

QString ItemSearchIndex::needle(const QString& query)
{
    qsizetype begin = 0;
    qsizetype end = query.size();
    while (begin < end && isHorizontalSpace(query[begin])) {
        ++begin;
    }
    while (end > begin && isHorizontalSpace(query[end - 1])) {
        --end;
    }
    return fold(query.mid(begin, end - begin));
}

void ItemSearchIndex::rebuild(const QList<Item>& items)
{
    m_text.clear();
    m_items.clear();
    // One start offset per item plus the closing entry that ends the last item.
    m_items.reserve(size_t(items.size()) + 1);
    const auto add = [this](const QString& text) {
        // Empty texts add nothing, not even a separator, so an item with no texts has equal start
        // and end and never matches.
        if (!text.isEmpty()) {
            m_text.append(fold(text));
            m_text.append(QChar(0));
        }
    };
    for (const Item& item : items) {
        m_items.push_back(m_text.size());
        add(item.name());
        add(item.username());
        for (const QString& uri : item.uris()) {
            add(uri);
        }
        add(item.subtitle());
    }
    m_items.push_back(m_text.size());
    m_text.squeeze();
}

ItemSearchIndex::Scan::Scan(const ItemSearchIndex& index, QStringView needle)
    : m_index(index)
    , m_needle(needle)
    , m_separated(!needle.contains(QChar(0)))
{
}

// Items must be asked in ascending order. m_next is the next occurrence at or after an earlier
// item's start; it is searched again only when it lies before this item. Example: occurrence at
// 50, items [0,20) and [20,60): item 0 searches from 0, finds 50, 50 < 20 fails; item 1 reuses 50
// and 50 < 60 matches.
bool ItemSearchIndex::Scan::matches(qsizetype item)
{
    const qsizetype start = m_index.m_items[size_t(item)];
    const qsizetype end = m_index.m_items[size_t(item) + 1];
    const QStringView text(m_index.m_text);
    if (!m_separated) {
        // A needle that holds the separator is looked for in each text apart.
        qsizetype from = start;
        while (from < end) {
            const qsizetype stop = text.indexOf(QChar(0), from);
            if (text.sliced(from, stop - from).contains(m_needle)) {
                return true;
            }
            from = stop + 1;
        }
        return false;
    }
    // -1 means no occurrence remains after an earlier search, so this and every later item fail
    // without scanning.
    if (m_next == -1) {
        return false;
    }
    if (m_next < start) {
        m_next = text.indexOf(m_needle, start);
        if (m_next == -1) {
            return false;
        }
    }
    return m_next < end;
}

QList<int> listedRows(const QList<Item>& items, const QList<Folder>& folders,
                      const ItemSearchIndex& index, const ListFilter& filter,
                      const QString& query)
{
    QSet<QString> inFolder;
    // The chosen folder and all of its descendants are gathered once, so each item's test is a set
    // lookup.
    if (const auto* folder = filter.as<ListFilter::Folder>()) {
        inFolder = folderWithDescendants(folders, folder->id);
    }
    const QString needle = ItemSearchIndex::needle(query);
    // An index of another list is not used: that list's rows are searched from their texts.
    ItemSearchIndex own;
    const ItemSearchIndex* search = &index;
    // Built only when there is something to search; without a needle the index is never read.
    if (!needle.isEmpty() && index.size() != items.size()) {
        own.rebuild(items);
        search = &own;
    }
    ItemSearchIndex::Scan scan(*search, needle);
    QList<int> rows;
    rows.reserve(items.size());
    // One loop per filter case, so that the test of each item is a plain comparison.
    const auto collect = [&](auto passes) {
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (passes(items[i]) && (needle.isEmpty() || scan.matches(i))) {
                rows.append(int(i));
            }
        }
    };
    std::visit(
        [&](const auto& f) {
            using Case = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<Case, ListFilter::All>) {
                collect([](const Item&) { return true; });
            } else if constexpr (std::is_same_v<Case, ListFilter::Favorites>) {
                collect([](const Item& item) { return item.favorite; });
            } else if constexpr (std::is_same_v<Case, ListFilter::Type>) {
                collect([code = f.code](const Item& item) { return item.type == code; });
            } else if constexpr (std::is_same_v<Case, ListFilter::Folder>) {
                collect([&inFolder](const Item& item) {
                    // Folder and no-folder views both leave out items in a collection, whatever
                    // folder id they carry.
                    return !item.collectionId && item.folderId &&
                           inFolder.contains(*item.folderId);
                });
            } else if constexpr (std::is_same_v<Case, ListFilter::NoFolder>) {
                collect([](const Item& item) { return !item.collectionId && !item.folderId; });
            } else {
                collect([&id = f.id](const Item& item) {
                    return item.collectionId && *item.collectionId == id;
                });
            }
        },
        filter.value());
    return rows;
}

std::optional<QUrl> websiteOf(const Item& item)
{
    for (const QString& uri : item.uris()) {
        // Addresses without a known host are skipped.
        if (!hostOf(uri)) {
            continue;
        }
        const QString address = uri.contains(u"://"_s) ? uri : u"https://"_s + uri;
        const QUrl url(address, QUrl::StrictMode);
        // The first address with a host decides: if it is not a valid URL, no later address is
        // tried.
        if (!url.isValid()) {
            return std::nullopt;
        }
        return url;
    }
    return std::nullopt;
}

} // namespace ostrel
