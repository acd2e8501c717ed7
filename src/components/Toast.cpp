#include "components/Toast.h"

#include <QDesktopServices>
#include <QEvent>
#include <QPainter>

#include "components/Palette.h"
#include "core/l10n/L10n.h"
#include "ui/TextStyle.h"

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {
constexpr int horizontalPadding = 16;
constexpr int verticalPadding = 10;
constexpr int bottomPadding = 24;
constexpr int textFlags = Qt::AlignCenter | Qt::TextWordWrap;
// Measured from the top: centring in a tall box can round the height either way.
constexpr int measureFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
} // namespace

Toast::Toast(QWidget* screen) : QWidget(screen)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(ui::font(ui::TextStyle::Subheadline, QFont::Medium));
    m_life.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; each message gets its full time.
    m_life.setTimerType(Qt::PreciseTimer);
    m_life.setInterval(lifetimeMs);
    connect(&m_life, &QTimer::timeout, this, &Toast::expire);
    m_appearance.setDuration(200);
    m_appearance.setEasingCurve(QEasingCurve::OutCubic);
    m_appearance.setStartValue(0.0);
    m_appearance.setEndValue(1.0);
    connect(&m_appearance, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_progress = v.toReal();
        place();
    });
    connect(&m_appearance, &QVariantAnimation::finished, this, [this] {
        if (!m_message) {
            hide();
        }
    });
    if (screen) {
        screen->installEventFilter(this);
    }
    hide();
}

void Toast::setMessage(const std::optional<QString>& message)
{
    if (message == m_message) {
        return;
    }
    const bool wasShown = m_message.has_value();
    m_message = message;
    if (m_message) {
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
        m_appearance.setDirection(QAbstractAnimation::Backward);
        m_appearance.start();
    }
    Q_EMIT messageChanged(m_message);
}

void Toast::expire()
{
    setMessage(std::nullopt);
}

QSize Toast::sizeHint() const
{
    const QWidget* screen = parentWidget();
    return sizeFor(screen ? qMax(0, screen->width() - 2 * horizontalPadding) : QWIDGETSIZE_MAX);
}

QSize Toast::sizeFor(int maxWidth) const
{
    // The whole message, wrapped at the width the screen leaves: never cut short.
    const int textWidth = qMax(1, maxWidth - 2 * horizontalPadding);
    const QRect text = QFontMetrics(font()).boundingRect(QRect(0, 0, textWidth, QWIDGETSIZE_MAX),
                                                         measureFlags, m_shown);
    // One pixel to spare each side so that rounding never wraps a text that fits.
    return {qMin(maxWidth, text.width() + 2 * horizontalPadding + 2),
            text.height() + 2 * verticalPadding};
}

QRect Toast::textRect() const
{
    return rect().adjusted(horizontalPadding - 1, verticalPadding, -horizontalPadding + 1,
                           -verticalPadding);
}

void Toast::place()
{
    const QWidget* screen = parentWidget();
    if (!screen) {
        return;
    }
    const QSize s = sizeHint();
    // At rest 24 above the bottom edge; on the way in or out it moves from beyond that edge.
    const int rest = screen->height() - bottomPadding - s.height();
    const int y = rest + qRound((1.0 - m_progress) * (screen->height() - rest));
    setGeometry((screen->width() - s.width()) / 2, y, s.width(), s.height());
    update();
}

bool Toast::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
    }
    return QWidget::eventFilter(watched, event);
}

void Toast::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_progress);
    const QRectF r = QRectF(rect());
    // The platform's translucent material in a capsule: the raised surface, nearly opaque.
    QColor material = Palette::surfaceVariant().in(this);
    material.setAlphaF(0.94);
    p.setPen(Qt::NoPen);
    p.setBrush(material);
    const qreal radius = qMin(r.width(), r.height()) / 2;
    p.drawRoundedRect(r, radius, radius);
    p.setPen(Palette::text().in(this));
    p.setFont(font());
    p.drawText(textRect(), textFlags, m_shown);
}

bool Toast::openInBrowser(const QUrl& url)
{
    if (QDesktopServices::openUrl(url)) {
        return true;
    }
    const QString shown =
        url.host().isEmpty() ? url.toDisplayString(QUrl::RemoveUserInfo) : url.host();
    setMessage(L10n::format(L10n::string(u"open_failed"_s), {shown}));
    return false;
}

} // namespace ostrel
