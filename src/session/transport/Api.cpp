#include "session/transport/Api.h"

#include "core/crypto/VaultCrypto.h"
#include "core/json/Utf8.h"
#include "core/l10n/L10n.h"
#include "core/records/AuthResponses.h"
#include "core/records/ServerConfig.h"
#include "core/records/SyncResponse.h"
#include "core/storage/Keychain.h"
#include "core/storage/Store.h"
#include "session/transport/HttpExchange.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <qcoro/qcorofuture.h>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

using namespace std::chrono_literals;

constexpr auto normalRequestTimeout = 60s;
constexpr auto quickRequestTimeout = 6s;
constexpr auto quickTransferLimit = 8s;

// Any answer but the sync, an item and an attachment: a profile, a token, a revision, a range
// of breached hashes (some thousand lines), an error.
constexpr qint64 smallAnswer = 1024 * 1024;
// What sealing adds to an attachment: the IV and the tag.
constexpr qint64 attachmentOverhead = 12 + 16;

ApiError networkError()
{
    return ApiError{0, u"network"_s, L10n::string(u"server_unreachable"_s)};
}

// Only web addresses are sent; anything else (a file, a bare path) is not a server address.
bool isServerUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"https" || scheme == u"http") && !url.host().isEmpty();
}

// The writer would silently turn NaN and infinities into null; refuse them instead.
bool holdsOnlyFiniteNumbers(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Double:
        return std::isfinite(value.toDouble());
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        return std::all_of(array.begin(), array.end(), [](const QJsonValue& element) {
            return holdsOnlyFiniteNumbers(element);
        });
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        return std::all_of(object.begin(), object.end(),
                           [](const QJsonValue& member) { return holdsOnlyFiniteNumbers(member); });
    }
    default:
        return true;
    }
}

ApiError sessionExpiredError()
{
    return ApiError{401, u"unauthorized"_s, L10n::string(u"session_expired"_s)};
}

QJsonObject refreshBody(const QString& refreshToken)
{
    return QJsonObject{{u"refreshToken"_s, refreshToken}};
}


} // namespace

Api::Api(Store& store) : m_store(store) {}

Api::~Api() = default;

std::optional<QString> Api::accessToken() const
{
    const QMutexLocker lock(&m_tokenGuard);
    return m_accessToken;
}

void Api::setAccessToken(std::optional<QString> token)
{
    const QMutexLocker lock(&m_tokenGuard);
    // The token it replaces is overwritten unless a request under way still holds it.
    if (m_accessToken) {
        VaultCrypto::wipeIfLast(*m_accessToken);
    }
    m_accessToken = std::move(token);
}

QCoro::Task<QByteArray> Api::send(QString method, QString path, std::optional<QJsonObject> body,
                                  std::optional<QString> token, std::optional<QString> base,
                                  bool quick, std::optional<qint64> maxAnswer)
{
    const std::optional<QString> address =
        base ? base : m_store.defaults().string(Store::Key::serverUrl);
    if (!address) {
        throw ApiError{0, u"not_configured"_s, L10n::string(u"server_url"_s)};
    }
    const QUrl url(*address + path, QUrl::StrictMode);
    if (!isServerUrl(url)) {
        throw ApiError{0, u"invalid"_s, u"URL invalide"_s};
    }

    HttpExchange::Request request;
    request.method = method.toLatin1();
    request.url = url;
    request.headers.emplaceBack("Accept", "application/json");
    if (token) {
        request.headers.emplaceBack("Authorization", "Bearer " + token->toUtf8());
    }
    if (body) {
        if (!holdsOnlyFiniteNumbers(*body)) {
            throw std::invalid_argument("request body holds a number JSON cannot express");
        }
        request.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    } else if (method == u"POST" || method == u"PUT") {
        request.body = QByteArrayLiteral("{}");
    }
    if (request.body) {
        request.headers.emplaceBack("Content-Type", "application/json");
    }
    // The per-request time-out bounds silence; a quick exchange is also bounded as a whole.
    request.silence = quick ? quickRequestTimeout : normalRequestTimeout;
    if (quick) {
        request.limit = quickTransferLimit;
    }
    request.maxBody =
        maxAnswer ? *maxAnswer : answerBound(method, path, request.body ? request.body->size() : 0);

    // Sent once: a connection lost before the answer is a failed call, never a second send,
    // since the server may already have done what was asked.
    QCoro::Task<std::optional<HttpExchange::Answer>> exchange =
        HttpExchange::run(std::move(request));
    const std::optional<HttpExchange::Answer> reply = co_await exchange;
    if (!reply) {
        onOnline(false);
        throw networkError();
    }
    const int status = reply->status;
    const QByteArray& answer = reply->body;
    if (status >= 200 && status <= 299) {
        onOnline(true);
        co_return answer;
    }
    const ApiError error = ApiError::fromAnswer(status, answer);
    onOnline(!error.isNetworkFailure());
    throw error;
}

