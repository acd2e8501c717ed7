// HttpExchange against a scripted peer on loopback: the peer answers with exact bytes, which the
// vault server cannot be made to produce (chunked bodies, interim answers, broken framing), over
// plain TCP, TLS, or an HTTP proxy's tunnel. The answer's reader is also fed directly, in every
// cut of the bytes, where the socket cannot show what was refused before it was read.

#include "core/storage/Store.h"
#include "platform/Defaults.h"
#include "session/transport/Api.h"
#include "session/transport/HttpExchange.h"
#include "support/Tasks.h"

#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace ostrel;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A certificate and key made for this run, for 127.0.0.1 and "vault.localhost".
struct Identity
{
    QSslCertificate certificate;
    QSslKey key;
};

// Makes a fresh self-signed certificate and key by running the openssl command-line tool, which
// writes name.key and name.pem into folder, then reads both back. Any failure gives nullopt: the
// tool missing or timing out, a non-zero exit, a file that will not open, or a PEM that will not
// parse.
std::optional<Identity> makeIdentity(const QString& folder, const QString& name)
{
    const QString key = folder + u'/' + name + u".key"_s;
    const QString certificate = folder + u'/' + name + u".pem"_s;
    QProcess openssl;
    // A P-256 key, left unencrypted by -nodes so QSslKey can load it without a passphrase, and a
    // two-day certificate whose alternative names cover both the loopback address and
    // vault.localhost. The same identity then verifies whether a test reaches the peer by address
    // or, through the tunnel, by name.
    openssl.start(u"openssl"_s,
                  {u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s,
                   u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s, u"-days"_s, u"2"_s,
                   u"-subj"_s, u"/CN=vault.localhost"_s, u"-addext"_s,
                   u"subjectAltName=DNS:vault.localhost,IP:127.0.0.1"_s, u"-keyout"_s, key,
                   u"-out"_s, certificate});
    // waitForFinished also returns false when the program could not be started, so a machine
    // without openssl ends here.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        return std::nullopt;
    }
    QFile keyFile(key);
    QFile certificateFile(certificate);
    if (!keyFile.open(QIODevice::ReadOnly) || !certificateFile.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // QSsl::Ec matches the -newkey ec above; a null certificate or key below means the PEM did not
    // parse as that kind.
    Identity identity{QSslCertificate(&certificateFile, QSsl::Pem),
                      QSslKey(&keyFile, QSsl::Ec, QSsl::Pem)};
    if (identity.certificate.isNull() || identity.key.isNull()) {
        return std::nullopt;
    }
    return identity;
}

// Takes connections (over TLS when given an identity), reads one request from each, then plays
// its script: after `delay`, the answer's bytes a few at a time, and optionally hangs up, with
// or without the orderly close (TLS close notice, FIN) of a finished answer.
class ScriptedPeer : public QObject
{
public:
    // The exact bytes played back for every request, on every connection. Left empty, nothing is
    // ever written: the peer reads and stays silent, or with hangUp closes without a byte.
    QByteArray answer;
    // Close the connection once the whole answer is out; when false, the connection stays open and
    // the client must find the end from the framing alone.
    bool hangUp = false;
    // With hangUp, abort() resets the connection at once instead of closing it in order, so over
    // TLS no close notice is sent.
    bool abortive = false;
    qsizetype step = 3; // bytes per write
    // Wait before the first byte of each answer, counted from the moment a whole request is in.
    std::chrono::milliseconds delay{0};
    // Connections handed out by the server; over TLS, QSslServer hands out only those whose
    // handshake succeeded.
    int connections = 0;
    // Each whole request as received: head, blank line, and as many body bytes as its
    // Content-Length said.
    QList<QByteArray> requests;

    // With an identity the server is a QSslServer whose configuration starts from the process
    // default, so it is built after initTestCase has changed that default; without one it is plain
    // TCP.
    explicit ScriptedPeer(const Identity* identity = nullptr)
    {
        if (identity) {
            auto server = std::make_unique<QSslServer>();
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(identity->certificate);
            configuration.setPrivateKey(identity->key);
            server->setSslConfiguration(configuration);
            m_server = std::move(server);
        } else {
            m_server = std::make_unique<QTcpServer>();
        }
        // With no port given the system picks a free one, which port() and url() then report.
        m_server->listen(QHostAddress::LocalHost);
        // Drains every pending connection; each socket is the context of its own readyRead
        // handler, so the handler goes away with the socket.
        connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection()) {
                ++connections;
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
                // Bytes may already be buffered by the time the connection is handed out, and
                // readyRead is not emitted again for them.
                read(socket);
            }
        });
    }

    quint16 port() const { return m_server->serverPort(); }

    QUrl url(const QString& path, const QString& scheme = u"http"_s,
             const QString& host = u"127.0.0.1"_s) const
    {
        // The path is filled in last, after the port, so percent escapes in it such as %2F are
        // inserted as text and never taken as another placeholder.
        return QUrl(u"%1://%2:%3%4"_s.arg(scheme, host).arg(port()).arg(path));
    }

private:
    // Gathers bytes per socket until the head's blank line is in, then waits for the
    // Content-Length body; only then does it record the request and schedule the answer. Header
    // names are matched without regard to case, and 15 is the length of "content-length:".
    // Splitting on LF leaves a CR at each line's end, which trimmed() removes. With the blank line
    // found at end = 36 and Content-Length: 2, the request is whole at 36 + 4 + 2 = 42 bytes.
    void read(QTcpSocket* socket)
    {
        QByteArray& pending = m_pending[socket];
        pending += socket->readAll();
        const qsizetype end = pending.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        qsizetype length = 0;
        for (const QByteArray& line : pending.left(end).split('\n')) {
            if (line.toLower().startsWith("content-length:")) {
                length = line.mid(15).trimmed().toLongLong();
            }
        }
        // Without a Content-Length the length stays 0, so a bodiless request is whole at the blank
        // line; a later Content-Length line overrides an earlier one.
        if (pending.size() < end + 4 + length) {
            return;
        }
        requests.append(pending.left(end + 4 + length));
        // Anything received past this request is dropped with the buffer, and a further request on
        // the same socket starts from empty.
        pending.clear();
        // The socket is the timer's context, so the answer is dropped if the socket is deleted
        // before the delay ends.
        QTimer::singleShot(delay, socket, [this, socket] { play(socket, 0); });
    }

    // A few bytes at a time, so that the reader sees every part of the answer cut anywhere.
    void play(QTcpSocket* socket, qsizetype from)
    {
        // Past the end: hang up if asked, abortively or not; otherwise leave the connection open.
        if (from >= answer.size()) {
            if (hangUp && abortive) {
                socket->abort();
            } else if (hangUp) {
                // disconnectFromHost closes only after buffered bytes are written, and on a
                // QSslSocket it sends the close notice first.
                socket->disconnectFromHost();
            }
            return;
        }
        // Each piece is step bytes, the last possibly shorter. With step 3 and a 10-byte answer,
        // the writes are 3, 3, 3 and 1 bytes, 1 ms apart.
        socket->write(answer.mid(from, step));
        socket->flush();
        QTimer::singleShot(1ms, socket, [this, socket, from] { play(socket, from + step); });
    }

    std::unique_ptr<QTcpServer> m_server;
    QHash<QTcpSocket*, QByteArray> m_pending;
};

