/*
 * Describes the painted item list to assistive technology as a tree: the list, one interface per
 * row, and under item rows one per copy button. List and rows create children lazily on first
 * request, register them with QAccessible and cache their ids; the list drops its row cache once
 * the view's generation moves, and each row deletes its buttons when it goes. Rows and buttons
 * record the generation at their making and report themselves invalid once it changes. Pressing a
 * button emits copyRequested; pressing a row makes it current and emits clicked.
 */
#include "screens/ItemListAccessible.h"

#include "core/records/Item.h"
#include "screens/ItemList.h"
#include "screens/ItemListModel.h"
#include "screens/ItemRowDelegate.h"

#include <QAccessibleWidget>
#include <QLabel>
#include <QPointer>
#include <QWindow>
#include <map>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

// The global rectangle of a rectangle of the list's viewport.
QRect onScreen(const ItemList* list, const QRect& rect)
{
    // Only the top-left corner is mapped; the size stays as it is.
    return QRect(list->viewport()->mapToGlobal(rect.topLeft()), rect.size());
}

// Every interface below a row holds the list's generation at its making: a reset, a move or a
// removal of rows makes it invalid, as its row may now show another item.
class Part : public QAccessibleInterface
{
public:
    Part(ItemList* list, int row) : m_list(list), m_row(row), m_generation(list->generation()) {}

    bool isValid() const override
    {
        // Valid only while the list lives, its generation is unchanged and the row is still below
        // rowCount.
        return m_list && m_list->generation() == m_generation &&
               m_row < m_list->itemModel().rowCount();
    }
    // Rows and buttons are painted, so no QObject stands behind them.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    void setText(QAccessible::Text, const QString&) override {}

protected:
    // Null for a stale interface and for a status row, which has no item.
    const Item* item() const { return isValid() ? m_list->itemModel().itemAt(m_row) : nullptr; }

    QPointer<ItemList> m_list;
    int m_row;
    int m_generation;
};

class CopyButton final : public Part, public QAccessibleActionInterface
{
public:
    // row_ is the parent row's interface; the row, not the button, deletes it through its id.
    CopyButton(ItemList* list, int row, ItemRowDelegate::Button button, QAccessibleInterface* row_)
        : Part(list, row), m_button(button), m_rowInterface(row_)
    {}

    QAccessibleInterface* parent() const override { return m_rowInterface; }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? ItemList::buttonLabel(m_button) : QString();
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        // Invisible when stale or when the delegate gives this item an empty rectangle for the
        // button.
        state.invisible = !isValid() || rect().isEmpty();
        return state;
    }
    QRect rect() const override
    {
        const Item* shown = item();
        if (!shown) {
            return {};
        }
        // The same delegate geometry the list uses for hit testing, so the reported rectangle
        // matches what a click hits.
        const QRect row = m_list->visualRect(m_list->itemModel().index(m_row));
        return onScreen(m_list, ItemRowDelegate::buttonRect(row, *shown, m_button));
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& name) override
    {
        if (name == pressAction() && item()) {
            // Emits the signal a mouse release would, so the receiver treats both alike.
            Q_EMIT m_list->copyRequested(m_row, m_button);
        }
    }

private:
    ItemRowDelegate::Button m_button;
    QAccessibleInterface* m_rowInterface;
};

