/*
 * Runs a local vault server for development: the vault API answers on one loopback port, and
 * control endpoints for tests answer on another. Each API request first consults the fault table,
 * which may hand back one injected fault, and is then recorded in the request log with a sequence
 * number. The request is then answered by VaultApi or altered, delayed or dropped as the fault
 * says, and its status and handling time are written back to the log. Control requests reset,
 * seed, inspect and configure the store, faults and log. When a state path is set, the store is
 * loaded from it in start() and rewritten after changes.
 */
#include "DevServer.h"

#include "JsonFields.h"
#include "Seeder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTimer>
#include <cstdio>

namespace ostrel::devserver {

using namespace JsonFields;

// The header declares m_store before m_api, so the store already exists when it is handed to the
// API. The API is also given a callback to persist after it changes data.
DevServer::DevServer(Settings settings, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_api(m_store, [this] { save(); })
{
    // Both servers are only created here; they start listening in start().
    m_apiServer = std::make_unique<HttpServer>(
        [this](const HttpRequest& r, Exchange e) { onApiRequest(r, e); });
    m_controlServer = std::make_unique<HttpServer>(
        [this](const HttpRequest& r, Exchange e) { onControlRequest(r, e); });
}

DevServer::~DevServer() = default;

QString DevServer::start()
{
    // A missing state file is not an error: the store starts out as it is, and save() creates the
    // file later.
    if (!m_settings.statePath.isEmpty() && QFile::exists(m_settings.statePath)) {
        QFile file(m_settings.statePath);
        if (!file.open(QIODevice::ReadOnly)) {
            return QString("cannot read %1").arg(m_settings.statePath);
        }
        try {
            // A parse or load failure surfacing as HttpError is turned into error text rather than
            // propagated.
            m_store.fromJson(parseObject(file.readAll()));
        } catch (const HttpError& e) {
            return QString("%1 is not a state file: %2").arg(m_settings.statePath, e.message);
        }
    }
    // listen returns the bound port, or 0 on failure.
    m_port = m_apiServer->listen(QHostAddress::LocalHost, m_settings.port);
    if (m_port == 0) {
        return QString("cannot listen on 127.0.0.1:%1").arg(m_settings.port);
    }
    // If this fails, the API server already listening stays open; the caller gets only the error
    // text.
    m_controlPort = m_controlServer->listen(QHostAddress::LocalHost, m_settings.controlPort);
    if (m_controlPort == 0) {
        return QString("cannot listen on 127.0.0.1:%1").arg(m_settings.controlPort);
    }
    return {};
}

void DevServer::save()
{
    // Memory-only mode: nothing is written.
    if (m_settings.statePath.isEmpty()) {
        return;
    }
    // QSaveFile writes to a temporary and replaces the target only on commit, so a failed write
    // leaves the previous state file in place.
    QSaveFile file(m_settings.statePath);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "devserver: cannot write %s\n", qPrintable(m_settings.statePath));
        return;
    }
    // Owner-only access, since the file holds the whole store.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(m_store.toJson()).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        std::fprintf(stderr, "devserver: cannot write %s\n", qPrintable(m_settings.statePath));
    }
}

// Store data is seeded first and options after. If the options are rejected, the seeded data stays
// in memory, but the throw skips save() and leaves the file as it was.
QJsonObject DevServer::seed(const QJsonObject& description)
{
    Seeder seeder(m_store);
    QJsonObject answer = seeder.seed(description);
    const QJsonObject options = object(description, "options");
    if (!options.isEmpty()) {
        // Same rules as PUT /_dev/options.
        HttpRequest request;
        request.method = "PUT";
        request.path = "/_dev/options";
        request.body = QJsonDocument(options).toJson(QJsonDocument::Compact);
        // Goes through control() so seed options pass the same checks as the endpoint. control()
        // turns errors into a response, hence the rethrow below.
        const HttpResponse r = control(request);
        if (r.status != 200) {
            const QJsonObject error = QJsonDocument::fromJson(r.body).object();
            throw HttpError{r.status, error.value("error").toString(),
                            error.value("message").toString()};
        }
    }
    save();
    return answer;
}

