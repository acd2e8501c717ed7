#include "ui/Text.h"

#include <QEvent>

namespace ostrel::ui {

Text::Text(const QString& text, TextStyle style, QWidget* parent) : QLabel(text, parent)
{
    // Shown texts are the system's own or the user's, never markup.
    setTextFormat(Qt::PlainText);
    // The colour lives in WindowText; without this a label inside a button would draw in the
    // button's text role.
    setForegroundRole(QPalette::WindowText);
    setStyle(style);
}

void Text::setStyle(TextStyle style, std::optional<QFont::Weight> weight)
{
    setFont(ui::font(style, weight));
}

void Text::setColor(std::optional<DynamicColor> color)
{
    m_color = color;
    applyColor();
}

void Text::setTinted(bool tinted)
{
    m_tinted = tinted;
    applyColor();
}

void Text::setFixedColor(std::optional<QColor> color)
{
    m_fixed = color;
    applyColor();
}

QColor Text::color() const
{
    return palette().color(QPalette::WindowText);
}

void Text::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !m_applying) {
        applyColor();
    }
}

void Text::applyColor()
{
    QColor c;
    if (m_fixed) {
        c = *m_fixed;
    } else if (m_tinted) {
        c = tintOf(this);
    } else if (m_color) {
        c = m_color->in(this);
    } else {
        // Back to the inherited text colour.
        m_applying = true;
        QPalette p = palette();
        p.setResolveMask(p.resolveMask() & ~(quint64(1) << QPalette::WindowText));
        setPalette(p);
        m_applying = false;
        return;
    }
    if (palette().color(QPalette::WindowText) == c) {
        return;
    }
    m_applying = true;
    QPalette p = palette();
    p.setColor(QPalette::WindowText, c);
    setPalette(p);
    m_applying = false;
}

} // namespace ostrel::ui
