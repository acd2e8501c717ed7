#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QPair>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QTcpSocket;

namespace ostrel {

// The status, header fields and body of one HTTP answer.
struct HttpAnswer
{
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    int status = 0;
    Headers headers;
    QByteArray body;

    // The first field of that name (any case), or nothing.
    QByteArray header(const QByteArrayView name) const;
};

// Reads one HTTP/1.0 or HTTP/1.1 answer from the bytes of its connection, in whatever pieces
// they arrive. It knows nothing of sockets: the bytes come from the caller.
//
// The server is not trusted. Anything a sound server never sends is a failure rather than a
// guess (a malformed status line, folded or broken header lines, lone CR or LF, a chunk size
// that is not plain hexadecimal, framing that contradicts itself), as is a success answer whose
// end cannot be told from a cut connection. The head is bounded, interim answers included, and
// so is the body, whatever its framing: an announced length above the bound fails before a
// byte of the body is read.
class HttpAnswerReader final
{
public:
    enum class State { Reading, Done, Failed };
    enum class Framing { None, Length, Chunked, Close };

    // The most bytes of head, interim answers and chunk trailers included.
    static constexpr qsizetype maxHeadBytes = 64 * 1024;

    // `maxBody`: the most body bytes the answer may carry. `bodiless`: the request was a HEAD,
    // whose answer has no body whatever its head announces.
    explicit HttpAnswerReader(qint64 maxBody, bool bodiless = false);

    // Takes the next bytes of the connection; bytes past the end of the answer are left alone.
    State feed(QByteArrayView bytes);
    // The peer ended the connection: only a body framed by the connection ends this way.
    State close();

    // How many of the next bytes are body bytes taken as they are (a body framed by its length
    // or by the connection); 0 when the reader has to see them through feed().
    qint64 bodyRoom() const;
    // Reads up to `wanted` (at most bodyRoom()) bytes straight into the end of the body through
    // `read`, which writes at most the count it is given and returns how many it wrote (or -1).
    State readBody(qint64 wanted, const std::function<qint64(char*, qint64)>& read);

    State state() const { return m_state; }
    Framing framing() const { return m_framing; }
    // The announced length, for Framing::Length.
    qint64 length() const { return m_length; }
    const HttpAnswer& answer() const { return m_answer; }
    HttpAnswer take() { return std::move(m_answer); }

private:
    State fail();
    State feedHead(QByteArrayView bytes);
    bool parseHead(QByteArrayView head);
    State feedChunked(QByteArrayView bytes);
    bool appendBody(QByteArrayView bytes);
    State identityDone();

    enum class Chunk { Size, Data, DataEnd, Trailer };

    qint64 m_maxBody;
    bool m_bodiless;
    State m_state = State::Reading;
    Framing m_framing = Framing::None;
    qint64 m_length = 0;
    qsizetype m_headBudget = maxHeadBytes;
    QByteArray m_buffer;      // the head, or a chunk's line, so far
    qsizetype m_scanned = 0;  // how much of m_buffer is known to hold no end of head
    Chunk m_chunk = Chunk::Size;
    qint64 m_chunkLeft = 0;
    qint64 m_framingBytes = 0; // of a chunked body: its size lines and line breaks so far
    HttpAnswer m_answer;
};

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
