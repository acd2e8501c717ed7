/*
 * Animates a ring of spokes with a timer that runs only while the widget is shown. Each tick
 * advances m_step and repaints, and each paint fades every spoke by how many steps it trails the
 * current one, so one lap takes about a second.
 */
#include "ui/Spinner.h"

#include <QPainter>
#include <QPainterPath>

namespace ostrel::ui {

namespace {
constexpr int spokes = 12;
}

Spinner::Spinner(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // 1000 / 12 rounds down to 83 ms per step.
    m_timer.setInterval(1000 / spokes);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % spokes;
        update();
    });
}

void Spinner::setColor(std::optional<QColor> color)
{
    m_color = color;
    update();
}

void Spinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void Spinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height());
    // An explicit colour wins; otherwise the palette's placeholder text role is used.
    const QColor base = m_color.value_or(palette().color(QPalette::PlaceholderText));
    p.translate(width() / 2.0, height() / 2.0);
    const qreal inner = side * 0.24;
    const qreal outer = side * 0.48;
    for (int i = 0; i < spokes; ++i) {
        // Adding spokes before the modulo keeps age in 0..11 when i is past m_step. The leading
        // spoke (age 0) has full alpha and the oldest (age 11) keeps about 27%, from 1 - 11/12 *
        // 0.8.
        const int age = (m_step - i + spokes) % spokes;
        QColor c = base;
        c.setAlphaF(base.alphaF() * (1.0 - age / qreal(spokes) * 0.8));
        p.setPen(QPen(c, side * 0.09, Qt::SolidLine, Qt::RoundCap));
        p.save();
        // Each spoke is drawn straight up from the centre, then turned by 30 degrees times its
        // index.
        p.rotate(360.0 * i / spokes);
        p.drawLine(QPointF(0, -inner), QPointF(0, -outer));
        p.restore();
    }
}

} // namespace ostrel::ui
