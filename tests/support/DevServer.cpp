/*
 * Runs the development server as a child process and drives it through its control port with
 * hand-written HTTP requests. start launches it with a stdin lifeline and reads the two ports from
 * its first stdout line. stop closes stdin so the server quits, and kills it if it has not
 * finished within five seconds. control sends one request and reads until the server hangs up or
 * five minutes pass, and ok turns any non-200 status into m_lastError. Seeding, options, faults
 * and the request log all go through that pair, with Fault values turned into JSON by toJson, and
 * seed keeps the returned refs for id until reset clears them.
 */
#include "support/DevServer.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QUrlQuery>

namespace ostrel::test {

namespace {

// Maps each kind to the name the server reads; a value outside the enum falls through to "none".
const char* kindName(Fault::Kind kind)
{
    switch (kind) {
    case Fault::Kind::None:
        return "none";
    case Fault::Kind::Status:
        return "status";
    case Fault::Kind::Drop:
        return "drop";
    case Fault::Kind::Truncate:
        return "truncate";
    case Fault::Kind::Invalid:
        return "invalid";
    }
    return "none";
}

Fault make(const QString& path, Fault::Kind kind)
{
    Fault f;
    f.path = path;
    f.kind = kind;
    return f;
}

// Anything that is neither an object nor an array, such as the default argument, encodes to an
// empty body, so the request goes out with Content-Length 0.
QByteArray encode(const QJsonValue& value)
{
    if (value.isObject()) {
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    }
    if (value.isArray()) {
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    }
    return {};
}

} // namespace

// An absent body goes out with no "body" key at all, which is different from an empty body.
Fault Fault::withStatus(const QString& path, int code, std::optional<QByteArray> body)
{
    Fault f = make(path, Kind::Status);
    f.status = code;
    f.body = std::move(body);
    return f;
}

Fault Fault::dropped(const QString& path)
{
    return make(path, Kind::Drop);
}

Fault Fault::truncated(const QString& path)
{
    return make(path, Kind::Truncate);
}

Fault Fault::invalid(const QString& path)
{
    return make(path, Kind::Invalid);
}

// A delay-only fault: kind "none" with delayMs set, so the request is still answered after the
// wait.
Fault Fault::delayed(const QString& path, int ms)
{
    Fault f = make(path, Kind::None);
    f.delayMs = ms;
    return f;
}

// The modifiers return *this so they chain, e.g. Fault::dropped(p).on("GET").only(1).
Fault& Fault::on(const QString& httpMethod)
{
    method = httpMethod;
    return *this;
}

Fault& Fault::underPrefix()
{
    prefix = true;
    return *this;
}

Fault& Fault::only(int count)
{
    times = count;
    return *this;
}

Fault& Fault::after(int ms)
{
    delayMs = ms;
    return *this;
}

Fault& Fault::performed()
{
    process = true;
    return *this;
}

Fault& Fault::gracefully()
{
    graceful = true;
    return *this;
}

// "status" is written only for status faults, and "method" is left out when it is empty; the body
// travels as a UTF-8 string.
QJsonObject Fault::toJson() const
{
    QJsonObject o{
        {"path", path},       {"kind", kindName(kind)}, {"match", prefix ? "prefix" : "exact"},
        {"delayMs", delayMs}, {"times", times},         {"process", process},
        {"graceful", graceful}};
    if (kind == Kind::Status) {
        o["status"] = status;
    }
    if (body) {
        o["body"] = QString::fromUtf8(*body);
    }
    if (!method.isEmpty()) {
        o["method"] = method;
    }
    return o;
}

DevServer::DevServer() = default;

DevServer::~DevServer()
{
    stop();
}

bool DevServer::start(const QStringList& arguments)
{
    // Any earlier server is shut down first, so calling start twice replaces the process rather
    // than leaking it.
    stop();
    m_process = std::make_unique<QProcess>();
    // Its complaints go straight to the test's output; its first stdout line holds the ports.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(OSTREL_DEVSERVER_PATH, QStringList{"--stdin-lifeline"} + arguments);
    if (!m_process->waitForStarted(10000)) {
        m_lastError = "devserver did not start: " + m_process->errorString();
        m_process.reset();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    // Polls every 200 ms and gives up after 30 s, or as soon as the process is no longer running.
    while (!m_process->canReadLine()) {
        if (timer.hasExpired(30000) || m_process->state() != QProcess::Running) {
            m_lastError = "devserver printed no ports";
            stop();
            return false;
        }
        m_process->waitForReadyRead(200);
    }
    // The line holds two space-separated numbers, e.g. "8080 9090" gives m_port 8080 and
    // m_controlPort 9090; a missing or unreadable value becomes 0 and fails the check below.
    const QList<QByteArray> ports = m_process->readLine().trimmed().split(' ');
    m_port = ports.value(0).toUShort();
    m_controlPort = ports.value(1).toUShort();
    if (m_port == 0 || m_controlPort == 0) {
        m_lastError = "devserver printed no ports";
        stop();
        return false;
    }
    return true;
}

void DevServer::stop()
{
    if (!m_process) {
        return;
    }
    if (m_process->state() != QProcess::NotRunning) {
        m_process->closeWriteChannel(); // the lifeline: the server quits on end of input
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
    // With the ports zeroed, baseUrl reports port 0 and control cannot connect until start runs
    // again.
    m_port = m_controlPort = 0;
}

bool DevServer::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

QString DevServer::baseUrl() const
{
    return QString("http://127.0.0.1:%1").arg(m_port);
}

QUrl DevServer::url(const QString& path) const
{
    return QUrl(baseUrl() + path);
}

DevServer::Reply DevServer::control(const QByteArray& method, const QString& path,
                                    const QJsonValue& body)
{
    Reply reply;
    QTcpSocket socket;
    // When the server is not running, m_controlPort is 0, the connect fails, and the reply keeps
    // status 0.
    socket.connectToHost(QHostAddress::LocalHost, m_controlPort);
    if (!socket.waitForConnected(5000)) {
        m_lastError = "control port unreachable";
        return reply;
    }
    const QByteArray payload = encode(body);
    QByteArray request = method + ' ' + path.toUtf8() + " HTTP/1.1\r\n" +
                         "Host: 127.0.0.1:" + QByteArray::number(m_controlPort) + "\r\n" +
                         "Connection: close\r\n" + "Content-Type: application/json\r\n" +
                         "Content-Length: " + QByteArray::number(payload.size()) + "\r\n\r\n" +
                         payload;
    socket.write(request);
    // Seeding derives keys, so allow it time; the answer ends when the server hangs up.
    QByteArray raw;
    QElapsedTimer timer;
    timer.start();
    // Connection: close makes the server's hang-up mark the end of the answer.
    while (socket.state() == QAbstractSocket::ConnectedState && !timer.hasExpired(300000)) {
        socket.waitForReadyRead(1000);
        raw += socket.readAll();
    }
    // Picks up any bytes that arrived together with the disconnect.
    raw += socket.readAll();
    const int headEnd = raw.indexOf("\r\n\r\n");
    // From "HTTP/1.1 200 OK" the second field, "200", becomes the status.
    const QList<QByteArray> statusLine = raw.left(raw.indexOf("\r\n")).split(' ');
    if (headEnd < 0 || statusLine.size() < 2) {
        m_lastError = "no answer from the control port";
        return reply;
    }
    reply.status = statusLine[1].toInt();
    reply.body = raw.mid(headEnd + 4);
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body);
    // A body that is not a JSON object is stored as an array, which is empty when the body is not
    // valid JSON.
    reply.json = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    return reply;
}

bool DevServer::ok(const Reply& reply, const char* what)
{
    if (reply.status == 200) {
        return true;
    }
    // Status 0 means control already set m_lastError (unreachable port or no answer), so that
    // message is kept.
    if (reply.status != 0) {
        m_lastError = QString("%1 refused (%2): %3")
                          .arg(what)
                          .arg(reply.status)
                          .arg(QString::fromUtf8(reply.body));
    }
    return false;
}

// Refs from each seed are merged into m_refs, and a ref that is seeded again overwrites the
// earlier id.
QJsonObject DevServer::seed(const QJsonObject& description)
{
    const Reply reply = control("POST", "/_dev/seed", description);
    if (!ok(reply, "seed")) {
        return {};
    }
    const QJsonObject answer = reply.json.toObject();
    const QJsonObject refs = answer.value("refs").toObject();
    for (auto it = refs.begin(); it != refs.end(); ++it) {
        m_refs[it.key()] = it.value();
    }
    return answer;
}

// An unknown ref gives an empty string.
QString DevServer::id(const QString& ref) const
{
    return m_refs.value(ref).toString();
}

bool DevServer::reset()
{
    // The refs are cleared even when the reset request fails.
    m_refs = {};
    return ok(control("POST", "/_dev/reset"), "reset");
}

bool DevServer::setOptions(const QJsonObject& options)
{
    return ok(control("PUT", "/_dev/options", options), "options");
}

bool DevServer::expireAccessTokens()
{
    return ok(control("POST", "/_dev/tokens/expire"), "token expiry");
}

QJsonObject DevServer::state()
{
    const Reply reply = control("GET", "/_dev/state");
    return ok(reply, "state") ? reply.json.toObject() : QJsonObject{};
}

int DevServer::addFault(const Fault& fault)
{
    const Reply reply = control("POST", "/_dev/faults", fault.toJson());
    // Returns the server's id for the fault, or 0 when it was refused, so 0 never names a real
    // fault.
    return ok(reply, "fault") ? reply.json.toObject().value("id").toInt() : 0;
}

bool DevServer::removeFault(int id)
{
    return ok(control("DELETE", "/_dev/faults/" + QString::number(id)), "fault removal");
}

bool DevServer::clearFaults()
{
    return ok(control("DELETE", "/_dev/faults"), "fault removal");
}

// A base64 body takes precedence over a text body; a null status becomes -1, and a missing
// handledMs also becomes -1.
static QList<LoggedRequest> entries(const QJsonArray& array)
{
    QList<LoggedRequest> out;
    for (const QJsonValue& v : array) {
        const QJsonObject o = v.toObject();
        LoggedRequest r;
        r.seq = o.value("seq").toInt();
        r.method = o.value("method").toString();
        r.path = o.value("path").toString();
        r.query = o.value("query").toString();
        r.headers = o.value("headers").toObject();
        r.body = o.contains("bodyBase64")
                     ? QByteArray::fromBase64(o.value("bodyBase64").toString().toLatin1())
                     : o.value("body").toString().toUtf8();
        r.json = o.value("json");
        r.status = o.value("status").isNull() ? -1 : o.value("status").toInt();
        r.handledMs = o.value("handledMs").toInteger(-1);
        out.append(r);
    }
    return out;
}

QList<LoggedRequest> DevServer::log(const QString& method, const QString& path, int since)
{
    QUrlQuery q;
    // Empty filters and a non-positive since are left out of the query, so log() with no arguments
    // returns every entry.
    if (!method.isEmpty()) {
        q.addQueryItem("method", method);
    }
    if (!path.isEmpty()) {
        q.addQueryItem("path", path);
    }
    if (since > 0) {
        q.addQueryItem("since", QString::number(since));
    }
    // No query at all gives the bare path without a trailing "?".
    const QString query = q.isEmpty() ? QString() : "?" + q.toString(QUrl::FullyEncoded);
    const Reply reply = control("GET", "/_dev/log" + query);
    return ok(reply, "log") ? entries(reply.json.toArray()) : QList<LoggedRequest>{};
}

QList<LoggedRequest> DevServer::logUnder(const QString& pathPrefix, int since)
{
    QUrlQuery q;
    q.addQueryItem("prefix", pathPrefix);
    if (since > 0) {
        q.addQueryItem("since", QString::number(since));
    }
    const Reply reply = control("GET", "/_dev/log?" + q.toString(QUrl::FullyEncoded));
    return ok(reply, "log") ? entries(reply.json.toArray()) : QList<LoggedRequest>{};
}

// Fetches the whole log; the result, or 0 when it is empty, can be passed as since to see only
// later requests.
int DevServer::lastSeq()
{
    const QList<LoggedRequest> all = log();
    return all.isEmpty() ? 0 : all.last().seq;
}

bool DevServer::clearLog()
{
    return ok(control("DELETE", "/_dev/log"), "log clearing");
}

} // namespace ostrel::test
