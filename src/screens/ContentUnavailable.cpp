/*
 * Builds a centred placeholder: a 44-point symbol in the secondary text colour above a wrapping
 * demi-bold title, with stretches on both sides keeping the pair in the middle. The widget's
 * accessible name follows the title, both at construction and through setTitle, so a screen reader
 * announces what the column lacks.
 */
#include "screens/ContentUnavailable.h"

#include "components/Palette.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

namespace ostrel {

ContentUnavailable::ContentUnavailable(const QString& symbol, const QString& title,
                                       QWidget* parent)
    : QWidget(parent)
{
    auto* stack = ui::vstack(this, 10, ui::padding(24), Qt::AlignCenter);
    stack->addStretch();
    m_symbol = new ui::SymbolView(symbol, 44);
    m_symbol->setColor(Palette::secondaryText());
    ui::add(stack, m_symbol, Qt::AlignHCenter);
    m_title = new ui::Text(title, ui::TextStyle::Title3, nullptr);
    m_title->setStyle(ui::TextStyle::Title3, QFont::DemiBold);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    ui::add(stack, m_title, Qt::AlignHCenter);
    stack->addStretch();
    setAccessibleName(title);
}

void ContentUnavailable::setTitle(const QString& title)
{
    // The accessible name is set again, so it never lags behind the title that is shown.
    m_title->setText(title);
    setAccessibleName(title);
}

QString ContentUnavailable::title() const
{
    return m_title->text();
}

QString ContentUnavailable::symbol() const
{
    return m_symbol->name();
}

} // namespace ostrel
