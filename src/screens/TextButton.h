#pragma once

#include <QAbstractButton>
#include <QFont>

namespace ostrel {

// The platform's borderless text button: its title in the tint, dimmed while pressed or
// disabled, with a focus ring for the keyboard.
class TextButton final : public QAbstractButton
{
    Q_OBJECT
public:
    explicit TextButton(const QString& title, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    // Draws the title in the error colour (a destructive action).
    void setDestructive(bool destructive);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_destructive = false;
};

} // namespace ostrel
