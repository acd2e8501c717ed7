/*
 * A footnote-styled, wrapped error line that stays hidden unless it has a non-empty message, and
 * that can mirror a Busy's error.
 */
#include "app/components/ErrorText.h"

#include "app/components/Busy.h"
#include "app/components/Palette.h"

namespace ostrel {

ErrorText::ErrorText(QWidget* parent) : ui::Text({}, ui::TextStyle::Footnote, parent)
{
    setColor(Palette::error());
    setWordWrap(true);
    setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setVisible(false);
}

void ErrorText::setError(const std::optional<QString>& error)
{
    // Both no error and an empty string hide the line.
    const bool shown = error && !error->isEmpty();
    setText(shown ? *error : QString());
    setVisible(shown);
}

void ErrorText::follow(Busy* busy)
{
    // Takes the current error first, then follows each change.
    setError(busy->error());
    connect(busy, &Busy::errorChanged, this, &ErrorText::setError);
}

} // namespace ostrel
