#pragma once

#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

namespace ostrel {

// A short message at the bottom of a screen, shown for 2 seconds and then cleared. It lies over
// the screen it is created on.
class Toast final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int lifetimeMs = 2000;

    explicit Toast(QWidget* screen);

    // A different text restarts the 2 seconds; the same text again does not.
    void setMessage(const std::optional<QString>& message);
    const std::optional<QString>& message() const { return m_message; }
    // The text drawn now, which stays while the toast fades out.
    QString shownText() const { return m_shown; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void messageChanged(const std::optional<QString>& message);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();
    void expire();

    std::optional<QString> m_message;
    QString m_shown;
    QTimer m_life;
    QVariantAnimation m_appearance;
    qreal m_progress = 0;
};

} // namespace ostrel
