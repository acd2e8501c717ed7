#include "components/WavesBackground.h"

#include <QDateTime>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace ostrel {

namespace {

// Seconds between the Unix epoch and 1 January 2001 UTC, the animation's reference date.
constexpr double referenceOffset = 978307200.0;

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

const std::array<WavesBackground::Ribbon, 3>& WavesBackground::ribbons()
{
    static const std::array<Ribbon, 3> table = {{
        {0.84, 0.09, 0.16, 1.6, 3.1, 2.2, 0.3, 0.012, 0.0, 0.2},
        {0.9, 0.07, 0.12, 2.5, 1.2, 3.3, -0.22, 0.008, 2.1, 0.17},
        {0.95, 0.05, 0.1, 1.1, 2.7, 1.6, 0.16, 0.015, 4.2, 0.14},
    }};
    return table;
}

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
    if (t < 0) {
        t += 86400.0;
    }
    return t * (reduceMotion ? 0.4 : 1.0);
}

double WavesBackground::hue(int i, double t)
{
    return std::fmod(std::fmod(300.0 * i / 12.0 - 15.0 * t, 360.0) + 360.0, 360.0);
}

double WavesBackground::strandY(const Ribbon& r, double X, double x, QSizeF size, double t)
{
    using std::numbers::pi;
    const double W = size.width();
    const double H = size.height();
    const double A = std::min(H, 900.0);
    const double s = t * r.speed;
    const double d = t * r.drift;
    const double u = x / W;
    // Taller in the middle of the width.
    const double e = std::abs(std::cos(pi * u)) * 0.45 + 0.55;
    const double w = pi * (u - d);
    return H * r.y + A * (X * r.spread * e * std::sin(r.phase + 1.2 * X + 1.7 * s + r.f3 * w) +
                          r.amp * e *
                              (0.6 * std::sin(r.phase + 2.0 * s + r.f1 * w) +
                               0.4 * std::sin(0.5 * r.phase + r.f2 * w - 1.3 * s)));
}

namespace {

// The heights of every point of every strand of a ribbon, strand after strand, as strandY() gives
// them: the terms that depend on a point's x alone once per x, the one that also depends on the
// strand by the angle-sum rule, so that no point costs a sine of its own.
void strandHeights(const WavesBackground::Ribbon& r, QSizeF size, double t,
                   std::vector<double>& heights)
{
    using std::numbers::pi;
    const double W = size.width();
    const double H = size.height();
    const double A = std::min(H, 900.0);
    const WavesBackground::Grid g = WavesBackground::grid(W);
    const size_t points = size_t(g.n) + 1;
    const double s = t * r.speed;
    const double d = t * r.drift;
    std::vector<double> base(points);
    std::vector<double> swing(points);
    std::vector<double> sinB(points);
    std::vector<double> cosB(points);
    for (size_t j = 0; j < points; ++j) {
        const double x = g.step * double(j) - g.step;
        const double u = x / W;
        const double e = std::abs(std::cos(pi * u)) * 0.45 + 0.55;
        const double w = pi * (u - d);
        base[j] = H * r.y + A * r.amp * e *
                                (0.6 * std::sin(r.phase + 2.0 * s + r.f1 * w) +
                                 0.4 * std::sin(0.5 * r.phase + r.f2 * w - 1.3 * s));
        swing[j] = A * r.spread * e;
        sinB[j] = std::sin(r.f3 * w);
        cosB[j] = std::cos(r.f3 * w);
    }
    heights.resize(size_t(WavesBackground::strands) * points);
    for (int k = 0; k < WavesBackground::strands; ++k) {
        const double X = k / double(WavesBackground::strands - 1) - 0.5;
        const double a = r.phase + 1.2 * X + 1.7 * s;
        const double sinA = std::sin(a);
        const double cosA = std::cos(a);
        double* const strand = heights.data() + size_t(k) * points;
        for (size_t j = 0; j < points; ++j) {
            strand[j] = base[j] + swing[j] * X * (sinA * cosB[j] + cosA * sinB[j]);
        }
    }
}

constexpr double kPenWidth = 0.8;

void fade(QPainter& painter, double W, double H)
{
    QLinearGradient fade(0, 0.52 * H, 0, 0.76 * H);
    fade.setColorAt(0, Qt::black);
    fade.setColorAt(1, QColor(0, 0, 0, 0));
    painter.fillRect(QRectF(0, 0, W, 0.76 * H), fade);
}

// The light of rows [top, top + rows) of a frame `width` pixels wide, row after row.
struct Light
{
    float* values;
    int width;
    int top;
    int rows;

