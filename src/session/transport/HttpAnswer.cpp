#include "session/transport/HttpAnswer.h"

#include "core/json/Ascii.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

namespace ostrel {

namespace {

// An announced length sizes the body's buffer up front, so that it is filled in place instead
// of being copied each time it grows; past this size (no vault is that large) it grows as it
// fills, so a length that is a lie costs nothing.
constexpr qint64 kMaxPresize = 256LL * 1024 * 1024;
// Hexadecimal digits of a chunk size, leading zeros aside: far above any bound on a body, and
// far below what overflows.
constexpr qsizetype kMaxChunkDigits = 15;
// Bytes of chunk framing allowed for each byte of body: room for chunks of a single byte.
constexpr qint64 kFramingPerByte = 16;

// A field value or reason phrase: visible characters, spaces and tabs, and bytes above ASCII.
bool isFieldText(QByteArrayView text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
    });
}

bool isOws(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView trimmedOws(QByteArrayView text)
{
    while (!text.isEmpty() && isOws(text.front())) {
        text = text.sliced(1);
    }
    while (!text.isEmpty() && isOws(text.back())) {
        text.chop(1);
    }
    return text;
}

using ascii::hexValue;
using ascii::isDigit;

std::optional<qint64> decimalLength(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), isDigit)) {
        return std::nullopt;
    }
    qint64 value = 0;
    for (const char c : text) {
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

bool isHttpToken(QByteArrayView text)
{
    static constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) ||
               marks.find(c) != std::string_view::npos;
    });
}

