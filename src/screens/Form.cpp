/*
 * Builds the grouped-form widgets that sheets use. A scrolling Form stacks FormSections, and each
 * section's Card paints a rounded background with separators behind the rows added to it. Rows
 * such as ToggleRow, PickerRow and RowButton fill those cards. The controls paint themselves with
 * Palette colours and the tint from ui::tintOf, and draw focus rings through paintFocusRing. One
 * application-wide event filter, created by the first showsFocusRing call, records whether the
 * latest focus change came from Tab, Backtab or a shortcut.
 */
#include "screens/Form.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "components/Palette.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

namespace ostrel {

namespace {

constexpr qreal cardRadius = 10;
constexpr int rowHorizontalPadding = 16;
constexpr int rowVerticalPadding = 11;
// Card::add gives every row at least this height.
constexpr int minimumRowHeight = 44;
constexpr int maximumColumnWidth = 720;

// Remembers how the focus last moved, so that rings show for the keyboard only: a sheet that
// opens, or a click, moves the focus without one.
class FocusReason final : public QObject
{
public:
    static bool byKeyboard()
    {
        // Created once, on the first call, and owned by the application. If no QCoreApplication
        // exists by then, the filter is never installed and byKeyboard stays false for the rest of
        // the run.
        static FocusReason* watcher = [] {
            auto* w = new FocusReason;
            if (QCoreApplication::instance()) {
                w->setParent(QCoreApplication::instance());
                QCoreApplication::instance()->installEventFilter(w);
            }
            return w;
        }();
        return watcher->m_keyboard;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Every FocusIn in the application passes here. Any reason other than the three keyboard
        // ones, such as a mouse click or window activation, clears the flag.
        if (event->type() == QEvent::FocusIn) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            m_keyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                         reason == Qt::ShortcutFocusReason;
        }
        // The event is never consumed, so focus handling goes on as usual.
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_keyboard = false;
};

} // namespace

bool showsFocusRing(const QWidget* widget)
{
    // The flag describes the latest FocusIn anywhere in the application, not only this widget's
    // own.
    return widget->hasFocus() && FocusReason::byKeyboard();
}

namespace {

void paintFocusRing(QPainter& p, const QWidget* w, const QRectF& shape, qreal radius)
{
    if (!showsFocusRing(w)) {
        return;
    }
    QColor ring = ui::tintOf(w);
    ring.setAlphaF(0.55);
    p.setPen(QPen(ring, 2));
    p.setBrush(Qt::NoBrush);
    // Insetting by 1 keeps the 2-px pen, which is centred on the path, inside the shape's bounds.
    p.drawRoundedRect(shape.adjusted(1, 1, -1, -1), radius, radius);
}

} // namespace

// ---- SheetBar -------------------------------------------------------------------------------

SheetBar::SheetBar(QWidget* parent) : QWidget(parent)
{
    auto* row = ui::hstack(this, 8, ui::padding(16, 10));
    auto* leading = new QWidget(this);
    // Leading and trailing both get stretch 1, so they share the spare width equally and the title
    // stays centred whatever the button's width.
    row->addWidget(leading, 1);
    m_title = new ui::Text({}, ui::TextStyle::Headline, this);
    m_title->setAlignment(Qt::AlignCenter);
    row->addWidget(m_title, 0, Qt::AlignCenter);
    auto* trailing = new QWidget(this);
    auto* end = ui::hstack(trailing, 0);
    end->addStretch();
    // Built as a RowButton, which the cast in setConfirmTitle relies on. Its Fixed policy makes
    // RowButton centre the title instead of aligning it to the leading edge.
    m_confirm = new RowButton(false, trailing);
    m_confirm->setFont(ui::font(ui::TextStyle::Body, QFont::DemiBold));
    m_confirm->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    end->addWidget(m_confirm);
    row->addWidget(trailing, 1);
    // The leading side mirrors the trailing one, so the title sits in the middle.
    leading->setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SheetBar::setTitle(const QString& title)
{
    m_title->setText(title);
}

QString SheetBar::title() const
{
    return m_title->text();
}

void SheetBar::setConfirmTitle(const QString& title)
{
    static_cast<RowButton*>(m_confirm)->setTitle(title);
}

void SheetBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Palette::background().in(this));
    // A 1-px outline along the bottom edge separates the bar from the content.
    p.fillRect(QRect(0, height() - 1, width(), 1), Palette::outline().in(this));
}

// ---- FormSection ----------------------------------------------------------------------------

