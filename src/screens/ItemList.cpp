/*
 * Shows the item model in a list whose rows are painted by a row delegate, and handles input
 * itself. A copy-button press is remembered and emitted on release only when both fall on the same
 * button of the same row, without touching selection; pointer moves tell the delegate which button
 * to highlight. The banner and error line are real widgets laid over their status rows, re-placed
 * after each layout, scroll and reset, and their heights reach the delegate through statusHeight.
 * A generation counter rises on each structural model change so accessibility interfaces can tell
 * stale rows.
 */
#include "screens/ItemList.h"

#include "core/l10n/L10n.h"
#include "screens/ItemListAccessible.h"

#include <QAccessible>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>

using namespace Qt::StringLiterals;

namespace ostrel {

ItemList::ItemList(ItemListModel& model, QWidget* parent)
    : QListView(parent)
    , m_model(model)
{
    // The delegate asks statusHeight per row, so a status row takes its widget's height.
    m_delegate = new ItemRowDelegate(
        model, [this](int row) { return statusHeight(row); }, this);
    setItemDelegate(m_delegate);
    setModel(&model);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(ItemRowDelegate::rowHeight / 2);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    // Status rows have heights of their own; the item rows alone share one.
    connect(&model, &QAbstractItemModel::modelReset, this, [this] {
        // Uniform sizes hold only without status rows. Placement waits for the event loop so the
        // view has laid out the new rows first.
        setUniformItemSizes(m_model.statusRowCount() == 0);
        QTimer::singleShot(0, this, &ItemList::placeStatusWidgets);
    });
    // A site icon arriving repaints the rows so they pick it up.
    connect(&model, &ItemListModel::siteArrived, viewport(), qOverload<>(&QWidget::update));

    // The rows are painted: the list describes them to assistive technology itself.
    static const bool described = [] {
        QAccessible::installFactory(&itemListAccessible);
        return true;
    }();
    Q_UNUSED(described);
    const auto renumbered = [this] {
        ++m_generation;
    };
    connect(&model, &QAbstractItemModel::modelReset, this, renumbered);
    connect(&model, &QAbstractItemModel::layoutChanged, this, renumbered);
    connect(&model, &QAbstractItemModel::rowsInserted, this, renumbered);
    connect(&model, &QAbstractItemModel::rowsRemoved, this, renumbered);
    connect(&model, &QAbstractItemModel::rowsMoved, this, renumbered);
}

QWidget* ItemList::statusWidgetAt(int row) const
{
    const std::optional<ItemListModel::Status> status = m_model.statusAt(row);
    if (!status) {
        return nullptr;
    }
    return *status == ItemListModel::Status::Banner ? m_banner.data() : m_errorLine.data();
}

void ItemList::setStatusWidget(ItemListModel::Status status, QWidget* widget)
{
    // A child of the viewport, hidden until placeStatusWidgets finds its row.
    widget->setParent(viewport());
    (status == ItemListModel::Status::Banner ? m_banner : m_errorLine) = widget;
    widget->hide();
    placeStatusWidgets();
}

int ItemList::statusHeight(int row) const
{
    const std::optional<ItemListModel::Status> status = m_model.statusAt(row);
    const QWidget* widget = !status                                   ? nullptr
                            : *status == ItemListModel::Status::Banner ? m_banner.data()
                                                                       : m_errorLine.data();
    if (!widget) {
        return 0;
    }
    const int width = viewport()->width();
    // heightForWidth lets a wrapping text grow taller as the list narrows; a widget without it
    // keeps its hint's height.
    return widget->hasHeightForWidth() ? widget->heightForWidth(width)
                                       : widget->sizeHint().height();
}

void ItemList::placeStatusWidgets()
{
    const auto place = [this](QWidget* widget, ItemListModel::Status status) {
        if (!widget) {
            return;
        }
        // A negative row means the model does not show this status now.
        const int row = m_model.rowOfStatus(status);
        if (row < 0) {
            widget->hide();
            return;
        }
        QRect rect = visualRect(m_model.index(row));
        // Spans the whole viewport width from its left edge, whatever the row's own rectangle.
        rect.setLeft(0);
        rect.setWidth(viewport()->width());
        widget->setGeometry(rect);
        widget->show();
    };
    place(m_banner, ItemListModel::Status::Banner);
    place(m_errorLine, ItemListModel::Status::ErrorLine);
}

QString ItemList::buttonLabel(ItemRowDelegate::Button button)
{
    const QString value = button == ItemRowDelegate::Button::Username
                              ? L10n::string(u"username"_s)
                              : L10n::string(u"password"_s);
    // The label reads "copy", a space, then the value's name, each taken from the current
    // translation.
    return L10n::string(u"copy"_s) + u' ' + value;
}

bool ItemList::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        int row = -1;
        const ItemRowDelegate::Button button = buttonUnder(help->pos(), &row);
        if (button != ItemRowDelegate::Button::None) {
            QToolTip::showText(help->globalPos(), buttonLabel(button), viewport());
        } else {
            QToolTip::hideText();
        }
        // Handled here either way, so the view shows no tooltip of its own; only copy buttons get
        // one.
        return true;
    }
    return QListView::viewportEvent(event);
}

