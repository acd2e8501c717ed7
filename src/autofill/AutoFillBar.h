#pragma once

#include <QWidget>

class QAbstractButton;

namespace ostrel {

namespace ui {
class Text;
}

// The navigation bar of every provider screen: the Cancel item in the cancellation place (also
// on Escape) and an optional inline title.
class AutoFillBar final : public QWidget
{
    Q_OBJECT
public:
    explicit AutoFillBar(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    QAbstractButton* cancelButton() const { return m_cancel; }

Q_SIGNALS:
    void cancelled();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void retranslate();

    QAbstractButton* m_cancel = nullptr;
    ui::Text* m_title = nullptr;
};

} // namespace ostrel
