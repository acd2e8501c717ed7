#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace ostrel::ui {

// The platform's indeterminate progress spinner: twelve spokes fading round a circle.
class Spinner final : public QWidget
{
    Q_OBJECT
public:
    explicit Spinner(QWidget* parent = nullptr);

    // No colour draws in the palette's secondary text colour.
    void setColor(std::optional<QColor> color);
    bool spinning() const { return m_timer.isActive(); }

    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer m_timer;
    int m_step = 0;
    std::optional<QColor> m_color;
};

} // namespace ostrel::ui
