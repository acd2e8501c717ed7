// HttpExchange against a scripted peer on loopback: the peer answers with exact bytes, which the
// vault server cannot be made to produce (chunked bodies, interim answers, broken framing).

#include "session/HttpExchange.h"
#include "support/Tasks.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using namespace ostrel;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Takes connections, reads one request from each, then plays its script: the answer's bytes,
// a few at a time, and optionally hangs up.
class ScriptedPeer : public QObject
{
public:
    QByteArray answer;
    bool hangUp = false;
    qsizetype step = 3; // bytes per write
    int connections = 0;
    QList<QByteArray> requests;

    ScriptedPeer()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++connections;
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
            }
        });
    }

    QUrl url(const QString& path) const
    {
        return QUrl(u"http://127.0.0.1:%1%2"_s.arg(m_server.serverPort()).arg(path));
    }

private:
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
        if (pending.size() < end + 4 + length) {
            return;
        }
        requests.append(pending.left(end + 4 + length));
        pending.clear();
        play(socket, 0);
    }

    // A few bytes at a time, so that the reader sees every part of the answer cut anywhere.
    void play(QTcpSocket* socket, qsizetype from)
    {
        if (from >= answer.size()) {
            if (hangUp) {
                socket->disconnectFromHost();
            }
            return;
        }
        socket->write(answer.mid(from, step));
        socket->flush();
        QTimer::singleShot(1ms, socket, [this, socket, from] { play(socket, from + step); });
    }

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_pending;
};

std::optional<HttpExchange::Answer> exchange(HttpExchange::Request request)
{
    return test::finish(HttpExchange::run(std::move(request)));
}

} // namespace

class TestHttpExchange : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void framing_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("hangUp");
        QTest::addColumn<int>("status"); // 0: the transfer fails
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("announced length")
            << "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"_ba << false << 200
            << "hello"_ba;
        QTest::newRow("chunked, with an extension and a trailer")
            << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"
               "6;name=value\r\n world\r\nA\r\n, and more\r\n0\r\nX-Trailer: 1\r\n\r\n"_ba
            << false << 200 << "hello world, and more"_ba;
        QTest::newRow("until the connection ends")
            << "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nstreamed"_ba << true << 200
            << "streamed"_ba;
        QTest::newRow("interim answer first")
            << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\n{}"_ba
            << false << 201 << "{}"_ba;
        QTest::newRow("no content") << "HTTP/1.1 204 No Content\r\n\r\n"_ba << false << 204
                                    << QByteArray();
        QTest::newRow("error status with its body")
            << "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\n\r\nbusy"_ba << true
            << 503 << "busy"_ba;

        QTest::newRow("shorter than announced")
            << "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"_ba << true << 0 << QByteArray();
        QTest::newRow("chunked body cut short")
            << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel"_ba << true << 0
            << QByteArray();
        QTest::newRow("chunk size not hexadecimal")
            << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"_ba << false << 0
            << QByteArray();
        QTest::newRow("two different lengths")
            << "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc"_ba << false
            << 0 << QByteArray();
        QTest::newRow("not HTTP") << "SSH-2.0-OpenSSH\r\n\r\n"_ba << false << 0 << QByteArray();
        QTest::newRow("hung up before the head ended")
            << "HTTP/1.1 200 OK\r\nContent-Le"_ba << true << 0 << QByteArray();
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

        QCOMPARE(result.has_value(), status != 0);
        if (result) {
            QCOMPARE(result->status, status);
            QCOMPARE(result->body, body);
        }
        // Whatever happened, the request went out once, on one connection.
        QCOMPARE(peer.requests.size(), 1);
        QCOMPARE(peer.connections, 1);
    }

    // Answers far larger than one read of the connection, sent in large bursts, come through
    // byte for byte, however they are framed.
    void largeAnswersArriveWhole_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("hangUp");
        QTest::addColumn<QByteArray>("body");

        QByteArray large(5 * 1024 * 1024 + 17, Qt::Uninitialized);
        for (qsizetype i = 0; i < large.size(); ++i) {
            large[i] = char('a' + (i * 7 + i / 4099) % 26);
        }
        const QByteArray announced =
            "HTTP/1.1 200 OK\r\nContent-Length: "_ba + QByteArray::number(large.size()) + "\r\n\r\n";
        QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"_ba;
        for (qsizetype at = 0; at < large.size(); at += 1000003) {
            const QByteArray part = large.mid(at, 1000003);
            chunked += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
        }
        chunked += "0\r\n\r\n";

        QTest::newRow("announced length") << announced + large << false << large;
        QTest::newRow("bytes past the announced length")
            << announced + large + "HTTP/1.1 200 OK\r\n\r\n" << false << large;
        QTest::newRow("until the connection ends")
            << "HTTP/1.1 200 OK\r\n\r\n"_ba + large << true << large;
        QTest::newRow("chunked") << chunked << false << large;
    }

    void largeAnswersArriveWhole()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, hangUp);
        QFETCH(QByteArray, body);
        ScriptedPeer peer;
        peer.answer = answer;
        peer.hangUp = hangUp;
        peer.step = 3 * 1024 * 1024;

        HttpExchange::Request request;
        request.method = "GET";
        request.url = peer.url(u"/api/sync"_s);
        request.silence = 5s;
        const std::optional<HttpExchange::Answer> result = exchange(request);

        QVERIFY(result);
        QCOMPARE(result->status, 200);
        QCOMPARE(result->body.size(), body.size());
        QVERIFY(result->body == body); // QCOMPARE would print megabytes on a mismatch
    }

    void requestAsWritten()
    {
        ScriptedPeer peer;
        peer.answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"_ba;
        HttpExchange::Request request;
        request.method = "PUT";
        request.url = peer.url(u"/api/items/a%2Fb?x=1"_s);
        request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
        request.body = R"({"a":1})"_ba;
        QVERIFY(exchange(request));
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

    void headerThatWouldEndItsLineIsNeverSent()
    {
        ScriptedPeer peer;
        HttpExchange::Request request;
        request.method = "GET";
        request.url = peer.url(u"/api/sync"_s);
        request.headers = {{"Authorization", "Bearer x\r\nX-Injected: 1"}};
        QVERIFY(!exchange(request));
        QCOMPARE(peer.connections, 0);
    }
};

QTEST_GUILESS_MAIN(TestHttpExchange)
#include "tst_httpexchange.moc"
