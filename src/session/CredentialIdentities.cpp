#include "session/CredentialIdentities.h"

#include "core/VaultCrypto.h"
#include "session/Background.h"
#include "session/HostOf.h"

#include <QCoreApplication>
#include <algorithm>
#include <memory>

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
    const quint64 generation = ++g_generation;
    if (!QCoreApplication::instance()) {
        // No event loop to come back on: the store is written now.
        QList<platform::PasswordCredentialIdentity> identities = of(items);
        registerNow(identities);
        forget(identities);
        return;
    }
    // Started, not awaited. The list of a large vault takes long enough to build to be seen: it
    // is built on the pool; the store is written back on the main thread, by the newest update
    // only.
    [](QList<Item> items, quint64 generation) -> QCoro::Task<void> {
        // Handed back through a holder of its own, not as the pool's result: a result the pool
        // keeps a copy of would share the user names, and only a text held alone can be wiped.
        const auto identities = std::make_shared<QList<platform::PasswordCredentialIdentity>>();
        try {
            QCoro::Task<void> building = background([items = std::move(items), identities]() mutable {
                *identities = of(items);
                // When the vault let go of these lists meanwhile, they are freed (and wiped) here
                // rather than on the main thread.
                items = {};
            });
            co_await building;
        } catch (...) {
            forget(*identities);
            co_return; // out of memory: the store keeps what it had
        }
        if (generation == g_generation) {
            registerNow(*identities);
        }
        forget(*identities);
    }(items, generation);
}

void CredentialIdentities::removeAll()
{
    ++g_generation;
    platform::CredentialIdentityStore::shared().removeAllCredentialIdentities();
}

} // namespace ostrel
