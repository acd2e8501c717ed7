/*
 * Defines each palette colour as a function-local static, built once on the first call and
 * returned by reference, so callers may keep the reference. Light and dark pairs become
 * DynamicColor values. The accent parser falls back to the two fixed default tints.
 */
#include "components/Palette.h"

#include <QRegularExpression>

namespace ostrel {

namespace {

// The argument order is light first, then dark.
ui::DynamicColor dynamic(QRgb light, QRgb dark)
{
    return ui::DynamicColor{light, dark};
}

} // namespace

const QColor& Palette::defaultLight()
{
    static const QColor c = ui::rgb(0x2F5BEA);
    return c;
}

const QColor& Palette::defaultDark()
{
    static const QColor c = ui::rgb(0x5B7FF5);
    return c;
}

const QColor& Palette::amber()
{
    static const QColor c = ui::rgb(0xD97706);
    return c;
}

const ui::DynamicColor& Palette::background()
{
    static const auto c = dynamic(0xF4F6FB, 0x07090F);
    return c;
}

const ui::DynamicColor& Palette::surface()
{
    static const auto c = dynamic(0xFFFFFF, 0x10141E);
    return c;
}

const ui::DynamicColor& Palette::surfaceVariant()
{
    static const auto c = dynamic(0xEEF1F8, 0x1A2030);
    return c;
}

const ui::DynamicColor& Palette::text()
{
    static const auto c = dynamic(0x182033, 0xEDF0F7);
    return c;
}

const ui::DynamicColor& Palette::secondaryText()
{
    static const auto c = dynamic(0x667089, 0x8F99B2);
    return c;
}

const ui::DynamicColor& Palette::outline()
{
    static const auto c = dynamic(0xDDE2EE, 0x252C3E);
    return c;
}

const ui::DynamicColor& Palette::error()
{
    static const auto c = dynamic(0xD23B3B, 0xEF6464);
    return c;
}

std::optional<ui::ColorScheme> Palette::scheme(const std::optional<QString>& theme)
{
    // Comparison is exact and case-sensitive: nullopt and "Dark" both fall through and let the
    // system decide.
    if (theme == QStringLiteral("dark")) {
        return ui::ColorScheme::Dark;
    }
    if (theme == QStringLiteral("light")) {
        return ui::ColorScheme::Light;
    }
    return std::nullopt;
}

QColor Palette::accent(const std::optional<QString>& accent, bool dark)
{
    // \A and \z: "$" would also match before a trailing line break.
    static const QRegularExpression pattern(QStringLiteral("\\A#[0-9a-fA-F]{6}\\z"));
    // For example, "#1A2B3C" passes the pattern, mid(1) gives "1A2B3C", and the value splits into
    // red 0x1A, green 0x2B and blue 0x3C. Three digits, eight digits or a missing '#' fail the
    // match.
    if (accent && pattern.match(*accent).hasMatch()) {
        bool ok = false;
        const uint value = accent->mid(1).toUInt(&ok, 16);
        if (ok) {
            return QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
        }
    }
    // The fallback is chosen by the appearance flag, not by the accent's text.
    return dark ? defaultDark() : defaultLight();
}

} // namespace ostrel
