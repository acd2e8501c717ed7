#pragma once

#include <QHash>
#include <QImage>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

// The site icons of this process, one download per host from the server's icon endpoint, kept
// with failures for as long as the process runs. It lives on the main thread and downloads on a
// network manager of its own, without authorization: icons are no secret of the account.
class IconCache final : public QObject
{
    Q_OBJECT
public:
    // Answers larger than this, or pictures larger than this on a side, are refused.
    static constexpr qint64 maxBytes = 1024 * 1024;
    static constexpr int maxSide = 1024;

    static IconCache& shared();

    // The icon of host from the server at base (as stored); none for a refused or failed
    // download. Asks the server only for a host it has no result for. Never throws.
    QCoro::Task<std::optional<QImage>> image(QString host, QString base);

    // The result kept for host: none when nothing is kept, else the image or none.
    std::optional<std::optional<QImage>> cached(const QString& host) const;

private:
    IconCache() = default;

    QCoro::Task<std::optional<QImage>> download(QUrl url);

    QNetworkAccessManager m_network;
    QHash<QString, std::optional<QImage>> m_images;
};

} // namespace ostrel
