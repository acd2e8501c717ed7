/*
 * Keeps the list of injected faults for the API port. add() checks a JSON description, fills a
 * Fault and gives it the next id. take() returns the first fault, in order of addition, whose path
 * and method match a request, counts down its remaining uses and removes it when they run out.
 * Each rejected description raises HttpError 400 "invalid_fault" through refuse().
 */
#include "Faults.h"

#include "Http.h"

#include <QJsonDocument>

namespace ostrel::devserver {

namespace {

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
    // Reached only for a value outside the listed enumerators.
    return "none";
}

[[noreturn]] void refuse(const QString& message)
{
    throw HttpError{400, "invalid_fault", message};
}

} // namespace

QJsonObject Fault::toJson() const
{
    // "times" shows the remaining uses, so a listing after some matches shows a smaller count; -1
    // means unlimited.
    QJsonObject out{{"id", id},
                    {"path", path},
                    {"match", prefix ? "prefix" : "exact"},
                    {"kind", kindName(kind)},
                    {"delayMs", delayMs},
                    {"times", remaining}};
    if (!method.isEmpty()) {
        out["method"] = method;
    }
    if (kind == Kind::Status) {
        out["status"] = status;
    }
    if (body) {
        out["body"] = QString::fromUtf8(*body);
    }
    if (kind == Kind::Drop) {
        out["process"] = process;
        out["graceful"] = graceful;
    }
    return out;
}

Fault FaultTable::add(const QJsonObject& d)
{
    Fault fault;
    fault.path = d.value("path").toString();
    if (!fault.path.startsWith('/')) {
        // A missing path reads as an empty string and is refused here.
        refuse("\"path\" must be a path beginning with /");
    }
    const QString match = d.value("match").toString("exact");
    if (match != "exact" && match != "prefix") {
        refuse("\"match\" is \"exact\" or \"prefix\"");
    }
    fault.prefix = match == "prefix";
    // Uppercased so "get" matches "GET". Empty matches any method.
    fault.method = d.value("method").toString().toUpper();
    fault.delayMs = d.value("delayMs").toInt(0);
    if (fault.delayMs < 0 || fault.delayMs > 600000) {
        refuse("\"delayMs\" must lie between 0 and 600000");
    }
    const QString kind = d.value("kind").toString("none");
    if (kind == "none") {
        fault.kind = Fault::Kind::None;
    } else if (kind == "status") {
        fault.kind = Fault::Kind::Status;
    } else if (kind == "drop") {
        fault.kind = Fault::Kind::Drop;
    } else if (kind == "truncate") {
        fault.kind = Fault::Kind::Truncate;
    } else if (kind == "invalid") {
        fault.kind = Fault::Kind::Invalid;
    } else {
        refuse("unknown fault kind");
    }
    // Kind "none" is allowed only as a pure delay.
    if (fault.kind == Fault::Kind::None && fault.delayMs == 0) {
        refuse("a fault needs a kind or a delay");
    }
    if (fault.kind == Fault::Kind::Status) {
        // Read only for the status kind; other kinds keep the default status.
        fault.status = d.value("status").toInt(0);
        if (fault.status < 100 || fault.status > 599) {
            refuse("\"status\" must be an HTTP status");
        }
    }
    // A body is accepted for any kind; objects and arrays are stored as compact JSON text.
    const QJsonValue body = d.value("body");
    if (body.isString()) {
        fault.body = body.toString().toUtf8();
    } else if (body.isObject()) {
        fault.body = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    } else if (body.isArray()) {
        fault.body = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    } else if (!body.isUndefined() && !body.isNull()) {
        refuse("\"body\" is a text, an object or an array");
    }
    fault.process = d.value("process").toBool(false);
    fault.graceful = d.value("graceful").toBool(false);
    // Defaults to -1, every request; 3 means the next three matching requests.
    fault.remaining = d.value("times").toInt(-1);
    if (fault.remaining == 0 || fault.remaining < -1) {
        refuse("\"times\" is a positive count, or -1 for every request");
    }
    // Ids keep increasing and are never reused, even after remove() or clear().
    fault.id = m_nextId++;
    m_faults.append(fault);
    return fault;
}

bool FaultTable::remove(int id)
{
    return m_faults.removeIf([id](const Fault& f) { return f.id == id; }) > 0;
}

void FaultTable::clear()
{
    m_faults.clear();
}

QJsonArray FaultTable::list() const
{
    QJsonArray out;
    for (const Fault& f : m_faults) {
        out.append(f.toJson());
    }
    return out;
}

std::optional<Fault> FaultTable::take(const QString& method, const QString& path)
{
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        // A plain text prefix: "/api" also matches "/apis".
        const bool pathHits = it->prefix ? path.startsWith(it->path) : path == it->path;
        if (!pathHits || (!it->method.isEmpty() && it->method != method)) {
            continue;
        }
        // Copied before the count goes down, so the caller sees the count as it was; with times 1,
        // the hit carries 1 while the entry is erased.
        const Fault hit = *it;
        // A count of -1 is never decremented, so unlimited faults stay in the list.
        if (it->remaining > 0 && --it->remaining == 0) {
            m_faults.erase(it);
        }
        return hit;
    }
    return std::nullopt;
}

} // namespace ostrel::devserver
