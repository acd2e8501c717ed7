#include "components/OfflineBanner.h"

#include <QLocale>
#include <QPainter>

#include "components/Palette.h"
#include "core/l10n/L10n.h"
#include "ui/Spinner.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

// The server check never reaches the event loop with an exception: a failed check simply
// leaves the banner up.
QCoro::Task<> runCheck(const OfflineBanner::Check& check)
{
    try {
        if (check) {
            co_await check();
        }
    } catch (...) {
    }
}

} // namespace

QString OfflineBanner::syncDate(const QDateTime& date, const QString& language)
{
    const QLocale locale(language);
    QString dayMonth = u"d MMM"_s;
    if (language == u"en"_s) {
        dayMonth = u"MMM d"_s;
    } else if (language == u"de"_s) {
        dayMonth = u"d. MMM"_s;
    }
    // The locale's own clock: 24-hour, or 12-hour with its AM/PM marker.
    const QString time = locale.toString(date.toLocalTime().time(), QLocale::ShortFormat);
    return locale.toString(date.toLocalTime(), dayMonth) + u", "_s + time;
}

QString OfflineBanner::detail(bool hasProfile, const std::optional<QDateTime>& syncedAt,
                              const QString& language)
{
    if (!hasProfile) {
        return L10n::string(u"offline_login"_s);
    }
    if (!syncedAt) {
        return L10n::string(u"offline_copy_unknown"_s);
    }
    return L10n::format(L10n::string(u"offline_copy"_s), {syncDate(*syncedAt, language)});
}

OfflineBanner::OfflineBanner(Check checkServer, QWidget* parent)
    : QWidget(parent), m_check(std::move(checkServer))
{
    // Each item is centred on its own: an alignment of the whole row would size it by its
    // preferred width's height and cut a detail that wraps further at the width it gets.
    auto* row = ui::hstack(this, 10, ui::padding(12, 8));
    auto* mark = new ui::SymbolView(u"wifi.slash"_s, 20, this);
    mark->setFixedColor(Palette::amber());
    row->addWidget(mark, 0, Qt::AlignVCenter);

    // Both lines take the column's whole width, so the wrapped detail gets the height it needs
    // at any width.
    auto* texts = ui::vstack(2);
    m_title = new ui::Text({}, ui::TextStyle::Subheadline, this);
    m_title->setStyle(ui::TextStyle::Subheadline, QFont::DemiBold);
    m_title->setColor(Palette::text());
    m_title->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    m_title->setWordWrap(true);
    texts->addWidget(m_title);
    m_detail = new ui::Text({}, ui::TextStyle::Caption, this);
    m_detail->setColor(Palette::secondaryText());
    m_detail->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    m_detail->setWordWrap(true);
    texts->addWidget(m_detail);
    row->addLayout(texts, 1);

    auto* retry = new ui::SymbolButton(u"arrow.clockwise"_s, 20, this);
    connect(retry, &QAbstractButton::clicked, this, [this] { retryNow(); });
    m_button = retry;
    row->addWidget(retry, 0, Qt::AlignVCenter);
    m_spinner = new ui::Spinner(this);
    m_spinner->hide();
    row->addWidget(m_spinner, 0, Qt::AlignVCenter);

    m_retry.setSingleShot(true);
    m_retry.setTimerType(Qt::PreciseTimer);
    m_retry.setInterval(std::chrono::seconds(30));
    connect(&m_retry, &QTimer::timeout, this, [this] { retryAutomatically(); });

    retranslate();
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &OfflineBanner::retranslate);
    setVisible(false);
}

void OfflineBanner::retranslate()
{
    m_title->setText(L10n::string(u"offline_title"_s));
    m_button->setAccessibleName(L10n::string(u"retry"_s));
    refreshDetail();
}

QAbstractButton* OfflineBanner::retryButton() const
{
    return m_button;
}

QString OfflineBanner::detailText() const
{
    return m_detail->text();
}

void OfflineBanner::setRetryInterval(std::chrono::milliseconds interval)
{
    m_retry.setInterval(interval);
}

void OfflineBanner::setOnline(std::optional<bool> online)
{
    m_online = online;
    setVisible(m_online == false);
}

void OfflineBanner::setSyncState(bool hasProfile, const std::optional<QDateTime>& syncedAt)
{
    m_hasProfile = hasProfile;
    m_syncedAt = syncedAt;
    refreshDetail();
}

void OfflineBanner::refreshDetail()
{
    m_detail->setText(detail(m_hasProfile, m_syncedAt, L10n::language()));
}

void OfflineBanner::setChecking(bool checking)
{
    m_checking = checking;
    // The spinner takes the button's place, so a running check cannot be started twice.
    m_button->setVisible(!checking);
    m_spinner->setVisible(checking);
}

QCoro::Task<> OfflineBanner::retryNow()
{
    if (m_checking) {
        co_return;
    }
    QPointer<OfflineBanner> self(this);
    // The check is kept here: it finishes even when the banner goes away meanwhile.
    const Check check = m_check;
    setChecking(true);
    co_await runCheck(check);
    if (self) {
        setChecking(false);
    }
}

QCoro::Task<> OfflineBanner::retryAutomatically()
{
    QPointer<OfflineBanner> self(this);
    const Check check = m_check;
    co_await runCheck(check);
    // Shown still: wait for the next round. Gone or hidden: the loop ends here.
    if (self && isVisible()) {
        m_retry.start();
    }
}

void OfflineBanner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refreshDetail();
    m_retry.start();
}

void OfflineBanner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_retry.stop();
}

void OfflineBanner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor wash = Palette::amber();
    wash.setAlphaF(0.14);
    p.setPen(Qt::NoPen);
    p.setBrush(wash);
    p.drawRoundedRect(QRectF(rect()), 12, 12);
}

} // namespace ostrel
