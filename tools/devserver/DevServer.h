#pragma once

#include "Faults.h"
#include "Http.h"
#include "RequestLog.h"
#include "ServerStore.h"
#include "VaultApi.h"

#include <QObject>
#include <memory>

namespace ostrel::devserver {

// The vault API on one loopback port, and the control surface for tests on another: the client
// is only ever given the first, so it can never reach /_dev/ by mistake, and faults and the
// request log never touch control traffic.
class DevServer final : public QObject
{
    Q_OBJECT
public:
    struct Settings
    {
        quint16 port = 0;
        quint16 controlPort = 0;
        QString statePath; // empty: memory only
        bool verbose = false;
    };

    explicit DevServer(Settings settings, QObject* parent = nullptr);
    ~DevServer() override;

    // Loads the state file when there is one, then listens. Returns an error text, or empty.
    QString start();
    quint16 port() const { return m_port; }
    quint16 controlPort() const { return m_controlPort; }

    // Seeds from a description (the --seed file); throws HttpError.
    QJsonObject seed(const QJsonObject& description);

private:
    void onApiRequest(const HttpRequest& request, Exchange exchange);
    void serveApi(const HttpRequest& request, Exchange exchange, const std::optional<Fault>& fault,
                  int seq);
    void onControlRequest(const HttpRequest& request, Exchange exchange);
    HttpResponse control(const HttpRequest& request);
    void save();

    Settings m_settings;
    ServerStore m_store;
    VaultApi m_api;
    FaultTable m_faults;
    RequestLog m_log;
    std::unique_ptr<HttpServer> m_apiServer;
    std::unique_ptr<HttpServer> m_controlServer;
    quint16 m_port = 0;
    quint16 m_controlPort = 0;
};

} // namespace ostrel::devserver
