#include "session/HttpExchange.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <algorithm>
#include <limits>
#include <qcoro/qcorosignal.h>
#include <utility>

namespace ostrel {

namespace {

// A server that keeps sending header lines is not answering.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;
// As many redirects as a browser follows before it gives up.
constexpr int kMaxRedirects = 20;
// The most taken in from the connection at once. The socket holds no more than this waiting,
// and each read copies no more than this, so a large answer (a whole vault) comes in as many
// short steps of the event loop rather than a few long ones that freeze the window.
constexpr qint64 kReadChunk = 256 * 1024;
// Reads of kReadChunk taken in one turn of the event loop.
constexpr int kReadsPerTurn = 4;
// An announced length sizes the body's buffer up front, so that it is filled in place instead
// of being copied each time it grows; past this size (no vault is that large) it grows as it
// fills, so a length that is a lie costs nothing.
constexpr qint64 kMaxPresize = 256LL * 1024 * 1024;

struct LaterDeleter
{
    void operator()(QObject* object) const { object->deleteLater(); }
};

bool isSafeHeaderText(const QByteArray& text)
{
    return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

int defaultPort(const QUrl& url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort(a)) == b.port(defaultPort(b));
}

std::optional<qint64> decimalLength(const QByteArray& text)
{
    if (text.isEmpty() || text.size() > 18) {
        return std::nullopt;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    return text.toLongLong();
}

} // namespace

QByteArray HttpExchange::Answer::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

HttpExchange::HttpExchange(Request request) : m_request(std::move(request))
{
    m_silence.setSingleShot(true);
    m_limit.setSingleShot(true);
    connect(&m_silence, &QTimer::timeout, this, &HttpExchange::fail);
    connect(&m_limit, &QTimer::timeout, this, &HttpExchange::fail);
}

HttpExchange::~HttpExchange()
{
    stop();
}

QCoro::Task<std::optional<HttpExchange::Answer>> HttpExchange::run(Request request)
{
    for (int hop = 0;; ++hop) {
        const std::unique_ptr<HttpExchange, LaterDeleter> exchange(new HttpExchange(request));
        // Listening first, then starting from the event loop: the end cannot be missed.
        auto ending = qCoro(exchange.get(), &HttpExchange::finished);
        QMetaObject::invokeMethod(exchange.get(), &HttpExchange::start, Qt::QueuedConnection);
        co_await ending;
        std::optional<Answer> answer = std::move(exchange->m_answer);
        if (!answer) {
            co_return std::nullopt;
        }

        const int status = answer->status;
        const bool redirect =
            status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        const QByteArray location = answer->header("Location");
        if (!redirect || location.isEmpty() || hop >= kMaxRedirects) {
            co_return answer;
        }
        const QUrl target = request.url.resolved(QUrl::fromEncoded(location, QUrl::StrictMode));
        // A bearer token must never travel to another host: a redirect elsewhere is the answer.
        if (!target.isValid() || !sameOrigin(target, request.url)) {
            co_return answer;
        }
        request.url = target;
        if (status == 303 || ((status == 301 || status == 302) && request.method != "GET")) {
            // As browsers do: the new address is fetched, the body stays behind.
            request.method = "GET";
            request.body.reset();
            request.headers.removeIf([](const QPair<QByteArray, QByteArray>& header) {
                return header.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
            });
        }
    }
}

void HttpExchange::start()
{
    const QUrl& url = m_request.url;
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) {
        target = "/";
    }
    if (url.hasQuery()) {
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    }
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) {
        host = '[' + host + ']';
    }
    if (url.port() != -1) {
        host += ':' + QByteArray::number(url.port());
    }

