/*
 * Proxies the platform style and replaces only the check indicators of check boxes and item views
 * with a rounded box painted from palette roles. Every other primitive is passed to the base
 * style. install sets this style at most once per widget application and gives the application
 * font the family of the body text style.
 */
#include "ui/Style.h"

#include "ui/TextStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>

namespace ostrel::ui {

namespace {

// The mix of two colours, `amount` of the second.
QColor blend(const QColor& a, const QColor& b, qreal amount)
{
    // Linear mix per channel: amount 0 gives a and 1 gives b. Alpha is not carried, so the result
    // is opaque.
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * amount,
                            a.greenF() + (b.greenF() - a.greenF()) * amount,
                            a.blueF() + (b.blueF() - a.blueF()) * amount);
}

void drawCheckBox(const QStyleOption* option, QPainter* p)
{
    const QPalette& pal = option->palette;
    // A partially checked box counts as on. It is filled like a checked one and marked with a dash
    // instead of a tick.
    const bool on = option->state & (QStyle::State_On | QStyle::State_NoChange);
    const bool enabled = option->state & QStyle::State_Enabled;
    // The 1.5 inset keeps the outline's stroke inside the option rect.
    const QRectF box = QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5);
    // Colours come from the Active group even in inactive windows, so the box keeps its look when
    // focus leaves. A disabled box is shown through opacity instead.
    const QColor tint = pal.color(QPalette::Active, QPalette::Highlight);

    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (!enabled) {
        p->setOpacity(0.4);
    }
    if (on) {
        p->setPen(Qt::NoPen);
        // Pressing darkens the fill with darker(115).
        p->setBrush(option->state & QStyle::State_Sunken ? tint.darker(115) : tint);
    } else {
        const QColor base = pal.color(QPalette::Active, QPalette::Base);
        const QColor text = pal.color(QPalette::Active, QPalette::Text);
        // The outline is 45% of the way from base to text. A pressed empty box is filled at 12%.
        p->setPen(QPen(blend(base, text, 0.45), 1.5));
        p->setBrush(option->state & QStyle::State_Sunken ? blend(base, text, 0.12) : base);
    }
    p->drawRoundedRect(box, 4, 4);
    if (on) {
        QPen mark(pal.color(QPalette::Active, QPalette::HighlightedText), 2);
        mark.setCapStyle(Qt::RoundCap);
        mark.setJoinStyle(Qt::RoundJoin);
        p->setPen(mark);
        p->setBrush(Qt::NoBrush);
        // The mark sits in the middle of the box, inset 22% of its size on each side.
        const QRectF in = box.adjusted(box.width() * 0.22, box.height() * 0.22, -box.width() * 0.22,
                                       -box.height() * 0.22);
        if (option->state & QStyle::State_NoChange) {
            p->drawLine(QPointF(in.left(), in.center().y()), QPointF(in.right(), in.center().y()));
        } else {
            QPainterPath tick;
            // The tick starts 55% down the left edge, dips to the bottom at 38% across, then rises
            // to the top-right corner.
            tick.moveTo(in.left(), in.top() + in.height() * 0.55);
            tick.lineTo(in.left() + in.width() * 0.38, in.bottom());
            tick.lineTo(in.right(), in.top());
            p->drawPath(tick);
        }
    }
    p->restore();
}

} // namespace

void Style::install()
{
    // Returns early without a widget application, or when a Style is already installed, which
    // makes repeated calls do nothing.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) ||
        dynamic_cast<Style*>(QApplication::style())) {
        return;
    }
    QApplication::setStyle(new Style);
    // The controls the platform draws with the application's font (dialogs, pop-ups, combo boxes,
    // check boxes) take the face of the app's own texts, at the size the platform chose.
    QFont face = QApplication::font();
    // Only the family changes; the point size the platform chose stays.
    face.setFamily(font(TextStyle::Body).family());
    QApplication::setFont(face);
}

void Style::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                          const QWidget* widget) const
{
    switch (element) {
    case PE_IndicatorCheckBox:
    case PE_IndicatorItemViewItemCheck:
        drawCheckBox(option, painter);
        return;
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

} // namespace ostrel::ui