void ItemList::updateGeometries()
{
    QListView::updateGeometries();
    // After each layout the status widgets follow their rows' new rectangles.
    placeStatusWidgets();
}

void ItemList::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    // Scrolling moves the rows, so the overlaid widgets are moved with them.
    placeStatusWidgets();
}

void ItemList::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    // Status row heights follow the width; without status rows every row keeps its height and no
    // relayout is needed.
    if (m_model.statusRowCount() > 0) {
        // The status rows' heights follow the width.
        scheduleDelayedItemsLayout();
    }
}

ItemRowDelegate::Button ItemList::buttonUnder(const QPoint& position, int* row) const
{
    const QModelIndex index = indexAt(position);
    *row = index.isValid() ? index.row() : -1;
    const Item* item = index.isValid() ? m_model.itemAt(index.row()) : nullptr;
    if (!item) {
        return ItemRowDelegate::Button::None;
    }
    return ItemRowDelegate::buttonAt(visualRect(index), *item, position);
}

void ItemList::mousePressEvent(QMouseEvent* event)
{
    int row = -1;
    const ItemRowDelegate::Button button = buttonUnder(event->position().toPoint(), &row);
    // The press is accepted without reaching the view, so the row is neither selected nor made
    // current.
    if (event->button() == Qt::LeftButton && button != ItemRowDelegate::Button::None) {
        // A copy button acts on its row without selecting it.
        m_pressedRow = row;
        m_pressedButton = button;
        event->accept();
        return;
    }
    m_pressedRow = -1;
    m_pressedButton = ItemRowDelegate::Button::None;
    QListView::mousePressEvent(event);
}

void ItemList::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_pressedButton != ItemRowDelegate::Button::None) {
        int row = -1;
        const ItemRowDelegate::Button button = buttonUnder(event->position().toPoint(), &row);
        // Fires only when the release lands on the same row and button as the press; dragging off
        // cancels.
        if (row == m_pressedRow && button == m_pressedButton) {
            Q_EMIT copyRequested(row, button);
        }
        m_pressedRow = -1;
        m_pressedButton = ItemRowDelegate::Button::None;
        event->accept();
        return;
    }
    QListView::mouseReleaseEvent(event);
}

void ItemList::mouseMoveEvent(QMouseEvent* event)
{
    int row = -1;
    const ItemRowDelegate::Button button = buttonUnder(event->position().toPoint(), &row);
    // Hover is kept as a persistent index, so it follows its row across model changes.
    m_delegate->setHovered(row >= 0 ? QPersistentModelIndex(m_model.index(row))
                                    : QPersistentModelIndex(),
                           button);
    viewport()->update();
    // While a copy button is held the view's own move handling, such as drag selection, is
    // skipped.
    if (m_pressedButton == ItemRowDelegate::Button::None) {
        QListView::mouseMoveEvent(event);
    }
}

void ItemList::leaveEvent(QEvent* event)
{
    m_delegate->setHovered({}, ItemRowDelegate::Button::None);
    viewport()->update();
    QListView::leaveEvent(event);
}

void ItemList::keyPressEvent(QKeyEvent* event)
{
    const int row = currentIndex().isValid() ? currentIndex().row() : -1;
    // Exactly Control: Ctrl+Shift+C passes on to the view.
    const bool control = event->modifiers() == Qt::ControlModifier;
    if (control && (event->key() == Qt::Key_C || event->key() == Qt::Key_B)) {
        // The row's own actions; never the view's copy of the row's text.
        if (row >= 0) {
            // C copies the password, B the user name; with no current row the keys are still
            // swallowed.
            Q_EMIT copyRequested(row, event->key() == Qt::Key_C
                                          ? ItemRowDelegate::Button::Password
                                          : ItemRowDelegate::Button::Username);
        }
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        if (row >= 0) {
            Q_EMIT openRequested(row);
        }
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void ItemList::contextMenuEvent(QContextMenuEvent* event)
{
    int row = -1;
    QPoint global = event->globalPos();
    // The mouse uses the row under the pointer, -1 on empty space; the keyboard uses the current
    // row and opens the menu at its centre.
    if (event->reason() == QContextMenuEvent::Mouse) {
        row = indexAt(event->pos()).row();
    } else if (currentIndex().isValid()) {
        row = currentIndex().row();
        global = viewport()->mapToGlobal(visualRect(currentIndex()).center());
    }
    if (row >= 0) {
        Q_EMIT menuRequested(row, global);
    }
    event->accept();
}

} // namespace ostrel
