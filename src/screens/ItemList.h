#pragma once

#include "screens/ItemListModel.h"
#include "screens/ItemRowDelegate.h"

#include <QListView>
#include <QPointer>

namespace ostrel {

// The list view of the item list: one painted row per item, the status widgets over the first
// rows, copy buttons and the context menu on the row under the pointer, and the keyboard:
// arrows move, Return opens, Ctrl+C copies a login's password, Ctrl+B its user name, the menu
// key opens the current row's menu.
class ItemList final : public QListView
{
    Q_OBJECT
public:
    ItemList(ItemListModel& model, QWidget* parent = nullptr);

    // Lays `widget` over the status row of that kind while the model shows it.
    void setStatusWidget(ItemListModel::Status status, QWidget* widget);
    // The widget over a status row, nothing for an item row.
    QWidget* statusWidgetAt(int row) const;
    ItemRowDelegate* rowDelegate() const { return m_delegate; }
    ItemListModel& itemModel() const { return m_model; }
    // Counts the changes after which a row number may name another row (resets, moves,
    // insertions, removals); what describes rows to assistive technology goes by it.
    int generation() const { return m_generation; }

Q_SIGNALS:
    void copyRequested(int row, ItemRowDelegate::Button button);
    void menuRequested(int row, const QPoint& globalPosition);
    void openRequested(int row);

public:
    // "copy" and the value's name: what a copy button says it does.
    static QString buttonLabel(ItemRowDelegate::Button button);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ItemRowDelegate::Button buttonUnder(const QPoint& position, int* row) const;
    int statusHeight(int row) const;
    void placeStatusWidgets();

    ItemListModel& m_model;
    ItemRowDelegate* m_delegate = nullptr;
    QPointer<QWidget> m_banner;
    QPointer<QWidget> m_errorLine;
    int m_generation = 0;
    int m_pressedRow = -1;
    ItemRowDelegate::Button m_pressedButton = ItemRowDelegate::Button::None;
};

} // namespace ostrel
