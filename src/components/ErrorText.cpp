/*
 * Shows an error message in the footnote style and hides itself whenever there is no message. It
 * can also mirror a Busy's error and its detail.
 */
#include "components/ErrorText.h"

#include "components/Busy.h"
#include "components/Palette.h"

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
    // A nullopt and an empty string both hide the label and clear its text, so a hidden label
    // keeps no stale message.
    const bool shown = error && !error->isEmpty();
    setText(shown ? *error : QString());
    setVisible(shown);
}

void ErrorText::follow(Busy* busy)
{
    const auto show = [this, busy] {
        setError(busy->error());
        // The server's own words stay at hand, behind the app's text.
        setToolTip(busy->errorDetail().value_or(QString()));
    };
    // Running it once right away shows the current state before any signal arrives. The connection
    // ends with this widget.
    show();
    connect(busy, &Busy::errorChanged, this, show);
}

} // namespace ostrel
