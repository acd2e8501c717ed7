#pragma once

#include "session/transport/HttpAnswer.h"

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QPair>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QTcpSocket;

namespace ostrel {

// One HTTP/1.1 exchange on a connection of its own, written to the wire exactly once.
//
// A general-purpose HTTP stack sends a request again when its connection closes before the
// first byte of the answer, on the guess that a kept-alive connection had simply expired. For
// a vault that guess duplicates items, replays spent tokens and turns a finished account
// recovery into a refusal. Here a connection carries one request and is closed after its
// answer, and whatever happens to it, the request is never written a second time: a lost
// connection is a failed transfer, for the caller to report.
class HttpExchange final : public QObject
{
    Q_OBJECT
public:
    using Headers = HttpAnswer::Headers;
    using Answer = HttpAnswer;

    // What a call may take in when it does not say.
    static constexpr qint64 defaultMaxBody = 1024 * 1024;

    struct Request
    {
        QByteArray method;               // a token: letters, digits and !#$%&'*+-.^_`|~
        QUrl url;                        // http or https, with a host
        Headers headers;                 // Host, Content-Length and Connection are added
        std::optional<QByteArray> body;  // sent with its Content-Length when present
        std::chrono::milliseconds silence{60000}; // longest wait for the peer's next sign of life
        std::optional<std::chrono::milliseconds> limit; // longest whole call, redirects included
        qint64 maxBody = defaultMaxBody; // the longest answer body taken in, of any status
    };

    // Runs one exchange (following redirects that stay on the request's origin, each a new
    // request the server asked for). Nothing when the transfer failed: no connection, TLS
    // refused, connection lost before the whole answer, an answer malformed or over its bound,
    // silence or the time limit.
    static QCoro::Task<std::optional<Answer>> run(Request request);

    // The proxy the environment gives for `url`, as Qt's own HTTP layer picks it (https_proxy
    // or HTTPS_PROXY for https, http_proxy or HTTP_PROXY otherwise and as the fallback, minus
    // the hosts of no_proxy or NO_PROXY; loopback addresses are always reached directly), and
    // all_proxy or ALL_PROXY when neither names one.
    static QNetworkProxy proxyFor(const QUrl& url);

Q_SIGNALS:
    void finished();

private:
    HttpExchange(Request request, std::optional<std::chrono::milliseconds> left);
    ~HttpExchange() override;

    void start();
    void fail();
    void succeed();
    void stop();
    void onReadable();
    void onClosed();
    void takeIn(int reads);
    void settle(HttpAnswerReader::State state);
    void touch();

    Request m_request;
    std::optional<std::chrono::milliseconds> m_left;
    std::unique_ptr<QTcpSocket> m_socket;
    QTimer m_silence;
    QTimer m_limit;
    bool m_done = false;
    HttpAnswerReader m_reader;
    std::optional<Answer> m_answer;
};

} // namespace ostrel
