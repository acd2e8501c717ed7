/*
 * Turns the vault's items into list rows. A search index is built from the vault's items, and
 * listedRows uses it with the filter and the query to give the positions of the items that pass.
 * The status rows come before those positions, so item rows are offset by the number of status
 * rows. Filter, query and status setters reset the model only when the value really changes.
 * picture and site keep a per-id cache; site also starts an asynchronous icon load and emits
 * siteArrived once the result lands for an address that is still current.
 */
#include "screens/ItemListModel.h"

#include "core/storage/Store.h"
#include "screens/IconCache.h"
#include "screens/ItemIcon.h"
#include "session/Vault.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace ostrel {

ItemListModel::ItemListModel(Vault& vault, QObject* parent)
    : QAbstractListModel(parent)
    , m_vault(vault)
{
    // The index has to be built before listedRows reads it.
    m_index.rebuild(m_vault.items());
    m_rows = listedRows(m_vault.items(), m_vault.folders(), m_index, m_filter, m_query);
}

// The vault's items may have changed, so the search texts are prepared again before filtering.
void ItemListModel::reload()
{
    m_index.rebuild(m_vault.items());
    refilter();
}

void ItemListModel::setFilter(const ListFilter& filter)
{
    if (filter == m_filter) {
        return;
    }
    m_filter = filter;
    refilter();
}

void ItemListModel::setQuery(const QString& query)
{
    if (query == m_query) {
        return;
    }
    m_query = query;
    refilter();
}

void ItemListModel::setStatus(bool banner, bool errorLine)
{
    QList<Status> status;
    if (banner) {
        status.append(Status::Banner);
    }
    if (errorLine) {
        status.append(Status::ErrorLine);
    }
    // The list is always built in the order Banner then ErrorLine. An unchanged list returns early
    // because a reset invalidates every index the views hold.
    if (status == m_status) {
        return;
    }
    beginResetModel();
    m_status = status;
    endResetModel();
}

void ItemListModel::refilter()
{
    // The rows are computed before the reset begins, so the reset brackets only the swap.
    QList<int> rows = listedRows(m_vault.items(), m_vault.folders(), m_index, m_filter, m_query);
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int ItemListModel::rowCount(const QModelIndex& parent) const
{
    // The model is flat, so any valid parent has no children.
    return parent.isValid() ? 0 : int(m_status.size() + m_rows.size());
}

std::optional<ItemListModel::Status> ItemListModel::statusAt(int row) const
{
    if (row >= 0 && row < m_status.size()) {
        return m_status[row];
    }
    return std::nullopt;
}

int ItemListModel::rowOfStatus(Status status) const
{
    return int(m_status.indexOf(status));
}

const Item* ItemListModel::itemAt(int row) const
{
    // With two status rows, row 2 is position 0 in m_rows and row 1 gives a negative position, so
    // it returns null.
    const int position = row - int(m_status.size());
    if (position < 0 || position >= m_rows.size()) {
        return nullptr;
    }
    const int item = m_rows[position];
    const QList<Item>& items = m_vault.items();
    // Guards against a stored position that is past the end of the vault's current list.
    return item < items.size() ? &items[item] : nullptr;
}

int ItemListModel::rowOf(const QString& id) const
{
    const QList<Item>& items = m_vault.items();
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        const int item = m_rows[i];
        if (item < items.size() && items[item].id == id) {
            // The returned row counts the status rows in front of the items.
            return int(i + m_status.size());
        }
    }
    return -1;
}

QList<Item> ItemListModel::items() const
{
    QList<Item> shown;
    for (int row = int(m_status.size()); row < rowCount(); ++row) {
        if (const Item* item = itemAt(row)) {
            shown.append(*item);
        }
    }
    return shown;
}

QVariant ItemListModel::data(const QModelIndex& index, int role) const
{
    const Item* item = itemAt(index.row());
    if (!item) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        // An item with an empty name shows a dash.
        return item->name().isEmpty() ? u"—"_s : item->name();
    case Qt::AccessibleTextRole: {
        const QString name = item->name().isEmpty() ? u"—"_s : item->name();
        const QString subtitle = item->subtitle();
        // The spoken text is the name, then ", " and the subtitle when there is one.
        return subtitle.isEmpty() ? name : name + u", "_s + subtitle;
    }
    case ItemIdRole:
        // An item without an id gives an empty variant.
        return item->id ? QVariant(*item->id) : QVariant();
    default:
        return {};
    }
}

QImage ItemListModel::picture(const Item& item) const
{
    // Only items whose icon type is "image" have a picture to decode.
    if (item.iconType() != u"image"_s) {
        return {};
    }
    const QString key = item.id.value_or(QString());
    const QString value = item.iconValue();
    auto found = m_pictures.find(key);
    // The cache is keyed by id, with an empty key for items without one. It decodes again only
    // when the icon value differs from the one cached.
    if (found == m_pictures.end() || found->value != value) {
        found = m_pictures.insert(key, {value, ItemIcon::picture(item)});
    }
    return found->image;
}

std::optional<QImage> ItemListModel::site(const Item& item) const
{
    if (!item.id) {
        return std::nullopt;
    }
    const QList<QString> uris = item.uris();
    const QString uri = uris.isEmpty() ? QString() : uris.first();
    auto found = m_sites.find(*item.id);
    if (found != m_sites.end() && found->uri == uri) {
        return found->image;
    }
    // The first showing of the row, or a new first address: load for it.
    std::optional<QImage> kept = found != m_sites.end() ? found->image : std::nullopt;
    // The entry is recorded before the load starts, so the task below can tell whether its address
    // is still the current one. The old image stays shown in the meantime.
    m_sites.insert(*item.id, {uri, kept});
    const std::optional<QString> host = ItemIcon::siteHost(m_vault, item);
    // Without a host nothing is loaded and the entry keeps the earlier image.
    if (!host) {
        return kept;
    }
    const QString base = *m_vault.store().defaults().string(Store::Key::serverUrl);
    // The task takes strings by value because they must outlive the suspension. The QPointer
    // becomes null if the model is destroyed while the task waits.
    [](QPointer<const ItemListModel> self, QString id, QString uri, QString host,
       QString base) -> QCoro::Task<> {
        std::optional<QImage> image = co_await IconCache::shared().image(host, base);
        if (!self) {
            co_return;
        }
        auto entry = self->m_sites.find(id);
        // A result whose address no longer matches the entry is dropped, since a newer request
        // replaced it.
        if (entry != self->m_sites.end() && entry->uri == uri) {
            entry->image = std::move(image);
            Q_EMIT const_cast<ItemListModel*>(self.data())->siteArrived();
        }
    }(this, *item.id, uri, *host, base);
    // Reads the entry again, so an image the task has already stored is returned instead of the
    // earlier one.
    auto entry = m_sites.constFind(*item.id);
    return entry != m_sites.cend() ? entry->image : kept;
}

} // namespace ostrel
