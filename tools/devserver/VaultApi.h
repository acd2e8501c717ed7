#pragma once

#include "Http.h"
#include "ServerStore.h"

#include <QHash>
#include <functional>

namespace ostrel::devserver {

// The vault API under /api/: what a real vault server answers, kept in a ServerStore.
class VaultApi
{
public:
    // `changed` runs after every request that changed the store (to save it).
    VaultApi(ServerStore& store, std::function<void()> changed);

    HttpResponse handle(const HttpRequest& request);

    // The server configuration as /api/config answers it.
    QJsonObject config() const;
    QJsonObject profileJson(const Account& account) const;

    // The sign-on pages the start can answer instead of its redirect (option "ssoPage").
    static QStringList ssoPageKinds();

private:
    HttpResponse route(const HttpRequest& request);
    QString bearer(const HttpRequest& request);

    HttpResponse prelogin(const QJsonObject& body);
    HttpResponse login(const QJsonObject& body);
    HttpResponse refresh(const QJsonObject& body);
    HttpResponse logout(const QJsonObject& body);
    HttpResponse recoverStart(const QJsonObject& body);
    HttpResponse recoverFinish(const QJsonObject& body);
    HttpResponse ssoStart(const HttpRequest& request);
    HttpResponse ssoRedirect(const QString& redirect);
    static QPair<QByteArray, QByteArray> ssoSessionCookie();
    HttpResponse ssoPage(const QString& redirect);
    HttpResponse ssoExchange(const QJsonObject& body);
    HttpResponse uploadKeys(Account& account, const QJsonObject& body);
    HttpResponse setMasterPassword(Account& account, const QJsonObject& body);
    HttpResponse updatePreferences(Account& account, const QJsonObject& body);
    HttpResponse sync(const Account& account);
    HttpResponse createItem(const Account& account, const QJsonObject& body);
    HttpResponse updateItem(const Account& account, const QString& id, const QJsonObject& body);
    HttpResponse trashItem(const Account& account, const QString& id);
    HttpResponse attachment(const Account& account, const QString& id);
    HttpResponse breachRange(const QString& prefix);
    HttpResponse icon(const QString& host);

    QJsonObject tokenAnswer(const Account& account, const IssuedTokens& tokens) const;
    QJsonObject rawItem(const Item& item) const;
    bool canSee(const Account& account, const Item& item) const;
    bool canWrite(const Account& account, const std::optional<QString>& collectionId) const;
    void touchScope(const Item& item);

    ServerStore& m_store;
    std::function<void()> m_changed;
    bool m_dirty = false;
    QHash<QString, QByteArray> m_breachLines; // 5-digit prefix -> answer text
};

} // namespace ostrel::devserver
