#pragma once

#include "Http.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>

namespace ostrel::devserver {

// Every request that reached the vault API, for tests to inspect what the client really sent.
// Held in memory only: it is never printed nor written to the state file.
class RequestLog
{
public:
    // Returns the entry's sequence number.
    int append(const HttpRequest& request, int faultId);
    // The answer's status, and how long the server took from the request's arrival until it
    // handed the answer to the connection (its own time, not the transfer's).
    void setStatus(int seq, int status, qint64 handledMs);
    void clear();

    // Entries in arrival order; empty filters match all. `pathPrefix` matches the start of the
    // path, `since` keeps entries whose sequence number is greater.
    QJsonArray query(const QString& method, const QString& path, const QString& pathPrefix,
                     int since) const;

private:
    struct Entry
    {
        int seq;
        QString method;
        QString path;
        QJsonObject json;
    };
    QList<Entry> m_entries;
    int m_nextSeq = 1;
};

} // namespace ostrel::devserver
