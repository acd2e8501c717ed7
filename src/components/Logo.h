#pragma once

#include <QWidget>

namespace ostrel {

// The app's mark: a white shield with a lock on a rounded square of the tint.
class Logo final : public QWidget
{
    Q_OBJECT
public:
    explicit Logo(int size, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_size;
};

} // namespace ostrel
