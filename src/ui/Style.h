#pragma once

#include <QProxyStyle>

namespace ostrel::ui {

// The platform's style with the few controls it draws from fixed shades redrawn from the palette
// roles, so they read in both appearances: a check box's box is outlined in a blend of the text
// colour (the platform darkens the window colour, which vanishes on a dark background) and
// filled with the tint when checked.
class Style final : public QProxyStyle
{
public:
    Style() = default;

    // Makes this the application's style, and the app's text face the default of the controls
    // it draws, once; later calls do nothing.
    static void install();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

} // namespace ostrel::ui
