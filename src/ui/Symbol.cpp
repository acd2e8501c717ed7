/*
 * Renders named symbols from an icon font into images. A fixed table maps each name to a code
 * point, with an optional cutout or slash. image draws the glyph in black, carves the extras with
 * composition modes, then recolours the remaining pixels. paint, icon, SymbolView and SymbolButton
 * all go through image, so the single font lookup in fontFamily governs every one of them; the two
 * widgets differ only in how they choose the colour.
 */
#include "ui/Symbol.h"

#include <QFontDatabase>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace ostrel::ui {

namespace {

// A glyph of the symbol font, optionally with a smaller glyph cut out of its middle (the
// platform's "filled" marks) or struck through with a slash (its ".slash" variants).
struct Glyph
{
    char32_t base = 0;
    // Code point punched out of the base; 0 means no cutout.
    char32_t cutout = 0;
    // Side of the cutout's square as a fraction of the image side.
    qreal cutoutScale = 0.5;
    // Vertical shift of the cutout as a fraction of the side; negative moves it up.
    qreal cutoutDy = 0.0;
    bool slash = false;
};

// Built on first use as a function-local static. Each entry fills Glyph in field order, so {code}
// keeps the defaults, and the slash entry spells out the zeros before true.
const QHash<QString, Glyph>& table()
{
    // Screens add the names they show here.
    static const QHash<QString, Glyph> symbols = {
        {QStringLiteral("eye"), {0xe8f4}},
        {QStringLiteral("eye.slash"), {0xe8f5}},
        {QStringLiteral("water.waves"), {0xe176}},
        {QStringLiteral("water.waves.slash"), {0xe176, 0, 0, 0, true}},
        {QStringLiteral("lock.shield.fill"), {0xe9e0, 0xe897, 0.48, -0.01}},
        {QStringLiteral("lock"), {0xe897}},
        {QStringLiteral("lock.open"), {0xe898}},
        {QStringLiteral("key"), {0xe73c}},
        {QStringLiteral("key.fill"), {0xe0da}},
        {QStringLiteral("note.text"), {0xe873}},
        {QStringLiteral("creditcard"), {0xe870}},
        {QStringLiteral("person.text.rectangle"), {0xea67}},
        {QStringLiteral("wifi.slash"), {0xe648}},
        {QStringLiteral("arrow.clockwise"), {0xe5d5}},
        {QStringLiteral("doc.on.doc"), {0xe14d}},
        {QStringLiteral("star"), {0xe83a}},
        {QStringLiteral("star.fill"), {0xe838}},
        {QStringLiteral("folder"), {0xe2c7}},
        {QStringLiteral("trash"), {0xe872}},
        {QStringLiteral("plus"), {0xe145}},
        {QStringLiteral("gearshape"), {0xe8b8}},
        {QStringLiteral("magnifyingglass"), {0xe8b6}},
        {QStringLiteral("xmark"), {0xe5cd}},
        {QStringLiteral("checkmark"), {0xe5ca}},
        {QStringLiteral("checkmark.circle.fill"), {0xe86c}},
        {QStringLiteral("exclamationmark.circle"), {0xe001}},
        {QStringLiteral("arrow.triangle.2.circlepath"), {0xe863}},
        {QStringLiteral("circle.lefthalf.filled"), {0xeb37}},
        {QStringLiteral("sun.max"), {0xe518}},
        {QStringLiteral("moon"), {0xe51c}},
        {QStringLiteral("faceid"), {0xe87c}},
        {QStringLiteral("touchid"), {0xe90d}},
        {QStringLiteral("globe"), {0xe894}},
        {QStringLiteral("person.crop.circle"), {0xe853}},
        {QStringLiteral("paperclip"), {0xe226}},
        {QStringLiteral("safari"), {0xe87a}},
        {QStringLiteral("pencil"), {0xe3c9}},
        {QStringLiteral("checkmark.circle"), {0xe86c}},
        {QStringLiteral("arrow.triangle.2.circlepath"), {0xe863}},
        {QStringLiteral("xmark.circle.fill"), {0xe5c9}},
        {QStringLiteral("arrow.up.right.square"), {0xe89e}},
        {QStringLiteral("clock"), {0xe8b5}},
        {QStringLiteral("square.and.arrow.up"), {0xe6b8}},
        {QStringLiteral("exclamationmark.triangle"), {0xe002}},
        {QStringLiteral("ellipsis.circle"), {0xe5d3}},
        {QStringLiteral("chevron.right"), {0xe5cc}},
        {QStringLiteral("chevron.down"), {0xe5cf}},
        {QStringLiteral("wand.and.stars"), {0xe663}},
        {QStringLiteral("square.grid.2x2"), {0xe9b0}},
        {QStringLiteral("person"), {0xe7fd}},
        {QStringLiteral("person.2"), {0xe7ef}},
        {QStringLiteral("safari"), {0xe87a}},
        {QStringLiteral("tray"), {0xe156}},
        {QStringLiteral("lock.shield"), {0xe32a}},
        {QStringLiteral("sidebar.left"), {0xe5d2}},
        {QStringLiteral("chevron.left"), {0xe5cb}},
        {QStringLiteral("person.crop.circle.badge.exclamationmark"), {0xe853}},
        {QStringLiteral("clock.badge.checkmark"), {0xe858}},
    };
    return symbols;
}

QString glyphText(char32_t code)
{
    // One UCS-4 code point becomes a QString, a surrogate pair when it lies beyond the BMP.
    return QString::fromUcs4(&code, 1);
}

void drawGlyph(QPainter& p, const QRectF& rect, char32_t code, const QString& family)
{
    QFont f(family);
    // The pixel size follows the rect height, never below 1, so the glyph fills its square at any
    // resolution.
    f.setPixelSize(qMax(1, qRound(rect.height())));
    // Keeps Qt from drawing the code point with a fallback font when the symbol font lacks it.
    f.setStyleStrategy(QFont::NoFontMerging);
    p.setFont(f);
    p.drawText(rect, Qt::AlignCenter, glyphText(code));
}

} // namespace