// Every co_await below awaits a named task or future. GCC 12 can destroy the temporaries of an
// awaited full expression twice when the awaited task throws, so none are left alive across a
// suspension that may end in an exception.

QCoro::Task<void> Api::refresh(bool quick)
{
    // Whoever starts the refresh decides which session it uses; joiners share it as it is.
    Refresher::Operation operation = [this, quick] {
        return refreshOnce(quick);
    };
    QCoro::Task<void> running = m_refresher.run(std::move(operation));
    co_await running;
}

QCoro::Task<void> Api::refreshOnce(bool quick)
{
    // The keychain may block (a locked keyring asks the user), so it is used off the main thread.
    const QFuture<std::optional<QByteArray>> reading = QtConcurrent::run(
        [] { return Keychain::get(QString(Store::refreshTokenItem), nullptr).data; });
    const std::optional<QByteArray> stored = co_await reading;
    const std::optional<QString> refreshToken = stored ? utf8Text(*stored) : std::nullopt;
    if (!refreshToken) {
        throw sessionExpiredError();
    }

    std::optional<ApiError> rejected;
    QByteArray answer;
    QCoro::Task<QByteArray> exchange =
        send(u"POST"_s, u"/api/auth/refresh"_s, refreshBody(*refreshToken), std::nullopt,
             std::nullopt, quick);
    try {
        answer = co_await exchange;
    } catch (const ApiError& error) {
        if (error.status != 401) {
            throw;
        }
        rejected = error;
    }
    if (rejected) {
        const QFuture<void> removal =
            QtConcurrent::run([] { Keychain::remove(QString(Store::refreshTokenItem)); });
        co_await removal;
        setAccessToken(std::nullopt);
        onAuthLost();
        throw *rejected;
    }

    const TokenResponse tokens = decode<TokenResponse>(answer);
    setAccessToken(tokens.accessToken);
    if (tokens.refreshToken) {
        const QString renewed = *tokens.refreshToken;
        const QFuture<void> storing =
            QtConcurrent::run([renewed] { Store::setRefreshToken(renewed); });
        co_await storing;
    }
}

QCoro::Task<ServerConfig> Api::probe(QString base, bool quick)
{
    QCoro::Task<QByteArray> exchange =
        send(u"GET"_s, u"/api/config"_s, std::nullopt, std::nullopt, std::move(base), quick);
    const QByteArray answer = co_await exchange;
    co_return decode<ServerConfig>(answer);
}

qint64 Api::answerBound(const QString& method, const QString& path, qint64 sent)
{
    if (path == u"/api/sync") {
        // The cache keeps the answer as it came: one the cache would refuse is refused here.
        return SyncResponse::maxBytes;
    }
    if ((method == u"POST" || method == u"PUT") && path.startsWith(u"/api/items")) {
        // The item written comes back as sent, with the server's own members added.
        return sent + smallAnswer;
    }
    return smallAnswer;
}

qint64 Api::attachmentBound(qint64 recordedSize)
{
    if (recordedSize <= 0 || recordedSize > SyncResponse::maxBytes - attachmentOverhead) {
        return SyncResponse::maxBytes;
    }
    return recordedSize + attachmentOverhead;
}

QCoro::Task<QByteArray> Api::authorizedRequest(QString method, QString path,
                                               std::optional<QJsonObject> body, bool quick,
                                               std::optional<qint64> maxAnswer)
{
    std::optional<QString> token = accessToken();
    if (!token) {
        QCoro::Task<void> first = refresh(quick);
        co_await first;
        token = accessToken();
    }
    QCoro::Task<QByteArray> attempt =
        send(method, path, body, token, std::nullopt, quick, maxAnswer);
    try {
        const QByteArray answer = co_await attempt;
        co_return answer;
    } catch (const ApiError& error) {
        if (error.status != 401) {
            throw;
        }
    }
    // One retry only: a second 401 is the answer.
    QCoro::Task<void> renewal = refresh(quick);
    co_await renewal;
    QCoro::Task<QByteArray> retry =
        send(method, path, body, accessToken(), std::nullopt, quick, maxAnswer);
    const QByteArray answer = co_await retry;
    co_return answer;
}

void Api::throwUndecodable()
{
    throw ApiError{0, u"invalid"_s, L10n::string(u"unexpected_response"_s)};
}

} // namespace ostrel
