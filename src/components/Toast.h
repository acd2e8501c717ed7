#pragma once

#include <QTimer>
#include <QUrl>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

namespace ostrel {

// A short message at the bottom of a screen, shown for 2 seconds and then cleared. It lies over
// the screen it is created on, moves in from its bottom edge and wraps a long message.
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
    // How far it has come in: 0 out of sight below the bottom edge, 1 at rest.
    qreal appearance() const { return m_progress; }

    // The size on the screen it lies over: the whole message, wrapped to fit its width.
    QSize sizeHint() const override;
    QSize sizeFor(int maxWidth) const;
    // Where the message is drawn.
    QRect textRect() const;

    // Opens an address with the desktop's browser; when nothing opens it (no browser set up),
    // says so on the toast instead of failing silently. Returns whether it opened.
    bool openInBrowser(const QUrl& url);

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
