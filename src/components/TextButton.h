#pragma once

#include <QPushButton>

#include "ui/Appearance.h"
#include "ui/TextStyle.h"

#include <optional>

namespace ostrel {

// The platform's borderless text button: its title in the tint (or a given colour), dimmed while
// pressed or disabled, with a focus ring for the keyboard.
class TextButton final : public QPushButton
{
    Q_OBJECT
public:
    explicit TextButton(const QString& text = {}, ui::TextStyle style = ui::TextStyle::Body,
                        QWidget* parent = nullptr);
    TextButton(const QString& text, QWidget* parent) : TextButton(text, ui::TextStyle::Body, parent) {}

    // Sets the text and the accessible name together.
    void setTitle(const QString& text);
    // No colour draws in the tint.
    void setColor(std::optional<ui::DynamicColor> color);
    // Draws the title in the error colour (a destructive action).
    void setDestructive(bool destructive);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<ui::DynamicColor> m_color;
};

} // namespace ostrel
