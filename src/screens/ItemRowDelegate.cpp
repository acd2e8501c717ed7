/*
 * Paints each item row by hand and gives the geometry of its copy buttons, so painting and hit
 * testing both rely on the same buttonRect. paint reads the item through the model and, inside one
 * save/restore, draws the background (selection fill, hover fill or separator line), the icon, the
 * copy buttons, then the name with its marks and the subtitle. The hovered button comes from
 * setHovered, which the list calls; paint only compares it with the index it draws. Status rows
 * get no painting here and take their height from the StatusHeight callback.
 */
#include "screens/ItemRowDelegate.h"

#include "components/Palette.h"
#include "core/records/Item.h"
#include "screens/ItemIcon.h"
#include "screens/ItemListModel.h"
#include "ui/Appearance.h"
#include "ui/Symbol.h"
#include "ui/TextStyle.h"

#include <QFontMetrics>
#include <QPainter>

#include <atomic>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

// Pixel gaps: leading edge to icon, last button to trailing edge, icon to text, between name
// marks, name to subtitle, and the glyph's size inside a button.
constexpr int kLeading = 16;
constexpr int kTrailing = 8;
constexpr int kSpacing = 12;
constexpr int kMarkSpacing = 5;
constexpr int kLineSpacing = 2;
constexpr int kButtonGlyph = 15;

// Raised with a relaxed increment on each item row painted; only the running total is read, so no
// ordering with other memory is needed.
std::atomic<qint64> g_paintedRows{0};

// Built once on first call and reused by every paint, since each row measures and draws with these
// fonts.
const QFont& nameFont()
{
    static const QFont font = ui::font(ui::TextStyle::Body, QFont::Medium);
    return font;
}

const QFont& subtitleFont()
{
    static const QFont font = ui::font(ui::TextStyle::Footnote);
    return font;
}

} // namespace

ItemRowDelegate::ItemRowDelegate(const ItemListModel& model, StatusHeight statusHeight,
                                 QObject* parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
    , m_statusHeight(std::move(statusHeight))
{
}

qint64 ItemRowDelegate::paintedRows()
{
    return g_paintedRows.load();
}

QList<ItemRowDelegate::Button> ItemRowDelegate::buttons(const Item& item)
{
    QList<Button> shown;
    // Only type code 1 gets buttons; for every other type the list is empty, so buttonRect returns
    // an empty rect and buttonAt returns None.
    if (item.type != 1) {
        return shown;
    }
    if (!item.username().isEmpty()) {
        shown.append(Button::Username);
    }
    if (!item.password().isEmpty()) {
        shown.append(Button::Password);
    }
    return shown;
}

QRect ItemRowDelegate::buttonRect(const QRect& row, const Item& item, Button button)
{
    const QList<Button> shown = buttons(item);
    const qsizetype at = shown.indexOf(button);
    if (at < 0) {
        return {};
    }
    // Buttons are laid right to left, the last one shown ending kTrailing before the row's right
    // edge. Example: row.right() 399, two buttons; Username (at 0) gives right = 399 - 8 - 1*36 =
    // 355 and a face spanning x 320..355; Password (at 1) gives right 391, spanning 356..391.
    const int right = row.right() - kTrailing - int(shown.size() - 1 - at) * buttonSize;
    return QRect(right - buttonSize + 1, row.center().y() - buttonSize / 2 + 1, buttonSize,
                 buttonSize);
}

ItemRowDelegate::Button ItemRowDelegate::buttonAt(const QRect& row, const Item& item,
                                                  const QPoint& point)
{
    // Faces never overlap, so the first containing rect is the only one; a point between or
    // outside them yields None.
    for (const Button button : buttons(item)) {
        if (buttonRect(row, item, button).contains(point)) {
            return button;
        }
    }
    return Button::None;
}

void ItemRowDelegate::setHovered(const QPersistentModelIndex& index, Button button)
{
    // Kept as a persistent index so the mark stays on its row while model rows move; paint checks
    // both row and button before drawing the hover circle.
    m_hoveredRow = index;
    m_hoveredButton = button;
}

QSize ItemRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    // Status rows take whatever height the callback reports for that row; item rows all share
    // rowHeight.
    if (m_model.statusAt(index.row())) {
        return {1, m_statusHeight(index.row())};
    }
    return {1, rowHeight};
}

void ItemRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const
{
    const Item* item = m_model.itemAt(index.row());
    if (!item) {
        return; // a status row: its widget draws it
    }
    // Counted only after the status-row check, so the total covers item rows alone.
    g_paintedRows.fetch_add(1, std::memory_order_relaxed);
    const QWidget* widget = option.widget;
    const QRect rect = option.rect;
    QPainter& p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);

    const QColor tint = ui::tintOf(widget);
    const QColor secondary = Palette::secondaryText().in(widget);
    // A selected or hovered row gets a rounded fill inset from the edges instead of the separator;
    // selection takes precedence, and its tint is twice as opaque in the dark scheme.
    if (option.state & QStyle::State_Selected) {
        QColor fill = tint;
        fill.setAlphaF(ui::schemeOf(widget) == ui::ColorScheme::Dark ? 0.32 : 0.16);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect).adjusted(4, 1, -4, -1), 8, 8);
    } else if (option.state & QStyle::State_MouseOver) {
        QColor fill = Palette::text().in(widget);
        fill.setAlphaF(0.05);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect).adjusted(4, 1, -4, -1), 8, 8);
    } else {
        // The separator under the row, from the texts' leading edge.
        QColor line = Palette::outline().in(widget);
        p.setPen(QPen(line, 0.5));
        const qreal y = rect.bottom() + 0.5;
        p.drawLine(QPointF(rect.left() + kLeading + iconSize + kSpacing, y),
                   QPointF(rect.right(), y));
    }

    // The icon.
    const QRectF icon(rect.left() + kLeading, rect.center().y() - iconSize / 2.0 + 0.5, iconSize,
                      iconSize);
    ItemIcon::paint(p, icon, *item, m_model.picture(*item), m_model.site(*item), widget);

    // The copy buttons.
    const QList<Button> shown = buttons(*item);
    // Starts at the trailing margin and moves left to the leftmost button face, so the texts'
    // width stops before any copy button.
    int textRight = rect.right() - kTrailing;
    for (const Button button : shown) {
        const QRect face = buttonRect(rect, *item, button);
        textRight = qMin(textRight, face.left());
        // The hover circle is drawn only when this index and this exact button are the ones
        // setHovered recorded.
        if (m_hoveredRow == index && m_hoveredButton == button) {
            QColor hover = Palette::text().in(widget);
            hover.setAlphaF(0.08);
            p.setPen(Qt::NoPen);
            p.setBrush(hover);
            p.drawEllipse(QRectF(face).adjusted(3, 3, -3, -3));
        }
        QRectF glyph(0, 0, kButtonGlyph, kButtonGlyph);
        glyph.moveCenter(QRectF(face).center());
        ui::Symbol::paint(p, glyph, button == Button::Username ? u"person"_s : u"key"_s,
                          secondary);
    }

    // The name with its marks, and the subtitle under it.
    const int left = int(icon.right()) + kSpacing;
    // Leaves a 4 px gap before the buttons; clamped to zero so a very narrow row elides to nothing
    // instead of getting a negative width.
    const int width = qMax(0, textRight - left - 4);
    const QFontMetrics nameMetrics(nameFont());
    const QFontMetrics subtitleMetrics(subtitleFont());
    const QString subtitle = item->subtitle();
    // The name and optional subtitle are centred as one block. Example: name height 20, subtitle
    // 16 gives 20 + 2 + 16 = 38; in a row spanning y 0..59, center().y() is 29, so the name starts
    // at 29 - 19 + 1 = 11 and the subtitle at 11 + 22 = 33.
    const int block = nameMetrics.height() +
                      (subtitle.isEmpty() ? 0 : kLineSpacing + subtitleMetrics.height());
    int y = rect.center().y() - block / 2 + 1;

    QStringList marks;
    QList<QColor> markColors;
    if (item->favorite) {
        marks.append(u"star.fill"_s);
        markColors.append(tint);
    }
    if (item->collectionId) {
        marks.append(u"person.2"_s);
        markColors.append(secondary);
    }
    if (!item->attachments.isEmpty()) {
        marks.append(u"paperclip"_s);
        markColors.append(secondary);
    }
    const int markSize = ui::pixelSize(ui::TextStyle::Caption2);
    const int marksWidth = int(marks.size()) * (markSize + kMarkSpacing);
    const QString name = item->name().isEmpty() ? u"—"_s : item->name();
    // The name is elided in the width minus the room of its marks, so the marks remain visible; an
    // empty name is shown as an em dash.
    const QString elided = nameMetrics.elidedText(name, Qt::ElideRight, qMax(0, width - marksWidth));
    p.setFont(nameFont());
    p.setPen(Palette::text().in(widget));
    const QRect nameRect(left, y, width, nameMetrics.height());
    p.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter, elided);
    // Marks follow the drawn, possibly elided, text rather than the end of the text rectangle.
    int x = left + nameMetrics.horizontalAdvance(elided) + kMarkSpacing;
    for (qsizetype i = 0; i < marks.size(); ++i) {
        const QRectF mark(x, nameRect.center().y() - markSize / 2.0 + 1, markSize, markSize);
        ui::Symbol::paint(p, mark, marks[i], markColors[i]);
        x += markSize + kMarkSpacing;
    }
    if (!subtitle.isEmpty()) {
        y += nameMetrics.height() + kLineSpacing;
        p.setFont(subtitleFont());
        p.setPen(secondary);
        p.drawText(QRect(left, y, width, subtitleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   subtitleMetrics.elidedText(subtitle, Qt::ElideRight, width));
    }
    // Undoes the pen, brush, font and render hint set above, so later rows start from the view's
    // painter state.
    p.restore();
}

} // namespace ostrel