void DevServer::onApiRequest(const HttpRequest& request, Exchange exchange)
{
    // take() uses up one application of the first matching fault before logging, so the log entry
    // records that fault's id, or 0 when there is none.
    const std::optional<Fault> fault = m_faults.take(request.method, request.path);
    const int seq = m_log.append(request, fault ? fault->id : 0);
    if (fault && fault->delayMs > 0) {
        // The request, exchange and fault are copied into the lambda and served later from the
        // event loop. Binding the timer to this keeps it from firing after the server is
        // destroyed.
        QTimer::singleShot(fault->delayMs, this,
                           [=, this] { serveApi(request, exchange, fault, seq); });
        return;
    }
    serveApi(request, exchange, fault, seq);
}

void DevServer::serveApi(const HttpRequest& request, Exchange exchange,
                         const std::optional<Fault>& fault, int seq)
{
    // A delay-only fault has kind None and ends up in normal handling below.
    const Fault::Kind kind = fault ? fault->kind : Fault::Kind::None;
    // The server's own time for this request, from here until its answer is handed to the
    // connection, so that a measurement of the client can tell the two apart.
    QElapsedTimer handling;
    handling.start();
    // The measured time starts in serveApi, so it excludes any injected delay.
    const auto answered = [&](int status) {
        m_log.setStatus(seq, status, handling.elapsed());
    };
    HttpResponse response;
    if (kind == Fault::Kind::Status) {
        // The request is not performed: the server "failed" before touching anything.
        response.status = fault->status;
        if (fault->body) {
            response.body = *fault->body;
        } else {
            // Without a fault body, the content type is cleared so the status-only answer
            // announces no body type.
            response.contentType.clear();
        }
    } else if (kind == Fault::Kind::Drop && !fault->process) {
        exchange.drop(fault->graceful);
        // Status 0 in the log marks a request that got no answer.
        answered(0);
        return;
    } else {
        response = m_api.handle(request);
    }
    if (m_settings.verbose) {
        std::fprintf(stderr, "%s %s %d\n", qPrintable(request.method), qPrintable(request.path),
                     response.status);
    }
    switch (kind) {
    case Fault::Kind::Drop:
        exchange.drop(fault->graceful);
        answered(0);
        return;
    case Fault::Kind::Truncate:
        // The log still records the status the API produced, although the client receives a
        // cut-off answer.
        exchange.respondTruncated(response);
        answered(response.status);
        return;
    case Fault::Kind::Invalid:
        // Keeps the real status but replaces the body, by default with text that cannot parse as
        // JSON.
        response.body = fault->body.value_or("<html>not json");
        break;
    default:
        break;
    }
    exchange.respond(response);
    answered(response.status);
}

void DevServer::onControlRequest(const HttpRequest& request, Exchange exchange)
{
    exchange.respond(control(request));
}

