#pragma once

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class QAbstractButton;

namespace ostrel {

namespace ui {
class Spinner;
class Text;
} // namespace ui

// Says that the server cannot be reached and how old the vault copy on this device is, offers a
// retry, and retries by itself every 30 seconds while it is shown. It shows only while the
// online flag is false; unknown and true show nothing. The vault controller feeds it the flag
// and the sync state and gives it its server check.
class OfflineBanner final : public QWidget
{
    Q_OBJECT
public:
    using Check = std::function<QCoro::Task<>()>;

    // The detail line: "offline_login" without a profile, "offline_copy_unknown" without a
    // recorded sync, else "offline_copy" filled with the sync date in the given language.
    static QString detail(bool hasProfile, const std::optional<QDateTime>& syncedAt,
                          const QString& language);
    // Day, abbreviated month, hour and minute, in the language's own order and clock.
    static QString syncDate(const QDateTime& date, const QString& language);

    explicit OfflineBanner(Check checkServer, QWidget* parent = nullptr);

    void setOnline(std::optional<bool> online);
    void setSyncState(bool hasProfile, const std::optional<QDateTime>& syncedAt);

    bool checking() const { return m_checking; }
    // Whether the automatic retry is waiting for its next check.
    bool retrying() const { return m_retry.isActive(); }
    QAbstractButton* retryButton() const;
    QString detailText() const;
    void setRetryInterval(std::chrono::milliseconds interval);
    ui::Text* titleLabel() const { return m_title; }
    ui::Text* detailLabel() const { return m_detail; }

    // Sets the banner's own texts in the current language; runs at construction and after every
    // language change.
    void retranslate();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QCoro::Task<> retryNow();
    QCoro::Task<> retryAutomatically();
    void setChecking(bool checking);
    void refreshDetail();

    Check m_check;
    std::optional<bool> m_online;
    bool m_hasProfile = false;
    std::optional<QDateTime> m_syncedAt;
    bool m_checking = false;
    QTimer m_retry;
    ui::Text* m_title = nullptr;
    ui::Text* m_detail = nullptr;
    QAbstractButton* m_button = nullptr;
    ui::Spinner* m_spinner = nullptr;
};

} // namespace ostrel
