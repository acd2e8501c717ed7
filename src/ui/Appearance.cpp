/*
 * Resolves colours that depend on the appearance. A palette counts as dark when its active window
 * text is lighter than its window, and a DynamicColor picks its dark or light value from that
 * verdict.
 */
#include "ui/Appearance.h"

#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

namespace ostrel::ui {

QColor DynamicColor::resolve(std::optional<ColorScheme> scheme) const
{
    // Only an explicit Dark picks the dark value; both Light and nullopt give the light one.
    return rgb(scheme == ColorScheme::Dark ? dark : light);
}

QColor DynamicColor::in(const QWidget* widget) const
{
    // A null widget gives no scheme, and so the light value.
    return resolve(widget ? std::optional(schemeOf(widget)) : std::nullopt);
}

QColor rgb(QRgb value)
{
    // The alpha bits of value are dropped, so the result is always opaque.
    return QColor::fromRgb(qRed(value), qGreen(value), qBlue(value));
}

ColorScheme schemeOf(const QPalette& palette)
{
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    return text.lightnessF() > window.lightnessF() ? ColorScheme::Dark : ColorScheme::Light;
}

ColorScheme systemScheme()
{
    return schemeOf(QGuiApplication::palette());
}

ColorScheme schemeOf(const QWidget* widget)
{
    return schemeOf(widget->palette());
}

QColor tintOf(const QWidget* widget)
{
    return widget->palette().color(QPalette::Active, QPalette::Highlight);
}

} // namespace ostrel::ui
