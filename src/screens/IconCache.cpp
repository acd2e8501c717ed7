/*
 * Keeps one icon result per host for the life of the process. image() first consults cached(),
 * then builds the address from base plus "/api/icons/" plus the host, and downloads through
 * download(). Both images and failures (an empty optional) are stored, so a host that failed is
 * not asked again. download() limits the answer's byte size and the picture's side length before
 * and after decoding.
 */
#include "screens/IconCache.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>

using namespace Qt::StringLiterals;

namespace ostrel {

IconCache& IconCache::shared()
{
    static IconCache* cache = new IconCache; // lives until the process ends
    return *cache;
}

// The outer optional is empty when nothing is stored for the host; the inner one is empty when a
// refused or failed download was stored.
std::optional<std::optional<QImage>> IconCache::cached(const QString& host) const
{
    const auto found = m_images.constFind(host);
    if (found == m_images.cend()) {
        return std::nullopt;
    }
    return *found;
}

QCoro::Task<std::optional<QImage>> IconCache::image(QString host, QString base)
{
    if (const auto kept = cached(host)) {
        // kept holds the inner optional, so a stored failure comes back as none without any
        // request.
        co_return *kept;
    }
    const QUrl url(base + u"/api/icons/"_s + host, QUrl::StrictMode);
    std::optional<QImage> result;
    // An address that is invalid or relative is never requested, but its failure is still stored
    // below.
    if (url.isValid() && !url.isRelative()) {
        result = co_await download(url);
    }
    m_images.insert(host, result);
    co_return result;
}

QCoro::Task<std::optional<QImage>> IconCache::download(QUrl url)
{
    QNetworkReply* reply = m_network.get(QNetworkRequest(url));
    // The guard detects a reply that was destroyed during the wait, after which it must not be
    // touched.
    QPointer<QNetworkReply> guard(reply);
    // An answer that grows past the limit is cut off rather than held in memory.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > maxBytes) {
            // Aborting ends the reply with an error, which the error check below turns into none.
            reply->abort();
        }
    });
    co_await reply;
    if (!guard) {
        co_return std::nullopt;
    }
    // Deferred deletion keeps the reply readable for the rest of this function.
    reply->deleteLater();
    // With no HTTP status the attribute converts to 0, which fails the 200 check.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        co_return std::nullopt;
    }
    const QByteArray body = reply->readAll();
    // The body is checked again because the progress handler may not have seen the final size
    // before the reply finished.
    if (body.size() > maxBytes) {
        co_return std::nullopt;
    }
    QBuffer buffer;
    buffer.setData(body);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const auto tooLarge = [](QSize size) {
        return size.width() > maxSide || size.height() > maxSide;
    };
    // Formats that tell their size up front are refused before anything is decoded.
    if (tooLarge(reader.size())) {
        co_return std::nullopt;
    }
    QImage image = reader.read();
    if (image.isNull() || tooLarge(image.size())) {
        co_return std::nullopt;
    }
    co_return image;
}

} // namespace ostrel
