/*
 * Lays out the unlocked screen as three splitter columns: sidebar, item list and detail. Below
 * compactWidth only the column in m_column is shown, with a back button and the list's sidebar
 * button for moving between them. The view owns the SheetHost and passes its binding to the
 * sidebar, the list and each detail it builds. A selection from the list goes through setSelection
 * to refreshDetail, which builds a detail through ScreenFactory for an id that still exists in the
 * vault. Item changes go through keepSelection, which drops a selection whose item is gone.
 */
#include "screens/UnlockedView.h"

#include "core/l10n/L10n.h"
#include "screens/ContentUnavailable.h"
#include "screens/ItemListView.h"
#include "screens/ScreenFactory.h"
#include "screens/SheetHost.h"
#include "screens/Sidebar.h"
#include "session/Vault.h"
#include "ui/Appearance.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"

#include <QLineEdit>
#include <QResizeEvent>
#include <QShortcut>
#include <QSplitter>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace ostrel {

UnlockedView::UnlockedView(Vault& vault, QWidget* parent)
    : QWidget(parent)
    , m_vault(vault)
{
    // The host covers this view, and every save is routed to sheetSaved.
    m_sheets = new SheetHost(vault, this, [this](const VaultSheet& sheet,
                                                 std::optional<QString> id) {
        sheetSaved(sheet, id);
    });
    const SheetBinding sheet = m_sheets->binding();

    auto* stack = ui::vstack(this, 0);
    // No size constraint means the children's minimum widths do not set this view's minimum, so
    // the window can be narrowed into compact mode.
    stack->setSizeConstraint(QLayout::SetNoConstraint);
    m_split = new QSplitter(Qt::Horizontal);
    // Columns cannot be dragged shut; in compact mode whole columns are hidden instead.
    m_split->setChildrenCollapsible(false);
    m_split->setHandleWidth(1);
    stack->addWidget(m_split);

    // Sidebar column.
    m_sidebar = new Sidebar(vault, sheet);
    m_sidebar->setMinimumWidth(200);
    m_split->addWidget(m_sidebar);

    // Content column.
    m_list = new ItemListView(vault, sheet);
    m_list->setMinimumWidth(280);
    m_split->addWidget(m_list);

    // Detail column: the selected item, or the placeholder.
    m_detailColumn = new QWidget;
    m_detailColumn->setObjectName(u"detailColumn"_s);
    auto* detailStack = ui::vstack(m_detailColumn, 0);
    m_back = new QToolButton;
    m_back->setObjectName(u"back"_s);
    m_back->setAutoRaise(true);
    m_back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_back->hide();
    auto* backRow = ui::hstack(0, QMargins(8, 6, 8, 0));
    backRow->addWidget(m_back);
    backRow->addStretch();
    detailStack->addLayout(backRow);
    m_placeholder = new ContentUnavailable(u"lock.shield"_s, QString());
    detailStack->addWidget(m_placeholder, 1);
    m_split->addWidget(m_detailColumn);
    // Only the detail column takes extra width. The starting sizes are 240, 360 and 680.
    m_split->setStretchFactor(0, 0);
    m_split->setStretchFactor(1, 0);
    m_split->setStretchFactor(2, 1);
    m_split->setSizes({240, 360, 680});

    // Sets the filter everywhere; in a narrow window it also moves on to the list so the filtered
    // items are seen.
    connect(m_sidebar, &Sidebar::filterChosen, this, [this](const std::optional<ListFilter>& f) {
        setFilter(f);
        if (m_compact) {
            showColumn(Column::Content);
        }
    });
    connect(m_list, &ItemListView::selectionChosen, this,
            [this](const std::optional<QString>& id) { setSelection(id); });
    // Return on a row takes the keyboard to the detail. A click leaves it in the list, where
    // the arrows, Ctrl+C and Ctrl+B go on working, unless a narrow window swaps the list for the
    // detail: then the detail takes it, for Ctrl+E and Delete.
    connect(m_list, &ItemListView::openRequested, this, [this] {
        if (m_compact) {
            showColumn(Column::Detail);
        }
        if (m_detail) {
            m_detail->setFocus(Qt::OtherFocusReason);
        }
    });
    connect(m_list, &ItemListView::rowClicked, this, [this] {
        if (m_compact) {
            showColumn(Column::Detail);
            if (m_detail) {
                m_detail->setFocus(Qt::OtherFocusReason);
            }
        }
    });
    connect(m_list, &ItemListView::sidebarRequested, this,
            [this] { showColumn(Column::Sidebar); });
    connect(m_back, &QToolButton::clicked, this, [this] {
        // Going back to the list in a narrow window leaves the item.
        setSelection(std::nullopt);
        showColumn(Column::Content);
    });
    // Any item change rechecks that the selected item still exists.
    connect(&vault, &Vault::itemsChanged, this, &UnlockedView::keepSelection);

    // Keyboard.
    const auto shortcut = [this](const QKeySequence& keys, auto action) {
        auto* s = new QShortcut(keys, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, action);
    };
    // In a narrow window the list is shown first, so the search field is visible before it takes
    // focus. Selecting its text lets typing replace the old search.
    shortcut(QKeySequence::Find, [this] {
        if (m_compact && m_column != Column::Content) {
            showColumn(Column::Content);
        }
        m_list->searchField()->setFocus(Qt::ShortcutFocusReason);
        m_list->searchField()->selectAll();
    });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_L), [this] { m_vault.lock(); });
    shortcut(QKeySequence::Refresh, [this] { m_list->refresh(); });

    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this,
            &UnlockedView::retranslate);
    // Sets the texts, shows the placeholder since nothing is selected yet, and puts the sidebar
    // before the list in tab order.
    retranslate();
    refreshDetail();
    setTabOrder(m_sidebar, m_list);
}

