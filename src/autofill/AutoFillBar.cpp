/*
 * Builds a fixed-height bar with a Cancel button on the left, a centred title and an empty widget
 * on the right as wide as the button. Clicking Cancel or pressing Escape anywhere in the window
 * emits cancelled. A language change re-labels the button and resizes the balancing widget to
 * match it. paintEvent draws the window colour and a bottom hairline.
 */
#include "autofill/AutoFillBar.h"

#include "components/Palette.h"
#include "core/l10n/L10n.h"
#include "ui/Stack.h"
#include "ui/Text.h"
#include "ui/TextStyle.h"

#include <QPainter>
#include <QPushButton>
#include <QShortcut>

using namespace Qt::StringLiterals;

namespace ostrel {

AutoFillBar::AutoFillBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(u"autofill.bar"_s);
    setFixedHeight(48);

    auto* cancel = new QPushButton;
    cancel->setObjectName(u"autofill.cancel"_s);
    cancel->setFlat(true);
    cancel->setCursor(Qt::PointingHandCursor);
    cancel->setFont(ui::font(ui::TextStyle::Body));
    cancel->setStyleSheet(u"QPushButton { border: none; padding: 6px 4px; color: palette(highlight); }"_s);
    m_cancel = cancel;
    connect(m_cancel, &QAbstractButton::clicked, this, &AutoFillBar::cancelled);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Window context: Escape works wherever focus sits in the window, not only on the bar.
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &AutoFillBar::cancelled);

    m_title = new ui::Text({}, ui::TextStyle::Headline);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setColor(Palette::text());
    // With an ignored horizontal policy and no minimum, a long title is squeezed instead of
    // widening the bar.
    m_title->setMinimumWidth(0);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    // Cancel | title | the same room again, so the title sits in the middle.
    auto* row = ui::hstack(this, 8, ui::padding(12, 0), Qt::AlignVCenter);
    row->addWidget(m_cancel);
    row->addWidget(m_title, 1);
    auto* balance = new QWidget;
    // Matching the Cancel button's width keeps the title centred on the bar, not in the space
    // beside the button.
    balance->setFixedWidth(m_cancel->sizeHint().width());
    row->addWidget(balance);

    retranslate();
    // The width must be read after retranslate, because the new label changes the button's size
    // hint.
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this,
            [this, balance] {
                retranslate();
                balance->setFixedWidth(m_cancel->sizeHint().width());
            });
}

void AutoFillBar::retranslate()
{
    m_cancel->setText(L10n::string(u"cancel"_s));
    m_cancel->setAccessibleName(L10n::string(u"cancel"_s));
}

void AutoFillBar::setTitle(const QString& title)
{
    m_title->setText(title);
    m_title->setAccessibleName(title);
}

QString AutoFillBar::title() const
{
    return m_title->text();
}

void AutoFillBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setPen(Palette::outline().in(this));
    // A 1 px outline line on the bottom row of pixels separates the bar from the content below.
    painter.drawLine(0, height() - 1, width(), height() - 1);
}

} // namespace ostrel
