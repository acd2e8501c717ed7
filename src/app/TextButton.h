#pragma once

#include <QPushButton>

#include "ui/Appearance.h"
#include "ui/TextStyle.h"

#include <optional>

namespace ostrel {

// A plain button of a sign-in form: its text in the tint (or a given colour), no frame.
class TextButton final : public QPushButton
{
    Q_OBJECT
public:
    explicit TextButton(const QString& text = {}, ui::TextStyle style = ui::TextStyle::Body,
                        QWidget* parent = nullptr);

    // Sets the text and the accessible name together.
    void setTitle(const QString& text);
    // No colour draws in the tint.
    void setColor(std::optional<ui::DynamicColor> color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<ui::DynamicColor> m_color;
};

} // namespace ostrel
