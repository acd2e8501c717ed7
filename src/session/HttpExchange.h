#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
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
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Request
    {
        QByteArray method;
        QUrl url;                        // http or https, with a host
        Headers headers;                 // Host, Content-Length and Connection are added
        std::optional<QByteArray> body;  // sent with its Content-Length when present
        std::chrono::milliseconds silence{60000}; // longest wait for the peer's next sign of life
        std::optional<std::chrono::milliseconds> limit; // longest whole exchange
    };

    struct Answer
    {
        int status = 0;
        Headers headers;
        QByteArray body;

        QByteArray header(const QByteArray& name) const;
    };

    // Runs one exchange (following redirects that stay on the request's origin, each a new
    // request the server asked for). Nothing when the transfer failed: no connection, TLS
    // refused, connection lost before the whole answer, silence or the time limit.
    static QCoro::Task<std::optional<Answer>> run(Request request);

Q_SIGNALS:
    void finished();

private:
    explicit HttpExchange(Request request);
    ~HttpExchange() override;

    void start();
    void fail();
    void succeed();
    void stop();
    void onReadable();
    void onClosed();
    void takeIn(int reads);
    bool readBody();
    bool advance(bool closed);
    bool parseHead(qsizetype end);
    bool parseBody(bool closed);
    void touch();

    Request m_request;
    std::unique_ptr<QTcpSocket> m_socket;
    QTimer m_silence;
    QTimer m_limit;
    QByteArray m_buffer;
    bool m_done = false;
    std::optional<Answer> m_answer;

    // What the answer's head announced.
    bool m_headRead = false;
    bool m_chunked = false;
    std::optional<qint64> m_length;
    // Bytes left in the current chunk, or where the chunked body's parser stands.
    static constexpr qint64 kChunkSize = -1; // a size line comes next
    static constexpr qint64 kChunkEnd = -2;  // the line break after a chunk's data
    static constexpr qint64 kTrailers = -3;  // after the last chunk
    qint64 m_chunkLeft = kChunkSize;
    Answer m_reading;
};

} // namespace ostrel
