#pragma once

#include "screens/ListFilter.h"
#include "screens/VaultSheet.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QSplitter;
class QToolButton;

namespace ostrel {

class ContentUnavailable;
class ItemListView;
class SheetHost;
class Sidebar;
class Vault;

// The unlocked vault: the sidebar of filters, the item list for the chosen filter and the
// selected item's detail side by side (one at a time in a narrow window), and at most one sheet
// over them. Its filter, selection and sheet start anew with every unlock.
class UnlockedView final : public QWidget
{
    Q_OBJECT
public:
    enum class Column { Sidebar, Content, Detail };

    // Below this width one column shows at a time.
    static constexpr int compactWidth = 720;

    explicit UnlockedView(Vault& vault, QWidget* parent = nullptr);
    ~UnlockedView() override;

    // None stands for all items.
    const std::optional<ListFilter>& filter() const { return m_filter; }
    void setFilter(const std::optional<ListFilter>& filter);
    const std::optional<QString>& selection() const { return m_selection; }
    void setSelection(const std::optional<QString>& id);
    const std::optional<VaultSheet>& sheet() const;
    void present(const std::optional<VaultSheet>& sheet);
    SheetBinding sheetBinding();
    // The editor's save callback: a new item that came back with an id is selected.
    void sheetSaved(const VaultSheet& sheet, const std::optional<QString>& id);

    bool compact() const { return m_compact; }
    Column column() const { return m_column; }
    void showColumn(Column column);

    Sidebar* sidebar() const { return m_sidebar; }
    ItemListView* list() const { return m_list; }
    // The detail screen shown, or none while the placeholder shows.
    QWidget* detail() const { return m_detail; }
    ContentUnavailable* placeholder() const { return m_placeholder; }
    SheetHost& sheets() const { return *m_sheets; }

    // A narrow window shows one column, so the three columns' widths never bound the window.
    QSize minimumSizeHint() const override { return {320, 400}; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
    void refreshDetail();
    void keepSelection();
    void layoutColumns();

    Vault& m_vault;
    std::optional<ListFilter> m_filter = ListFilter::all();
    std::optional<QString> m_selection;
    Column m_column = Column::Content;
    bool m_compact = false;
    SheetHost* m_sheets = nullptr;
    QSplitter* m_split = nullptr;
    Sidebar* m_sidebar = nullptr;
    ItemListView* m_list = nullptr;
    QWidget* m_detailColumn = nullptr;
    QToolButton* m_back = nullptr;
    ContentUnavailable* m_placeholder = nullptr;
    QPointer<QWidget> m_detail;
    std::optional<QString> m_detailId;
};

} // namespace ostrel
