/*
 * Writes text to the system clipboard and remembers only a digest of it, so later calls can tell
 * whether the clipboard still holds this object's last item. setText sets the item, adds the hint
 * when local-only, and arms a single-shot timer. expire re-arms that timer until the date is
 * reached. It then clears the clipboard only if it still holds our item, and forgets the item
 * either way.
 */
#include "platform/Pasteboard.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>
#include <limits>
#include <memory>

namespace ostrel::platform {

namespace {
constexpr char kTextType[] = "text/plain;charset=utf-8";

// Only a digest of the copied text is kept, to recognise it later without holding a second copy.
QByteArray digest(const QString& text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
}
} // namespace

Pasteboard& Pasteboard::general()
{
    static Pasteboard pasteboard;
    return pasteboard;
}

Pasteboard::Pasteboard()
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Pasteboard::expire);
}

QString Pasteboard::localOnlyType()
{
    return QStringLiteral("x-kde-passwordManagerHint");
}

QByteArray Pasteboard::localOnlyValue()
{
    return QByteArrayLiteral("secret");
}

void Pasteboard::setText(const QString& text, bool localOnly,
                         const std::optional<QDateTime>& expiration)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        return;
    }
    auto data = std::make_unique<QMimeData>();
    data->setText(text);
    // Also stored under an explicit UTF-8 text type, besides what setText itself sets.
    data->setData(QString::fromLatin1(kTextType), text.toUtf8());
    if (localOnly) {
        data->setData(localOnlyType(), localOnlyValue());
    }
    clipboard->setMimeData(data.release(), QClipboard::Clipboard); // the clipboard owns it

    m_digest = digest(text);
    m_ours = true;
    m_expiration = expiration;
    // Stopped first so the previous item's expiry cannot clear this one.
    m_timer.stop();
    if (expiration) {
        // A past date gives a negative span, which is clamped to 0 so the timer fires at once.
        const qint64 ms = QDateTime::currentDateTimeUtc().msecsTo(*expiration);
        m_timer.start(static_cast<int>(
            std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())));
    }
}

QString Pasteboard::text() const
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text(QClipboard::Clipboard) : QString();
}

bool Pasteboard::holdsOurs() const
{
    return m_ours && digest(text()) == m_digest;
}

bool Pasteboard::holdsLocalOnlyItem() const
{
    if (!holdsOurs()) {
        return false;
    }
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    return data && data->data(localOnlyType()) == localOnlyValue();
}

std::optional<QDateTime> Pasteboard::expiration() const
{
    return m_ours ? m_expiration : std::nullopt;
}

void Pasteboard::expire()
{
    // A timer runs at most about 24 days; a later expiry takes several rounds.
    if (m_ours && m_expiration) {
        // Re-arms while time remains. An expiry 2,592,000,000 ms away first waits 2,147,483,647
        // ms, then this branch waits the remaining 444,516,353 ms.
        const qint64 left = QDateTime::currentDateTimeUtc().msecsTo(*m_expiration);
        if (left > 0) {
            m_timer.start(static_cast<int>(std::min<qint64>(left, std::numeric_limits<int>::max())));
            return;
        }
    }
    if (holdsOurs()) {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->clear(QClipboard::Clipboard);
        }
    }
    // Reset even when the clipboard now holds other text, so expiration() and holdsLocalOnlyItem()
    // report nothing afterwards.
    m_ours = false;
    m_digest.clear();
    m_expiration.reset();
}

} // namespace ostrel::platform
