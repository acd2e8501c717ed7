#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <functional>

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

// A method or header name: letters, digits and !#$%&'*+-.^_`|~, at least one.
bool isHttpToken(QByteArrayView text);

} // namespace ostrel
