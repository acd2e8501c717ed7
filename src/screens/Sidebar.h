#pragma once

#include "core/records/Item.h"
#include "screens/ListFilter.h"
#include "screens/VaultSheet.h"

#include <QColor>
#include <QList>
#include <QWidget>

#include <optional>

class QListWidget;
class QListWidgetItem;
class QToolButton;

namespace ostrel {

class Vault;

// The sidebar column: the filters (all items, favourites, each type), the folder tree, the
// shared vaults, and a bottom bar that syncs, opens the generator or the settings, and locks.
class Sidebar final : public QWidget
{
    Q_OBJECT
public:
    Sidebar(Vault& vault, SheetBinding sheet, QWidget* parent = nullptr);

    // How a folder row shows its folder: the emoji it carries, or else the "folder" symbol in
    // the folder's colour (the accent when it has none).
    struct FolderIcon
    {
        QString emoji; // empty: the symbol
        QColor color;
    };
    static FolderIcon folderIcon(const Folder& folder, const QColor& accent);

    // Selects the row of the filter; none selects no row.
    void setFilter(const std::optional<ListFilter>& filter);
    std::optional<ListFilter> filter() const { return m_filter; }

    QListWidget* list() const { return m_list; }
    // The filter each selectable row stands for, in row order.
    QList<ListFilter> rowFilters() const;
    QToolButton* button(const QString& labelKey) const;

Q_SIGNALS:
    void filterChosen(const std::optional<ListFilter>& filter);

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
    void rebuild();
    QListWidgetItem* addRow(const QString& text, const QIcon& icon, const ListFilter& filter,
                            int depth = 0);
    void addHeader(const QString& text);

    Vault& m_vault;
    SheetBinding m_sheet;
    std::optional<ListFilter> m_filter = ListFilter::all();
    QListWidget* m_list = nullptr;
    QList<QToolButton*> m_buttons;
    QList<ListFilter> m_rowFilters; // by the index stored in each row
    bool m_rebuilding = false;
};

} // namespace ostrel
