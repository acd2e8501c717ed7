#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrlQuery>
#include <QtHttpServer/QAbstractHttpServer>
#include <functional>

class QTcpSocket;

namespace ostrel::devserver {

// One request as the handlers see it: a copy, so a delayed answer never reads freed parser state.
struct HttpRequest
{
    QString method;
    QString path; // percent-encoded, without query
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // First header of that name (case-insensitive), or an empty array.
    QByteArray header(const QByteArray& name) const;
};

struct HttpResponse
{
    int status = 200;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    static HttpResponse json(const QJsonValue& value, int status = 200);
    // The error shape every endpoint answers with: {"error": code, "message": text}.
    static HttpResponse error(int status, const QString& code, const QString& message);
};

// Thrown by handlers; the dispatcher turns it into HttpResponse::error.
struct HttpError
{
    int status;
    QString code;
    QString message;
};

// The connection a request came in on. The socket may go away while an answer is delayed, so
// every operation checks it first.
class Exchange
{
public:
    Exchange(QTcpSocket* socket, bool closeAfter);

    void respond(const HttpResponse& response);
    // Announces the full length, sends only the first half of the body, then hangs up.
    void respondTruncated(const HttpResponse& response);
    // Hangs up without any answer: resets the connection, or with `graceful` closes it as a
    // server does with a kept-alive connection it no longer wants.
    void drop(bool graceful = false);

private:
    void writeHead(const HttpResponse& response);

    QPointer<QTcpSocket> m_socket;
    bool m_closeAfter;
};

// A loopback HTTP listener: Qt parses the requests, every one goes to the handler with its
// connection; the answer is written by the handler when it is ready.
class HttpServer final : public QAbstractHttpServer
{
    Q_OBJECT
public:
    using Handler = std::function<void(const HttpRequest&, Exchange)>;

    explicit HttpServer(Handler handler, QObject* parent = nullptr);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    Handler m_handler;
};

QByteArray reasonPhrase(int status);

} // namespace ostrel::devserver
