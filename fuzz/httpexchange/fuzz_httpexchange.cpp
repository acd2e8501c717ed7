// The reader of HTTP answers on the bytes a server may send. The first byte sets how the bytes
// arrive and what the call allows (see Setup); the rest is the connection's stream. Besides
// never crashing, the reader must give one result however the bytes are cut, never a body
// longer than what was sent or than its bound, exactly the announced length of a body framed by
// it, and bodies that come back unchanged when framed again by length or in chunks.
#include "session/transport/HttpAnswer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

using namespace ostrel;

namespace {

using State = HttpAnswerReader::State;
using Framing = HttpAnswerReader::Framing;

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// The first byte: bits 0-3 the size of the pieces, less one; bit 4 the request was a HEAD;
// bit 5 the peer hangs up after the stream; bit 6 a small bound on the body.
struct Setup
{
    explicit Setup(uint8_t control)
        : piece((control & 0x0f) + 1), bodiless(control & 0x10), closed(control & 0x20),
          maxBody(control & 0x40 ? 64 : 1024 * 1024)
    {}

    qsizetype piece;
    bool bodiless;
    bool closed;
    qint64 maxBody;
};

struct Outcome
{
    State state = State::Reading;
    Framing framing = Framing::None;
    qint64 length = 0;
    HttpAnswer answer;
};

Outcome finish(HttpAnswerReader& reader, bool closed)
{
    if (closed) {
        reader.close();
    }
    return {reader.state(), reader.framing(), reader.length(), reader.take()};
}

// All the bytes through feed() in pieces.
Outcome fed(const QByteArray& stream, const Setup& setup, qsizetype piece)
{
    HttpAnswerReader reader(setup.maxBody, setup.bodiless);
    for (qsizetype at = 0; at < stream.size(); at += piece) {
        reader.feed(QByteArrayView(stream).sliced(at, std::min(piece, stream.size() - at)));
    }
    return finish(reader, setup.closed);
}

// As a socket drives it: body bytes read straight into the body whenever the reader takes them
// so, the rest through feed().
Outcome direct(const QByteArray& stream, const Setup& setup)
{
    HttpAnswerReader reader(setup.maxBody, setup.bodiless);
    qsizetype at = 0;
    while (at < stream.size() && reader.state() == State::Reading) {
        const qsizetype left = stream.size() - at;
        if (const qint64 room = reader.bodyRoom(); room > 0) {
            const qint64 wanted = std::min<qint64>({room, setup.piece, left});
            qsizetype taken = 0;
            reader.readBody(wanted, [&](char* into, qint64 most) {
                check(most <= wanted);
                std::copy_n(stream.constData() + at, most, into);
                taken = qsizetype(most);
                return most;
            });
            at += taken;
        } else {
            const qsizetype piece = std::min(setup.piece, left);
            reader.feed(QByteArrayView(stream).sliced(at, piece));
            at += piece;
        }
    }
    return finish(reader, setup.closed);
}

void checkSame(const Outcome& a, const Outcome& b)
{
    check(a.state == b.state);
    if (a.state == State::Done) {
        check(a.framing == b.framing && a.length == b.length);
        check(a.answer.status == b.answer.status && a.answer.headers == b.answer.headers);
        check(a.answer.body == b.answer.body);
    }
}

// The body framed again, by length and in chunks of `chunk` bytes, reads back unchanged.
void checkReframed(const QByteArray& body, qsizetype chunk)
{
    const QByteArray head = "HTTP/1.1 200 OK\r\n";
    HttpAnswerReader byLength(body.size());
    byLength.feed(head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    check(byLength.state() == State::Done && byLength.answer().body == body);

    QByteArray chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
    for (qsizetype at = 0; at < body.size(); at += chunk) {
        const qsizetype size = std::min(chunk, body.size() - at);
        chunked += QByteArray::number(size, 16) + ";x=y\r\n" + body.mid(at, size) + "\r\n";
    }
    chunked += "0\r\nX-Trailer: 1\r\n\r\n";
    HttpAnswerReader inChunks(body.size());
    for (qsizetype at = 0; at < chunked.size(); at += 5) {
        inChunks.feed(QByteArrayView(chunked).sliced(at, std::min<qsizetype>(5, chunked.size() - at)));
    }
    check(inChunks.state() == State::Done && inChunks.answer().body == body);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const Setup setup(data[0]);
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    const Outcome whole = fed(stream, setup, std::max<qsizetype>(stream.size(), 1));
    checkSame(whole, fed(stream, setup, setup.piece));
    checkSame(whole, fed(stream, setup, 1));
    checkSame(whole, direct(stream, setup));

    const QByteArray& body = whole.answer.body;
    if (whole.state != State::Done) {
        // Nothing of a failed or unfinished answer is handed on as a body.
        check(whole.state == State::Reading || body.isEmpty());
        return 0;
    }
    check(whole.answer.status >= 200 && whole.answer.status <= 599);
    check(body.size() <= stream.size() && body.size() <= setup.maxBody);
    switch (whole.framing) {
    case Framing::Length:
        check(body.size() == whole.length);
        check(stream.contains(body));
        break;
    case Framing::Close:
        check(setup.closed && (whole.answer.status < 200 || whole.answer.status > 299));
        check(stream.endsWith(body));
        break;
    case Framing::Chunked:
        // At least a size line and a line break for each chunk, and the last chunk's lines.
        check(body.size() + 5 <= stream.size());
        break;
    case Framing::None:
        check(false);
    }
    checkReframed(body, setup.piece);
    return 0;
}
