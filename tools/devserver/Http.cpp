/*
 * Turns each request Qt parses into a self-contained HttpRequest copy and hands it, together with
 * an Exchange bound to the connection, to one handler function. The handler answers whenever it is
 * ready through the Exchange, which can send a full answer, a deliberately truncated one, or hang
 * up without answering. Every answer goes through writeHead, which adds Content-Length,
 * Cache-Control and, when the client asked for it, Connection: close. HttpResponse builds compact
 * JSON bodies, including the shared error shape.
 */
#include "Http.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QTcpSocket>
#include <QtHttpServer/QHttpServerRequest>

namespace ostrel::devserver {

QByteArray HttpRequest::header(const QByteArray& name) const
{
    // A linear scan that returns the first match, so a repeated header yields only its first
    // value.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

HttpResponse HttpResponse::json(const QJsonValue& value, int status)
{
    HttpResponse response;
    response.status = status;
    if (value.isObject()) {
        response.body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    } else if (value.isArray()) {
        response.body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    } else {
        // QJsonDocument holds only objects and arrays; wrap and cut to write a bare value.
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // The compact array form is "[" + value + "]", so cutting one byte from each end leaves
        // the bare value: 42 becomes "[42]", size 4, and mid(1, 2) gives "42"; the text "a"
        // becomes "[\"a\"]" and mid(1, 3) gives "\"a\"".
        response.body = wrapped.mid(1, wrapped.size() - 2);
    }
    return response;
}

HttpResponse HttpResponse::error(int status, const QString& code, const QString& message)
{
    return json(QJsonObject{{"error", code}, {"message", message}}, status);
}

QByteArray reasonPhrase(int status)
{
    // Only the phrase on the status line comes from here; any status not listed still goes out
    // with its own number and the generic phrase "Status".
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

Exchange::Exchange(QTcpSocket* socket, bool closeAfter) : m_socket(socket), m_closeAfter(closeAfter)
{}

void Exchange::writeHead(const HttpResponse& response)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                      reasonPhrase(response.status) + "\r\n";
    if (!response.contentType.isEmpty()) {
        head += "Content-Type: " + response.contentType + "\r\n";
    }
    // Content-Length always announces the full body, which respondTruncated depends on. Headers in
    // response.headers are appended after the fixed ones, so a same-named header is sent twice
    // rather than replacing them.
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    head += "Cache-Control: no-store\r\n";
    for (const auto& [key, value] : response.headers) {
        head += key + ": " + value + "\r\n";
    }
    if (m_closeAfter) {
        head += "Connection: close\r\n";
    }
    head += "\r\n";
    m_socket->write(head);
}

void Exchange::respond(const HttpResponse& response)
{
    if (!m_socket) {
        return;
    }
    writeHead(response);
    m_socket->write(response.body);
    // disconnectFromHost closes only after the pending output is written, so the body still
    // reaches the client.
    if (m_closeAfter) {
        m_socket->disconnectFromHost();
    }
}

void Exchange::respondTruncated(const HttpResponse& response)
{
    if (!m_socket) {
        return;
    }
    writeHead(response);
    // A 10-byte body sends the head announcing 10 and then only 5 bytes; an empty or 1-byte body
    // sends no body bytes at all.
    m_socket->write(response.body.left(response.body.size() / 2));
    // Pushes the half body to the socket at once, before the close begins.
    m_socket->flush();
    m_socket->disconnectFromHost();
}

void Exchange::drop(bool graceful)
{
    if (!m_socket) {
        return;
    }
    if (graceful) {
        m_socket->disconnectFromHost();
    } else {
        // abort throws away any pending output and resets the connection immediately instead of
        // closing it in order.
        m_socket->abort();
    }
}

HttpServer::HttpServer(Handler handler, QObject* parent)
    : QAbstractHttpServer(parent), m_handler(std::move(handler))
{}

bool HttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    HttpRequest copy;
    // The method is the name of Qt's enum key uppercased, for example Get becomes "GET", which is
    // the form the handlers and the request log compare against.
    copy.method = QString::fromLatin1(QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(
                                          int(request.method())))
                      .toUpper();
    // FullyEncoded keeps percent escapes, so handlers match the path exactly as it was sent.
    copy.path = request.url().path(QUrl::FullyEncoded);
    copy.query = request.query();
    copy.headers = request.headers();
    copy.body = request.body();
    // The whole header value must equal "close", ignoring case; the flag makes every answer on
    // this Exchange announce and perform the close.
    const bool close = copy.header("connection").compare("close", Qt::CaseInsensitive) == 0;
    // The Exchange is passed by value, so a handler can keep it for a delayed answer; its QPointer
    // notices when the socket is destroyed meanwhile.
    m_handler(copy, Exchange(socket, close));
    // Returning true tells QAbstractHttpServer that the request was taken, even though the answer
    // may come later.
    return true;
}

void HttpServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket)
{
    // The 404 uses the common error shape and always closes the connection afterwards.
    Exchange(socket, true).respond(HttpResponse::error(404, "not_found", "No such endpoint"));
}

} // namespace ostrel::devserver
