/*
 * Maps each text style to a pixel size and builds fonts at that size. Fonts use the Inter family
 * when the font database has it, and the system's general font otherwise. The family is chosen
 * once and reused by every later call to font and systemFont.
 */
#include "ui/TextStyle.h"

#include <QFontDatabase>

#include <optional>

namespace ostrel::ui {

namespace {

const QString& interFamily()
{
    // The static is set up by the lambda on first use only, so the font database is asked once for
    // the whole run.
    static const QString family = [] {
        const QString inter = QStringLiteral("Inter");
        if (QFontDatabase::hasFamily(inter)) {
            return inter;
        }
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

} // namespace

int pixelSize(TextStyle style)
{
    switch (style) {
    case TextStyle::LargeTitle:
        return 34;
    case TextStyle::Title:
        return 28;
    case TextStyle::Title2:
        return 22;
    case TextStyle::Title3:
        return 20;
    case TextStyle::Headline:
    case TextStyle::Body:
        return 17;
    case TextStyle::Callout:
        return 16;
    case TextStyle::Subheadline:
        return 15;
    case TextStyle::Footnote:
        return 13;
    case TextStyle::Caption:
        return 12;
    case TextStyle::Caption2:
        return 11;
    }
    // Reached only for a value outside the enumerators; it falls back to the body size.
    return 17;
}

QFont font(TextStyle style, std::optional<QFont::Weight> weight, bool monospaced)
{
    QFont f = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont(interFamily());
    f.setPixelSize(pixelSize(style));
    // Headline and Body share 17 pixels, so the default weight is what sets them apart: DemiBold
    // for Headline, Normal for every other style.
    f.setWeight(weight.value_or(style == TextStyle::Headline ? QFont::DemiBold : QFont::Normal));
    return f;
}

QFont systemFont(qreal pixels, QFont::Weight weight)
{
    QFont f(interFamily());
    // Rounded and held at one pixel or more, so a frame-derived size of 0.4 gives 1, not 0.
    f.setPixelSize(qMax(1, qRound(pixels)));
    f.setWeight(weight);
    return f;
}

} // namespace ostrel::ui
