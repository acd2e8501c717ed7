#pragma once

#include "screens/ItemRowDelegate.h"
#include "screens/ListFilter.h"
#include "screens/VaultSheet.h"

#include <QWidget>

#include <optional>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;

namespace ostrel {

class Avatar;
class Busy;
class ContentUnavailable;
class ErrorText;
class ItemList;
class ItemListModel;
class OfflineBanner;
class Toast;
class Vault;
struct Item;

// The middle column of the unlocked vault: the searchable list of the items that pass the
// sidebar's filter, with the offline banner or the error line first, copy buttons and a menu on
// login rows, and a toolbar that opens the settings, refreshes, locks and adds items.
class ItemListView final : public QWidget
{
    Q_OBJECT
public:
    ItemListView(Vault& vault, SheetBinding sheet, QWidget* parent = nullptr);
    ~ItemListView() override;

    void setFilter(const ListFilter& filter);
    const ListFilter& filter() const;
    // Marks the row of the selected item; none clears the mark.
    void setSelection(const std::optional<QString>& id);

    // The navigation title for the filter.
    QString title() const;
    // The items shown, in order.
    QList<Item> items() const;
    // The empty placeholder's title, or empty while items are shown.
    QString placeholderTitle() const;

    // The row's actions, in the menu's order: copy the user name, copy the password, open the
    // website; empty for items other than logins.
    QMenu* makeRowMenu(int row, QWidget* parent);
    // Copies a value of a row to the expiring clipboard and says so in the toast.
    void copy(const QString& label, const QString& value);
    // Whether the list offers a way back to the sidebar (a narrow window shows one column).
    void setShowsSidebarButton(bool shows);

    ItemList* list() const { return m_list; }
    ItemListModel& model() const { return *m_model; }
    QLineEdit* searchField() const { return m_search; }
    QToolButton* avatarButton() const { return m_avatarButton; }
    QToolButton* refreshButton() const { return m_refresh; }
    QToolButton* lockButton() const { return m_lock; }
    QToolButton* addButton() const { return m_add; }
    QToolButton* sidebarButton() const { return m_sidebarButton; }
    QMenu* addMenu() const { return m_addMenu; }
    OfflineBanner* banner() const { return m_banner; }
    ErrorText* errorLine() const { return m_errorText; }
    Toast* toast() const { return m_toast; }
    Busy& busy() const { return *m_busy; }

    // Runs the full sync and drops its failure (the vault shows it as its sync error).
    void refresh();

Q_SIGNALS:
    void selectionChosen(const std::optional<QString>& id);
    // Return on a row: the detail of that item is wanted, keyboard and all.
    void openRequested(const QString& id);
    // A click on a row, which selects it; the keyboard stays in the list.
    void rowClicked(const QString& id);
    void sidebarRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void retranslate();
    void reload();
    void refreshRows();
    void refreshStatus();
    void refreshProfile();
    void markSelection();
    void copyFromRow(int row, ItemRowDelegate::Button button);
    std::optional<QString> errorMessage() const;

    Vault& m_vault;
    SheetBinding m_sheet;
    std::optional<QString> m_selection;
    ItemListModel* m_model = nullptr;
    Busy* m_busy = nullptr;
    QToolButton* m_sidebarButton = nullptr;
    QToolButton* m_avatarButton = nullptr;
    Avatar* m_avatar = nullptr;
    QLabel* m_title = nullptr;
    QToolButton* m_refresh = nullptr;
    QToolButton* m_lock = nullptr;
    QToolButton* m_add = nullptr;
    QMenu* m_addMenu = nullptr;
    QLineEdit* m_search = nullptr;
    QAction* m_searchIcon = nullptr;
    ItemList* m_list = nullptr;
    ContentUnavailable* m_placeholder = nullptr;
    OfflineBanner* m_banner = nullptr;
    QWidget* m_errorRow = nullptr;
    ErrorText* m_errorText = nullptr;
    Toast* m_toast = nullptr;
    bool m_marking = false;
};

} // namespace ostrel
