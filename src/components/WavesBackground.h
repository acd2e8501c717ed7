#pragma once

#include <QSizeF>
#include <QTimer>
#include <QWidget>
#include <array>
#include <memory>

class QPainter;

namespace ostrel {

// Animated bands of coloured light strands on black, drawn at most 30 times a second. The
// picture is a pure function of the wall-clock time and the size.
class WavesBackground final : public QWidget
{
    Q_OBJECT
public:
    // One band of strands; the fields are fractions of the canvas and time factors.
    struct Ribbon
    {
        double y;      // centre line, fraction of the height from the top
        double amp;    // amplitude of the main wave
        double spread; // how far the strands fan out
        double f1, f2, f3;
        double speed; // time factor of the wave phase
        double drift; // time factor of the horizontal drift
        double phase;
        double alpha; // stroke opacity
    };
    static const std::array<Ribbon, 3>& ribbons();

    static constexpr int strands = 56;

    // Horizontal spacing of a strand's points and the number of steps across the width.
    struct Grid
    {
        double step;
        int n;
    };
    static Grid grid(double width);

    // Animation time for a wall-clock instant: seconds since 1 January 2001 UTC modulo one day,
    // slowed to 0.4 with reduced motion.
    static double time(qint64 msecsSinceEpoch, bool reduceMotion);

    // The hue in degrees (0 to 360) of the shading's colour i (0 to 12) at animation time t:
    // the colours turn through the hue circle at 15 degrees a second.
    static double hue(int i, double t);

    // The height of strand X (-0.5 to 0.5) of a ribbon at horizontal position x.
    static double strandY(const Ribbon& ribbon, double X, double x, QSizeF size, double t);

    // Draws one frame of the given size at animation time t.
    static void draw(QPainter& painter, QSizeF size, double t);
    // The same frame with every strand stroked by the painter, as the algorithm reads; draw()
    // gives the same picture for a fraction of the work. Used where a painter cannot take the
    // frame as an image of its device's pixels (a scaled or rotated painter).
    static void strokeFrame(QPainter& painter, QSizeF size, double t);

    // Where the frame's strands may light pixels: no strand reaches above this row, whatever the
    // time.
    static int bandTop(QSizeF size);

    // One frame after another, drawing each with the buffers of the one before.
    class Frames
    {
    public:
        Frames();
        ~Frames();
        Frames(const Frames&) = delete;
        Frames& operator=(const Frames&) = delete;

        void draw(QPainter& painter, QSizeF size, double t);

    private:
        struct Buffers;
        std::unique_ptr<Buffers> m_buffers;
    };

    explicit WavesBackground(QWidget* parent = nullptr);

    void setReduceMotion(bool reduce);
    bool reduceMotion() const { return m_reduceMotion; }
    // The redraw interval: at most 30 frames a second.
    int frameInterval() const { return m_timer.interval(); }
    bool animating() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer m_timer;
    bool m_reduceMotion = false;
    Frames m_frames;
};

} // namespace ostrel