    void add(int column, int row, float amount) const
    {
        row -= top;
        if (column >= 0 && column < width && row >= 0 && row < rows) {
            values[size_t(row) * size_t(width) + size_t(column)] += amount;
        }
    }
};

// Adds the light of one strand, the polyline through (x0 + j step, heights[j]), as the painter's
// thin antialiased lines light pixels: along the longer axis of each segment, one pixel column
// (or row) at a time, its light shared between the two pixels the line passes between, each
// pixel centre counted by one segment only.
void addStrand(const Light& light, double x0, double step, const double* heights, size_t points,
               float intensity)
{
    for (size_t j = 0; j + 1 < points; ++j) {
        const double ax = x0 + step * double(j);
        const double ay = heights[j];
        const double bx = ax + step;
        const double by = heights[j + 1];
        const double dy = by - ay;
        if (std::abs(dy) <= step) {
            const int first = std::max(0, int(std::ceil(ax - 0.5)));
            const int end = std::min(light.width, int(std::ceil(bx - 0.5)));
            const double slope = dy / step;
            for (int c = first; c < end; ++c) {
                const double y = ay + (c + 0.5 - ax) * slope - 0.5;
                const double row = std::floor(y);
                const float below = float(y - row) * intensity;
                light.add(c, int(row), intensity - below);
                light.add(c, int(row) + 1, below);
            }
        } else {
            const double ux = dy > 0 ? ax : bx;
            const double uy = std::min(ay, by);
            const double ly = std::max(ay, by);
            const double slope = (dy > 0 ? step : -step) / (ly - uy);
            const int first = std::max(light.top, int(std::ceil(uy - 0.5)));
            const int end = std::min(light.top + light.rows, int(std::ceil(ly - 0.5)));
            for (int r = first; r < end; ++r) {
                const double x = ux + (r + 0.5 - uy) * slope - 0.5;
                const double column = std::floor(x);
                const float right = float(x - column) * intensity;
                light.add(int(column), r, intensity - right);
                light.add(int(column) + 1, r, right);
            }
        }
    }
}

} // namespace

int WavesBackground::bandTop(QSizeF size)
{
    // |X| <= 0.5, e <= 1, and the two sines of the main wave weigh 0.6 + 0.4 at most; the line
    // and its antialiasing reach two pixels beyond.
    const double H = size.height();
    const double A = std::min(H, 900.0);
    double top = H;
    for (const Ribbon& r : ribbons()) {
        top = std::min(top, H * r.y - A * (0.5 * r.spread + r.amp));
    }
    return int(std::clamp(std::floor(top) - 2, 0.0, double(std::numeric_limits<int>::max())));
}

