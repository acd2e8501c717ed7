/*
 * Sends one HTTP request for a test and waits for it. sendRequest builds a JSON request, blocks in
 * a local event loop until the reply finishes or a timer aborts it, then gathers status, error,
 * body, headers and parsed JSON into an HttpResult.
 */
#include "support/HttpClient.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QTimer>

namespace ostrel::test {

QByteArray HttpResult::header(const QByteArray& name) const
{
    // The first header whose name matches, ignoring case, wins; an absent header yields an empty
    // array.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

HttpResult sendRequest(QNetworkAccessManager& network, const QByteArray& method, const QUrl& url,
                       const QJsonValue& body, const QString& bearer, int timeoutMs)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Accept", "application/json");
    if (!bearer.isEmpty()) {
        request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    }
    QByteArray payload;
    // Only an object or an array is serialized; any other value, Undefined included, sends no
    // payload and no Content-Type.
    if (body.isObject()) {
        payload = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    } else if (body.isArray()) {
        payload = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    }
    if (!payload.isEmpty()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    }
    QNetworkReply* reply = network.sendCustomRequest(request, method, payload);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The timer is tied to the reply, so it cannot fire once the reply is gone; an abort still
    // ends in finished, which leaves status 0.
    QTimer::singleShot(timeoutMs, reply, &QNetworkReply::abort);
    if (!reply->isFinished()) {
        loop.exec();
    }
    HttpResult result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.error = reply->error();
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(result.body, &parseError);
    // A body that does not parse, an empty one included, leaves json Undefined.
    if (parseError.error == QJsonParseError::NoError) {
        result.json = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    }
    reply->deleteLater();
    return result;
}

} // namespace ostrel::test
