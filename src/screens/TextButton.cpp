/*
 * Paints a borderless text-only button. Its title is drawn centred in the tint, or in the error
 * colour when destructive; it is halved in alpha while pressed and greyed while disabled. A
 * rounded ring is drawn when it has keyboard focus. The size is taken from the text alone.
 */
#include "screens/TextButton.h"

#include "app/components/Palette.h"
#include "ui/Appearance.h"
#include "ui/TextStyle.h"

#include <QPainter>

namespace ostrel {

TextButton::TextButton(const QString& title, QWidget* parent) : QAbstractButton(parent)
{
    setFont(ui::font(ui::TextStyle::Body));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // A fixed policy keeps the button at exactly its sizeHint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setTitle(title);
}

void TextButton::setTitle(const QString& title)
{
    setText(title);
    setAccessibleName(title);
    // A new title changes sizeHint, so the layout is told to re-measure.
    updateGeometry();
    update();
}

void TextButton::setDestructive(bool destructive)
{
    m_destructive = destructive;
    update();
}

QSize TextButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The text's width and line height plus 8 px each way. For example, a 60 px wide title with a
    // 17 px line gives 68 × 25.
    return {metrics.horizontalAdvance(text()) + 8, metrics.height() + 8};
}

void TextButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QColor c = m_destructive ? Palette::error().in(this) : ui::tintOf(this);
    // Pressing halves the alpha of whichever colour was chosen. A disabled button switches to the
    // secondary text colour at 60% of its alpha.
    if (isDown()) {
        c.setAlphaF(c.alphaF() * 0.5);
    } else if (!isEnabled()) {
        c = Palette::secondaryText().in(this);
        c.setAlphaF(c.alphaF() * 0.6);
    }
    p.setPen(c);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
    if (hasFocus()) {
        p.setRenderHint(QPainter::Antialiasing);
        QColor ring = ui::tintOf(this);
        ring.setAlphaF(0.5);
        p.setPen(QPen(ring, 1.5));
        p.setBrush(Qt::NoBrush);
        // Inset by 1 px so the 1.5 px pen is not clipped at the widget's edges.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }
}

} // namespace ostrel
