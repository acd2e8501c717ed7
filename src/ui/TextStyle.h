#pragma once

#include <QFont>

#include <optional>

namespace ostrel::ui {

// The platform's text styles; sizes are in logical pixels so layouts keep their proportions.
enum class TextStyle {
    LargeTitle,
    Title,
    Title2,
    Title3,
    Headline,
    Body,
    Callout,
    Subheadline,
    Footnote,
    Caption,
    Caption2,
};

int pixelSize(TextStyle style);

// The interface face (Inter) at a style's size; the headline is semibold unless told otherwise.
QFont font(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt,
           bool monospaced = false);

// The system face at a given size, for marks sized from their frame.
QFont systemFont(qreal pixels, QFont::Weight weight = QFont::Normal);

} // namespace ostrel::ui
