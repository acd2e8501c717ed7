#pragma once

#include <QStyledItemDelegate>

#include <functional>

namespace ostrel {

class ItemListModel;
struct Item;

// Paints the item rows (icon, name with its marks, subtitle and, for logins, the copy buttons)
// without a widget per row; every item row has the same height. Status rows take the height of
// the widget that lies over them.
class ItemRowDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int rowHeight = 60;
    static constexpr int iconSize = 40;
    static constexpr int buttonSize = 36;

    enum class Button { None, Username, Password };

    using StatusHeight = std::function<int(int row)>;

    ItemRowDelegate(const ItemListModel& model, StatusHeight statusHeight, QObject* parent);

    // The copy buttons a login row shows: the user name's when it has one, then the password's.
    static QList<Button> buttons(const Item& item);
    // The rectangle of a row's copy button, empty when the row shows none.
    static QRect buttonRect(const QRect& row, const Item& item, Button button);
    static Button buttonAt(const QRect& row, const Item& item, const QPoint& point);

    // Counts paint calls of item rows (the benchmark checks that only visible rows paint).
    static qint64 paintedRows();

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    void setHovered(const QPersistentModelIndex& index, Button button);

private:
    const ItemListModel& m_model;
    StatusHeight m_statusHeight;
    QPersistentModelIndex m_hoveredRow;
    Button m_hoveredButton = Button::None;
};

} // namespace ostrel