UnlockedView::~UnlockedView() = default;

void UnlockedView::retranslate()
{
    m_placeholder->setTitle(L10n::string(u"nothing_selected"_s));
    m_back->setText(L10n::string(u"back"_s));
    m_back->setAccessibleName(L10n::string(u"back"_s));
    m_back->setIcon(ui::Symbol::icon(u"chevron.left"_s, ui::tintOf(this), 20));
}

// The sidebar keeps the optional and may select no row, while the list always gets a filter,
// falling back to all items.
void UnlockedView::setFilter(const std::optional<ListFilter>& filter)
{
    m_filter = filter;
    m_sidebar->setFilter(filter);
    m_list->setFilter(filter.value_or(ListFilter::all()));
}

void UnlockedView::setSelection(const std::optional<QString>& id)
{
    m_selection = id;
    m_list->setSelection(id);
    refreshDetail();
}

const std::optional<VaultSheet>& UnlockedView::sheet() const
{
    return m_sheets->sheet();
}

void UnlockedView::present(const std::optional<VaultSheet>& sheet)
{
    m_sheets->present(sheet);
}

SheetBinding UnlockedView::sheetBinding()
{
    return m_sheets->binding();
}

// Only saving a new item, an Edit sheet without an item that returns an id, selects it. Saving an
// edit to an existing item leaves the selection alone.
void UnlockedView::sheetSaved(const VaultSheet& sheet, const std::optional<QString>& id)
{
    const auto* edit = std::get_if<VaultSheet::Edit>(&sheet.value);
    if (edit && !edit->item && id) {
        setSelection(id);
        if (m_compact) {
            showColumn(Column::Detail);
        }
    }
}

// When the selected item has disappeared, the selection is cleared, and a narrow window on the
// detail returns to the list. Otherwise refreshDetail keeps the current detail if it already shows
// the same item.
void UnlockedView::keepSelection()
{
    if (m_selection) {
        const QList<Item>& items = m_vault.items();
        const bool kept = std::any_of(items.begin(), items.end(),
                                      [&](const Item& item) { return item.id == m_selection; });
        if (!kept) {
            setSelection(std::nullopt);
            if (m_compact && m_column == Column::Detail) {
                showColumn(Column::Content);
            }
            return;
        }
    }
    refreshDetail();
}

void UnlockedView::refreshDetail()
{
    // An id counts as shown only while the vault still holds an item with that id.
    std::optional<QString> shown;
    if (m_selection) {
        for (const Item& item : m_vault.items()) {
            if (item.id == m_selection) {
                shown = m_selection;
                break;
            }
        }
    }
    // Nothing to do when the same item is already shown in a detail, or when nothing was shown and
    // nothing is to be shown.
    if (shown == m_detailId && (m_detail || !shown)) {
        return;
    }
    // Another item builds a fresh detail: nothing of the last one carries over.
    if (m_detail) {
        // Hidden at once but deleted later, so the old detail is not destroyed while one of its
        // own signals may still be running on the stack.
        m_detail->hide();
        m_detail->deleteLater();
        m_detail = nullptr;
    }
    m_detailId = shown;
    if (shown) {
        m_detail = ScreenFactory::makeDetail(m_vault, *shown, m_sheets->binding());
        // Appended to the column's layout after the back row and the placeholder.
        m_detailColumn->layout()->addWidget(m_detail);
    }
    m_placeholder->setVisible(!shown);
}

// Outside compact mode this only records the column; all three stay visible.
void UnlockedView::showColumn(Column column)
{
    m_column = column;
    layoutColumns();
}

void UnlockedView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        retranslate(); // the symbols take the new tint
    }
}

void UnlockedView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Only crossing compactWidth relays out. m_column survives the change, so narrowing again
    // returns to the last column shown.
    const bool compact = event->size().width() < compactWidth;
    if (compact != m_compact) {
        m_compact = compact;
        layoutColumns();
    }
}

void UnlockedView::layoutColumns()
{
    // A wide view shows every column; a compact view shows only the current one.
    m_sidebar->setVisible(!m_compact || m_column == Column::Sidebar);
    m_list->setVisible(!m_compact || m_column == Column::Content);
    m_detailColumn->setVisible(!m_compact || m_column == Column::Detail);
    m_list->setShowsSidebarButton(m_compact);
    m_back->setVisible(m_compact);
    // Compact mode drops the minimum widths so the one visible column can fill a narrow window; a
    // wide view restores 200 and 280.
    const int minimum = m_compact ? 0 : 200;
    m_sidebar->setMinimumWidth(minimum);
    m_list->setMinimumWidth(m_compact ? 0 : 280);
}

} // namespace ostrel
