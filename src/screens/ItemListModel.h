#pragma once

#include "core/records/Item.h"
#include "screens/ItemSearch.h"
#include "screens/ListFilter.h"

#include <QAbstractListModel>
#include <QHash>
#include <QImage>

#include <optional>

namespace ostrel {

class Vault;

// The rows of the item list: first the status rows that apply (the offline banner, the error
// line), then one row per item that passes the filter and the search, in the vault's order.
// Rows point into the vault's list; the searched texts are prepared once per published list.
class ItemListModel final : public QAbstractListModel
{
    Q_OBJECT
public:
    enum class Status { Banner, ErrorLine };
    enum Role { ItemIdRole = Qt::UserRole + 1 };

    explicit ItemListModel(Vault& vault, QObject* parent = nullptr);

    // Takes the vault's current lists: prepares the search again and filters.
    void reload();
    void setFilter(const ListFilter& filter);
    void setQuery(const QString& query);
    void setStatus(bool banner, bool errorLine);

    const ListFilter& filter() const { return m_filter; }
    const QString& query() const { return m_query; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    int statusRowCount() const { return int(m_status.size()); }
    std::optional<Status> statusAt(int row) const;
    int rowOfStatus(Status status) const;
    int itemCount() const { return int(m_rows.size()); }
    // The item of a row, or none for a status row or a row out of range.
    const Item* itemAt(int row) const;
    // The row of the item with that id, or -1.
    int rowOf(const QString& id) const;
    // The items shown, in order.
    QList<Item> items() const;

    // What a row's icon draws: its decoded picture and its site icon, which the first call for
    // an item starts loading (each row keeps what it found for as long as the list lives).
    QImage picture(const Item& item) const;
    std::optional<QImage> site(const Item& item) const;

Q_SIGNALS:
    // A row's site icon arrived.
    void siteArrived();

private:
    void refilter();

    struct Picture
    {
        QString value;
        QImage image;
    };
    struct Site
    {
        QString uri;
        std::optional<QImage> image;
    };

    Vault& m_vault;
    ItemSearchIndex m_index;
    ListFilter m_filter = ListFilter::all();
    QString m_query;
    QList<Status> m_status;
    QList<int> m_rows;
    mutable QHash<QString, Picture> m_pictures;
    mutable QHash<QString, Site> m_sites;
};

} // namespace ostrel