// Every path returns a response: any HttpError thrown inside, by a helper or by only(), becomes an
// error response at the end.
HttpResponse DevServer::control(const HttpRequest& request)
{
    try {
        const QString& m = request.method;
        const QString& path = request.path;
        // Raises 405 unless the request uses the given method.
        const auto only = [&](const char* method) {
            if (m != QLatin1String(method)) {
                throw HttpError{405, "method_not_allowed", "Method not allowed here"};
            }
        };
        if (path == "/_dev/health") {
            only("GET");
            return HttpResponse::json(QJsonObject{{"ok", true}, {"port", m_port}});
        }
        if (path == "/_dev/reset") {
            only("POST");
            // Faults and the log are cleared along with the store, then the emptied store is
            // persisted.
            m_store.reset();
            m_faults.clear();
            m_log.clear();
            save();
            return HttpResponse::json(QJsonObject{});
        }
        if (path == "/_dev/seed") {
            only("POST");
            return HttpResponse::json(seed(parseObject(request.body)));
        }
        if (path == "/_dev/state") {
            only("GET");
            return HttpResponse::json(m_store.toJson());
        }
        if (path == "/_dev/tokens/expire") {
            only("POST");
            m_store.expireAccessTokens();
            return HttpResponse::json(QJsonObject{});
        }
        if (path == "/_dev/options") {
            if (m == "PUT") {
                const QJsonObject body = parseObject(request.body);
                // Edits a copy, which is assigned back only after every key and the lifetime check
                // pass, so a rejected body leaves the stored options unchanged.
                Options o = m_store.options;
                for (auto it = body.begin(); it != body.end(); ++it) {
                    const QString& key = it.key();
                    if (key == "accessTokenTtlMs") {
                        o.accessTokenTtlMs = integer(body, key);
                    } else if (key == "refreshTokenTtlMs") {
                        o.refreshTokenTtlMs = integer(body, key);
                    } else if (key == "config") {
                        o.config = object(body, key);
                    } else if (key == "ssoEmail") {
                        // An empty result becomes an empty text, which clears the option.
                        o.ssoEmail = optText(body, key).value_or(QString());
                    } else if (key == "ssoError") {
                        o.ssoError = optText(body, key).value_or(QString());
                    } else if (key == "ssoPage") {
                        o.ssoPage = optText(body, key).value_or(QString());
                        if (!o.ssoPage.isEmpty() && !VaultApi::ssoPageKinds().contains(o.ssoPage)) {
                            invalid(QString("unknown sign-on page \"%1\"").arg(o.ssoPage));
                        }
                    } else if (key == "redirectUris") {
                        // The list is replaced, not merged.
                        o.redirectUris.clear();
                        for (const QJsonValue& v : array(body, key)) {
                            if (!v.isString()) {
                                invalid("\"redirectUris\" holds texts");
                            }
                            o.redirectUris.append(v.toString());
                        }
                    } else if (key == "recoverReconnect") {
                        o.recoverReconnect = boolean(body, key, false);
                    } else {
                        invalid(QString("unknown option \"%1\"").arg(key));
                    }
                }
                // Checked on the merged result, so a body setting one lifetime is checked together
                // with the current value of the other.
                if (o.accessTokenTtlMs < 1 || o.refreshTokenTtlMs < 1) {
                    invalid("token lifetimes are positive");
                }
                m_store.options = o;
                save();
            } else {
                only("GET");
            }
            // PUT and GET both answer with the options as they now stand in the store.
            return HttpResponse::json(m_store.toJson().value("options"));
        }
        if (path == "/_dev/faults") {
            if (m == "POST") {
                return HttpResponse::json(m_faults.add(parseObject(request.body)).toJson());
            }
            if (m == "DELETE") {
                m_faults.clear();
                return HttpResponse::json(QJsonObject{});
            }
            only("GET");
            return HttpResponse::json(m_faults.list());
        }
        if (path.startsWith("/_dev/faults/")) {
            only("DELETE");
            bool ok = false;
            // 13 is the length of "/_dev/faults/", so "/_dev/faults/7" yields id 7. A non-number
            // or an unknown id gives 404.
            const int id = path.mid(13).toInt(&ok);
            if (!ok || !m_faults.remove(id)) {
                throw HttpError{404, "not_found", "No such fault"};
            }
            return HttpResponse::json(QJsonObject{});
        }
        if (path == "/_dev/log") {
            if (m == "DELETE") {
                m_log.clear();
                return HttpResponse::json(QJsonObject{});
            }
            only("GET");
            const QUrlQuery& q = request.query;
            // A missing or non-numeric "since" becomes 0.
            return HttpResponse::json(m_log.query(
                q.queryItemValue("method"), q.queryItemValue("path", QUrl::FullyEncoded),
                q.queryItemValue("prefix", QUrl::FullyEncoded), q.queryItemValue("since").toInt()));
        }
        // Any other path reaching the control port is unknown.
        throw HttpError{404, "not_found", "No such control endpoint"};
    } catch (const HttpError& e) {
        return HttpResponse::error(e.status, e.code, e.message);
    }
}

} // namespace ostrel::devserver