class FormSection::Card final : public QWidget
{
public:
    explicit Card(QWidget* parent) : QWidget(parent)
    {
        m_rows = ui::vstack(this, 0);
    }

    void add(QWidget* row)
    {
        // Reparenting makes the card, and thus the section, own the row.
        row->setParent(this);
        row->setMinimumHeight(minimumRowHeight);
        m_rows->addWidget(row);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Palette::surface().in(this));
        p.drawRoundedRect(QRectF(rect()), cardRadius, cardRadius);
        // A line between visible rows, inset from the leading edge.
        const QColor line = Palette::outline().in(this);
        bool first = true;
        for (int i = 0; i < m_rows->count(); ++i) {
            QWidget* row = m_rows->itemAt(i)->widget();
            // Hidden rows are skipped, so they add neither a line nor a doubled one.
            if (!row || row->isHidden()) {
                continue;
            }
            if (!first) {
                // The line lies along the top edge of each visible row after the first, from x =
                // 16 to the card's right edge.
                p.fillRect(QRect(rowHorizontalPadding, row->y(), width() - rowHorizontalPadding, 1),
                           line);
            }
            first = false;
        }
    }

private:
    QVBoxLayout* m_rows = nullptr;
};

FormSection::FormSection(QWidget* parent) : QWidget(parent)
{
    auto* stack = ui::vstack(this, 6);
    m_header = new ui::Text({}, ui::TextStyle::Footnote, this);
    m_header->setColor(Palette::secondaryText());
    m_header->setContentsMargins(rowHorizontalPadding, 0, rowHorizontalPadding, 0);
    m_header->setWordWrap(true);
    // Header and footer start hidden and take no room until a non-empty text is set.
    m_header->hide();
    stack->addWidget(m_header);
    m_card = new Card(this);
    stack->addWidget(m_card);
    m_footer = new ui::Text({}, ui::TextStyle::Footnote, this);
    m_footer->setColor(Palette::secondaryText());
    m_footer->setContentsMargins(rowHorizontalPadding, 0, rowHorizontalPadding, 0);
    m_footer->setWordWrap(true);
    m_footer->hide();
    stack->addWidget(m_footer);
}

void FormSection::setHeader(const QString& header)
{
    m_header->setText(header);
    m_header->setVisible(!header.isEmpty());
}

void FormSection::setFooter(const QString& footer)
{
    m_footer->setText(footer);
    m_footer->setVisible(!footer.isEmpty());
}

QString FormSection::header() const
{
    return m_header->text();
}

QString FormSection::footer() const
{
    return m_footer->text();
}

QWidget* FormSection::addRow(QWidget* row)
{
    // Default padding goes on the widget only when it has no layout or its layout has zero
    // margins. A row whose layout carries its own margins keeps them.
    if (!row->layout() || row->layout()->contentsMargins().isNull()) {
        row->setContentsMargins(rowHorizontalPadding, rowVerticalPadding, rowHorizontalPadding,
                                rowVerticalPadding);
    }
    m_card->add(row);
    return row;
}

QWidget* FormSection::addRow(QLayout* content)
{
    // Created without a parent; Card::add makes the card its parent.
    auto* row = new QWidget;
    // Any margins the layout already had are replaced with the row padding.
    content->setContentsMargins(rowHorizontalPadding, rowVerticalPadding, rowHorizontalPadding,
                                rowVerticalPadding);
    row->setLayout(content);
    m_card->add(row);
    return row;
}

// ---- Form -----------------------------------------------------------------------------------

Form::Form(QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // With a resizable widget and no horizontal scrollbar, the content follows the viewport width
    // and scrolls only vertically.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setAutoFillBackground(true);
    content->setBackgroundRole(QPalette::Window);
    m_stack = ui::vstack(content, 24, QMargins(16, 20, 16, 28));
    // The trailing stretch keeps sections packed at the top; addSection inserts before it.
    m_stack->addStretch();
    setWidget(content);
    viewport()->setBackgroundRole(QPalette::Window);
}

void Form::resizeEvent(QResizeEvent* event)
{
    // On a wide window the sections keep a readable width, in the middle.
    const int side = qMax(16, (viewport()->width() - maximumColumnWidth) / 2 + 16);
    m_stack->setContentsMargins(side, 20, side, 28);
    QScrollArea::resizeEvent(event);
}

FormSection* Form::addSection()
{
    auto* section = new FormSection;
    // Before the closing stretch.
    m_stack->insertWidget(m_stack->count() - 1, section);
    return section;
}

// ---- Toggle ---------------------------------------------------------------------------------