    QByteArray head = m_request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& [name, value] : m_request.headers) {
        if (!isSafeHeaderText(name) || !isSafeHeaderText(value)) {
            // A value that would end the header line could smuggle in a request of its own.
            fail();
            return;
        }
        head += name + ": " + value + "\r\n";
    }
    if (m_request.body) {
        head += "Content-Length: " + QByteArray::number(m_request.body->size()) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    if (m_request.body) {
        head += *m_request.body;
    }

    const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const auto send = [this, bytes = std::move(head)] {
        // Reached once per connection, and each exchange opens one connection only.
        touch();
        m_socket->write(bytes);
    };
    if (tls) {
        auto socket = std::make_unique<QSslSocket>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});
        socket->setSslConfiguration(configuration);
        connect(socket.get(), &QSslSocket::encrypted, this, send);
        m_socket = std::move(socket);
    } else {
        m_socket = std::make_unique<QTcpSocket>();
        connect(m_socket.get(), &QTcpSocket::connected, this, send);
    }
    m_socket->setReadBufferSize(kReadChunk);
    connect(m_socket.get(), &QTcpSocket::bytesWritten, this, &HttpExchange::touch);
    connect(m_socket.get(), &QTcpSocket::readyRead, this, &HttpExchange::onReadable);
    connect(m_socket.get(), &QTcpSocket::disconnected, this, &HttpExchange::onClosed);
    connect(m_socket.get(), &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) {
                if (error == QAbstractSocket::RemoteHostClosedError) {
                    onClosed();
                } else {
                    fail();
                }
            });

    touch();
    if (m_request.limit) {
        m_limit.start(*m_request.limit);
    }
    const quint16 port = quint16(url.port(defaultPort(url)));
    if (tls) {
        static_cast<QSslSocket*>(m_socket.get())->connectToHostEncrypted(url.host(), port);
    } else {
        m_socket->connectToHost(url.host(), port);
    }
}

void HttpExchange::touch()
{
    if (!m_done) {
        m_silence.start(m_request.silence);
    }
}

void HttpExchange::stop()
{
    m_silence.stop();
    m_limit.stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void HttpExchange::fail()
{
    if (m_done) {
        return;
    }
    m_done = true;
    m_answer.reset();
    stop();
    Q_EMIT finished();
}

void HttpExchange::succeed()
{
    if (m_done) {
        return;
    }
    m_done = true;
    m_answer = std::move(m_reading);
    stop();
    Q_EMIT finished();
}

void HttpExchange::onReadable()
{
    if (m_done || !m_socket) {
        return;
    }
    touch();
    takeIn(kReadsPerTurn);
    if (!m_done && m_socket && m_socket->bytesAvailable() > 0) {
        // The socket refills as it is read: the rest waits for the next turn of the event
        // loop, so that the window is drawn between the reads of a large answer.
        QMetaObject::invokeMethod(this, &HttpExchange::onReadable, Qt::QueuedConnection);
    }
}

void HttpExchange::takeIn(int reads)
{
    for (int read = 0; read < reads && !m_done && m_socket->bytesAvailable() > 0; ++read) {
        if (m_headRead && !m_chunked) {
            if (!readBody()) {
                return;
            }
        } else {
            m_buffer += m_socket->read(kReadChunk);
        }
        if (!advance(false)) {
            fail();
            return;
        }
    }
}

bool HttpExchange::readBody()
{
    QByteArray& body = m_reading.body;
    qint64 wanted = std::min(m_socket->bytesAvailable(), kReadChunk);
    if (m_length) {
        // Bytes past the announced end belong to no answer.
        wanted = std::min(wanted, *m_length - body.size());
    }
    if (wanted <= 0) {
        return false;
    }
    const qsizetype at = body.size();
    // Within the buffer sized from the announced length, this neither moves nor copies.
    body.resize(at + wanted);
    const qint64 read = m_socket->read(body.data() + at, wanted);
    body.resize(at + std::max<qint64>(read, 0));
    return read > 0;
}

bool HttpExchange::advance(bool closed)
{
    while (!m_headRead) {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            return m_buffer.size() <= kMaxHeadBytes;
        }
        if (!parseHead(end)) {
            return false;
        }
    }
    return parseBody(closed);
}

void HttpExchange::onClosed()
{
    if (m_done) {
        return;
    }
    if (m_socket && m_socket->bytesAvailable() > 0) {
        // The connection is over: what it left (no more than its read buffer) is all taken.
        touch();
        takeIn(std::numeric_limits<int>::max());
        if (m_done) {
            return;
        }
    }
    // An answer that was not complete when the peer hung up is a failed transfer; only an
    // answer without announced length ends with the connection.
    if (!m_headRead || !parseBody(true)) {
        fail();
    }
}

