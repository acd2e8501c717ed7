// Single sign-on: the address of the server's sign-on page and the exchange of the code that the
// browser brings back.

#include "core/l10n/L10n.h"
#include "core/records/AuthResponses.h"
#include "session/Vault.h"
#include "session/transport/Api.h"

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

// Where the server's sign-on page sends the browser back; the app is the handler of its scheme.
const QString kCallback = u"ostrel://sso-callback"_s;

struct QueryItem
{
    QString name;
    std::optional<QString> value; // none for an item written without "="
};

// The query items of an address as written, in their order. An item without "=" has no value,
// which is not the same as an empty one.
QList<QueryItem> queryItems(const QUrl& url)
{
    QList<QueryItem> items;
    if (!url.isValid() || !url.hasQuery()) {
        return items;
    }
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString& pair : query.split(u'&')) {
        const qsizetype equals = pair.indexOf(u'=');
        const auto decoded = [](const QString& part) {
            return QUrl::fromPercentEncoding(part.toUtf8());
        };
        if (equals < 0) {
            items.append({decoded(pair), std::nullopt});
        } else {
            items.append({decoded(pair.left(equals)), decoded(pair.mid(equals + 1))});
        }
    }
    return items;
}

// The first item of that name, if any.
const QueryItem* firstItem(const QList<QueryItem>& items, const QString& name)
{
    const auto found = std::find_if(items.begin(), items.end(),
                                    [&](const QueryItem& item) { return item.name == name; });
    return found == items.end() ? nullptr : &*found;
}

ApiError unexpectedResponse()
{
    return ApiError{0, u"invalid"_s, L10n::string(u"unexpected_response"_s)};
}

} // namespace

QUrl Vault::ssoStartUrl() const
{
    const std::optional<QString> base = serverUrl();
    if (!base) {
        throw ApiError{0, u"not_configured"_s, L10n::string(u"server_url"_s)};
    }
    QUrl url(*base + u"/api/sso/start"_s, QUrl::StrictMode);
    // The browser is only ever sent to a web address, as every request to the server is.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"https" && scheme != u"http") || url.host().isEmpty()) {
        throw ApiError{0, u"invalid"_s, u"URL invalide"_s};
    }
    // A query the stored address carried is replaced, not extended.
    url.setQuery(u"redirect_uri="_s + kCallback);
    return url;
}

QCoro::Task<void> Vault::completeSso(QUrl callback)
{
    const QList<QueryItem> items = queryItems(callback);
    // The server's refusal wins over anything else the address carries.
    if (const QueryItem* error = firstItem(items, u"error"_s); error && error->value) {
        const QString reason = *error->value;
        throw ApiError{0, reason, L10n::format(L10n::string(u"sso_failed"_s), {reason})};
    }
    const QueryItem* code = firstItem(items, u"code"_s);
    if (!code || !code->value) {
        throw unexpectedResponse();
    }

    QJsonObject body = deviceFields();
    body.insert(u"code"_s, *code->value);
    auto exchanging = m_api->send(u"POST"_s, u"/api/sso/exchange"_s, body);
    const QByteArray answer = co_await exchanging;
    const TokenResponse tokens = Api::decode<TokenResponse>(answer);

    QCoro::Task<void> keeping = keepSession(tokens.accessToken, tokens.refreshToken, tokens.profile);
    co_await keeping;
    // Single sign-on never opens the vault: the account is locked, or still needs its first
    // master password.
    setState(initialState());
}

} // namespace ostrel