Toggle::Toggle(QWidget* parent) : QAbstractButton(parent)
{
    // Checkable, so click() flips the state and emits toggled, which ToggleRow's whole-row clicks
    // rely on.
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Toggle::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor fill = isChecked() ? ui::tintOf(this) : Palette::outline().in(this);
    // Disabled, the whole switch fades, knob included, as the platform's switches do.
    if (!isEnabled()) {
        // The opacity stays set for the rest of this paint, so the focus ring fades too.
        p.setOpacity(0.4);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // The knob is 4 px shorter than the track, leaving 2 px all round. At the 51×31 hint the track
    // is 49×29 and the knob is 25 across; switched on, the knob starts at 50 - 2 - 25 = 23.
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    p.setBrush(QColor(Qt::white));
    p.setPen(QPen(QColor(0, 0, 0, 30), 0.5));
    p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    // Half the height as radius makes the ring follow the capsule.
    paintFocusRing(p, this, QRectF(rect()), height() / 2.0);
}

// ---- ToggleRow ------------------------------------------------------------------------------

ToggleRow::ToggleRow(QWidget* parent) : QWidget(parent)
{
    auto* row = ui::hstack(this, 12);
    // Stretches above and below the labels centre the title and caption vertically in the row.
    auto* labels = ui::vstack(2);
    labels->addStretch();
    m_title = new ui::Text({}, ui::TextStyle::Body, this);
    m_title->setWordWrap(true);
    labels->addWidget(m_title);
    m_caption = new ui::Text({}, ui::TextStyle::Caption, this);
    m_caption->setColor(Palette::secondaryText());
    m_caption->setWordWrap(true);
    m_caption->hide();
    labels->addWidget(m_caption);
    labels->addStretch();
    row->addLayout(labels, 1);
    m_toggle = new Toggle(this);
    row->addWidget(m_toggle, 0, Qt::AlignVCenter);
    // The row pads itself with the same values FormSection::addRow uses.
    setContentsMargins(rowHorizontalPadding, rowVerticalPadding, rowHorizontalPadding,
                       rowVerticalPadding);
}

void ToggleRow::setTitle(const QString& title)
{
    m_title->setText(title);
    m_toggle->setAccessibleName(title);
}

void ToggleRow::setCaption(const QString& caption)
{
    m_caption->setText(caption);
    m_caption->setVisible(!caption.isEmpty());
    m_toggle->setAccessibleDescription(caption);
}

QString ToggleRow::title() const
{
    return m_title->text();
}

QString ToggleRow::caption() const
{
    return m_caption->text();
}

void ToggleRow::mouseReleaseEvent(QMouseEvent* event)
{
    // Only a left-button release that ends inside the row clicks the switch, so dragging out of
    // the row cancels. A disabled switch is left alone.
    if (event->button() == Qt::LeftButton && m_toggle->isEnabled() &&
        rect().contains(event->position().toPoint())) {
        m_toggle->click();
    }
    QWidget::mouseReleaseEvent(event);
}

// ---- PickerRow ------------------------------------------------------------------------------

PickerRow::PickerRow(QWidget* parent) : QWidget(parent)
{
    auto* row = ui::hstack(this, 12);
    m_title = new ui::Text({}, ui::TextStyle::Body, this);
    m_title->setWordWrap(true);
    row->addWidget(m_title, 1, Qt::AlignVCenter);
    m_picker = new QComboBox(this);
    m_picker->setFont(ui::font(ui::TextStyle::Body));
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_picker->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(m_picker, 0, Qt::AlignVCenter);
    // Pads 7 px top and bottom, 4 less than the standard row padding.
    setContentsMargins(rowHorizontalPadding, rowVerticalPadding - 4, rowHorizontalPadding,
                       rowVerticalPadding - 4);
}

void PickerRow::setTitle(const QString& title)
{
    m_title->setText(title);
    m_picker->setAccessibleName(title);
}

QString PickerRow::title() const
{
    return m_title->text();
}

// ---- FormButton -----------------------------------------------------------------------------

namespace {
constexpr int buttonHorizontalInset = 14;
constexpr int buttonVerticalInset = 8;
constexpr int buttonSymbol = 17;
constexpr int buttonGap = 6;
constexpr qreal buttonRadius = 8;
} // namespace

FormButton::FormButton(Kind kind, const QString& symbol, QWidget* parent)
    : QAbstractButton(parent), m_kind(kind), m_symbol(symbol)
{
    setFont(ui::font(ui::TextStyle::Body, QFont::Medium));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FormButton::setTitle(const QString& title)
{
    setText(title);
    setAccessibleName(title);
    updateGeometry();
    update();
}

QSize FormButton::sizeHint() const
{
    const QFontMetrics fm(font());
    // Text, symbol, gap, both insets and 2 spare px wide. High enough for the taller of text and
    // symbol plus both vertical insets. A 60-px title in a 20-px font gives 60 + 17 + 6 + 28 + 2 =
    // 113 by 20 + 16 = 36.
    return {fm.horizontalAdvance(text()) + buttonSymbol + buttonGap + 2 * buttonHorizontalInset + 2,
            qMax(fm.height(), buttonSymbol) + 2 * buttonVerticalInset};
}

void FormButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor tint = ui::tintOf(this);
    QColor fill = tint;
    QColor ink = Qt::white;
    if (m_kind == Kind::Bordered) {
        // Bordered buttons wash the tint at 14% alpha, 18% under the mouse and 24% when pressed.
        // Prominent ones keep the full tint and only darken when pressed.
        fill.setAlphaF(isDown() ? 0.24 : (underMouse() ? 0.18 : 0.14));
        ink = tint;
    } else if (isDown()) {
        fill = fill.darker(115);
    }
    if (!isEnabled()) {
        // Disabled halves whichever fill alpha was chosen and fades the ink.
        fill.setAlphaF(fill.alphaF() * 0.5);
        ink.setAlphaF(0.6);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), buttonRadius, buttonRadius);
    const QFontMetrics fm(font());
    const int contentWidth = fm.horizontalAdvance(text()) + buttonSymbol + buttonGap;
    // Symbol and title are centred as one block, but never start closer to the left edge than the
    // inset. At the size-hint width the block starts at 15. The elide width below is then the
    // label width minus 12, which still exceeds the title by 3, so the title is not cut.
    const int left = qMax(buttonHorizontalInset, (width() - contentWidth) / 2);
    const QRectF mark(left, (height() - buttonSymbol) / 2.0, buttonSymbol, buttonSymbol);
    ui::Symbol::paint(p, mark, m_symbol, ink);
    p.setPen(ink);
    p.setFont(font());
    const QRect label(int(mark.right()) + buttonGap, 0, width() - int(mark.right()) - buttonGap,
                      height());
    p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(text(), Qt::ElideRight, label.width() - buttonHorizontalInset + 2));
    paintFocusRing(p, this, QRectF(rect()), buttonRadius);
}

