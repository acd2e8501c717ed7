#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>

namespace ostrel::test {

// A fault for one path of the vault API (or all paths under a prefix).
struct Fault
{
    enum class Kind { None, Status, Drop, Truncate, Invalid };

    QString path;
    Kind kind = Kind::None;
    int status = 0;                 // Kind::Status
    std::optional<QByteArray> body; // Status: the answer body; Invalid: the replacement body
    int delayMs = 0;                // before anything else; alone it only slows the answer
    QString method;                 // empty: any
    bool prefix = false;
    bool process = false;  // Drop: perform the request, then hang up without answering
    bool graceful = false; // Drop: close the connection instead of resetting it
    int times = -1;       // -1: every request

    // Answers `code` (with `body`, or none) without performing the request.
    static Fault withStatus(const QString& path, int code,
                            std::optional<QByteArray> body = std::nullopt);
    // Hangs up without answering. Api sends each request once, so one failed call is one hit;
    // QNetworkAccessManager (HttpClient) sends a request once more when its connection closes
    // before any answer byte, so one of its calls takes two: leave the count open, or only(2).
    static Fault dropped(const QString& path);
    static Fault truncated(const QString& path); // performs it, sends half of the answer
    static Fault invalid(const QString& path);   // performs it, answers a body that is not JSON
    static Fault delayed(const QString& path, int ms);

    Fault& on(const QString& httpMethod);
    Fault& underPrefix();
    Fault& only(int count);
    Fault& after(int ms);
    Fault& performed();
    Fault& gracefully();

    QJsonObject toJson() const;
};

// One entry of the server's request log.
struct LoggedRequest
{
    int seq = 0;
    QString method;
    QString path;
    QString query;
    QJsonObject headers; // lower-case names
    QByteArray body;
    QJsonValue json; // the body parsed, when it is JSON
    int status = -1; // -1 while unanswered, 0 when dropped
    qint64 handledMs = -1; // the server's own time for it, once answered

    QString header(const QString& name) const { return headers.value(name.toLower()).toString(); }
};

// Runs tools/devserver on ephemeral loopback ports for one suite. The process quits on its own
// when this object (or the whole test) goes away.
//
//     ostrel::test::DevServer server;
//     QVERIFY2(server.start(), qPrintable(server.lastError()));
//     server.seed(QJsonObject{{"accounts", ...}});
//     server.addFault(ostrel::test::Fault::withStatus("/api/sync", 503));
//     api.setBase(server.baseUrl());
class DevServer
{
public:
    DevServer();
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Starts the server with extra arguments (e.g. {"--state", path}); true once it listens.
    bool start(const QStringList& arguments = {});
    void stop();
    bool isRunning() const;

    quint16 port() const { return m_port; }
    quint16 controlPort() const { return m_controlPort; }
    QString baseUrl() const;             // "http://127.0.0.1:<port>", what the client names
    QUrl url(const QString& path) const; // baseUrl() + path

    // Control surface. Each returns false / empty on failure and sets lastError().
    QJsonObject seed(const QJsonObject& description);
    QString id(const QString& ref) const; // an id created by a seed, by its "ref"
    bool reset();
    bool setOptions(const QJsonObject& options);
    bool expireAccessTokens();
    QJsonObject state();
    int addFault(const Fault& fault); // the fault id, 0 on failure
    bool removeFault(int id);
    bool clearFaults();
    QList<LoggedRequest> log(const QString& method = {}, const QString& path = {}, int since = 0);
    QList<LoggedRequest> logUnder(const QString& pathPrefix, int since = 0);
    int lastSeq(); // the sequence number of the newest logged request, 0 when none
    bool clearLog();
    QString lastError() const { return m_lastError; }

    struct Reply
    {
        int status = 0; // 0: no HTTP answer
        QByteArray body;
        QJsonValue json;
    };
    // A raw call to the control port ("/_dev/..."), blocking, without an event loop.
    Reply control(const QByteArray& method, const QString& path,
                  const QJsonValue& body = QJsonValue::Undefined);

private:
    bool ok(const Reply& reply, const char* what);

    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    quint16 m_controlPort = 0;
    QJsonObject m_refs;
    QString m_lastError;
};

} // namespace ostrel::test