class Row final : public Part, public QAccessibleActionInterface
{
public:
    Row(ItemList* list, int row, QAccessibleInterface* listInterface)
        : Part(list, row), m_listInterface(listInterface)
    {}
    ~Row() override
    {
        // Deleting through QAccessible also unregisters each button.
        for (const auto& [button, id] : m_buttons) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    QAccessibleInterface* parent() const override { return m_listInterface; }
    // Follows the buttons the delegate shows for the item; status and stale rows have none.
    int childCount() const override { return int(buttons().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<ItemRowDelegate::Button> shown = buttons();
        if (index < 0 || index >= shown.size()) {
            return nullptr;
        }
        const ItemRowDelegate::Button button = shown[index];
        // One interface per button kind is made and then reused by its id.
        if (const auto found = m_buttons.find(button); found != m_buttons.end()) {
            return QAccessible::accessibleInterface(found->second);
        }
        auto* made = new CopyButton(m_list, m_row, button, const_cast<Row*>(this));
        m_buttons[button] = QAccessible::registerAccessibleInterface(made);
        return made;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (int i = 0; i < childCount(); ++i) {
            if (this->child(i) == child) {
                return i;
            }
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        for (int i = 0; i < childCount(); ++i) {
            // x and y are screen coordinates, like the buttons' rectangles.
            if (child(i)->rect().contains(x, y)) {
                return child(i);
            }
        }
        return nullptr;
    }
    QAccessible::Role role() const override
    {
        // Status rows read as static text, every other row as a list item.
        return isValid() && m_list->itemModel().statusAt(m_row) ? QAccessible::StaticText
                                                                : QAccessible::ListItem;
    }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid()) {
            return {};
        }
        if (m_list->itemModel().statusAt(m_row)) {
            return t == QAccessible::Name ? statusText() : QString();
        }
        const Item* shown = item();
        if (!shown) {
            return {};
        }
        if (t == QAccessible::Name) {
            // An unnamed item is read as a dash rather than as nothing.
            return shown->name().isEmpty() ? u"—"_s : shown->name();
        }
        return t == QAccessible::Description ? shown->subtitle() : QString();
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        const QModelIndex index = m_list->itemModel().index(m_row);
        // Status rows are neither selectable nor focusable.
        const bool itemRow = item() != nullptr;
        state.selectable = itemRow;
        state.focusable = itemRow;
        state.selected = m_list->selectionModel()->isSelected(index);
        state.focused = m_list->hasFocus() && m_list->currentIndex() == index;
        // A row scrolled out of the viewport reports itself invisible.
        state.invisible = !m_list->viewport()->rect().intersects(m_list->visualRect(index));
        return state;
    }
    QRect rect() const override
    {
        return isValid() ? onScreen(m_list, m_list->visualRect(m_list->itemModel().index(m_row)))
                         : QRect();
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // Status rows offer no action interface.
        return type == QAccessible::ActionInterface && item()
                   ? static_cast<QAccessibleActionInterface*>(this)
                   : nullptr;
    }

    // Pressing a row chooses it, as a click does.
    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& name) override
    {
        if (name == pressAction() && item()) {
            const QModelIndex index = m_list->itemModel().index(m_row);
            // Current first, then clicked, in the order a mouse click gives.
            m_list->setCurrentIndex(index);
            Q_EMIT m_list->clicked(index);
        }
    }

private:
    QList<ItemRowDelegate::Button> buttons() const
    {
        const Item* shown = item();
        return shown ? ItemRowDelegate::buttons(*shown) : QList<ItemRowDelegate::Button>{};
    }

    // The texts of the widget laid over a status row (the offline banner, the error line).
    QString statusText() const
    {
        QWidget* widget = m_list->statusWidgetAt(m_row);
        if (!widget) {
            return {};
        }
        QStringList texts;
        // findChildren searches all descendants; a widget that is itself a label comes first. Only
        // non-empty labels visible within the widget count, joined by spaces.
        QList<QLabel*> labels = widget->findChildren<QLabel*>();
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            labels.prepend(label);
        }
        for (const QLabel* label : labels) {
            if (label->isVisibleTo(widget) && !label->text().isEmpty()) {
                texts.append(label->text());
            }
        }
        return texts.join(u' ');
    }

    QAccessibleInterface* m_listInterface;
    // Mutable because the const child() creates buttons lazily.
    mutable std::map<ItemRowDelegate::Button, QAccessible::Id> m_buttons;
};

class List final : public QAccessibleWidget
{
public:
    explicit List(ItemList* list) : QAccessibleWidget(list, QAccessible::List) {}
    ~List() override { forget(); }

    // One child per model row, status rows included.
    int childCount() const override { return list()->itemModel().rowCount(); }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount()) {
            return nullptr;
        }
        // Every cached row is deleted once the generation moves, so a row made for the old
        // numbering is never handed out again.
        if (m_generation != list()->generation()) {
            forget();
            m_generation = list()->generation();
        }
        if (const auto found = m_rows.find(index); found != m_rows.end()) {
            return QAccessible::accessibleInterface(found->second);
        }
        auto* made = new Row(list(), index, const_cast<List*>(this));
        m_rows[index] = QAccessible::registerAccessibleInterface(made);
        return made;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (const auto& [row, id] : m_rows) {
            // After the generation moves, no cached row matches and the answer is -1.
            if (m_generation == list()->generation() &&
                QAccessible::accessibleInterface(id) == child) {
                return row;
            }
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // The coordinates arrive global and are mapped into the viewport before the hit test.
        const QPoint point = list()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = list()->indexAt(point);
        return index.isValid() ? child(index.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        const QModelIndex current = list()->currentIndex();
        // Only while the view has focus; otherwise no focused child.
        return list()->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
    }

private:
    ItemList* list() const { return static_cast<ItemList*>(widget()); }

    void forget() const
    {
        for (const auto& [row, id] : m_rows) {
            QAccessible::deleteAccessibleInterface(id);
        }
        m_rows.clear();
    }

    mutable std::map<int, QAccessible::Id> m_rows;
    mutable int m_generation = 0;
};

} // namespace

QAccessibleInterface* itemListAccessible(const QString& className, QObject* object)
{
    // Answers only for ItemList widgets; other classes get nullptr so Qt falls back to other
    // factories.
    if (className == QLatin1StringView(ItemList::staticMetaObject.className()) &&
        object->isWidgetType()) {
        return new List(static_cast<ItemList*>(object));
    }
    return nullptr;
}

} // namespace ostrel
