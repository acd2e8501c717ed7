#include "session/CredentialIdentities.h"

#include "core/crypto/VaultCrypto.h"
#include "platform/Heap.h"
#include "session/Background.h"
#include "session/HostOf.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <atomic>
#include <algorithm>
#include <memory>

namespace ostrel {

namespace {

// The registration the store should end with; a task whose number is older has been
// superseded. Moved on the main thread only, read on the pool.
std::atomic<quint64> g_generation = 0;

// Held around each call to the store, with the check that its registration is still the
// newest: a superseded list can never land after a newer one or after a removal.
QMutex& storeMutex()
{
    static QMutex mutex;
    return mutex;
}

// The user names are the vault's decrypted texts: they are wiped once handed to the store.
void forget(QList<platform::PasswordCredentialIdentity>& identities)
{
    for (platform::PasswordCredentialIdentity& identity : identities) {
        VaultCrypto::wipe(identity.user);
    }
    identities.clear();
}

// Writes the list when `generation` is still the newest registration.
void registerNow(const QList<platform::PasswordCredentialIdentity>& identities, quint64 generation)
{
    const QMutexLocker lock(&storeMutex());
    if (generation != g_generation) {
        return;
    }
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
        registerNow(identities, generation);
        forget(identities);
        return;
    }
    // Started from the event loop, not awaited. For a large vault both the list and the store's
    // write take long enough to be seen: they are done on the pool, by the newest update only.
    const auto start = [items, generation] {
        [](QList<Item> items, quint64 generation) -> QCoro::Task<void> {
            if (generation != g_generation) {
                // Superseded before it started; the lists may be the last copy of a locked vault.
                releaseInBackground(std::move(items));
                co_return;
            }
            QCoro::Task<void> registering =
                background([items = std::move(items), generation]() mutable {
                    QList<platform::PasswordCredentialIdentity> identities = of(items);
                    // When the vault let go of these lists meanwhile, they are freed (and wiped)
                    // here rather than on the main thread.
                    items = {};
                    registerNow(identities, generation);
                    forget(identities);
                    // What the list and the store's document took goes back to the system.
                    platform::Heap::release();
                });
            try {
                co_await registering;
            } catch (...) {
                // Out of memory: the store keeps what it had.
            }
        }(items, generation);
    };
    QMetaObject::invokeMethod(QCoreApplication::instance(), start, Qt::QueuedConnection);
}

void CredentialIdentities::removeAll()
{
    ++g_generation;
    const QMutexLocker lock(&storeMutex());
    platform::CredentialIdentityStore::shared().removeAllCredentialIdentities();
}

} // namespace ostrel
