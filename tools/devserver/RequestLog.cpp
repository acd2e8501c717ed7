/*
 * Records each request that reached the vault API as a JSON entry with a sequence number, and
 * later fills in the answer's status and handling time through setStatus. The entries live only in
 * memory, in arrival order, and query filters them by method, exact path, path prefix and a
 * sequence number lower bound. Header names are lowercased and duplicates merged, and the body is
 * kept as text or base64 with its parsed JSON beside it.
 */
#include "RequestLog.h"

#include <QDateTime>
#include <QJsonDocument>

namespace ostrel::devserver {

int RequestLog::append(const HttpRequest& request, int faultId)
{
    // Numbers start at 1 and keep rising; clear empties the entries but leaves the counter, so a
    // `since` taken before a clear stays meaningful.
    const int seq = m_nextSeq++;
    QJsonObject headers;
    for (const auto& [key, value] : request.headers) {
        const QString name = QString::fromLatin1(key).toLower();
        const QString text = QString::fromLatin1(value);
        // Repeated headers merge under one lowercase name: two Accept headers "a" and "b" become
        // "a, b".
        headers[name] = headers.contains(name) ? headers[name].toString() + ", " + text : text;
    }
    QJsonObject json{{"seq", seq},
                     {"method", request.method},
                     {"path", request.path},
                     {"query", request.query.toString(QUrl::FullyEncoded)},
                     {"headers", headers},
                     {"time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                     {"status", QJsonValue::Null}};
    // The body as text when it is UTF-8 (it always is for this API), with its parsed JSON
    // beside it so tests need not parse it again.
    const auto text = QString::fromUtf8(request.body);
    // Invalid UTF-8 is replaced during decoding, so the round trip no longer matches and the raw
    // bytes go out as base64 instead. An empty body is kept as an empty text.
    if (text.toUtf8() == request.body) {
        json["body"] = text;
    } else {
        json["bodyBase64"] = QString::fromLatin1(request.body.toBase64());
    }
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(request.body, &error);
    // An empty or malformed body leaves no "json" member.
    if (error.error == QJsonParseError::NoError) {
        json["json"] = parsed.isObject() ? QJsonValue(parsed.object()) : QJsonValue(parsed.array());
    }
    if (faultId > 0) {
        json["fault"] = faultId;
    }
    m_entries.append(Entry{seq, request.method, request.path, json});
    return seq;
}

void RequestLog::setStatus(int seq, int status, qint64 handledMs)
{
    // Searches from the newest entry; a sequence number no longer in the log, for example after
    // clear, is ignored.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (it->seq == seq) {
            // 0 records a connection that was dropped without an answer.
            it->json["status"] = status;
            it->json["handledMs"] = handledMs;
            return;
        }
    }
}

void RequestLog::clear()
{
    m_entries.clear();
}

QJsonArray RequestLog::query(const QString& method, const QString& path, const QString& pathPrefix,
                             int since) const
{
    QJsonArray out;
    for (const Entry& e : m_entries) {
        // The filter's method is uppercased to match the uppercase form the server records, and an
        // entry must pass every non-empty filter.
        if (e.seq <= since || (!method.isEmpty() && e.method != method.toUpper()) ||
            (!path.isEmpty() && e.path != path) ||
            (!pathPrefix.isEmpty() && !e.path.startsWith(pathPrefix))) {
            continue;
        }
        out.append(e.json);
    }
    return out;
}

} // namespace ostrel::devserver
