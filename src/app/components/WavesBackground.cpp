/*
 * Draws an animated backdrop of three ribbons, each made of several thin strands, coloured by a
 * horizontal hue gradient that shifts with time. Time comes from the wall clock on every paint, so
 * frames keep no state: paintEvent fills black, derives t with time() and hands it to draw. The
 * static helpers hue, grid, time and strandY are pure functions of their arguments. A 34 ms timer
 * requests repaints, and only while the widget is shown. reduceMotion only scales t, slowing every
 * motion to 40 %.
 */
#include "app/components/WavesBackground.h"

#include <QDateTime>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace ostrel {

namespace {

// Seconds between the Unix epoch and 1 January 2001 UTC, the animation's reference date.
constexpr double referenceOffset = 978307200.0;

// Thirteen evenly spaced stops across the width, each taking hue(i, t) at full saturation and
// value 0.78.
QLinearGradient hueGradient(double width, double t)
{
    QLinearGradient gradient(0, 0, width, 0);
    for (int i = 0; i <= 12; ++i) {
        const double h = WavesBackground::hue(i, t);
        gradient.setColorAt(i / 12.0, QColor::fromHsvF(float(h / 360.0), 1.0f, 0.78f, 1.0f));
    }
    return gradient;
}

} // namespace

// Built once on first call; the column order follows Ribbon's declaration.
const std::array<WavesBackground::Ribbon, 3>& WavesBackground::ribbons()
{
    static const std::array<Ribbon, 3> table = {{
        {0.84, 0.09, 0.16, 1.6, 3.1, 2.2, 0.3, 0.012, 0.0, 0.2},
        {0.9, 0.07, 0.12, 2.5, 1.2, 3.3, -0.22, 0.008, 2.1, 0.17},
        {0.95, 0.05, 0.1, 1.1, 2.7, 1.6, 0.16, 0.015, 4.2, 0.14},
    }};
    return table;
}

// A step of width/64, at least 6 px, with one extra step past each edge; e.g. width 640 gives step
// 10 and n = ceil(660/10) = 66, so x runs from −10 to 650.
WavesBackground::Grid WavesBackground::grid(double width)
{
    const double step = std::max(width / 64.0, 6.0);
    return {step, int(std::ceil((width + 2.0 * step) / step))};
}

double WavesBackground::time(qint64 msecsSinceEpoch, bool reduceMotion)
{
    const double seconds = msecsSinceEpoch / 1000.0 - referenceOffset;
    // The modulo comes first, so the time jumps back to 0 once a day in both modes.
    double t = std::fmod(seconds, 86400.0);
    // fmod keeps the dividend's sign, so a clock before the reference date is shifted into [0,
    // 86400).
    if (t < 0) {
        t += 86400.0;
    }
    return t * (reduceMotion ? 0.4 : 1.0);
}

double WavesBackground::hue(int i, double t)
{
    // Stops spread over 0–300° and the whole ramp turns 15° per second; e.g. i = 0, t = 1 gives
    // −15, wrapped to 345. The second fmod brings negative values into [0, 360).
    return std::fmod(std::fmod(300.0 * i / 12.0 - 15.0 * t, 360.0) + 360.0, 360.0);
}

double WavesBackground::strandY(const Ribbon& r, double X, double x, QSizeF size, double t)
{
    using std::numbers::pi;
    const double W = size.width();
    const double H = size.height();
    // The vertical swing scales with height but stops growing past 900 px.
    const double A = std::min(H, 900.0);
    const double s = t * r.speed;
    const double d = t * r.drift;
    const double u = x / W;
    // Taller in the middle of the width.
    const double e = std::abs(std::cos(pi * u)) * 0.45 + 0.55;
    const double w = pi * (u - d);
    // The baseline is r.y of the height. The spread term grows with X, so strands fan apart around
    // a wave shared by all strands of the ribbon.
    return H * r.y +
           A * (X * r.spread * e * std::sin(r.phase + 1.2 * X + 1.7 * s + r.f3 * w) +
                r.amp * e *
                    (0.6 * std::sin(r.phase + 2.0 * s + r.f1 * w) +
                     0.4 * std::sin(0.5 * r.phase + r.f2 * w - 1.3 * s)));
}

void WavesBackground::draw(QPainter& painter, QSizeF size, double t)
{
    const double W = size.width();
    const double H = size.height();
    // An empty or negative size draws nothing, which also keeps x / W from dividing by zero.
    if (W <= 0 || H <= 0) {
        return;
    }
    // One shading per frame, shared by every strand.
    const QBrush hue(hueGradient(W, t));
    const Grid g = grid(W);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Additive blending: where strands cross, their colours add up to brighter light over the
    // black fill.
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    for (const Ribbon& r : ribbons()) {
        QPainterPath path;
        path.reserve(strands * (g.n + 1));
        for (int k = 0; k < strands; ++k) {
            // X runs from −0.5 for the first strand to 0.5 for the last; the division needs
            // strands to be at least 2.
            const double X = k / double(strands - 1) - 0.5;
            for (int j = 0; j <= g.n; ++j) {
                const double x = g.step * j - g.step;
                const QPointF point(x, strandY(r, X, x, size, t));
                // Each strand starts its own subpath, so strands are never joined to one another.
                if (j == 0) {
                    path.moveTo(point);
                } else {
                    path.lineTo(point);
                }
            }
        }
        painter.save();
        painter.setOpacity(r.alpha);
        // The gradient brush colours each strand by its x position, not by strand.
        painter.strokePath(path, QPen(hue, 0.8));
        painter.restore();
    }
    // Normal blending again, so the fade darkens instead of adding.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Black covers everything down to 52 % of the height, then fades to clear at 76 %; e.g. H =
    // 1000 gives solid black to 520 and clear from 760.
    QLinearGradient fade(0, 0.52 * H, 0, 0.76 * H);
    fade.setColorAt(0, Qt::black);
    fade.setColorAt(1, QColor(0, 0, 0, 0));
    painter.fillRect(QRectF(0, 0, W, 0.76 * H), fade);
    painter.restore();
}

WavesBackground::WavesBackground(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // paintEvent covers every pixel with black first, so Qt need not clear the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    m_timer.setTimerType(Qt::PreciseTimer);
    // 34 ms rather than 33: never more than 30 frames a second.
    m_timer.setInterval(34);
    // Ticks only request repaints; since t is read from the clock, a late frame never slows the
    // animation.
    connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void WavesBackground::setReduceMotion(bool reduce)
{
    m_reduceMotion = reduce;
    // Repaints at once; because t is rescaled, the pattern jumps to a new position.
    update();
}

void WavesBackground::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The timer runs only while the widget is visible and is stopped again in hideEvent.
    m_timer.start();
}

void WavesBackground::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

void WavesBackground::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    draw(p, size(), time(QDateTime::currentMSecsSinceEpoch(), m_reduceMotion));
}

} // namespace ostrel