bool HttpExchange::parseHead(qsizetype end)
{
    const QByteArray head = m_buffer.left(end);
    m_buffer.remove(0, end + 4);
    const QList<QByteArray> lines = head.split('\n');
    const QByteArray statusLine = lines.first().trimmed();
    // "HTTP/1.1 200 OK"
    if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ') {
        return false;
    }
    const QByteArray code = statusLine.mid(9, 3);
    if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        (statusLine.size() > 12 && statusLine[12] != ' ')) {
        return false;
    }
    const int status = code.toInt();
    if (status >= 100 && status < 200) {
        // An interim answer (such as 100 Continue); the real one follows. A switch of
        // protocols was never asked for.
        return status != 101;
    }

    Answer answer;
    answer.status = status;
    std::optional<qint64> length;
    bool chunked = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty()) {
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            return false;
        }
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        answer.headers.append({name, value});
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            const std::optional<qint64> announced = decimalLength(value);
            if (!announced || (length && *length != *announced)) {
                return false;
            }
            length = announced;
        } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            chunked = value.toLower().split(',').last().trimmed() == "chunked";
        }
    }
    m_headRead = true;
    m_reading = std::move(answer);
    if (status == 204 || status == 304) {
        m_length = 0;
    } else if (chunked) {
        m_chunked = true;
    } else {
        m_length = length;
        if (length) {
            m_reading.body.reserve(std::min(*length, kMaxPresize));
        }
    }
    return true;
}

bool HttpExchange::parseBody(bool closed)
{
    if (!m_chunked) {
        // What came in with the head; from here on the body is read into its buffer directly.
        if (!m_buffer.isEmpty()) {
            m_reading.body.append(QByteArrayView(m_buffer));
            m_buffer.clear();
        }
        if (m_length) {
            if (m_reading.body.size() >= *m_length) {
                m_reading.body.truncate(*m_length);
                succeed();
                return true;
            }
            return !closed;
        }
        if (closed) {
            succeed();
        }
        return true;
    }

    // Chunked: "<hex size>[;extension]\r\n<data>\r\n" ... "0\r\n" [trailers] "\r\n".
    qsizetype at = 0;
    const auto consumed = [&] {
        m_buffer.remove(0, at);
    };
    while (true) {
        if (m_chunkLeft > 0) {
            const qint64 take = std::min<qint64>(m_chunkLeft, m_buffer.size() - at);
            m_reading.body.append(QByteArrayView(m_buffer).sliced(at, take));
            at += take;
            m_chunkLeft -= take;
            if (m_chunkLeft > 0) {
                consumed();
                return !closed;
            }
            m_chunkLeft = kChunkEnd;
        }
        if (m_chunkLeft == kChunkEnd) {
            if (m_buffer.size() - at < 2) {
                consumed();
                return !closed;
            }
            if (m_buffer.mid(at, 2) != "\r\n") {
                return false;
            }
            at += 2;
            m_chunkLeft = kChunkSize;
        }
        const qsizetype lineEnd = m_buffer.indexOf("\r\n", at);
        if (lineEnd < 0) {
            consumed();
            return !closed && m_buffer.size() <= kMaxHeadBytes;
        }
        const QByteArray line = m_buffer.mid(at, lineEnd - at);
        at = lineEnd + 2;
        if (m_chunkLeft == kTrailers) {
            if (line.isEmpty()) {
                consumed();
                succeed();
                return true;
            }
            continue; // trailer fields carry nothing we use
        }
        QByteArray size = line;
        if (const qsizetype extension = size.indexOf(';'); extension >= 0) {
            size.truncate(extension);
        }
        size = size.trimmed();
        bool ok = false;
        const qint64 bytes = size.size() <= 15 ? size.toLongLong(&ok, 16) : -1;
        if (!ok || bytes < 0) {
            return false;
        }
        m_chunkLeft = bytes == 0 ? kTrailers : bytes;
    }
}

} // namespace ostrel