// ---- RowButton ------------------------------------------------------------------------------

RowButton::RowButton(bool destructive, QWidget* parent)
    : QAbstractButton(parent), m_destructive(destructive)
{
    setFont(ui::font(ui::TextStyle::Body));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Expanding by default, so the button fills its row.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RowButton::setTitle(const QString& title)
{
    setText(title);
    setAccessibleName(title);
    updateGeometry();
    update();
}

QSize RowButton::sizeHint() const
{
    const QFontMetrics fm(font());
    const QMargins m = contentsMargins();
    // 8 px of slack beyond the text in each direction, plus the contents margins.
    return {fm.horizontalAdvance(text()) + 8 + m.left() + m.right(),
            fm.height() + 8 + m.top() + m.bottom()};
}

void RowButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor ink = m_destructive ? Palette::error().in(this) : ui::tintOf(this);
    // A disabled button is drawn in faded secondary text whether or not it is destructive. Pressed
    // keeps the colour at 60% alpha.
    if (!isEnabled()) {
        ink = Palette::secondaryText().in(this);
        ink.setAlphaF(0.7);
    } else if (isDown()) {
        ink.setAlphaF(0.6);
    }
    p.setPen(ink);
    p.setFont(font());
    // Centred when the policy is Fixed, as in SheetBar, otherwise aligned to the leading edge.
    const Qt::Alignment align =
        sizePolicy().horizontalPolicy() == QSizePolicy::Fixed ? Qt::AlignCenter
                                                              : Qt::AlignLeft | Qt::AlignVCenter;
    const QRect area = contentsRect();
    p.drawText(area, int(align),
               QFontMetrics(font()).elidedText(text(), Qt::ElideRight, area.width()));
    paintFocusRing(p, this, QRectF(rect()), 6);
}

// ---- SegmentedPicker ------------------------------------------------------------------------

namespace {
constexpr int segmentHeight = 32;
constexpr int segmentSymbol = 15;
constexpr qreal segmentRadius = 8;
} // namespace

