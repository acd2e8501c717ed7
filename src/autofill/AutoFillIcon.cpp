/*
 * Paints an item's square mark: a rounded square washed with the widget's tint, then either the
 * item's emoji or a symbol picked from the item's type. The painter state is saved and restored
 * around the drawing, so callers keep their own settings.
 */
#include "autofill/AutoFillIcon.h"

#include "app/components/Palette.h"
#include "ui/Appearance.h"
#include "ui/Symbol.h"
#include "ui/TextStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace ostrel::AutoFillIcon {

namespace {

QString typeSymbol(qint64 type)
{
    // Types 2, 3 and 4 have their own symbols; every other value, including unknown ones, falls
    // back to the key symbol.
    switch (type) {
    case 2:
        return u"note.text"_s;
    case 3:
        return u"creditcard"_s;
    case 4:
        return u"person.text.rectangle"_s;
    default:
        return u"key"_s;
    }
}

} // namespace

void paint(QPainter& painter, const QRect& rect, const Item& item, const QWidget* on)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor wash = ui::tintOf(on);
    // The wash is the tint at 14 % opacity.
    wash.setAlphaF(0.14);
    QPainterPath square;
    // Corner radius is 22 % of the width, e.g. 8 px for a 36 px square.
    square.addRoundedRect(QRectF(rect), rect.width() * 0.22, rect.width() * 0.22);
    painter.fillPath(square, wash);
    // An emoji icon type with an empty value falls through to the type symbol.
    if (item.iconType() == u"emoji"_s && !item.iconValue().isEmpty()) {
        painter.setFont(ui::systemFont(rect.height() * 0.55));
        painter.setPen(Palette::text().in(on));
        painter.drawText(rect, Qt::AlignCenter, item.iconValue());
    } else {
        // An inset of 22 % on each side leaves the symbol 56 % of the square.
        const qreal inset = rect.width() * 0.22;
        ui::Symbol::paint(painter, QRectF(rect).adjusted(inset, inset, -inset, -inset),
                          typeSymbol(item.type), ui::tintOf(on));
    }
    painter.restore();
}

} // namespace ostrel::AutoFillIcon
