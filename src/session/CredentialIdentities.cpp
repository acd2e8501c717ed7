#include "session/CredentialIdentities.h"

#include "core/VaultCrypto.h"
#include "session/HostOf.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>

namespace ostrel {

namespace {

// The registration the store should end with; a waiting task whose number is older has been
// superseded. Touched on the main thread only.
quint64 g_generation = 0;

// The user names are the vault's decrypted texts: they are wiped once handed to the store.
void forget(QList<platform::PasswordCredentialIdentity>& identities)
{
    for (platform::PasswordCredentialIdentity& identity : identities) {
        VaultCrypto::wipe(identity.user);
    }
    identities.clear();
}

void registerNow(const QList<platform::PasswordCredentialIdentity>& identities)
{
    platform::CredentialIdentityStore store = platform::CredentialIdentityStore::shared();
    if (!store.state().isEnabled) {
        return; // the user has not let this app fill: the store is not ours to touch
    }
    store.replaceCredentialIdentityEntries(identities);
}

} // namespace

QList<platform::PasswordCredentialIdentity> CredentialIdentities::of(const QList<Item>& items)
{
    QList<platform::PasswordCredentialIdentity> identities;
    for (const Item& item : items) {
        if (item.type != 1 || !item.id) {
            continue;
        }
        QString username = item.username();
        QString password = item.password();
        const bool neither = username.isEmpty() && password.isEmpty();
        VaultCrypto::wipe(password);
        if (neither) {
            continue;
        }
        QList<QString> hosts;
        for (const QString& uri : item.uris()) {
            if (std::optional<QString> host = hostOf(uri)) {
                hosts.append(std::move(*host));
            }
        }
        std::sort(hosts.begin(), hosts.end());
        hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
        QString user = username.isEmpty() ? item.name() : username;
        for (const QString& host : hosts) {
            identities.append(
                {{host, platform::CredentialServiceIdentifier::Type::domain}, user, *item.id});
        }
        // Texts the identities share are wiped by the last of them (see forget()).
        VaultCrypto::wipe(user);
        VaultCrypto::wipe(username);
    }
    return identities;
}

void CredentialIdentities::update(const QList<Item>& items)
{
    QList<platform::PasswordCredentialIdentity> identities = of(items);
    const quint64 generation = ++g_generation;
    QCoreApplication* const app = QCoreApplication::instance();
    if (!app) {
        registerNow(identities); // no event loop to run a later task on
        forget(identities);
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [generation, identities = std::move(identities)]() mutable {
            if (generation == g_generation) {
                registerNow(identities);
            }
            forget(identities);
        },
        Qt::QueuedConnection);
}

void CredentialIdentities::removeAll()
{
    ++g_generation;
    platform::CredentialIdentityStore::shared().removeAllCredentialIdentities();
}

} // namespace ostrel
