/*
 * Shows a short message as a rounded pill that slides up from the bottom of its parent screen and
 * fades in, then slides down and fades out when cleared. setMessage drives everything: it stores
 * the text, restarts the single-shot lifetime timer and runs the appearance animation forward or
 * backward. The timer's timeout clears the message through expire, which calls setMessage again.
 * Each animation step writes m_progress and re-places the widget, and paintEvent uses that same
 * value as opacity. An event filter on the parent re-places the toast whenever the screen is
 * resized.
 */
#include "app/components/Toast.h"

#include <QEvent>
#include <QPainter>

#include "app/components/Palette.h"
#include "ui/TextStyle.h"

namespace ostrel {

namespace {
constexpr int horizontalPadding = 16;
constexpr int verticalPadding = 10;
constexpr int bottomPadding = 24;
// How far the toast travels up from the bottom edge as it appears.
constexpr int travel = 24;
} // namespace

Toast::Toast(QWidget* screen) : QWidget(screen)
{
    // Mouse events pass through to the screen beneath, so the toast never blocks taps.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(ui::font(ui::TextStyle::Subheadline, QFont::Medium));
    // Single-shot, so each message expires once and expire then clears it through setMessage.
    m_life.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; each message gets its full time.
    m_life.setTimerType(Qt::PreciseTimer);
    m_life.setInterval(lifetimeMs);
    connect(&m_life, &QTimer::timeout, this, &Toast::expire);
    m_appearance.setDuration(200);
    m_appearance.setEasingCurve(QEasingCurve::OutCubic);
    m_appearance.setStartValue(0.0);
    m_appearance.setEndValue(1.0);
    // m_progress runs 0 (hidden, lowered) to 1 (resting, opaque); each step re-places so the slide
    // follows the easing curve.
    connect(&m_appearance, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_progress = v.toReal();
        place();
    });
    // finished fires after both the forward and the backward run; only after a clear (no message)
    // is the toast hidden, so a forward run leaves it visible.
    connect(&m_appearance, &QVariantAnimation::finished, this, [this] {
        if (!m_message) {
            hide();
        }
    });
    // Watching the screen lets eventFilter re-centre the toast on every resize.
    if (screen) {
        screen->installEventFilter(this);
    }
    hide();
}

void Toast::setMessage(const std::optional<QString>& message)
{
    // An equal message returns here, so neither the timer nor the signal fires again.
    if (message == m_message) {
        return;
    }
    // Replacing a shown message with another keeps the toast in place and only restarts the timer;
    // the slide-in runs only from the hidden state.
    const bool wasShown = m_message.has_value();
    m_message = message;
    if (m_message) {
        // m_shown is not cleared with the message, so the fade-out still draws the last text.
        m_shown = *m_message;
        m_life.start();
        if (!wasShown) {
            m_appearance.stop();
            m_appearance.setDirection(QAbstractAnimation::Forward);
            m_appearance.start();
        }
        show();
        raise();
        place();
    } else {
        m_life.stop();
        m_appearance.stop();
        // Plays the appearance in reverse, sliding down and fading out; the finished handler then
        // hides the widget.
        m_appearance.setDirection(QAbstractAnimation::Backward);
        m_appearance.start();
    }
    // Emitted for every real change, including the clear caused by expiry.
    Q_EMIT messageChanged(m_message);
}

void Toast::expire()
{
    setMessage(std::nullopt);
}

QSize Toast::sizeHint() const
{
    const QFontMetrics fm(font());
    // One pixel to spare each side so that rounding never elides a text that fits.
    return {fm.horizontalAdvance(m_shown) + 2 * horizontalPadding + 2,
            fm.height() + 2 * verticalPadding};
}

void Toast::place()
{
    const QWidget* screen = parentWidget();
    if (!screen) {
        return;
    }
    QSize s = sizeHint();
    // Width is capped at the screen width less the padding on both sides, never below 0; e.g. a
    // 320 px hint on a 300 px screen becomes 268 and paintEvent elides the text.
    s.setWidth(qMin(s.width(), qMax(0, screen->width() - 2 * horizontalPadding)));
    // With a 40 px toast on an 800 px screen: at progress 1 y is 800−24−40 = 736; at progress 0 it
    // is 24 px lower, 760.
    const int y = screen->height() - bottomPadding - s.height() +
                  qRound((1.0 - m_progress) * travel);
    setGeometry((screen->width() - s.width()) / 2, y, s.width(), s.height());
    update();
}

bool Toast::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
    }
    // The base result is returned, so the resize still reaches the screen.
    return QWidget::eventFilter(watched, event);
}

void Toast::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_progress);
    // The half-pixel inset keeps the 1 px outline inside the widget and on pixel centres.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The platform's translucent material: the raised surface, nearly opaque, with a hairline.
    QColor material = Palette::surfaceVariant().in(this);
    material.setAlphaF(0.94);
    p.setPen(QPen(Palette::outline().in(this), 1));
    p.setBrush(material);
    // A radius of half the height gives fully round ends.
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(Palette::text().in(this));
    p.setFont(font());
    // The text area is one pixel wider on each side than the padding, using the two spare pixels
    // added in sizeHint.
    const QRect text = rect().adjusted(horizontalPadding - 1, 0, -horizontalPadding + 1, 0);
    p.drawText(text, Qt::AlignCenter,
               QFontMetrics(font()).elidedText(m_shown, Qt::ElideRight, text.width()));
}

} // namespace ostrel
