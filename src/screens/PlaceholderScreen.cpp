/*
 * Builds a centred column with the wrapped title and, when closable, a close button whose click is
 * forwarded as closeRequested.
 */
#include "screens/PlaceholderScreen.h"

#include "core/L10n.h"
#include "ui/Stack.h"
#include "ui/Text.h"

#include <QPushButton>

using namespace Qt::StringLiterals;

namespace ostrel {

PlaceholderScreen::PlaceholderScreen(const QString& title, bool closable, QWidget* parent)
    : QWidget(parent)
{
    auto* stack = ui::vstack(this, 16, ui::padding(24), Qt::AlignCenter);
    auto* heading = new ui::Text(title, ui::TextStyle::Title2);
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    stack->addWidget(heading);
    if (closable) {
        auto* close = new QPushButton(L10n::string(u"close"_s));
        // The button's visible text doubles as its accessible name.
        close->setAccessibleName(close->text());
        connect(close, &QPushButton::clicked, this, &PlaceholderScreen::closeRequested);
        ui::add(stack, close, Qt::AlignHCenter);
    }
    // The whole screen is announced by its title.
    setAccessibleName(title);
}

} // namespace ostrel