QByteArray HttpAnswer::header(const QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

HttpAnswerReader::HttpAnswerReader(qint64 maxBody, bool bodiless)
    : m_maxBody(std::max<qint64>(maxBody, 0)), m_bodiless(bodiless)
{}

HttpAnswerReader::State HttpAnswerReader::fail()
{
    m_state = State::Failed;
    m_buffer.clear();
    m_answer = {};
    return m_state;
}

HttpAnswerReader::State HttpAnswerReader::feed(QByteArrayView bytes)
{
    if (m_state != State::Reading || bytes.isEmpty()) {
        return m_state;
    }
    switch (m_framing) {
    case Framing::None:
        return feedHead(bytes);
    case Framing::Chunked:
        return feedChunked(bytes);
    case Framing::Length:
    case Framing::Close:
        if (!appendBody(bytes.first(std::min<qint64>(bytes.size(), bodyRoom())))) {
            return fail();
        }
        return identityDone();
    }
    return m_state;
}

HttpAnswerReader::State HttpAnswerReader::close()
{
    if (m_state != State::Reading) {
        return m_state;
    }
    if (m_framing == Framing::Close) {
        m_state = State::Done;
        return m_state;
    }
    // Anything else cut short by the peer is a failed transfer, never a short answer.
    return fail();
}

qint64 HttpAnswerReader::bodyRoom() const
{
    if (m_state != State::Reading) {
        return 0;
    }
    switch (m_framing) {
    case Framing::Length:
        return m_length - m_answer.body.size();
    case Framing::Close:
        // One byte past the bound, so that a body that goes over it is seen to.
        return m_maxBody - m_answer.body.size() + 1;
    default:
        return 0;
    }
}

HttpAnswerReader::State HttpAnswerReader::readBody(qint64 wanted,
                                                   const std::function<qint64(char*, qint64)>& read)
{
    wanted = std::min(wanted, bodyRoom());
    if (wanted <= 0) {
        return m_state;
    }
    QByteArray& body = m_answer.body;
    const qsizetype at = body.size();
    // Within the buffer sized from the announced length, this neither moves nor copies.
    body.resize(at + wanted);
    const qint64 got = read(body.data() + at, wanted);
    body.resize(at + std::clamp<qint64>(got, 0, wanted));
    if (got <= 0) {
        return fail();
    }
    return identityDone();
}

HttpAnswerReader::State HttpAnswerReader::identityDone()
{
    if (m_answer.body.size() > m_maxBody) {
        return fail();
    }
    if (m_framing == Framing::Length && m_answer.body.size() == m_length) {
        m_state = State::Done;
    }
    return m_state;
}

bool HttpAnswerReader::appendBody(QByteArrayView bytes)
{
    if (bytes.size() > m_maxBody - m_answer.body.size()) {
        return false;
    }
    m_answer.body.append(bytes);
    return true;
}

HttpAnswerReader::State HttpAnswerReader::feedHead(QByteArrayView bytes)
{
    m_buffer.append(bytes);
    while (m_framing == Framing::None && m_state == State::Reading) {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n", std::max<qsizetype>(m_scanned - 3, 0));
        if (end < 0 || end + 4 > m_headBudget) {
            // However the bytes come, a head (with the interim ones before it) never takes
            // more than the budget.
            if (end >= 0 || m_buffer.size() >= m_headBudget) {
                return fail();
            }
            m_scanned = m_buffer.size();
            return m_state;
        }
        m_headBudget -= end + 4;
        if (!parseHead(QByteArrayView(m_buffer).first(end + 2))) {
            return fail();
        }
        m_buffer.remove(0, end + 4);
        m_scanned = 0;
    }
    if (m_state != State::Reading) {
        m_buffer.clear();
        return m_state;
    }
    // What came in after the head belongs to the body.
    const QByteArray rest = std::exchange(m_buffer, {});
    return rest.isEmpty() ? identityDone() : feed(rest);
}

// `head`: the status line and the header lines, each with its CR LF.
bool HttpAnswerReader::parseHead(QByteArrayView head)
{
    QList<QByteArrayView> lines;
    while (!head.isEmpty()) {
        const qsizetype end = head.indexOf('\n');
        if (end < 1 || head[end - 1] != '\r') {
            return false;
        }
        const QByteArrayView line = head.first(end - 1);
        if (line.contains('\r')) {
            return false;
        }
        lines.append(line);
        head = head.sliced(end + 1);
    }
    if (lines.isEmpty()) {
        return false;
    }

    // "HTTP/1.1 200 OK": a version this client speaks, a three-digit status, a reason or none.
    const QByteArrayView statusLine = lines.first();
    if (statusLine.size() < 12 ||
        !(statusLine.startsWith("HTTP/1.1 ") || statusLine.startsWith("HTTP/1.0 ")) ||
        !std::all_of(statusLine.begin() + 9, statusLine.begin() + 12, isDigit) ||
        (statusLine.size() > 12 && statusLine[12] != ' ') ||
        !isFieldText(statusLine.sliced(12))) {
        return false;
    }
    const int status = (statusLine[9] - '0') * 100 + (statusLine[10] - '0') * 10 +
                       (statusLine[11] - '0');
    if (status < 100 || status > 599) {
        return false;
    }

    HttpAnswer answer;
    answer.status = status;
    std::optional<qint64> length;
    QList<QByteArray> codings;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = lines[i];
        // A line that starts with white space continues the one before (obsolete folding):
        // read either way by different readers, it is refused.
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isHttpToken(line.first(colon))) {
            return false;
        }
        const QByteArrayView name = line.first(colon);
        const QByteArrayView value = trimmedOws(line.sliced(colon + 1));
        if (!isFieldText(value)) {
            return false;
        }
        answer.headers.append({name.toByteArray(), value.toByteArray()});
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            const std::optional<qint64> announced = decimalLength(value);
            if (!announced || (length && *length != *announced)) {
                return false;
            }
            length = announced;
        } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            for (const QByteArrayView coding : value.toByteArray().split(',')) {
                if (!trimmedOws(coding).isEmpty()) {
                    codings.append(trimmedOws(coding).toByteArray());
                }
            }
        }
    }
    if (status < 200) {
        // An interim answer (such as 100 Continue); the real one follows. A switch of
        // protocols was never asked for.
        return status != 101;
    }

    // Which of two framings a server meant cannot be told, and a coding other than chunked
    // could not be undone here: either would hand on bytes that are not the body.
    const bool chunked = !codings.isEmpty();
    if (chunked && (length || codings.size() != 1 ||
                    codings.first().compare("chunked", Qt::CaseInsensitive) != 0)) {
        return false;
    }
    m_answer = std::move(answer);
    if (m_bodiless || status == 204 || status == 304) {
        m_framing = Framing::Length;
        m_length = 0;
    } else if (chunked) {
        m_framing = Framing::Chunked;
    } else if (length) {
        if (*length > m_maxBody) {
            return false;
        }
        m_framing = Framing::Length;
        m_length = *length;
        m_answer.body.reserve(std::min(*length, kMaxPresize));
    } else if (status >= 200 && status <= 299) {
        // A success whose end is only the end of the connection cannot be told from one cut
        // short (a TLS connection cut without its close notice looks just the same).
        return false;
    } else {
        m_framing = Framing::Close;
    }
    return true;
}

