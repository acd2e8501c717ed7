/*
 * Paints an overlay of the background colour with the logo in its centre, and drives a progress
 * from 0 to 1 that scales the logo up and fades both away. The animation starts on the first show
 * only and calls finish when it ends. finish sets the progress to 1 and calls done at most once.
 * With reduce motion on, the animation is skipped and finish runs on a later pass of the event
 * loop.
 */
#include "app/VaultOpening.h"

#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>

#include "components/Logo.h"
#include "components/Palette.h"
#include "platform/MotionPreference.h"

namespace ostrel {

namespace {

constexpr int logoSize = 96;
// At progress 1 the logo is drawn 14 times its size of 96.
constexpr qreal endScale = 14;

// The platform's ease-in curve.
QEasingCurve easeIn()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(1, 1), QPointF(1, 1));
    return curve;
}

} // namespace

VaultOpening::VaultOpening(std::function<void()> done, QWidget* parent)
    : QWidget(parent), m_done(std::move(done))
{
    // Mouse events pass through to the widgets below, and the overlay never takes the keyboard.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // Drawn into this overlay's own painting, never shown as a widget of its own.
    m_logo = new Logo(logoSize, this);
    m_logo->resize(logoSize, logoSize);
    m_logo->hide();

    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(durationMs);
    m_animation->setEasingCurve(easeIn());
    // Each step stores the eased value and repaints; the animation's finished signal then calls
    // finish.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = value.toReal();
        update();
    });
    connect(m_animation, &QVariantAnimation::finished, this, &VaultOpening::finish);
}

void VaultOpening::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Later shows do not restart the animation.
    if (m_started) {
        return;
    }
    m_started = true;
    if (platform::MotionPreference::reduceMotion()) {
        // No motion: the overlay goes at once. Later, so that done may delete this overlay.
        QPointer<VaultOpening> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) {
                self->finish();
            }
        });
        return;
    }
    m_animation->start();
}

void VaultOpening::finish()
{
    if (m_finished) {
        return;
    }
    m_finished = true;
    // The progress is forced to 1 so that a finish without the animation, as with reduce motion,
    // also ends at the final, fully transparent state.
    m_progress = 1;
    if (m_done) {
        m_done();
    }
}

void VaultOpening::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // For example, at progress 0.5 the opacity is 0.5 and the scale is 1 + 13 × 0.5 = 7.5.
    const qreal fade = 1 - m_progress;
    p.setOpacity(fade);
    p.fillRect(rect(), Palette::background().in(this));
    const qreal scale = 1 + (endScale - 1) * m_progress;
    // The origin moves to the centre, the scaling happens there, and a shift back by half the logo
    // keeps the logo scaling about its own centre.
    p.translate(QPointF(width(), height()) / 2);
    p.scale(scale, scale);
    p.translate(-logoSize / 2.0, -logoSize / 2.0);
    // The hidden logo is rendered straight into this painter, so it takes on the painter's opacity
    // and transform.
    m_logo->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
}

} // namespace ostrel
