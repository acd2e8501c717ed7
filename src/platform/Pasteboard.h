#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

namespace ostrel::platform {

// The general pasteboard, holding one text item. A local-only item carries the password-manager
// hint ("x-kde-passwordManagerHint: secret"), so clipboard managers and sync tools leave it out of
// their history. An item with an expiration date is removed then, but only while the pasteboard
// still holds it: whatever the user copied afterwards is left alone.
// Lives on the main thread, which needs a QGuiApplication.
class Pasteboard final : public QObject
{
    Q_OBJECT

public:
    static Pasteboard& general();

    // Replaces the pasteboard's items with text.
    void setText(const QString& text, bool localOnly,
                 const std::optional<QDateTime>& expiration = std::nullopt);
    // The pasteboard's text now (from any program).
    QString text() const;
    // Whether the pasteboard now holds our last item with the local-only hint.
    bool holdsLocalOnlyItem() const;
    // When our last item expires; nothing without expiry or once it was removed.
    std::optional<QDateTime> expiration() const;

    // The MIME type and value of the hint.
    static QString localOnlyType();
    static QByteArray localOnlyValue();

private:
    Pasteboard();
    void expire();
    bool holdsOurs() const;

    QTimer m_timer;
    QByteArray m_digest;
    std::optional<QDateTime> m_expiration;
    bool m_ours = false;
};

} // namespace ostrel::platform
