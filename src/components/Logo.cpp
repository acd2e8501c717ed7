/*
 * Paints the app mark at a fixed square size: a rounded square in the tint with a white symbol
 * centred in it.
 */
#include "components/Logo.h"

#include <QPainter>

#include "ui/Appearance.h"
#include "ui/Symbol.h"

namespace ostrel {

Logo::Logo(int size, QWidget* parent) : QWidget(parent), m_size(size)
{
    setFixedSize(size, size);
    // A decoration: nothing for assistive technology to read.
    setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);
}

void Logo::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ui::tintOf(this));
    // The proportions scale with size. At 64 px, the corner radius is 17.92 and the symbol box is
    // 33.28 px, inset 15.36 on each side.
    const qreal radius = m_size * 0.28;
    p.drawRoundedRect(QRectF(0, 0, m_size, m_size), radius, radius);
    const qreal mark = m_size * 0.52;
    const QRectF box((m_size - mark) / 2, (m_size - mark) / 2, mark, mark);
    ui::Symbol::paint(p, box, QStringLiteral("lock.shield.fill"), Qt::white);
}

} // namespace ostrel
