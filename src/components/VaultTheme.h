#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "core/records/Profile.h"
#include "ui/Appearance.h"

#include <optional>

namespace ostrel {

// Applies an account's appearance preferences (colour scheme and accent) to a widget tree: the
// tree's palette is the app's palette for the appearance shown, with the accent as its tint.
// Without a forced scheme it follows the desktop and re-applies when the desktop changes. The
// tree's own windows (sheets, confirmations, menus, pop-ups) get the same palette.
class VaultTheme final : public QObject
{
    Q_OBJECT
public:
    struct Look
    {
        std::optional<ui::ColorScheme> scheme; // forced appearance, none lets the system decide
        ui::ColorScheme effective = ui::ColorScheme::Light;
        QColor tint;

        bool operator==(const Look&) const = default;
    };

    // The theme and accent rules, given the appearance the system would use.
    static Look resolve(const std::optional<QString>& theme, const std::optional<QString>& accent,
                        ui::ColorScheme system);

    // The widget palette of an appearance with a tint.
    static QPalette palette(ui::ColorScheme scheme, const QColor& tint);

    // Themes `root` and its children for as long as `root` lives.
    explicit VaultTheme(QWidget* root);

    // No preferences: no profile is known, so the system decides and the default tint applies.
    void setPreferences(const std::optional<QString>& theme, const std::optional<QString>& accent);
    void clearPreferences();
    void setPreferences(const std::optional<UserPreferences>& preferences);

    Look look() const { return m_look; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply();
    // Whether a window belongs to the themed tree (its parent chain leads to the root).
    bool owns(const QWidget* window) const;
    static void themeWindow(QWidget* window, const QPalette& themed);

    QPointer<QWidget> m_root;
    std::optional<QString> m_theme;
    std::optional<QString> m_accent;
    Look m_look;
};

} // namespace ostrel