QString Symbol::fontFamily()
{
    // The lambda runs once. Its result, found or empty, is kept for the whole process, so a font
    // made available later is not picked up.
    static const QString family = [] {
        const QString name = QStringLiteral("Material Icons");
        if (QFontDatabase::hasFamily(name)) {
            return name;
        }
        // Falls back to loading the font file from a fixed system path. A failed load gives id -1,
        // whose family list is empty.
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(
            "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.front();
    }();
    return family;
}

bool Symbol::exists(const QString& name)
{
    return table().contains(name);
}

QImage Symbol::image(const QString& name, qreal pixels, const QColor& color, qreal dpr)
{
    // The physical side: 20 logical pixels at ratio 2 give 40.
    const int side = qMax(1, qRound(pixels * dpr));
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    // Starts transparent, so an unknown name or a missing font returns a blank image of the
    // requested size.
    img.fill(Qt::transparent);
    const auto it = table().constFind(name);
    const QString family = fontFamily();
    if (it == table().constEnd() || family.isEmpty()) {
        img.setDevicePixelRatio(dpr);
        return img;
    }
    const Glyph& g = *it;
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        const QRectF full(0, 0, side, side);
        // Black is used because only alpha matters here; the final SourceIn fill supplies the
        // colour.
        p.setPen(Qt::black);
        drawGlyph(p, full, g.base, family);
        if (g.cutout != 0) {
            const qreal s = side * g.cutoutScale;
            // The cutout square is centred, then shifted. For lock.shield.fill on a 40 px image, s
            // is 19.2 and the square starts at x 10.4, y 10.0.
            const QRectF inner((side - s) / 2, (side - s) / 2 + g.cutoutDy * side, s, s);
            // DestinationOut erases the base wherever the cutout glyph has coverage.
            p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            drawGlyph(p, inner, g.cutout, family);
        }
        if (g.slash) {
            // A clear gap around the stroke keeps the slash readable over the glyph.
            const QLineF line(side * 0.16, side * 0.12, side * 0.84, side * 0.88);
            // A 0.2-wide erasing stroke is followed by a 0.085-wide stroke on the same line,
            // leaving a clear band of about 0.057 of the side on each side.
            p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            p.setPen(QPen(Qt::black, side * 0.2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(line);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.setPen(QPen(Qt::black, side * 0.085, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(line);
        }
        // SourceIn keeps each pixel's coverage and takes color, including its alpha, so the black
        // mask becomes the requested colour.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(full, color);
    }
    // The ratio is set only after painting, so the painter worked in physical pixels while callers
    // see the logical size.
    img.setDevicePixelRatio(dpr);
    return img;
}

void Symbol::paint(QPainter& painter, const QRectF& rect, const QString& name,
                   const QColor& color)
{
    // The symbol stays square: the shorter side of rect, centred in it, and nothing is drawn for
    // an empty rect.
    const qreal side = qMin(rect.width(), rect.height());
    if (side <= 0) {
        return;
    }
    // Rendering at the device's ratio keeps the image sharp on dense screens; without a device the
    // ratio is 1.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QImage img = image(name, side, color, dpr);
    const QRectF target(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.drawImage(target, img);
}

QIcon Symbol::icon(const QString& name, const QColor& color, int pixels)
{
    QIcon icon;
    // Pixmaps at ratios 1 and 2, each carrying its ratio, let QIcon pick the sharper one for the
    // screen.
    for (const qreal dpr : {1.0, 2.0}) {
        icon.addPixmap(QPixmap::fromImage(image(name, pixels, color, dpr)));
    }
    return icon;
}

SymbolView::SymbolView(const QString& name, int pixels, QWidget* parent)
    : QWidget(parent), m_name(name), m_pixels(pixels)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setName(const QString& name)
{
    if (m_name != name) {
        m_name = name;
        update();
    }
}

void SymbolView::setColor(std::optional<DynamicColor> color)
{
    m_color = color;
    // A dynamic colour clears a fixed one, but setFixedColor leaves m_color in place, and the
    // fixed colour takes precedence over it.
    m_fixed.reset();
    update();
}

void SymbolView::setFixedColor(const QColor& color)
{
    m_fixed = color;
    update();
}

void SymbolView::setTinted(bool tinted)
{
    m_tinted = tinted;
    update();
}

QColor SymbolView::effectiveColor() const
{
    // Order of precedence: tint, then the fixed colour, then the dynamic colour, then the
    // palette's window text.
    if (m_tinted) {
        return tintOf(this);
    }
    if (m_fixed) {
        return *m_fixed;
    }
    if (m_color) {
        return m_color->in(this);
    }
    return palette().color(QPalette::WindowText);
}

QSize SymbolView::sizeHint() const
{
    return {m_pixels, m_pixels};
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The symbol takes the shorter side of the widget's rect, centred, rather than m_pixels.
    Symbol::paint(p, rect(), m_name, effectiveColor());
}

} // namespace ostrel::ui

namespace ostrel::ui {

SymbolButton::SymbolButton(const QString& name, int pixels, QWidget* parent)
    : QAbstractButton(parent), m_name(name), m_pixels(pixels)
{
    setCursor(Qt::PointingHandCursor);
    // Tab focus only: a click does not take focus, so the focus ring appears only through keyboard
    // navigation.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolButton::setName(const QString& name)
{
    if (m_name != name) {
        m_name = name;
        update();
    }
}

void SymbolButton::setColor(std::optional<DynamicColor> color)
{
    m_color = color;
    update();
}

QColor SymbolButton::effectiveColor() const
{
    // Without a dynamic colour the button draws in its palette's highlight tint.
    return m_color ? m_color->in(this) : tintOf(this);
}

QSize SymbolButton::sizeHint() const
{
    // A touch target a little larger than the mark.
    return {m_pixels + 8, m_pixels + 8};
}

void SymbolButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QColor c = effectiveColor();
    // A pressed button is checked first and drawn at half alpha; a disabled one at 40%.
    if (isDown()) {
        c.setAlphaF(c.alphaF() * 0.5);
    } else if (!isEnabled()) {
        c.setAlphaF(c.alphaF() * 0.4);
    }
    const QRectF mark(QPointF(0, 0), QSizeF(m_pixels, m_pixels));
    // The mark stays m_pixels square and centred, so the 8 extra pixels of sizeHint become a
    // 4-pixel margin on each side.
    Symbol::paint(p, mark.translated(rect().center() - mark.center()), m_name, c);
    if (hasFocus()) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(tintOf(this), 1.5));
        // The ring is inset by 1 so the 1.5-wide pen stays inside the button.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}

} // namespace ostrel::ui
