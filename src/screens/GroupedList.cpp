/*
 * Builds an inset-grouped list out of two widgets. GroupSection stacks an optional header over a
 * Card, which paints a rounded surface and a hairline between each pair of visible rows.
 * GroupedList scrolls a padded column that holds its sections ahead of a closing stretch. Rows are
 * reparented into the card, and sections into the column. sections() reads its answer from the
 * column's layout, so the layout alone records which sections exist, and clear() works from that
 * list.
 */
#include "screens/GroupedList.h"

#include "components/Palette.h"
#include "ui/Stack.h"
#include "ui/Text.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QFrame>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>

namespace ostrel {

namespace {
constexpr int cornerRadius = 10;
constexpr int rowHorizontalPadding = 16;
constexpr int rowVerticalPadding = 8;
constexpr int rowMinimumHeight = 44;
constexpr int sectionSpacing = 22;
constexpr int listMargin = 20;
} // namespace

class GroupSection::Card final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        p.fillPath(shape, Palette::surface().in(this));
        // Hairlines between rows, from the rows' text edge to the card's end.
        const QColor line = Palette::outline().in(this);
        // Direct children are the rows as added, including any padded wrappers. Hidden rows are
        // skipped, so the first visible row gets no line above it, and each later visible row gets
        // one.
        const QList<QWidget*> rows = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        bool first = true;
        for (QWidget* row : rows) {
            if (!row->isVisible()) {
                continue;
            }
            if (!first) {
                // Starting half a pixel above the row's top with a height of 1 centres the line on
                // the seam between two rows. It is indented by the row padding (16) so it lines up
                // with the text.
                p.fillRect(QRectF(rowHorizontalPadding, row->geometry().top() - 0.5,
                                  width() - rowHorizontalPadding, 1),
                           line);
            }
            first = false;
        }
    }
};

GroupSection::GroupSection(const QString& header, QWidget* parent) : QWidget(parent)
{
    auto* stack = ui::vstack(this, 6);
    m_header = new ui::Text(header, ui::TextStyle::Footnote, this);
    m_header->setColor(Palette::secondaryText());
    m_header->setContentsMargins(rowHorizontalPadding, 0, rowHorizontalPadding, 0);
    m_header->setWordWrap(true);
    // A hidden header takes no room in the stack, so a section without a title begins with its
    // card.
    m_header->setVisible(!header.isEmpty());
    stack->addWidget(m_header);
    m_card = new Card(this);
    m_cardStack = ui::vstack(m_card, 0);
    stack->addWidget(m_card);
}

void GroupSection::setHeader(const QString& header)
{
    m_header->setText(header);
    m_header->setVisible(!header.isEmpty());
}

QString GroupSection::header() const
{
    return m_header->text();
}

void GroupSection::addRow(QWidget* row)
{
    // Scroll areas and buttons draw over their own margins: they get a padded row around them.
    if (qobject_cast<QAbstractScrollArea*>(row) || qobject_cast<QAbstractButton*>(row)) {
        // The wrapper, not the control, takes the margins and minimum height below. From here on,
        // row is the wrapper, so rows() lists the wrapper in place of the widget that was passed.
        auto* padded = new QWidget;
        ui::hstack(padded, 0)->addWidget(row);
        row = padded;
    }
    row->setParent(m_card);
    row->setContentsMargins(rowHorizontalPadding, rowVerticalPadding, rowHorizontalPadding,
                            rowVerticalPadding);
    row->setMinimumHeight(rowMinimumHeight);
    m_cardStack->addWidget(row);
    // Reparenting hides a widget, so without this show() a row added to a card already on screen
    // would stay invisible. A row the caller explicitly hid or showed before adding keeps that
    // state.
    if (!row->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
        row->show();
    }
    m_rows.append(row);
    // Repaints the card so the hairlines account for the new row.
    m_card->update();
}

QWidget* GroupSection::addRow(QLayout* layout)
{
    // The row has no parent until addRow reparents it into the card.
    auto* row = new QWidget;
    row->setLayout(layout);
    addRow(row);
    return row;
}

GroupedList::GroupedList(QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setBackgroundRole(QPalette::Window);
    viewport()->setBackgroundRole(QPalette::Window);
    m_column = new QWidget;
    m_column->setBackgroundRole(QPalette::Window);
    // The trailing stretch keeps sections packed at the top when they are shorter than the
    // viewport, and addSection always inserts before it.
    m_stack = ui::vstack(m_column, sectionSpacing, ui::padding(listMargin));
    m_stack->addStretch();
    setWidget(m_column);
}

GroupSection* GroupedList::addSection(const QString& header)
{
    auto* section = new GroupSection(header);
    addSection(section);
    return section;
}

void GroupedList::addSection(GroupSection* section)
{
    section->setParent(m_column);
    // Before the closing stretch; shown at once, not when the layout gets round to it.
    m_stack->insertWidget(m_stack->count() - 1, section);
    if (!section->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
        section->show();
    }
}

void GroupedList::clear()
{
    // sections() returns a copy taken before the loop, so removing widgets from the layout does
    // not disturb the iteration.
    for (GroupSection* section : sections()) {
        // Sections may be cleared from a slot of one of their own buttons.
        m_stack->removeWidget(section);
        section->hide();
        // Detaching takes the section off the column at once, while deleteLater lets a slot still
        // running inside it return first.
        section->setParent(nullptr);
        section->deleteLater();
    }
}

QList<GroupSection*> GroupedList::sections() const
{
    QList<GroupSection*> out;
    for (int i = 0; i < m_stack->count(); ++i) {
        // The stretch item has no widget, so the cast yields null and the stretch is skipped.
        if (auto* section = qobject_cast<GroupSection*>(m_stack->itemAt(i)->widget())) {
            out.append(section);
        }
    }
    return out;
}

QSize GroupedList::sizeHint() const
{
    // Adds the vertical scroll bar's width so that content never hides under the bar when it
    // appears. The horizontal bar is always off and needs no room.
    return m_column->sizeHint() + QSize(verticalScrollBar()->sizeHint().width(), 0);
}

} // namespace ostrel