SegmentedPicker::SegmentedPicker(QWidget* parent) : QWidget(parent)
{
    setFont(ui::font(ui::TextStyle::Footnote, QFont::Medium));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SegmentedPicker::setSegments(const QList<Segment>& segments)
{
    m_segments = segments;
    updateGeometry();
    update();
}

void SegmentedPicker::setSelected(int index)
{
    // Any index outside the segments becomes -1, so this setter only ever stores -1 or a valid
    // index.
    m_selected = index >= 0 && index < m_segments.size() ? index : -1;
    update();
}

QRect SegmentedPicker::segmentRect(int index) const
{
    if (m_segments.isEmpty()) {
        return {};
    }
    const int count = int(m_segments.size());
    const int inner = width() - 4;
    // Integer division splits the inner width, so neighbouring segments share edges without gaps.
    // A width of 304 with 3 segments gives edges at 2, 102, 202 and 302.
    const int left = 2 + inner * index / count;
    const int right = 2 + inner * (index + 1) / count;
    return {left, 2, right - left, height() - 4};
}

QSize SegmentedPicker::sizeHint() const
{
    const QFontMetrics fm(font());
    int widest = 0;
    for (const Segment& s : m_segments) {
        widest = qMax(widest, fm.horizontalAdvance(s.title));
    }
    // Each segment gets room for the widest title, the symbol, the 6-px gap and 20 px of padding,
    // so all segments are equally wide. The extra 4 covers the 2-px border on each side.
    return {int(m_segments.size()) * (widest + segmentSymbol + 6 + 20) + 4, segmentHeight};
}

QSize SegmentedPicker::minimumSizeHint() const
{
    // At the minimum each segment fits only its symbol plus 16 px, and paintEvent elides the
    // titles, possibly to nothing.
    return {int(m_segments.size()) * (segmentSymbol + 16) + 4, segmentHeight};
}

void SegmentedPicker::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::surfaceVariant().in(this));
    p.drawRoundedRect(QRectF(rect()), segmentRadius, segmentRadius);
    const QFontMetrics fm(font());
    const QColor text = Palette::text().in(this);
    for (int i = 0; i < m_segments.size(); ++i) {
        const QRect r = segmentRect(i);
        if (i == m_selected) {
            p.setPen(QPen(Palette::outline().in(this), 0.5));
            p.setBrush(Palette::surface().in(this));
            p.drawRoundedRect(QRectF(r), segmentRadius - 2, segmentRadius - 2);
        } else if (i > 0 && i - 1 != m_selected) {
            p.fillRect(QRectF(r.left() - 0.5, r.top() + 7, 1, r.height() - 14),
                       Palette::outline().in(this));
        }
        const Segment& s = m_segments[i];
        // Room left for the title after the symbol, the 6-px gap and 8 px of padding. When eliding
        // leaves nothing, the symbol alone is centred.
        const int room = r.width() - segmentSymbol - 6 - 8;
        const QString title = fm.elidedText(s.title, Qt::ElideRight, qMax(0, room));
        const int content = segmentSymbol + (title.isEmpty() ? 0 : 6 + fm.horizontalAdvance(title));
        const int x = r.left() + (r.width() - content) / 2;
        ui::Symbol::paint(p, QRectF(x, r.center().y() - segmentSymbol / 2.0 + 0.5, segmentSymbol,
                                    segmentSymbol),
                          s.symbol, text);
        p.setPen(text);
        p.setFont(font());
        p.drawText(QRect(x + segmentSymbol + 6, r.top(), r.width(), r.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, title);
    }
    paintFocusRing(p, this, QRectF(rect()), segmentRadius);
}

void SegmentedPicker::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    for (int i = 0; i < m_segments.size(); ++i) {
        if (segmentRect(i).contains(event->position().toPoint())) {
            // Only reports the click; the selection changes when the owner calls setSelected.
            // Releases on the 2-px border fall in no segment.
            Q_EMIT activated(i);
            return;
        }
    }
}

void SegmentedPicker::keyPressEvent(QKeyEvent* event)
{
    const int count = int(m_segments.size());
    if (count == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    // With nothing selected, both arrows ask for the first segment. At either end an arrow asks
    // for the current segment again.
    const int from = m_selected < 0 ? 0 : m_selected;
    switch (event->key()) {
    case Qt::Key_Left:
        Q_EMIT activated(qMax(0, from - 1));
        return;
    case Qt::Key_Right:
        Q_EMIT activated(qMin(count - 1, m_selected < 0 ? 0 : from + 1));
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace ostrel
