#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel::devserver {

// A fault that tests install for one path (or every path under a prefix) of the vault API.
struct Fault
{
    enum class Kind { None, Status, Drop, Truncate, Invalid };

    int id = 0;
    QString path;
    bool prefix = false;
    QString method;  // empty: any method
    int delayMs = 0; // applied before anything else
    Kind kind = Kind::None;
    int status = 500;               // Kind::Status
    std::optional<QByteArray> body; // Kind::Status: answer body; Kind::Invalid: replacement body
    bool process = false;           // Kind::Drop: perform the request before hanging up
    bool graceful = false;          // Kind::Drop: close the connection (FIN) instead of resetting it
    int remaining = -1;             // how many more requests it hits; -1 for all

    QJsonObject toJson() const;
};

class FaultTable
{
public:
    // Parses a fault description; throws HttpError on a bad one. Returns the stored fault.
    Fault add(const QJsonObject& description);
    bool remove(int id);
    void clear();
    QJsonArray list() const;

    // The first installed fault that hits this request, counting the hit.
    std::optional<Fault> take(const QString& method, const QString& path);

private:
    QList<Fault> m_faults;
    int m_nextId = 1;
};

} // namespace ostrel::devserver
