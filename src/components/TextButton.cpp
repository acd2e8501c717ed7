/*
 * A flat push button that paints only its title, in its own colour or the tint, plus a rounded
 * focus ring. Its paintEvent replaces the style's drawing entirely.
 */
#include "components/TextButton.h"

#include "components/Palette.h"

#include <QPainter>
#include <QStyleOptionFocusRect>

namespace ostrel {

TextButton::TextButton(const QString& text, ui::TextStyle style, QWidget* parent)
    : QPushButton(parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(ui::font(style));
    // Auto-default is off, so focusing it inside a dialog never makes it the button that Enter
    // presses.
    setAutoDefault(false);
    setTitle(text);
}

void TextButton::setTitle(const QString& text)
{
    setText(text);
    setAccessibleName(text);
    updateGeometry();
}

void TextButton::setColor(std::optional<ui::DynamicColor> color)
{
    m_color = color;
    update();
}

void TextButton::setDestructive(bool destructive)
{
    // false resets to the tint and discards any colour set before.
    setColor(destructive ? std::optional<ui::DynamicColor>(Palette::error()) : std::nullopt);
}

void TextButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor ink = m_color ? m_color->in(this) : ui::tintOf(this);
    // The disabled fade takes precedence over the pressed one.
    if (!isEnabled()) {
        ink.setAlphaF(0.4);
    } else if (isDown()) {
        ink.setAlphaF(0.6);
    }
    p.setPen(ink);
    p.setFont(font());
    // With TextShowMnemonic, an ampersand in the title underlines the next letter instead of being
    // printed.
    p.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
    if (hasFocus()) {
        QColor ring = ui::tintOf(this);
        ring.setAlphaF(0.6);
        p.setPen(QPen(ring, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}

} // namespace ostrel
