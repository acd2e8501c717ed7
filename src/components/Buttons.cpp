/*
 * Draws the two full-width form buttons by hand: a filled primary button whose title is painted
 * text, and a washed secondary button that hosts a label widget in a padded row. Both size
 * themselves through controlSize, share one corner radius, and draw the same focus ring last, over
 * their fill. PrimaryButton is enabled from two flags, allowed and busy, which refresh combines
 * again after either one changes. Its spinner is an unlaid-out child that resizeEvent keeps
 * centred.
 */
#include "components/Buttons.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "components/Palette.h"
#include "ui/Appearance.h"
#include "ui/Spinner.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

namespace ostrel {

namespace {

constexpr qreal cornerRadius = 12;
constexpr int minimumLabelHeight = 24;
// The large control size: room above and below the label, and at the sides.
constexpr int verticalInset = 13;
constexpr int horizontalInset = 20;

// The label plus the insets on each side, with the label height never below 24. For example, a
// label of 80 × 17 gives 120 wide and 24 + 26 = 50 high.
QSize controlSize(int labelWidth, int labelHeight)
{
    return {labelWidth + 2 * horizontalInset,
            qMax(minimumLabelHeight, labelHeight) + 2 * verticalInset};
}

void paintFocus(QPainter& p, const QWidget* w)
{
    // Without focus nothing is drawn, so the fill stays untouched.
    if (!w->hasFocus()) {
        return;
    }
    QColor ring = ui::tintOf(w);
    ring.setAlphaF(0.55);
    p.setPen(QPen(ring, 2));
    p.setBrush(Qt::NoBrush);
    // A 2 px pen on a rect inset by 1 px keeps the whole stroke inside the widget, where it is not
    // clipped at the edge.
    p.drawRoundedRect(QRectF(w->rect()).adjusted(1, 1, -1, -1), cornerRadius, cornerRadius);
}

} // namespace

PrimaryButton::PrimaryButton(const QString& title, QWidget* parent) : QAbstractButton(parent)
{
    setText(title);
    setAccessibleName(title);
    setFont(ui::font(ui::TextStyle::Body, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The spinner is white to match the title ink on the tint. It sits outside any layout, so
    // resizeEvent places it.
    m_spinner = new ui::Spinner(this);
    m_spinner->setColor(QColor(Qt::white));
    m_spinner->hide();
}

void PrimaryButton::setTitle(const QString& title)
{
    setText(title);
    setAccessibleName(title);
    // The size hint depends on the title's width, so the layout must ask again.
    updateGeometry();
    update();
}

void PrimaryButton::setBusy(bool busy)
{
    m_busy = busy;
    refresh();
}

void PrimaryButton::setAllowed(bool allowed)
{
    m_allowed = allowed;
    refresh();
}

bool PrimaryButton::spinnerShown() const
{
    return !m_spinner->isHidden();
}

void PrimaryButton::refresh()
{
    // Turning setAllowed(true) on while busy still leaves the button disabled; it is enabled only
    // once both flags agree.
    setEnabled(m_allowed && !m_busy);
    m_spinner->setVisible(m_busy);
    update();
}

QSize PrimaryButton::sizeHint() const
{
    const QFontMetrics fm(font());
    return controlSize(fm.horizontalAdvance(text()), fm.height());
}

QSize PrimaryButton::minimumSizeHint() const
{
    // The width is the height of an empty-label control, so the button can shrink to a square.
    // Below its text width, paintEvent elides the title.
    return {controlSize(0, QFontMetrics(font()).height()).height(),
            sizeHint().height()};
}

void PrimaryButton::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    const QSize s = m_spinner->sizeHint();
    // Centred at the spinner's own size hint, and recomputed on every resize.
    m_spinner->setGeometry(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s));
}

void PrimaryButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = ui::tintOf(this);
    // Disabled, it loses the tint: a half-transparent tint still reads as a button to press,
    // the more so on a dark background.
    if (!isEnabled()) {
        fill = Palette::secondaryText().in(this);
        fill.setAlphaF(0.22);
    } else if (isDown()) {
        fill = fill.darker(115);
    } else if (underMouse()) {
        fill = fill.lighter(106);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    // While busy the title is not drawn, so only the spinner shows over the fill. The size stays
    // the same because sizeHint still measures the text.
    if (!m_busy) {
        QColor ink(Qt::white);
        if (!isEnabled()) {
            ink = Palette::secondaryText().in(this);
        }
        p.setPen(ink);
        p.setFont(font());
        // The label rect loses the horizontal insets, and the title is elided at the right to fit
        // that width.
        const QRect label = rect().adjusted(horizontalInset, 0, -horizontalInset, 0);
        p.drawText(label, Qt::AlignCenter,
                   QFontMetrics(font()).elidedText(text(), Qt::ElideRight, label.width()));
    }
    paintFocus(p, this);
}

SecondaryButton::SecondaryButton(QWidget* label, QWidget* parent)
    : QAbstractButton(parent), m_label(label)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Uses the same insets as controlSize, so the layout and sizeHint agree on the room around the
    // label.
    auto* row = ui::hstack(this, 0, QMargins(horizontalInset, verticalInset, horizontalInset,
                                             verticalInset));
    row->addWidget(label, 0, Qt::AlignCenter);
    // Clicks pass through the label to the button, and setParent makes the button own it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setMinimumHeight(minimumLabelHeight);
    label->setParent(this);
}

namespace {

QWidget* titledLabel(const QString& title, const QString& symbol)
{
    auto* box = new QWidget;
    auto* row = ui::hstack(box, 8, {}, Qt::AlignCenter);
    // An empty symbol adds no mark, and the text is then the row's only item.
    if (!symbol.isEmpty()) {
        auto* mark = new ui::SymbolView(symbol, 18, box);
        mark->setTinted(true);
        row->addWidget(mark, 0, Qt::AlignVCenter);
    }
    auto* text = new ui::Text(title, ui::TextStyle::Body, box);
    text->setStyle(ui::TextStyle::Body, QFont::DemiBold);
    text->setTinted(true);
    row->addWidget(text, 0, Qt::AlignVCenter);
    return box;
}

} // namespace

SecondaryButton::SecondaryButton(const QString& title, const QString& symbol, QWidget* parent)
    : SecondaryButton(titledLabel(title, symbol), parent)
{
    // The label widget's text is not the button's own text, so the title is also set here for its
    // accessible name.
    setText(title);
    setAccessibleName(title);
}

QSize SecondaryButton::sizeHint() const
{
    // m_label is a QPointer. If the label is gone, QSize() gives -1 × -1, which controlSize turns
    // into 39 × 50.
    const QSize inner = m_label ? m_label->sizeHint() : QSize();
    return controlSize(inner.width(), inner.height());
}

QSize SecondaryButton::minimumSizeHint() const
{
    // A square whose side is the height from sizeHint.
    return {sizeHint().height(), sizeHint().height()};
}

void SecondaryButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor wash = ui::tintOf(this);
    // Pressed is stronger than hovered, which is stronger than resting. Disabled then overrides
    // all three with 0.07. No text is drawn here, because the label widget paints itself.
    wash.setAlphaF(isDown() ? 0.24 : (underMouse() ? 0.18 : 0.14));
    if (!isEnabled()) {
        wash.setAlphaF(0.07);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(wash);
    p.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    paintFocus(p, this);
}

} // namespace ostrel
