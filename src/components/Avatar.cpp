/*
 * Turns an optional profile into what the avatar paints: a picture decoded from a data URL, or
 * else an initial. setProfile computes both once, and paintEvent only draws the cached results. It
 * clips a picture to the circle, or draws the initial over a translucent wash of the tint.
 */
#include "components/Avatar.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

#include "core/crypto/VaultCrypto.h"
#include "ui/Appearance.h"
#include "ui/TextStyle.h"

namespace ostrel {

QImage Avatar::picture(const std::optional<QString>& avatar)
{
    // Only the "data:" prefix is checked; whatever stands between it and the comma is ignored.
    if (!avatar || !avatar->startsWith(QStringLiteral("data:"))) {
        return {};
    }
    // Only the part after the first comma is decoded: in "data:image/png;base64,AAAA" that is
    // "AAAA".
    const qsizetype comma = avatar->indexOf(QLatin1Char(','));
    if (comma < 0) {
        return {};
    }
    const std::optional<QByteArray> bytes = VaultCrypto::fromBase64(QStringView(*avatar).mid(comma + 1));
    // Bytes that are not an image make fromData return a null image too, so every failure ends as
    // a null image.
    if (!bytes || bytes->isEmpty()) {
        return {};
    }
    return QImage::fromData(*bytes);
}

QString Avatar::initial(const std::optional<Profile>& profile)
{
    if (!profile) {
        return QStringLiteral("?");
    }
    // An empty name falls back to the e-mail. When both are empty, the initial is empty rather
    // than "?".
    const QString& source = profile->name.isEmpty() ? profile->email : profile->name;
    if (source.isEmpty()) {
        return {};
    }
    // The first user-perceived character, so an accent written as a combining mark stays on.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, source);
    const qsizetype end = graphemes.toNextBoundary();
    // For "e" followed by a combining acute, the boundary is at 2, so both code units are kept and
    // upper-cased together. The guard keeps at least one unit.
    return source.left(end > 0 ? end : 1).toUpper();
}

Avatar::Avatar(const std::optional<Profile>& profile, int size, QWidget* parent)
    : QWidget(parent), m_size(size)
{
    setFixedSize(size, size);
    setProfile(profile);
}

void Avatar::setProfile(const std::optional<Profile>& profile)
{
    m_picture = picture(profile ? profile->avatar : std::nullopt);
    m_initial = initial(profile);
    update();
}

void Avatar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame(0, 0, m_size, m_size);
    if (!m_picture.isNull()) {
        // Fill the circle keeping the aspect ratio; the excess is cropped.
        QPainterPath circle;
        circle.addEllipse(frame);
        p.setClipPath(circle);
        // Expanding scaling overfills the frame: a 200 by 100 picture in a 40 frame becomes 80 by
        // 40, placed at x = -20, so 20 is cropped on each side.
        const QSizeF scaled = QSizeF(m_picture.size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(frame.center().x() - scaled.width() / 2,
                            frame.center().y() - scaled.height() / 2, scaled.width(),
                            scaled.height());
        p.drawImage(target, m_picture);
        return;
    }
    const QColor tint = ui::tintOf(this);
    QColor wash = tint;
    wash.setAlphaF(0.18);
    p.setPen(Qt::NoPen);
    p.setBrush(wash);
    p.drawEllipse(frame);
    p.setPen(tint);
    // The font is 42% of the side, so on a 40 avatar it is 16.8.
    p.setFont(ui::systemFont(m_size * 0.42, QFont::DemiBold));
    p.drawText(frame, Qt::AlignCenter, m_initial);
}

} // namespace ostrel