// Chunked: "<hex size>[;extension]\r\n<data>\r\n" ... "0\r\n" [trailers] "\r\n".
HttpAnswerReader::State HttpAnswerReader::feedChunked(QByteArrayView bytes)
{
    while (!bytes.isEmpty() && m_state == State::Reading) {
        if (m_chunk == Chunk::Data) {
            const qint64 take = std::min<qint64>(m_chunkLeft, bytes.size());
            if (!appendBody(bytes.first(take))) {
                return fail();
            }
            bytes = bytes.sliced(take);
            m_chunkLeft -= take;
            if (m_chunkLeft == 0) {
                m_chunk = Chunk::DataEnd;
            }
            continue;
        }

        // A line: the break after a chunk's data, a size line, or a trailer.
        const qsizetype lineEnd = bytes.indexOf('\n');
        const QByteArrayView piece = lineEnd < 0 ? bytes : bytes.first(lineEnd + 1);
        // Trailers count against the head's bound. The other lines (a size, the break after
        // the data) are bounded one by one, and together to a few bytes for each byte of body,
        // so that a peer cannot keep the reader busy with framing alone.
        const qsizetype lineBound = m_chunk == Chunk::Trailer ? m_headBudget : maxHeadBytes;
        m_framingBytes += piece.size();
        if (m_buffer.size() + piece.size() > lineBound ||
            m_framingBytes > maxHeadBytes + kFramingPerByte * m_answer.body.size()) {
            return fail();
        }
        m_buffer.append(piece);
        bytes = bytes.sliced(piece.size());
        if (lineEnd < 0) {
            break;
        }
        if (m_chunk == Chunk::Trailer) {
            m_headBudget -= m_buffer.size();
        }
        const QByteArray line = std::exchange(m_buffer, {});
        if (line.size() < 2 || line[line.size() - 2] != '\r') {
            return fail();
        }
        const QByteArrayView text = QByteArrayView(line).chopped(2);
        if (text.contains('\r')) {
            return fail();
        }
        switch (m_chunk) {
        case Chunk::DataEnd:
            if (!text.isEmpty()) {
                return fail();
            }
            m_chunk = Chunk::Size;
            break;
        case Chunk::Size: {
            const qsizetype extension = text.indexOf(';');
            QByteArrayView digits = extension < 0 ? text : text.first(extension);
            if (digits.isEmpty() ||
                !std::all_of(digits.begin(), digits.end(), [](char c) { return hexValue(c) >= 0; })) {
                return fail();
            }
            while (digits.size() > 1 && digits.front() == '0') {
                digits = digits.sliced(1);
            }
            if (digits.size() > kMaxChunkDigits) {
                return fail();
            }
            qint64 size = 0;
            for (const char c : digits) {
                size = size * 16 + hexValue(c);
            }
            if (size > m_maxBody - m_answer.body.size()) {
                return fail();
            }
            m_chunkLeft = size;
            m_chunk = size == 0 ? Chunk::Trailer : Chunk::Data;
            break;
        }
        case Chunk::Trailer:
            if (text.isEmpty()) {
                m_state = State::Done;
            } else if (isOws(text.front()) || text.indexOf(':') <= 0 ||
                       !isHttpToken(text.first(text.indexOf(':')))) {
                return fail();
            }
            // Trailer fields carry nothing this client uses.
            break;
        case Chunk::Data:
            break;
        }
    }
    return m_state;
}

} // namespace ostrel