void WavesBackground::strokeFrame(QPainter& painter, QSizeF size, double t)
{
    const double W = size.width();
    const double H = size.height();
    if (W <= 0 || H <= 0) {
        return;
    }
    // One shading per frame, shared by every strand.
    const QBrush hue(hueGradient(W, t));
    const Grid g = grid(W);
    std::vector<double> heights;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    for (const Ribbon& r : ribbons()) {
        strandHeights(r, size, t, heights);
        QPainterPath path;
        path.reserve(strands * (g.n + 1));
        for (int k = 0; k < strands; ++k) {
            const double* strand = heights.data() + size_t(k) * size_t(g.n + 1);
            for (int j = 0; j <= g.n; ++j) {
                const QPointF point(g.step * j - g.step, strand[j]);
                if (j == 0) {
                    path.moveTo(point);
                } else {
                    path.lineTo(point);
                }
            }
        }
        painter.save();
        painter.setOpacity(r.alpha);
        painter.strokePath(path, QPen(hue, kPenWidth));
        painter.restore();
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    fade(painter, W, H);
    painter.restore();
}

void WavesBackground::draw(QPainter& painter, QSizeF size, double t)
{
    Frames().draw(painter, size, t);
}

// The strands' light is added up in a buffer of the band they can reach, coloured by the shading
// once per pixel (its colour depends on x alone, and adding light of one colour over black is
// multiplying that colour), and added onto the painter's pixels in one go: the painter's own
// strokes fetched the shading and blended once per pixel of every strand.
struct WavesBackground::Frames::Buffers
{
    std::vector<float> light;
    std::vector<double> heights;
    QImage hues; // one row of the shading
    QImage band; // the band's coloured light
};

WavesBackground::Frames::Frames() : m_buffers(std::make_unique<Buffers>()) {}

WavesBackground::Frames::~Frames() = default;

void WavesBackground::Frames::draw(QPainter& painter, QSizeF size, double t)
{
    const double W = size.width();
    const double H = size.height();
    if (W <= 0 || H <= 0) {
        return;
    }
    // The band goes onto the device's pixels one to one, or not as an image at all.
    const QTransform device = painter.deviceTransform();
    if (device.type() > QTransform::TxTranslate || device.dx() != std::round(device.dx()) ||
        device.dy() != std::round(device.dy()) || painter.device() == nullptr ||
        painter.device()->devicePixelRatioF() != 1.0) {
        strokeFrame(painter, size, t);
        return;
    }
    // The band of a very large frame is stroked: its buffers would take more than they save.
    constexpr double kLargestBand = 8.0 * 1024 * 1024; // pixels
    const double top = std::min(std::ceil(H), double(bandTop(size)));
    if (std::ceil(W) * (std::ceil(H) - top) > kLargestBand) {
        strokeFrame(painter, size, t);
        return;
    }
    Buffers& b = *m_buffers;
    const int width = int(std::ceil(W));
    const int rows = int(std::ceil(H) - top);
    b.light.assign(size_t(width) * size_t(rows), 0.0f);
    const Light light{b.light.data(), width, int(top), rows};
    const Grid g = grid(W);
    const size_t points = size_t(g.n) + 1;
    for (const Ribbon& r : ribbons()) {
        strandHeights(r, size, t, b.heights);
        const float intensity = float(r.alpha * kPenWidth);
        for (int k = 0; k < strands; ++k) {
            addStrand(light, -g.step, g.step, b.heights.data() + size_t(k) * points, points,
                      intensity);
        }
    }

    if (b.hues.width() != width) {
        b.hues = QImage(width, 1, QImage::Format_ARGB32_Premultiplied);
    }
    {
        QPainter shading(&b.hues);
        shading.setCompositionMode(QPainter::CompositionMode_Source);
        shading.fillRect(QRectF(0, 0, W, 1), hueGradient(W, t));
    }
    if (b.band.width() != width || b.band.height() != rows) {
        b.band = QImage(width, rows, QImage::Format_ARGB32_Premultiplied);
    }
    if (rows > 0 && (b.hues.isNull() || b.band.isNull())) {
        strokeFrame(painter, size, t); // no memory for them
        return;
    }
    const auto* hues = reinterpret_cast<const QRgb*>(b.hues.constScanLine(0));
    for (int y = 0; y < rows; ++y) {
        const float* in = b.light.data() + size_t(y) * size_t(width);
        auto* out = reinterpret_cast<QRgb*>(b.band.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const float sum = in[x];
            if (sum <= 0) {
                out[x] = 0;
                continue;
            }
            const QRgb hue = hues[x];
            const auto channel = [sum](int c) {
                return std::min(255, int(sum * float(c) + 0.5f));
            };
            out[x] =
                qRgba(channel(qRed(hue)), channel(qGreen(hue)), channel(qBlue(hue)), channel(255));
        }
    }

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    painter.drawImage(QPointF(0, top), b.band);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    fade(painter, W, H);
    painter.restore();
}

WavesBackground::WavesBackground(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    m_timer.setTimerType(Qt::PreciseTimer);
    // 34 ms rather than 33: never more than 30 frames a second.
    m_timer.setInterval(34);
    // Only the band the strands can reach changes from one frame to the next: above it the
    // frame stays black, and the widgets over it need not be painted again.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        const int top = bandTop(size());
        update(0, top, width(), height() - top);
    });
}

void WavesBackground::setReduceMotion(bool reduce)
{
    m_reduceMotion = reduce;
    update();
}

void WavesBackground::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void WavesBackground::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

void WavesBackground::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (event->rect().bottom() >= bandTop(size())) {
        m_frames.draw(p, size(), time(QDateTime::currentMSecsSinceEpoch(), m_reduceMotion));
    }
}

} // namespace ostrel
