#pragma once

#include "core/json/DecodingError.h"
#include "core/json/RecordCodec.h"
#include "session/transport/ApiError.h"

#include <QByteArray>
#include <QFuture>
#include <QJsonObject>
#include <QMutex>
#include <QPromise>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Store;
struct ServerConfig;

// The only component that talks to the vault server: one request becomes one HTTPS exchange,
// every failure an ApiError. It also keeps the short-lived access token in memory and owns the
// single-flight token refresh. Its coroutines start and resume on the main thread.
class Api final
{
public:
    // Runs one refresh at a time: callers that arrive while one runs share its outcome.
    class Refresher final
    {
    public:
        using Operation = std::function<QCoro::Task<void>()>;

        // Starts `operation` unless one is running, then waits for the running one's outcome.
        QCoro::Task<void> run(Operation operation);

    private:
        QCoro::Task<void> fly(Operation operation, std::shared_ptr<QPromise<void>> promise);

        std::optional<QFuture<void>> m_task;
    };

    explicit Api(Store& store);
    ~Api();
    Api(const Api&) = delete;
    Api& operator=(const Api&) = delete;

    // One exchange: `path` is appended to `base` (or the stored server address) as it stands.
    // Returns the body of a 2xx answer; throws ApiError, or std::invalid_argument for a body
    // that cannot be written as JSON (before anything is sent).
    // `maxAnswer`: the longest answer body taken in; by default the bound answerBound() picks.
    QCoro::Task<QByteArray> send(QString method, QString path,
                                 std::optional<QJsonObject> body = std::nullopt,
                                 std::optional<QString> token = std::nullopt,
                                 std::optional<QString> base = std::nullopt, bool quick = false,
                                 std::optional<qint64> maxAnswer = std::nullopt);

    // Obtains a new access token with the stored refresh token, shared with concurrent callers.
    QCoro::Task<void> refresh(bool quick = false);

    // The server's configuration at `base`, asked without a token.
    QCoro::Task<ServerConfig> probe(QString base, bool quick = false);

    // A send with the access token: refreshes first when there is none, and refreshes and
    // sends once more when the server answers 401.
    QCoro::Task<QByteArray> authorizedRequest(QString method, QString path,
                                              std::optional<QJsonObject> body = std::nullopt,
                                              bool quick = false,
                                              std::optional<qint64> maxAnswer = std::nullopt);

    // The longest answer body a call can legitimately carry: the sync answer as much as the
    // cache keeps, an item written about what was sent, anything else little. A longer answer
    // (or an announced length above it) is a failed transfer, so that a server cannot grow the
    // process without end. `sent`: the bytes of the request's body.
    static qint64 answerBound(const QString& method, const QString& path, qint64 sent);
    // The bound for an attachment's blob: its recorded size and the cipher's overhead, or the
    // cache's bound when no size is recorded.
    static qint64 attachmentBound(qint64 recordedSize);

    // Decodes a 2xx body into the record `T` (through its own decode() where it has one, as
    // the sync answer does); any failure becomes "invalid" with the fixed "unexpected_response"
    // text, so no decoder detail ever reaches the user.
    template <DecodableRecord T> static T decode(const QByteArray& body)
    {
        try {
            if constexpr (requires { T::decode(body); }) {
                return T::decode(body);
            } else {
                return decodeRecord<T>(body);
            }
        } catch (const DecodingError&) {
            throwUndecodable();
        }
    }

    std::optional<QString> accessToken() const;
    void setAccessToken(std::optional<QString> token);

    // Called when the server rejects the refresh token, on the main thread.
    std::function<void()> onAuthLost = [] {
    };
    // Called once per exchange that was sent, with whether the server was reachable.
    std::function<void(bool reachable)> onOnline = [](bool) {
    };

private:
    QCoro::Task<void> refreshOnce(bool quick);
    [[noreturn]] static void throwUndecodable();

    Store& m_store;
    Refresher m_refresher;
    mutable QMutex m_tokenGuard;
    std::optional<QString> m_accessToken;
};

} // namespace ostrel
