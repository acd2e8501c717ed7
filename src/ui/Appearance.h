#pragma once

#include <QColor>
#include <QRgb>

#include <optional>

class QPalette;
class QWidget;

namespace ostrel::ui {

enum class ColorScheme { Light, Dark };

// A colour with one value per appearance, resolved against the widget that paints it.
struct DynamicColor
{
    QRgb light = 0;
    QRgb dark = 0;

    // An unknown appearance gives the light value.
    QColor resolve(std::optional<ColorScheme> scheme) const;
    QColor in(const QWidget* widget) const;

    bool operator==(const DynamicColor&) const = default;
};

// An opaque sRGB colour from 0xRRGGBB.
QColor rgb(QRgb value);

// The appearance a palette stands for: dark when its text is lighter than its window.
ColorScheme schemeOf(const QPalette& palette);

// The appearance the desktop asks for, read from the application palette (the desktop's theme
// feeds it), since the colour-scheme hint of newer Qt versions is not available here.
ColorScheme systemScheme();

// The appearance a widget is drawn in: its own palette, which a theme may have forced.
ColorScheme schemeOf(const QWidget* widget);

// The tint (accent) a widget is drawn with: the highlight role of its palette.
QColor tintOf(const QWidget* widget);

} // namespace ostrel::ui
