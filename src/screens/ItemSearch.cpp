#include "screens/ItemSearch.h"

#include "screens/FolderTree.h"
#include "session/HostOf.h"

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

bool isHorizontalSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

QString ItemSearchIndex::fold(const QString& text)
{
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
    m_spans.clear();
    m_items.clear();
    m_items.reserve(size_t(items.size()) + 1);
    m_spans.reserve(size_t(items.size()) * 3);
    const auto add = [this](const QString& text) {
        if (text.isEmpty()) {
            return;
        }
        const QString folded = fold(text);
        m_spans.push_back({m_text.size(), folded.size()});
        m_text.append(folded);
    };
    for (const Item& item : items) {
        m_items.push_back(qsizetype(m_spans.size()));
        add(item.name());
        add(item.username());
        for (const QString& uri : item.uris()) {
            add(uri);
        }
        add(item.subtitle());
    }
    m_items.push_back(qsizetype(m_spans.size()));
}

bool ItemSearchIndex::matches(qsizetype index, QStringView needle) const
{
    const QStringView text(m_text);
    for (qsizetype s = m_items[size_t(index)]; s < m_items[size_t(index) + 1]; ++s) {
        const Span& span = m_spans[size_t(s)];
        if (span.length >= needle.size() &&
            text.sliced(span.offset, span.length).contains(needle)) {
            return true;
        }
    }
    return false;
}

QList<int> listedRows(const QList<Item>& items, const QList<Folder>& folders,
                      const ItemSearchIndex& index, const ListFilter& filter,
                      const QString& query)
{
    QSet<QString> inFolder;
    if (const auto* folder = filter.as<ListFilter::Folder>()) {
        inFolder = folderWithDescendants(folders, folder->id);
    }
    const auto passes = [&](const Item& item) {
        return std::visit(
            [&](const auto& f) {
                using Case = std::decay_t<decltype(f)>;
                if constexpr (std::is_same_v<Case, ListFilter::All>) {
                    return true;
                } else if constexpr (std::is_same_v<Case, ListFilter::Favorites>) {
                    return item.favorite;
                } else if constexpr (std::is_same_v<Case, ListFilter::Type>) {
                    return item.type == f.code;
                } else if constexpr (std::is_same_v<Case, ListFilter::Folder>) {
                    return !item.collectionId && item.folderId && inFolder.contains(*item.folderId);
                } else if constexpr (std::is_same_v<Case, ListFilter::NoFolder>) {
                    return !item.collectionId && !item.folderId;
                } else {
                    return item.collectionId && *item.collectionId == f.id;
                }
            },
            filter.value());
    };
    const QString needle = ItemSearchIndex::needle(query);
    // An index of another list is not used: that list's rows are searched from their texts.
    ItemSearchIndex own;
    const ItemSearchIndex* search = &index;
    if (!needle.isEmpty() && index.size() != items.size()) {
        own.rebuild(items);
        search = &own;
    }
    QList<int> rows;
    rows.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (passes(items[i]) && (needle.isEmpty() || search->matches(i, needle))) {
            rows.append(int(i));
        }
    }
    return rows;
}

std::optional<QUrl> websiteOf(const Item& item)
{
    for (const QString& uri : item.uris()) {
        if (!hostOf(uri)) {
            continue;
        }
        const QString address = uri.contains(u"://"_s) ? uri : u"https://"_s + uri;
        const QUrl url(address, QUrl::StrictMode);
        if (!url.isValid()) {
            return std::nullopt;
        }
        return url;
    }
    return std::nullopt;
}

} // namespace ostrel
