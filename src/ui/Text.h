#pragma once

#include <QLabel>

#include "ui/Appearance.h"
#include "ui/TextStyle.h"

#include <optional>

namespace ostrel::ui {

// A label in one of the text styles whose colour follows the appearance it is drawn in.
class Text : public QLabel
{
    Q_OBJECT
public:
    explicit Text(const QString& text = {}, TextStyle style = TextStyle::Body,
                  QWidget* parent = nullptr);

    void setStyle(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt);
    // No colour keeps the palette's text colour.
    void setColor(std::optional<DynamicColor> color);
    // Draws the text in the tint of the widget's palette.
    void setTinted(bool tinted);
    void setFixedColor(std::optional<QColor> color);
    QColor color() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColor();

    std::optional<DynamicColor> m_color;
    std::optional<QColor> m_fixed;
    bool m_tinted = false;
    bool m_applying = false;
};

} // namespace ostrel::ui
