#include "components/VaultTheme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>

#include "components/Palette.h"
#include "ui/Style.h"

namespace ostrel {

VaultTheme::Look VaultTheme::resolve(const std::optional<QString>& theme,
                                     const std::optional<QString>& accent, ui::ColorScheme system)
{
    Look look;
    look.scheme = Palette::scheme(theme);
    look.effective = look.scheme.value_or(system);
    look.tint = Palette::accent(accent, look.effective == ui::ColorScheme::Dark);
    return look;
}

QPalette VaultTheme::palette(ui::ColorScheme scheme, const QColor& tint)
{
    const auto c = [scheme](const ui::DynamicColor& d) { return d.resolve(scheme); };
    const QColor background = c(Palette::background());
    const QColor surface = c(Palette::surface());
    const QColor variant = c(Palette::surfaceVariant());
    const QColor text = c(Palette::text());
    const QColor secondary = c(Palette::secondaryText());
    const QColor outline = c(Palette::outline());

    QPalette p;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        p.setColor(group, QPalette::Window, background);
        p.setColor(group, QPalette::WindowText, disabled ? secondary : text);
        p.setColor(group, QPalette::Base, surface);
        p.setColor(group, QPalette::AlternateBase, variant);
        p.setColor(group, QPalette::Text, disabled ? secondary : text);
        p.setColor(group, QPalette::PlaceholderText, secondary);
        p.setColor(group, QPalette::Button, variant);
        p.setColor(group, QPalette::ButtonText, disabled ? secondary : text);
        p.setColor(group, QPalette::BrightText, Qt::white);
        p.setColor(group, QPalette::Highlight, tint);
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::Link, tint);
        p.setColor(group, QPalette::LinkVisited, tint);
        p.setColor(group, QPalette::ToolTipBase, surface);
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::Light, surface);
        p.setColor(group, QPalette::Midlight, variant);
        p.setColor(group, QPalette::Mid, outline);
        p.setColor(group, QPalette::Dark, outline.darker(130));
        p.setColor(group, QPalette::Shadow, Qt::black);
    }
    return p;
}

VaultTheme::VaultTheme(QWidget* root) : QObject(root), m_root(root)
{
    // The controls the platform style draws (check boxes, pop-ups) take their colours from the
    // palette roles set here.
    ui::Style::install();
    // The desktop's palette changes reach the application object, not the widgets; the windows
    // of the tree (dialogs, menus, a combo box's pop-up) are announced there as they appear.
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    apply();
}

void VaultTheme::themeWindow(QWidget* window, const QPalette& themed)
{
    if (window->palette() != themed) {
        window->setPalette(themed);
    }
    // A combo box's pop-up draws its rows over the menus' palette, in which only the colours set
    // on the list itself win; inherited ones lose.
    for (auto* list : window->findChildren<QAbstractItemView*>()) {
        if (list->palette() != themed || list->palette().resolveMask() != themed.resolveMask()) {
            list->setPalette(themed);
        }
    }
}

bool VaultTheme::owns(const QWidget* window) const
{
    if (!m_root || window == m_root) {
        return false;
    }
    for (const QWidget* up = window->parentWidget(); up; up = up->parentWidget()) {
        if (up == m_root) {
            return true;
        }
    }
    return false;
}

void VaultTheme::setPreferences(const std::optional<QString>& theme,
                                const std::optional<QString>& accent)
{
    m_theme = theme;
    m_accent = accent;
    apply();
}

void VaultTheme::setPreferences(const std::optional<UserPreferences>& preferences)
{
    if (preferences) {
        setPreferences(preferences->theme, preferences->accent);
    } else {
        clearPreferences();
    }
}

void VaultTheme::clearPreferences()
{
    setPreferences(std::nullopt, std::nullopt);
}

bool VaultTheme::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == QCoreApplication::instance() &&
        event->type() == QEvent::ApplicationPaletteChange) {
        apply();
    } else if ((event->type() == QEvent::Polish || event->type() == QEvent::Show) &&
               watched->isWidgetType()) {
        // A window of the tree does not inherit the tree's palette: Qt gives dialogs and menus
        // the application's, and a combo box its pop-up the menus' one.
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow() && owns(widget)) {
            themeWindow(widget, palette(m_look.effective, m_look.tint));
        }
    }
    return QObject::eventFilter(watched, event);
}

void VaultTheme::apply()
{
    m_look = resolve(m_theme, m_accent, ui::systemScheme());
    if (!m_root) {
        return;
    }
    const QPalette themed = palette(m_look.effective, m_look.tint);
    m_root->setPalette(themed);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (owns(window)) {
            themeWindow(window, themed);
        }
    }
}

} // namespace ostrel
