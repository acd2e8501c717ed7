// Naming the server, its cached configuration, what a sign-in leaves behind and signing out.

#include "core/json/Utf8.h"
#include "core/l10n/L10n.h"
#include "core/storage/Keychain.h"
#include "core/storage/Store.h"
#include "platform/Device.h"
#include "session/Background.h"
#include "session/Vault.h"
#include "session/transport/Api.h"


using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

// The stored form of an address as typed: no white space around it, no trailing slashes, and
// "https://" unless it names http or https itself (exactly, in lower case).
QString normalizedServerUrl(const QString& typed)
{
    QString url = typed.trimmed();
    while (url.endsWith(u'/')) {
        url.chop(1);
    }
    if (!url.startsWith(u"http://"_s) && !url.startsWith(u"https://"_s)) {
        url.prepend(u"https://"_s);
    }
    return url;
}

} // namespace

QString Vault::normalizedEmail(const QString& typed)
{
    qsizetype begin = 0;
    qsizetype end = typed.size();
    const auto blank = [](QChar c) {
        return c == u' ' || c == u'\t';
    };
    while (begin < end && blank(typed.at(begin))) {
        ++begin;
    }
    while (end > begin && blank(typed.at(end - 1))) {
        --end;
    }
    return typed.sliced(begin, end - begin).toLower();
}

QJsonObject Vault::deviceFields()
{
    return QJsonObject{{u"deviceType"_s, u"mobile"_s},
                       {u"deviceName"_s, u"iOS \u2014 "_s + platform::Device::model()}};
}

void Vault::keepConfig(const ServerConfig& config)
{
    const QByteArray encoded = config.encoded();
    const std::optional<QString> text = encoded.isEmpty() ? std::nullopt : utf8Text(encoded);
    if (!text) {
        m_store.defaults().remove(Store::Key::serverConfig);
    } else {
        m_store.defaults().set(Store::Key::serverConfig, *text);
    }
    m_config = config;
}

QCoro::Task<void> Vault::keepSession(QString accessToken, std::optional<QString> refreshToken,
                                     std::optional<Profile> profile)
{
    m_api->setAccessToken(std::move(accessToken));
    // Without a new refresh token the stored one, if any, stays. The keychain answers over the
    // session bus, which takes long enough to be seen: it is written from the pool, awaited.
    if (refreshToken) {
        QCoro::Task<bool> storing =
            background([token = std::move(*refreshToken)] { return Store::setRefreshToken(token); });
        const bool kept = co_await storing;
        // A sign-in whose refresh token the keychain did not keep would end unseen when its
        // access token expires, and with the next start: the user learns now instead, and
        // nothing of it is kept.
        if (!kept) {
            m_api->setAccessToken(std::nullopt);
            throw ApiError{0, u"keychain"_s, L10n::string(u"keychain_write_failed"_s)};
        }
    }
    if (profile) {
        setProfile(*profile);
    }
}

QCoro::Task<ServerConfig> Vault::configure(QString address)
{
    const QString url = normalizedServerUrl(address);
    std::optional<ServerConfig> config;
    try {
        auto probing = m_api->probe(url, /*quick=*/false);
        config = co_await probing;
    } catch (...) {
        // Whatever went wrong, the user learns one thing: nothing answers there.
    }
    if (!config) {
        throw ApiError{0, u"no_server"_s, L10n::format(L10n::string(u"no_server_at"_s), {url})};
    }

    const std::optional<QString> stored = serverUrl();
    if (stored && *stored != url) {
        // Another server: nothing of the previous one's session may linger.
        forgetSession();
    }
    m_store.defaults().set(Store::Key::serverUrl, url);
    keepConfig(*config);
    setState(initialState());
    co_return *config;
}

QCoro::Task<void> Vault::refreshConfig()
{
    const std::optional<QString> base = serverUrl();
    if (!base) {
        co_return;
    }
    std::optional<ServerConfig> config;
    try {
        auto probing = m_api->probe(*base, /*quick=*/true);
        config = co_await probing;
    } catch (...) {
        // The cached configuration stays; this refresh is never reported.
    }
    if (config) {
        keepConfig(*config);
    }
}

QCoro::Task<void> Vault::logout()
{
    const Keychain::Lookup lookup = Keychain::get(QString(Store::refreshTokenItem));
    const std::optional<QString> token = lookup.data ? utf8Text(*lookup.data) : std::nullopt;
    if (token) {
        try {
            auto signingOut = m_api->send(u"POST"_s, u"/api/auth/logout"_s,
                                          QJsonObject{{u"refreshToken"_s, *token}});
            co_await signingOut;
        } catch (...) {
            // The server may keep the token alive; this device forgets it all the same.
        }
    }
    forgetSession();
}

} // namespace ostrel
