/*
 * Shows a live TOTP code. A one-second timer calls tick, which asks VaultCrypto::totp for the
 * code, period and seconds remaining at the clock's time. If that call throws, the code row is
 * hidden and an error text is shown instead. The Ring child reads remaining(), ringFraction() and
 * ringColor() from the view whenever it repaints, and tick asks it to repaint. The clock is a
 * replaceable function, and setClock recomputes at once.
 */
#include "screens/TotpView.h"

#include "components/Palette.h"
#include "core/crypto/Totp.h"
#include "core/l10n/L10n.h"
#include "ui/Appearance.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include <QPainter>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {
constexpr int ringSize = 30;
constexpr qreal ringLine = 3;
// The ring switches to the error colour once 5 or fewer seconds remain; at 6 seconds it still uses
// the tint.
constexpr qint64 warningSeconds = 5;
} // namespace

class TotpView::Ring final : public QWidget
{
public:
    // The owner pointer stays valid after the constructor reparents the ring into the row, because
    // the row is itself a child of the view.
    explicit Ring(TotpView* owner) : QWidget(owner), m_owner(owner)
    {
        setFixedSize(ringSize, ringSize);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Inset by half the line width so the 3 px stroke stays inside the 30 px widget, giving a
        // 27 px circle.
        const QRectF circle = QRectF(rect()).adjusted(ringLine / 2, ringLine / 2, -ringLine / 2,
                                                      -ringLine / 2);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Palette::outline().in(this), ringLine));
        p.drawEllipse(circle);
        // From the top, clockwise, for the part of the step that is left.
        QPen arc(m_owner->ringColor(), ringLine);
        arc.setCapStyle(Qt::RoundCap);
        p.setPen(arc);
        // Qt measures angles in sixteenths of a degree: 90 × 16 starts at the top, and a negative
        // span runs clockwise. With 10 of 30 seconds left the span is −1920, a 120° arc.
        p.drawArc(circle, 90 * 16, -qRound(m_owner->ringFraction() * 360 * 16));
        p.setPen(Palette::text().in(this));
        p.setFont(ui::font(ui::TextStyle::Caption2));
        p.drawText(rect(), Qt::AlignCenter, QString::number(m_owner->remaining()));
    }

private:
    TotpView* m_owner;
};

TotpView::TotpView(const QString& secret, QWidget* parent)
    : QWidget(parent), m_secret(secret), m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
    auto* stack = ui::vstack(this, 0);
    m_row = new QWidget(this);
    auto* row = ui::hstack(m_row, 8);
    m_codeText = new ui::Text({}, ui::TextStyle::Title3, m_row);
    m_codeText->setStyle(ui::TextStyle::Title3, QFont::DemiBold);
    m_codeText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_codeText);
    ui::addSpacer(row);
    m_ring = new Ring(this);
    // Created with the view as its owner, then moved into the row so the row's layout places it
    // next to the code.
    m_ring->setParent(m_row);
    row->addWidget(m_ring);
    m_copy = new ui::SymbolButton(u"doc.on.doc"_s, 20, m_row);
    m_copy->setAccessibleName(L10n::string(u"copy"_s));
    // The signal carries the raw code without the display space, and nothing is emitted while the
    // secret is invalid.
    connect(m_copy, &QAbstractButton::clicked, this, [this] {
        if (m_code) {
            Q_EMIT copyRequested(*m_code);
        }
    });
    row->addWidget(m_copy);
    stack->addWidget(m_row);

    m_invalid = new ui::Text(L10n::string(u"totp_invalid"_s), ui::TextStyle::Body, this);
    m_invalid->setColor(Palette::error());
    stack->addWidget(m_invalid);

    // A precise one-second timer keeps the countdown from drifting. The immediate tick shows a
    // code without waiting for the first timeout.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &TotpView::tick);
    m_timer.start();
    tick();
}

void TotpView::setClock(Clock clock)
{
    m_clock = std::move(clock);
    tick();
}

void TotpView::tick()
{
    try {
        // Any exception from the computation is treated as an unusable secret.
        const VaultCrypto::Totp totp = VaultCrypto::totp(m_secret, m_clock());
        m_code = totp.code;
        m_period = totp.period;
        m_remaining = totp.remaining;
    } catch (...) {
        // Only the code is cleared; the period and remaining keep their last values.
        m_code.reset();
    }
    // Exactly one of the code row and the error text is visible after each tick.
    m_row->setVisible(m_code.has_value());
    m_invalid->setVisible(!m_code);
    if (m_code) {
        m_codeText->setText(shownCode());
        m_codeText->setAccessibleName(*m_code);
        m_ring->setAccessibleName(QString::number(m_remaining));
        m_ring->update();
    }
}

QString TotpView::shownCode() const
{
    const QString raw = code();
    if (raw.size() == 6) {
        // A six-digit code is split three and three, so "123456" becomes "123 456". Any other
        // length, including the empty string when invalid, is returned unchanged.
        return raw.left(3) + u' ' + raw.right(3);
    }
    return raw;
}

qreal TotpView::ringFraction() const
{
    // With 7 of 30 seconds left this is about 0.233. A non-positive period gives 0 rather than
    // dividing by zero.
    return m_period > 0 ? qreal(m_remaining) / qreal(m_period) : 0;
}

QColor TotpView::ringColor() const
{
    return m_remaining > warningSeconds ? ui::tintOf(this) : Palette::error().in(this);
}

QString TotpView::invalidText() const
{
    // isVisibleTo(this) checks visibility relative to the view, so the answer holds even while the
    // view itself is not shown.
    return m_invalid->isVisibleTo(this) ? m_invalid->text() : QString();
}

} // namespace ostrel
