#pragma once

#include <QColor>
#include <QDateTime>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

namespace ostrel {

namespace ui {
class SymbolButton;
class Text;
} // namespace ui

// The live one-time code of a TOTP secret (base32 or "otpauth://"), recomputed every second,
// with a ring counting down the seconds left in its step and a copy button that hands over the
// raw code.
class TotpView final : public QWidget
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    explicit TotpView(const QString& secret, QWidget* parent = nullptr);

    // The time source of the ticks (tests move it); ticks at once.
    void setClock(Clock clock);
    // Computes the code for the clock's time, as each tick does.
    void tick();

    bool valid() const { return m_code.has_value(); }
    // The raw code, the code as shown ("123 456"), and the step's seconds.
    QString code() const { return m_code.value_or(QString()); }
    QString shownCode() const;
    qint64 remaining() const { return m_remaining; }
    qint64 period() const { return m_period; }
    // The countdown arc: the part of a full circle and its colour.
    qreal ringFraction() const;
    QColor ringColor() const;
    ui::SymbolButton* copyButton() const { return m_copy; }
    QString invalidText() const;

Q_SIGNALS:
    void copyRequested(const QString& code);

private:
    class Ring;

    QString m_secret;
    Clock m_clock;
    QTimer m_timer;
    std::optional<QString> m_code;
    qint64 m_period = 30;
    qint64 m_remaining = 0;
    QWidget* m_row = nullptr;
    ui::Text* m_codeText = nullptr;
    Ring* m_ring = nullptr;
    ui::SymbolButton* m_copy = nullptr;
    ui::Text* m_invalid = nullptr;
};

} // namespace ostrel
