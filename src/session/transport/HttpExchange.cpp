#include "session/transport/HttpExchange.h"

#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <algorithm>
#include <limits>
#include <qcoro/qcorosignal.h>
#include <utility>

namespace ostrel {

namespace {

// As many redirects as a browser follows before it gives up.
constexpr int kMaxRedirects = 20;
// The most taken in from the connection at once. The socket holds no more than this waiting,
// and each read copies no more than this, so a large answer (a whole vault) comes in as many
// short steps of the event loop rather than a few long ones that freeze the window.
constexpr qint64 kReadChunk = 256 * 1024;
// Reads of kReadChunk taken in one turn of the event loop.
constexpr int kReadsPerTurn = 4;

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

QByteArray environment(const char* lower, const char* upper)
{
    QByteArray value = qgetenv(lower).trimmed();
    return value.isEmpty() ? qgetenv(upper).trimmed() : value;
}

bool isLoopback(const QString& host)
{
    const QHostAddress address(host);
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           (!address.isNull() && address.isLoopback());
}

// no_proxy as the usual tools read it: names separated by commas, each matching itself and the
// names under it ("example.org" and ".example.org" both cover "vault.example.org"), "*" all; a
// name with a port only covers that port.
bool bypassesProxy(const QString& host, int port)
{
    const QString list = QString::fromLocal8Bit(environment("no_proxy", "NO_PROXY"));
    for (QString entry : list.split(u',', Qt::SkipEmptyParts)) {
        entry = entry.trimmed();
        if (entry == u"*") {
            return true;
        }
        if (const qsizetype colon = entry.lastIndexOf(u':'); colon > 0 && !entry.contains(u']')) {
            bool numeric = false;
            const int entryPort = entry.mid(colon + 1).toInt(&numeric);
            if (numeric && entry.count(u':') == 1) {
                if (entryPort != port) {
                    continue;
                }
                entry.truncate(colon);
            }
        }
        while (entry.startsWith(u'*') || entry.startsWith(u'.')) {
            entry.remove(0, 1);
        }
        if (!entry.isEmpty() && (host.compare(entry, Qt::CaseInsensitive) == 0 ||
                                 host.endsWith(u'.' + entry, Qt::CaseInsensitive))) {
            return true;
        }
    }
    return false;
}

// A proxy the socket can tunnel through: an HTTP proxy (CONNECT) or SOCKS 5.
std::optional<QNetworkProxy> tunnel(const QNetworkProxy& proxy)
{
    if (proxy.type() != QNetworkProxy::NoProxy && proxy.type() != QNetworkProxy::DefaultProxy &&
        proxy.capabilities().testFlag(QNetworkProxy::TunnelingCapability)) {
        return proxy;
    }
    return std::nullopt;
}

} // namespace

QNetworkProxy HttpExchange::proxyFor(const QUrl& url)
{
    // Asked for the address itself, as Qt's HTTP layer asks: the scheme picks the variable.
    for (const QNetworkProxy& proxy : QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url))) {
        if (const std::optional<QNetworkProxy> usable = tunnel(proxy)) {
            return *usable;
        }
    }
    // The catch-all variable of the usual command-line tools, when no variable for this scheme
    // is set (one that is set and gave no proxy has excluded this host).
    const QString host = url.host();
    const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const bool schemeProxySet = (https && !environment("https_proxy", "HTTPS_PROXY").isEmpty()) ||
                                !environment("http_proxy", "HTTP_PROXY").isEmpty();
    QString allText = QString::fromLocal8Bit(environment("all_proxy", "ALL_PROXY"));
    if (!allText.isEmpty() && !allText.contains(u"://")) {
        allText.prepend(u"http://"); // "host:port" names an HTTP proxy
    }
    const QUrl all(allText);
    if (!schemeProxySet && all.isValid() && !all.host().isEmpty() && !isLoopback(host) &&
        !bypassesProxy(host, url.port(defaultPort(url)))) {
        const QString scheme = all.scheme().toLower();
        if (scheme == u"http" || scheme.isEmpty()) {
            return QNetworkProxy(QNetworkProxy::HttpProxy, all.host(), quint16(all.port(8080)),
                                 all.userName(), all.password());
        }
        if (scheme == u"socks5" || scheme == u"socks5h" || scheme == u"socks") {
            return QNetworkProxy(QNetworkProxy::Socks5Proxy, all.host(), quint16(all.port(1080)),
                                 all.userName(), all.password());
        }
    }
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

HttpExchange::HttpExchange(Request request, std::optional<std::chrono::milliseconds> left)
    : m_request(std::move(request)), m_left(left),
      m_reader(m_request.maxBody, m_request.method == "HEAD")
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
    using Clock = std::chrono::steady_clock;
    // The time limit is the call's: redirects share it rather than each starting afresh.
    const std::optional<Clock::time_point> deadline =
        request.limit ? std::optional(Clock::now() + *request.limit) : std::nullopt;
    for (int hop = 0;; ++hop) {
        std::optional<std::chrono::milliseconds> left;
        if (deadline) {
            left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (*left <= std::chrono::milliseconds::zero()) {
                co_return std::nullopt;
            }
        }
        const std::unique_ptr<HttpExchange, LaterDeleter> exchange(new HttpExchange(request, left));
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
    // The request line is checked like a header: a line break (or a space) in the method or
    // the target would let it carry header lines, or a request, of its own.
    const bool visible = std::all_of(target.begin(), target.end(), [](char c) {
        return c > 0x20 && c < 0x7f;
    });
    if (!isHttpToken(m_request.method) || !target.startsWith('/') || !visible || host.isEmpty() ||
        !isSafeHeaderText(host)) {
        fail();
        return;
    }

    QByteArray head = m_request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& [name, value] : m_request.headers) {
        if (!isHttpToken(name) || !isSafeHeaderText(value)) {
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
    // Chosen here for this address, never left to the socket: it would ask for a bare host
    // and port, for which the environment names no proxy of the scheme.
    m_socket->setProxy(proxyFor(url));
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
    if (m_left) {
        m_limit.start(*m_left);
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
    m_answer = m_reader.take();
    stop();
    Q_EMIT finished();
}

void HttpExchange::settle(HttpAnswerReader::State state)
{
    if (state == HttpAnswerReader::State::Done) {
        succeed();
    } else if (state == HttpAnswerReader::State::Failed) {
        fail();
    }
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
        const qint64 available = std::min(m_socket->bytesAvailable(), kReadChunk);
        if (const qint64 room = m_reader.bodyRoom(); room > 0) {
            // Straight into the body; bytes past an announced end stay unread.
            QTcpSocket* socket = m_socket.get();
            settle(m_reader.readBody(std::min(available, room), [socket](char* into, qint64 most) {
                return socket->read(into, most);
            }));
        } else {
            const QByteArray bytes = m_socket->read(available);
            settle(bytes.isEmpty() ? HttpAnswerReader::State::Failed : m_reader.feed(bytes));
        }
    }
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
    // answer framed by the connection ends with it.
    settle(m_reader.close());
}

} // namespace ostrel