// An HTTP proxy on loopback that tunnels every CONNECT to the peer's port on 127.0.0.1,
// whatever host was asked for (no name is ever looked up), and notes what it was asked.
class TunnelProxy : public QObject
{
public:
    // First line of every head the proxy read, CONNECT or not, in the order they came.
    QList<QByteArray> asked; // the CONNECT lines
    quint16 target = 0;

    TunnelProxy()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = m_server.nextPendingConnection()) {
                connect(client, &QTcpSocket::readyRead, client, [this, client] { read(client); });
            }
        });
    }

    // In the form the proxy environment variables take, scheme and port included.
    QByteArray address() const { return "http://127.0.0.1:" + QByteArray::number(m_server.serverPort()); }

private:
    // Once a client has a tunnel, whatever it sends goes upstream unread; before that, bytes
    // gather until the head ends.
    void read(QTcpSocket* client)
    {
        if (QTcpSocket* upstream = m_upstream.value(client)) {
            upstream->write(client->readAll());
            return;
        }
        QByteArray& pending = m_pending[client];
        pending += client->readAll();
        const qsizetype end = pending.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        // Only the request line is kept; the target it names is recorded but never used for
        // connecting.
        asked.append(pending.left(pending.indexOf("\r\n")));
        // Bytes the client sent after its head, before the tunnel was answered, are held and
        // written upstream once it connects.
        const QByteArray rest = pending.mid(end + 4);
        pending.clear();
        // Anything but CONNECT is refused with a 405 and a close, so a plain proxied request fails
        // and still shows up in asked.
        if (!asked.last().startsWith("CONNECT ")) {
            client->write("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
            client->disconnectFromHost();
            return;
        }
        // The upstream socket is a child of the client socket and is deleted with it.
        auto* upstream = new QTcpSocket(client);
        m_upstream.insert(client, upstream);
        // The 200 goes to the client only once the upstream connection is up, so the client's TLS
        // handshake has somewhere to go when it starts.
        connect(upstream, &QTcpSocket::connected, client, [client, upstream, rest] {
            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            upstream->write(rest);
        });
        connect(upstream, &QTcpSocket::readyRead, client,
                [client, upstream] { client->write(upstream->readAll()); });
        // The peer's hang-up is passed on to the client as a hang-up.
        connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        upstream->connectToHost(QHostAddress::LocalHost, target);
    }

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_pending;
    QHash<QTcpSocket*, QTcpSocket*> m_upstream;
};

// Sets environment variables for one test and puts back what was there.
class Environment
{
public:
    // Saves, then clears, every proxy variable, so each test starts from none and sets only what
    // it lists.
    Environment()
    {
        for (const char* name : kNames) {
            m_saved.append({name, qgetenv(name)});
            qunsetenv(name);
        }
    }
    // Restores by name; a saved value that is empty is restored by unsetting the variable.
    ~Environment()
    {
        for (const auto& [name, value] : m_saved) {
            if (value.isEmpty()) {
                qunsetenv(name);
            } else {
                qputenv(name, value);
            }
        }
    }
    // Each name in both spellings, lower and upper case.
    static constexpr const char* kNames[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                             "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                             "no_proxy",    "NO_PROXY"};

private:
    // Each name with the value it had, empty when unset.
    QList<QPair<const char*, QByteArray>> m_saved;
};

// Runs one exchange to its end through test::finish; every test here reads an empty result as a
// failed transfer.
std::optional<HttpExchange::Answer> exchange(HttpExchange::Request request)
{
    return test::finish(HttpExchange::run(std::move(request)));
}

// Feeds the answer to a reader in pieces of `piece` bytes, then the end of the connection.
HttpAnswerReader::State readInPieces(HttpAnswerReader& reader, const QByteArray& answer,
                                     qsizetype piece, bool closed)
{
    for (qsizetype at = 0; at < answer.size(); at += piece) {
        reader.feed(QByteArrayView(answer).sliced(at, std::min(piece, answer.size() - at)));
    }
    return closed ? reader.close() : reader.state();
}

// Concatenates times copies of part; the tests use it to build heads and framing far past their
// bounds.
QByteArray repeated(const QByteArray& part, int times)
{
    QByteArray all;
    for (int i = 0; i < times; ++i) {
        all += part;
    }
    return all;
}

} // namespace

// Lets HttpAnswerReader::State serve as a QTest column and be read back with QFETCH.
Q_DECLARE_METATYPE(HttpAnswerReader::State)

class TestHttpExchange : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    // Its certificate is added to the default CA list, so a peer using it passes verification.
    std::optional<Identity> m_trusted;
    // Made with the same names but never trusted, so the TLS failure it causes is one of trust
    // alone.
    std::optional<Identity> m_stranger;

