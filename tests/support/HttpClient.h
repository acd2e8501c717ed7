#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPair>
#include <QUrl>

namespace ostrel::test {

struct HttpResult
{
    int status = 0; // 0: no HTTP answer
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QJsonValue json; // the body parsed, Undefined when it is not JSON
    QList<QPair<QByteArray, QByteArray>> headers;

    QByteArray header(const QByteArray& name) const;
    QString errorCode() const { return json.toObject().value("error").toString(); }
};

// A plain request through QNetworkAccessManager, waited for in a local event loop; for suites
// that talk to the devserver below the client's own server layer. Redirects are not followed.
HttpResult sendRequest(QNetworkAccessManager& network, const QByteArray& method, const QUrl& url,
                       const QJsonValue& body = QJsonValue::Undefined, const QString& bearer = {},
                       int timeoutMs = 30000);

} // namespace ostrel::test