private Q_SLOTS:
    void initTestCase()
    {
        // The certificate files live in this folder and go away with it at the end of the run.
        QVERIFY(m_folder.isValid());
        m_trusted = makeIdentity(m_folder.path(), u"trusted"_s);
        m_stranger = makeIdentity(m_folder.path(), u"stranger"_s);
        // Without both identities the TLS and proxy tests have nothing to run with, so the whole
        // case stops here.
        QVERIFY2(m_trusted && m_stranger, "openssl could not make the test certificates");
        // The client trusts the one certificate, as it would trust a server's chain.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(m_trusted->certificate);
        // Every socket made afterwards from the default configuration carries this CA, the peers'
        // servers included.
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

    void framing_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("hangUp");
        QTest::addColumn<int>("status"); // 0: the transfer fails
        QTest::addColumn<QByteArray>("body");

        // The first seven rows succeed. A 502 without a length may be ended by the connection,
        // while the same framing on a 200 is refused further down.
        QTest::newRow("announced length")
            << "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"_ba << false << 200
            << "hello"_ba;
        // The sizes are hexadecimal: 5, 6 and A (ten) give "hello", " world" and ", and more", 21
        // bytes in all. The extension after the semicolon and the trailer line are read past, not
        // kept.
        QTest::newRow("chunked, with an extension and a trailer")
            << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"
               "6;name=value\r\n world\r\nA\r\n, and more\r\n0\r\nX-Trailer: 1\r\n\r\n"_ba
            << false << 200 << "hello world, and more"_ba;
        QTest::newRow("error until the connection ends")
            << "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain\r\n\r\nstreamed"_ba << true
            << 502 << "streamed"_ba;
        // The 100 Continue head is skipped, and the 201 after it is the answer.
        QTest::newRow("interim answer first")
            << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\n{}"_ba
            << false << 201 << "{}"_ba;
        QTest::newRow("no content") << "HTTP/1.1 204 No Content\r\n\r\n"_ba << false << 204
                                    << QByteArray();
        QTest::newRow("error status with its body")
            << "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\n\r\nbusy"_ba << true
            << 503 << "busy"_ba;
        // HTTP/1.0 is accepted when a length frames the body.
        QTest::newRow("HTTP/1.0 with a length")
            << "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n{}"_ba << true << 200 << "{}"_ba;

        // From here every row fails: a success ended by the connection, a body shorter than
        // announced, a cut or unreadable chunk, conflicting framing, bytes that are not HTTP, and
        // a hang-up before or without a head.
        QTest::newRow("success until the connection ends")
            << "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nstreamed"_ba << true << 0
            << QByteArray();
        QTest::newRow("shorter than announced")
            << "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"_ba << true << 0 << QByteArray();
        QTest::newRow("chunked body cut short")
            << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel"_ba << true << 0
            << QByteArray();
        QTest::newRow("chunk size not hexadecimal")
            << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"_ba << false << 0
            << QByteArray();
        // Two different Content-Length values are refused rather than one being chosen.
        QTest::newRow("two different lengths")
            << "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc"_ba << false
            << 0 << QByteArray();
        // Even when the peer hangs up afterwards, chunked together with a length is refused.
        QTest::newRow("chunked and a length")
            << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"
               "3\r\nabc\r\n0\r\n\r\n"_ba
            << true << 0 << QByteArray();
        QTest::newRow("not HTTP") << "SSH-2.0-OpenSSH\r\n\r\n"_ba << false << 0 << QByteArray();
        QTest::newRow("hung up before the head ended")
            << "HTTP/1.1 200 OK\r\nContent-Le"_ba << true << 0 << QByteArray();
        // An empty answer makes play() hang up at once, so the client sees the connection close
        // with nothing read.
        QTest::newRow("hung up without a byte") << QByteArray() << true << 0 << QByteArray();
    }

    void framing()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, hangUp);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        ScriptedPeer peer;
        peer.answer = answer;
        peer.hangUp = hangUp;

        HttpExchange::Request request;
        request.method = "POST";
        request.url = peer.url(u"/api/items"_s);
        request.body = "{}"_ba;
        request.silence = 5s;
        const std::optional<HttpExchange::Answer> result = exchange(request);

        // A status of 0 in the data is how a row says the transfer must fail.
        QCOMPARE(result.has_value(), status != 0);
        if (result) {
            QCOMPARE(result->status, status);
            QCOMPARE(result->body, body);
        }
        // Whatever happened, the request went out once, on one connection.
        QCOMPARE(peer.requests.size(), 1);
        QCOMPARE(peer.connections, 1);
    }

    // The reader on its own, fed whole and one byte at a time: what a sound server never sends
    // fails, and so does a head or body past its bound, however the bytes arrive.
    void reader_data()
    {
        using State = HttpAnswerReader::State;
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<qint64>("maxBody");
        QTest::addColumn<bool>("bodiless"); // the answer to a HEAD
        QTest::addColumn<bool>("closed");   // the peer hangs up after the bytes
        // The state after the last byte, or after close() when closed is set.
        QTest::addColumn<State>("state");
        QTest::addColumn<QByteArray>("body");

        const QByteArray ok = "HTTP/1.1 200 OK\r\n"_ba;
        const QByteArray chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
        // The body bound for most rows, far above their bodies.
        const qint64 k = 1024;

        // The first seven rows end Done.
        QTest::newRow("no reason phrase")
            << "HTTP/1.1 200\r\nContent-Length: 1\r\n\r\nx"_ba << k << false << false
            << State::Done << "x"_ba;
        // Bytes after the announced length are not part of the body and do not spoil the answer.
        QTest::newRow("a length followed by more bytes")
            << ok + "Content-Length: 2\r\n\r\nabHTTP/1.1 200 OK\r\n\r\n" << k << false << false
            << State::Done << "ab"_ba;
        QTest::newRow("answer to a HEAD") << ok + "Content-Length: 5\r\n\r\n" << k << true
                                          << false << State::Done << QByteArray();
        // A 304 carries no body whatever its Content-Length says, like the answer to a HEAD above.
        QTest::newRow("not modified, with the length it stands for")
            << "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n"_ba << k << false << false
            << State::Done << QByteArray();
        // Leading zeros and capitals are allowed: 0003, 00A (ten) and 000, the last chunk, give
        // "abc0123456789".
        QTest::newRow("chunk sizes with leading zeros, capitals and extensions")
            << chunked + "0003;a=b\r\nabc\r\n00A\r\n0123456789\r\n000\r\n\r\n" << k << false
            << false << State::Done << "abc0123456789"_ba;
        QTest::newRow("interim answers before the answer")
            << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"_ba +
                   ok + "Content-Length: 1\r\n\r\nx"
            << k << false << false << State::Done << "x"_ba;
        // closed is set, so the 500 body ends with the connection and is kept.
        QTest::newRow("error framed by the connection")
            << "HTTP/1.1 500 Internal Server Error\r\n\r\noops"_ba << k << false << true
            << State::Done << "oops"_ba;

        // From here every row fails. The cases are: another version (HTTP/2, 1.2), a status
        // outside 100–599 or of four digits, a 101, folded or oddly ended header lines, control
        // bytes in values, malformed chunk sizes, and any coding but chunked alone.
        QTest::newRow("HTTP/2 status line") << "HTTP/2 200 OK\r\nContent-Length: 0\r\n\r\n"_ba
                                            << k << false << false << State::Failed << QByteArray();
        QTest::newRow("HTTP/1.2") << "HTTP/1.2 200 OK\r\nContent-Length: 0\r\n\r\n"_ba << k
                                  << false << false << State::Failed << QByteArray();
        QTest::newRow("status below 100") << "HTTP/1.1 099 Odd\r\nContent-Length: 0\r\n\r\n"_ba
                                          << k << false << false << State::Failed << QByteArray();
        QTest::newRow("status above 599") << "HTTP/1.1 600 Odd\r\nContent-Length: 0\r\n\r\n"_ba
                                          << k << false << false << State::Failed << QByteArray();
        QTest::newRow("four-digit status") << "HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n"_ba
                                           << k << false << false << State::Failed << QByteArray();
        // A 101 is refused, not skipped like the other 1xx interim answers.
        QTest::newRow("switch of protocols") << "HTTP/1.1 101 Switching\r\n\r\n"_ba << k << false
                                             << false << State::Failed << QByteArray();
        // Obsolete line folding is refused, even where the continuation looks like a field of its
        // own or carries the length.
        QTest::newRow("folded header line")
            << ok + "X-Note: a\r\n b\r\nContent-Length: 0\r\n\r\n" << k << false << false
            << State::Failed << QByteArray();
        QTest::newRow("folded line that reads as a field of its own")
            << ok + "X-Note: a\r\n X-Other: b\r\nContent-Length: 0\r\n\r\n" << k << false
            << false << State::Failed << QByteArray();
        QTest::newRow("folded length")
            << ok + "Content-Length:\r\n 1\r\n\r\nx" << k << false << false << State::Failed
            << QByteArray();
        // Whitespace between a field name and its colon is refused.
        QTest::newRow("space before the colon") << ok + "Content-Length : 1\r\n\r\nx" << k << false
                                                << false << State::Failed << QByteArray();
        QTest::newRow("bare LF ending a header line")
            << ok + "X-Note: a\nContent-Length: 1\r\n\r\nx" << k << false << false
            << State::Failed << QByteArray();
        QTest::newRow("bare LF ending the status line")
            << "HTTP/1.1 200 OK\nContent-Length: 1\r\n\r\nx"_ba << k << false << false
            << State::Failed << QByteArray();
        QTest::newRow("bare CR in a value")
            << ok + "X-Note: a\rContent-Length: 1\r\nContent-Length: 1\r\n\r\nx" << k << false
            << false << State::Failed << QByteArray();
        // The NUL sits inside the _ba literal, whose length counts it, so the byte really reaches
        // the reader.
        QTest::newRow("NUL in a value") << ok + "X-Note: a\0b\r\nContent-Length: 0\r\n\r\n"_ba << k
                                        << false << false << State::Failed << QByteArray();
        // A size must be bare hexadecimal digits, with an optional extension after them. A sign, a
        // space or tab on either side, a 0x prefix, nothing at all, or a non-ASCII digit is
        // refused.
        for (const char* size : {"+5", " 5", "5 ", "0x5", "-5", "", "5\t", "５"}) {
            QTest::addRow("chunk size \"%s\"", size)
                << chunked + size + "\r\nhello\r\n0\r\n\r\n" << k << false << false
                << State::Failed << QByteArray();
        }
        QTest::newRow("bare LF after a chunk size") << chunked + "5\nhello\r\n0\r\n\r\n" << k
                                                    << false << false << State::Failed << QByteArray();
        // The line after three bytes of data must be the CRLF; finding "lo" there fails the chunk.
        QTest::newRow("chunk data longer than its size")
            << chunked + "3\r\nhello\r\n0\r\n\r\n" << k << false << false << State::Failed
            << QByteArray();
        // Seventeen hexadecimal digits are more than 64 bits hold.
        QTest::newRow("a chunk size that overflows")
            << chunked + "10000000000000001\r\nx\r\n" << k << false << false << State::Failed
            << QByteArray();
        // Even with the peer closing, a body under a coding other than chunked is refused.
        QTest::newRow("coding that is not chunked")
            << ok + "Transfer-Encoding: gzip\r\n\r\nabc" << k << false << true << State::Failed
            << QByteArray();
        // chunked must be the only coding, neither followed nor preceded by another.
        QTest::newRow("chunked, then another coding")
            << ok + "Transfer-Encoding: chunked, gzip\r\n\r\n3\r\nabc\r\n0\r\n\r\n" << k << false
            << false << State::Failed << QByteArray();
        QTest::newRow("another coding, then chunked")
            << ok + "Transfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" << k << false
            << false << State::Failed << QByteArray();
        QTest::newRow("chunked and a length")
            << ok + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
            << k << false << false << State::Failed << QByteArray();
        // A 200 ended by the connection fails even with closed set, unlike the 500 above.
        QTest::newRow("success framed by the connection")
            << ok + "Content-Type: text/plain\r\n\r\nabc" << k << false << true << State::Failed
            << QByteArray();

        // Bounds.
        QTest::newRow("length at the bound") << ok + "Content-Length: 3\r\n\r\nabc" << 3LL << false
                                             << false << State::Done << "abc"_ba;
        // A length of 4 against a bound of 3 fails at the head, before any body byte.
        QTest::newRow("length above the bound, refused before its body")
            << ok + "Content-Length: 4\r\n\r\n" << 3LL << false << false << State::Failed
            << QByteArray();
        // 1099511627776 is 2^40 bytes, against a bound of 256 MiB; the announcement alone fails
        // the answer.
        QTest::newRow("a terabyte announced")
            << ok + "Content-Length: 1099511627776\r\n\r\n" << 256LL * k * k << false << false
            << State::Failed << QByteArray();
        QTest::newRow("chunked at the bound") << chunked + "2\r\nab\r\n1\r\nc\r\n0\r\n\r\n" << 3LL
                                              << false << false << State::Done << "abc"_ba;
        // The bound covers the chunks together: 2 + 2 = 4 bytes is past 3, though each chunk alone
        // is under it.
        QTest::newRow("chunked above the bound")
            << chunked + "2\r\nab\r\n2\r\ncd\r\n0\r\n\r\n" << 3LL << false << false
            << State::Failed << QByteArray();
        // After one byte, a chunk of 3 would make 4, so its size line alone fails it.
        QTest::newRow("chunk size above the bound, refused before its data")
            << chunked + "1\r\na\r\n3\r\n" << 3LL << false << false << State::Failed
            << QByteArray();
        QTest::newRow("error framed by the connection, at the bound")
            << "HTTP/1.1 500 Oops\r\n\r\nabc"_ba << 3LL << false << true << State::Done
            << "abc"_ba;
        // Without closed, four bytes against a bound of 3 fail while the connection is still open.
        QTest::newRow("error framed by the connection, above the bound")
            << "HTTP/1.1 500 Oops\r\n\r\nabcd"_ba << 3LL << false << false << State::Failed
            << QByteArray();
        // Each filler line is 10 + 1000 + 2 = 1012 bytes; 66 of them make a head of 66,792 bytes,
        // which must fail.
        const QByteArray filler = "X-Filler: " + QByteArray(1000, 'f') + "\r\n";
        QTest::newRow("head above its bound")
            << ok + repeated(filler, 66) + "Content-Length: 0\r\n\r\n" << k << false << false
            << State::Failed << QByteArray();
        // Each interim head is 25 bytes, so 3000 of them come to 75,000. Small one by one, they
        // count against the head bound together.
        QTest::newRow("interim answers above the head's bound together")
            << repeated("HTTP/1.1 100 Continue\r\n\r\n", 3000) + ok + "Content-Length: 0\r\n\r\n"
            << k << false << false << State::Failed << QByteArray();
        // The 8192-byte chunk (0x2000) fits the 10 KiB body bound; what fails is the 66,792 bytes
        // of trailers, held to the head's bound.
        QTest::newRow("trailers above the head's bound")
            << chunked + "2000\r\n" + QByteArray(0x2000, 'x') + "\r\n0\r\n" +
                   repeated(filler, 66) + "\r\n"
            << 10 * k << false << false << State::Failed << QByteArray();
        // 100 chunks of one byte carry only 100 bytes of body, but each also has a 1000-byte
        // extension. That is 1007 bytes on the wire per chunk and 100,700 in all, and the chunks
        // never end. The framing fails the answer although the body stays far within its bound.
        QTest::newRow("chunk framing without end")
            << chunked + repeated("1;" + QByteArray(1000, 'e') + "\r\nx\r\n", 100) << 10 * k
            << false << false << State::Failed << QByteArray();
    }

    void reader()
    {
        QFETCH(QByteArray, answer);
        QFETCH(qint64, maxBody);
        QFETCH(bool, bodiless);
        QFETCH(bool, closed);
        QFETCH(HttpAnswerReader::State, state);
        QFETCH(QByteArray, body);

        // Three cuts of the same bytes: whole, one byte at a time, and pieces of 7 that fall
        // across line ends at other places. Each cut uses a fresh reader, since a reader keeps its
        // state.
        for (const qsizetype piece : {answer.size(), qsizetype(1), qsizetype(7)}) {
            HttpAnswerReader reader(maxBody, bodiless);
            QCOMPARE(readInPieces(reader, answer, std::max<qsizetype>(piece, 1), closed), state);
            // The body is checked on failures too: a failed reader must show no body, not the part
            // it read before failing.
            QCOMPARE(reader.answer().body, body);
        }
    }

    // Bodies framed by their length or by the connection are read straight from the socket:
    // the bound holds there too.
    void bodyBoundOnTheWire_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<qint64>("maxBody");
        QTest::addColumn<bool>("taken");

        // 300 KiB is 307,200 bytes; each framing is tried at exactly the bound and one byte under
        // it.
        const QByteArray body(300 * 1024, 'b');
        const QByteArray length = "HTTP/1.1 200 OK\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\n\r\n" + body;
        // Only an error status may be framed by the connection, so this case is a 500.
        const QByteArray close = "HTTP/1.1 500 Oops\r\n\r\n" + body;
        // The size is written in hexadecimal, 4b000 for 307,200, and the whole body is one chunk.
        const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                   QByteArray::number(body.size(), 16) + "\r\n" + body +
                                   "\r\n0\r\n\r\n";
        QTest::newRow("length at the bound") << length << qint64(body.size()) << true;
        QTest::newRow("length above the bound") << length << qint64(body.size() - 1) << false;
        QTest::newRow("connection at the bound") << close << qint64(body.size()) << true;
        QTest::newRow("connection above the bound") << close << qint64(body.size() - 1) << false;
        QTest::newRow("chunked at the bound") << chunked << qint64(body.size()) << true;
        QTest::newRow("chunked above the bound") << chunked << qint64(body.size() - 1) << false;
    }

    void bodyBoundOnTheWire()
    {
        QFETCH(QByteArray, answer);
        QFETCH(qint64, maxBody);
        QFETCH(bool, taken);
        ScriptedPeer peer;
        peer.answer = answer;
        // The peer hangs up after every answer; this ends the connection-framed body and comes
        // after the other framings are complete.
        peer.hangUp = true;
        // 64 KiB writes: five for each answer.
        peer.step = 64 * 1024;

        HttpExchange::Request request;
        request.method = "GET";
        request.url = peer.url(u"/api/sync"_s);
        request.silence = 5s;
        request.maxBody = maxBody;
        const std::optional<HttpExchange::Answer> result = exchange(request);
        QCOMPARE(result.has_value(), taken);
        if (result) {
            // Only rows at the bound are taken, and there the body size equals maxBody.
            QCOMPARE(result->body.size(), maxBody);
        }
    }

    // Answers far larger than one read of the connection, sent in large bursts, come through
    // byte for byte, however they are framed.
    void largeAnswersArriveWhole_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("hangUp");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        // 5 MiB and 17 bytes, 5,242,897 in all, so chunk and write boundaries fall on no round
        // number. The letter pattern shifts every 4099 bytes, so a piece lost, doubled or moved
        // shows as a mismatch.
        QByteArray large(5 * 1024 * 1024 + 17, Qt::Uninitialized);
        for (qsizetype i = 0; i < large.size(); ++i) {
            large[i] = char('a' + (i * 7 + i / 4099) % 26);
        }
        const QByteArray announced =
            "HTTP/1.1 200 OK\r\nContent-Length: "_ba + QByteArray::number(large.size()) + "\r\n\r\n";
        QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"_ba;
        // Chunks of 1,000,003 bytes (f4243 in hexadecimal): five full ones and a last of 242,882.
        for (qsizetype at = 0; at < large.size(); at += 1000003) {
            const QByteArray part = large.mid(at, 1000003);
            chunked += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
        }
        chunked += "0\r\n\r\n";

        QTest::newRow("announced length") << announced + large << false << 200 << large;
        // A second head after the announced length is ignored, not appended.
        QTest::newRow("bytes past the announced length")
            << announced + large + "HTTP/1.1 200 OK\r\n\r\n" << false << 200 << large;
        QTest::newRow("error until the connection ends")
            << "HTTP/1.1 500 Oops\r\n\r\n"_ba + large << true << 500 << large;
        QTest::newRow("chunked") << chunked << false << 200 << large;
    }

    void largeAnswersArriveWhole()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, hangUp);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        ScriptedPeer peer;
        peer.answer = answer;
        peer.hangUp = hangUp;
        // 3 MiB per write, so each answer goes out in two large bursts.
        peer.step = 3 * 1024 * 1024;

        HttpExchange::Request request;
        request.method = "GET";
        request.url = peer.url(u"/api/sync"_s);
        request.silence = 5s;
        // The bound is exactly the body's size, so a single byte too many would fail the row.
        request.maxBody = body.size();
        const std::optional<HttpExchange::Answer> result = exchange(request);

        QVERIFY(result);
        QCOMPARE(result->status, status);
        QCOMPARE(result->body.size(), body.size());
        QVERIFY(result->body == body); // QCOMPARE would print megabytes on a mismatch
    }

    // The time limit is the whole call's: slow redirects on the same origin share it.
    void redirectsShareTheTimeLimit()
    {
        ScriptedPeer peer;
        // Every answer is a 307 back to the same origin, so each redirect followed meets the same
        // 300 ms wait.
        peer.answer = "HTTP/1.1 307 Temporary Redirect\r\nLocation: /again\r\n"
                      "Content-Length: 0\r\n\r\n"_ba;
        peer.step = 1024;
        peer.delay = 300ms;

        HttpExchange::Request request;
        request.method = "GET";
        request.url = peer.url(u"/api/sync/revision"_s);
        request.silence = 5s;
        request.limit = 1s;
        // Each redirect alone is well within the limit; twenty of them are not.
        QVERIFY(!exchange(request));
        // At 300 ms an answer, one second covers about four of them, so the count stays far below
        // 21.
        QVERIFY(peer.connections < 21);
    }

    void requestAsWritten()
    {
        ScriptedPeer peer;
        peer.answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"_ba;
        HttpExchange::Request request;
        request.method = "PUT";
        // The escaped slash %2F has to reach the server as written, not as a second path segment.
        request.url = peer.url(u"/api/items/a%2Fb?x=1"_s);
        request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
        request.body = R"({"a":1})"_ba;
        QVERIFY(exchange(request));
        // The exact bytes: request line with the path untouched, Host with the port, the given
        // headers in their order, Content-Length 7 for {"a":1}, and Connection: close.
        QCOMPARE(peer.requests.value(0),
                 "PUT /api/items/a%2Fb?x=1 HTTP/1.1\r\nHost: 127.0.0.1:"_ba +
                     QByteArray::number(peer.url({}).port()) +
                     "\r\nAccept: application/json\r\nContent-Type: application/json\r\n"
                     "Content-Length: 7\r\nConnection: close\r\n\r\n{\"a\":1}"_ba);
    }

    void silenceEndsTheExchange()
    {
        ScriptedPeer peer; // reads the request and never answers
        HttpExchange::Request request;
        request.method = "GET";
        request.url = peer.url(u"/api/sync"_s);
        request.silence = 1s;
        QVERIFY(!exchange(request));
        // One connection, and never a second one after the first went silent.
        QTRY_COMPARE(peer.connections, 1);
        QVERIFY(peer.requests.size() <= 1);
    }

    // Text that would end the request line or a header line, or split one, is never sent.
    void requestThatWouldCarryMoreIsNeverSent_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");

        // CR LF inside a value, with another header after it.
        QTest::newRow("line break in a value")
            << "GET"_ba << "Authorization"_ba << "Bearer x\r\nX-Injected: 1"_ba;
        QTest::newRow("line break in a method")
            << "GET /api/sync HTTP/1.1\r\nX-Injected: 1\r\nX-Rest:"_ba << "Accept"_ba << "a"_ba;
        QTest::newRow("space in a method") << "GET /x"_ba << "Accept"_ba << "a"_ba;
        QTest::newRow("lone LF in a method") << "GET\nX"_ba << "Accept"_ba << "a"_ba;
        // An empty method is refused too.
        QTest::newRow("no method") << QByteArray() << "Accept"_ba << "a"_ba;
        QTest::newRow("colon in a name") << "GET"_ba << "X-A: b"_ba << "c"_ba;
        QTest::newRow("line break in a name") << "GET"_ba << "X-A\r\nX-B"_ba << "c"_ba;
    }

    void requestThatWouldCarryMoreIsNeverSent()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        ScriptedPeer peer;
        peer.answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"_ba;
        HttpExchange::Request request;
        request.method = method;
        request.url = peer.url(u"/api/sync"_s);
        request.headers = {{name, value}};
        request.silence = 5s;
        QVERIFY(!exchange(request));
        // No connection at all: each such request is refused before anything is opened.
        QCOMPARE(peer.connections, 0);
    }

    // Over TLS, an answer ends with its framing, never with the connection: one cut without the
    // close notice (or with it) is refused, not handed on as the whole body.
    void tls_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("abortive");
        QTest::addColumn<int>("status"); // 0: the transfer fails
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("announced length")
            << true << "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"_ba << false << 200
            << "hello"_ba;
        // abortive is true here: a chunked answer that is complete by its framing survives the
        // reset that follows it.
        QTest::newRow("chunked") << true
                                 << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                    "5\r\nhello\r\n0\r\n\r\n"_ba
                                 << true << 200 << "hello"_ba;
        QTest::newRow("success cut without close notice")
            << true << "HTTP/1.1 200 OK\r\n\r\n{\"items\":[1,2"_ba << true << 0 << QByteArray();
        // Close notice or not, a 200 with neither a length nor chunks is refused.
        QTest::newRow("success ended with close notice")
            << true << "HTTP/1.1 200 OK\r\n\r\n{\"items\":[1,2"_ba << false << 0 << QByteArray();
        // 20 bytes announced, 13 sent, then a reset.
        QTest::newRow("length cut without close notice")
            << true << "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n{\"items\":[1,2"_ba << true
            << 0 << QByteArray();
        // The stranger's certificate fails verification, so the exchange fails before any request
        // is sent.
        QTest::newRow("certificate not trusted")
            << false << "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"_ba << false << 0
            << QByteArray();
    }

    void tls()
    {
        QFETCH(bool, trusted);
        QFETCH(QByteArray, answer);
        QFETCH(bool, abortive);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // &* relies on initTestCase having made both identities.
        ScriptedPeer peer(trusted ? &*m_trusted : &*m_stranger);
        peer.answer = answer;
        // The peer always hangs up here; abortive picks a reset or the close notice.
        peer.hangUp = true;
        peer.abortive = abortive;

        HttpExchange::Request request;
        request.method = "GET";
        request.url = peer.url(u"/api/sync"_s, u"https"_s);
        request.silence = 5s;
        const std::optional<HttpExchange::Answer> result = exchange(request);
        QCOMPARE(result.has_value(), status != 0);
        if (result) {
            QCOMPARE(result->status, status);
            QCOMPARE(result->body, body);
        }
        // QSslServer never hands out a connection whose handshake failed, so the untrusted peer
        // records nothing.
        QCOMPARE(peer.requests.size(), trusted ? 1 : 0);
    }

    // Each call takes in what it can legitimately carry, and no more: a longer answer is a
    // failed transfer, reported as the server being out of reach.
    void eachCallIsBoundedByWhatItCarries_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<qsizetype>("sent");   // bytes of a request body, 0 for none
        QTest::addColumn<qint64>("maxAnswer"); // -1: the call's own bound
        QTest::addColumn<qsizetype>("answered");
        QTest::addColumn<bool>("taken");

        const qsizetype mib = 1024 * 1024;
        // The default bounds differ by call: a profile answer may be 1 MiB and not a byte more,
        // and a token refresh is held to the same.
        QTest::newRow("a profile at the small bound")
            << u"GET"_s << u"/api/account/profile"_s << qsizetype(0) << qint64(-1) << mib << true;
        QTest::newRow("a profile above it")
            << u"GET"_s << u"/api/account/profile"_s << qsizetype(0) << qint64(-1) << mib + 1
            << false;
        QTest::newRow("a token above it") << u"POST"_s << u"/api/auth/refresh"_s << qsizetype(0)
                                          << qint64(-1) << mib + 1 << false;
        // The sync takes 3 MiB, above the profile's bound.
        QTest::newRow("the sync above the small bound")
            << u"GET"_s << u"/api/sync"_s << qsizetype(0) << qint64(-1) << 3 * mib << true;
        // A write may be answered with about what it sent: 2 MiB sent and 2 MiB plus 1000 bytes
        // back is taken, while 100 bytes sent cannot bring back 2 MiB.
        QTest::newRow("an item written comes back with what was sent")
            << u"PUT"_s << u"/api/items/a"_s << 2 * mib << qint64(-1) << 2 * mib + 1000 << true;
        QTest::newRow("an item answer far above what was sent")
            << u"POST"_s << u"/api/items"_s << qsizetype(100) << qint64(-1) << 2 * mib << false;
        // For an attachment, maxAnswer is Api::attachmentBound of its recorded size: for 100 it
        // admits 128 bytes but not 129, and for 0 it admits 3 MiB.
        QTest::newRow("an attachment at its size and the cipher's overhead")
            << u"GET"_s << u"/api/attachments/a"_s << qsizetype(0) << Api::attachmentBound(100)
            << qsizetype(128) << true;
        QTest::newRow("an attachment above it")
            << u"GET"_s << u"/api/attachments/a"_s << qsizetype(0) << Api::attachmentBound(100)
            << qsizetype(129) << false;
        QTest::newRow("an attachment of no recorded size, as large as a sync")
            << u"GET"_s << u"/api/attachments/a"_s << qsizetype(0) << Api::attachmentBound(0)
            << 3 * mib << true;
    }

    void eachCallIsBoundedByWhatItCarries()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(qsizetype, sent);
        QFETCH(qint64, maxAnswer);
        QFETCH(qsizetype, answered);
        QFETCH(bool, taken);
        ScriptedPeer peer;
        const QByteArray body(answered, 'a');
        peer.answer = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                      "\r\n\r\n" + body;
        // 256 KiB writes.
        peer.step = 256 * 1024;

        const std::optional<platform::Defaults> suite =
            platform::Defaults::suite(u"app.ostrel.tests.httpexchange"_s);
        QVERIFY(suite);
        // Api is built over a Store on a suite of defaults named for this test.
        Store store(*suite);
        Api api(store);
        std::optional<QJsonObject> request;
        if (sent > 0) {
            // {"data":""} is 11 characters, so sent − 11 x's make a compact JSON body of sent
            // bytes; 100 gives 89 x's.
            request = QJsonObject{{u"data"_s, QString(sent - 11, u'x')}};
        }
        // A negative maxAnswer leaves the bound to the call itself.
        const std::optional<qint64> bound = maxAnswer < 0 ? std::nullopt : std::optional(maxAnswer);
        QCoro::Task<QByteArray> call = api.send(method, path, request, std::nullopt,
                                                peer.url(QString()).toString(), false, bound);
        const std::optional<ApiError> error = test::failureOf<ApiError>(std::move(call));
        // No error means the answer was taken; a refused one must come back with the code
        // "network".
        QCOMPARE(!error, taken);
        if (error) {
            QCOMPARE(error->code, u"network"_s);
        }
        // The request still went out exactly once, so the refusal applies to the answer and no
        // retry follows.
        QCOMPARE(peer.requests.size(), 1);
    }

    // The proxy for each address, from the environment.
    void proxyFor_data()
    {
        QTest::addColumn<QList<QByteArray>>("environment"); // name=value
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("host"); // of the proxy
        QTest::addColumn<int>("port");

        // Kept as ints so the column needs no registered enum type.
        const int none = QNetworkProxy::NoProxy;
        const int http = QNetworkProxy::HttpProxy;
        const int socks = QNetworkProxy::Socks5Proxy;
        const QString vault = u"https://vault.example.org/api/sync"_s;
        using Names = QList<QByteArray>;

        QTest::newRow("nothing set") << Names{} << vault << none << QString() << 0;
        QTest::newRow("https_proxy") << Names{"https_proxy=http://p.test:3128"} << vault << http
                                     << u"p.test"_s << 3128;
        QTest::newRow("HTTPS_PROXY") << Names{"HTTPS_PROXY=http://p.test:3129"} << vault << http
                                     << u"p.test"_s << 3129;
        // A scheme's own variable wins over http_proxy, which serves https only when no
        // https_proxy is set.
        QTest::newRow("https_proxy before http_proxy")
            << Names{"https_proxy=http://s.test:1", "http_proxy=http://h.test:2"} << vault << http
            << u"s.test"_s << 1;
        QTest::newRow("http_proxy as the fallback")
            << Names{"http_proxy=http://h.test:2"} << vault << http << u"h.test"_s << 2;
        // https_proxy never serves an http address.
        QTest::newRow("https_proxy is not for http")
            << Names{"https_proxy=http://s.test:1"} << u"http://vault.example.org/"_s << none
            << QString() << 0;
        QTest::newRow("all_proxy when nothing else")
            << Names{"all_proxy=http://a.test:4"} << vault << http << u"a.test"_s << 4;
        // all_proxy without a scheme is read as an HTTP proxy.
        QTest::newRow("all_proxy without a scheme")
            << Names{"all_proxy=a.test:3"} << vault << http << u"a.test"_s << 3;
        QTest::newRow("ALL_PROXY through SOCKS")
            << Names{"ALL_PROXY=socks5://a.test:5"} << vault << socks << u"a.test"_s << 5;
        QTest::newRow("https_proxy before all_proxy")
            << Names{"https_proxy=http://s.test:1", "all_proxy=http://a.test:4"} << vault << http
            << u"s.test"_s << 1;
        QTest::newRow("all_proxy not for a host the scheme's variable leaves out")
            << Names{"https_proxy=http://s.test:1", "all_proxy=http://a.test:4",
                     "no_proxy=10.0.0.0/8"}
            << u"https://10.1.2.3/"_s << none << QString() << 0;
        // With only https_proxy set, an http address falls back to all_proxy.
        QTest::newRow("all_proxy for http when only https_proxy is set")
            << Names{"https_proxy=http://s.test:1", "all_proxy=http://a.test:4"}
            << u"http://vault.example.org/"_s << http << u"a.test"_s << 4;
        // A host:port entry matches only that port; an https address with no port stands for 443.
        QTest::newRow("no_proxy for the host and port")
            << Names{"all_proxy=http://a.test:4", "no_proxy=vault.example.org:443"} << vault
            << none << QString() << 0;
        QTest::newRow("no_proxy for the host on another port")
            << Names{"all_proxy=http://a.test:4", "no_proxy=vault.example.org:8443"} << vault
            << http << u"a.test"_s << 4;
        // A domain, with or without a leading dot, covers the names under it, and entries in
        // NO_PROXY are separated by commas.
        QTest::newRow("no_proxy for the domain")
            << Names{"https_proxy=http://s.test:1", "no_proxy=.example.org"} << vault << none
            << QString() << 0;
        QTest::newRow("NO_PROXY for the host")
            << Names{"https_proxy=http://s.test:1", "NO_PROXY=other.test,vault.example.org"}
            << vault << none << QString() << 0;
        QTest::newRow("no_proxy for another host")
            << Names{"https_proxy=http://s.test:1", "no_proxy=other.example.org"} << vault << http
            << u"s.test"_s << 1;
        QTest::newRow("no_proxy with all_proxy")
            << Names{"all_proxy=http://a.test:4", "no_proxy=example.org"} << vault << none
            << QString() << 0;
        // A suffix matches only at a dot: ample.org does not cover example.org.
        QTest::newRow("no_proxy does not cover a longer name")
            << Names{"all_proxy=http://a.test:4", "no_proxy=ample.org"} << vault << http
            << u"a.test"_s << 4;
        // Loopback never goes through a proxy, whatever is set.
        QTest::newRow("loopback is reached directly")
            << Names{"https_proxy=http://s.test:1", "all_proxy=http://a.test:4"}
            << u"https://127.0.0.1:8443/"_s << none << QString() << 0;
    }

    void proxyFor()
    {
        QFETCH(QList<QByteArray>, environment);
        QFETCH(QString, url);
        QFETCH(int, type);
        QFETCH(QString, host);
        QFETCH(int, port);
        // The scope clears all eight variables now and restores them when the function returns,
        // even after a failed compare.
        const Environment scope;
        for (const QByteArray& entry : environment) {
            const qsizetype equals = entry.indexOf('=');
            // Split at the first '=' only, so a value may itself contain one.
            qputenv(entry.left(equals).constData(), entry.mid(equals + 1));
        }
        const QNetworkProxy proxy = HttpExchange::proxyFor(QUrl(url));
        QCOMPARE(int(proxy.type()), type);
        if (type != QNetworkProxy::NoProxy) {
            QCOMPARE(proxy.hostName(), host);
            QCOMPARE(int(proxy.port()), port);
        }
    }

    // An https call goes through the tunnel of the proxy https_proxy names, TLS end to end,
    // asked for the server's name (the proxy, not this machine, looks it up).
    void throughTheProxy()
    {
        ScriptedPeer peer(&*m_trusted);
        peer.answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"_ba;
        peer.hangUp = true;
        TunnelProxy proxy;
        // Both proxies tunnel to the same peer, so only asked tells which one the client used.
        proxy.target = peer.port();
        TunnelProxy other; // the one for plain http: never the one asked
        other.target = peer.port();

        const Environment scope;
        qputenv("https_proxy", proxy.address());
        qputenv("http_proxy", other.address());
        HttpExchange::Request request;
        request.method = "GET";
        request.url = peer.url(u"/api/config"_s, u"https"_s, u"vault.localhost"_s);
        request.silence = 5s;
        const std::optional<HttpExchange::Answer> result = exchange(request);
        QVERIFY(result);
        QCOMPARE(result->body, "{}"_ba);
        // The CONNECT names the host and port as they appear in the address, not an IP.
        QCOMPARE(proxy.asked, QList<QByteArray>{"CONNECT vault.localhost:" +
                                                QByteArray::number(peer.port()) + " HTTP/1.1"});
        // Empty: the http_proxy proxy is not used for an https address.
        QCOMPARE(other.asked, QList<QByteArray>{});
        QCOMPARE(peer.requests.size(), 1);
    }
};

// Runs the tests under a QCoreApplication, whose event loop carries the sockets and timers.
QTEST_GUILESS_MAIN(TestHttpExchange)
#include "tst_httpexchange.moc"
