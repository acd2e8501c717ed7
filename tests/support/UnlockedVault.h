#pragma once

#include "session/Vault.h"
#include "support/DevServer.h"
#include "support/Tasks.h"
#include "support/VaultSandbox.h"

#include <QJsonObject>
#include <QString>
#include <QTest>

namespace ostrel::test {

// A vault signed in and unlocked against the local server, for screens to be tested over: the
// account is seeded, signed in through plain requests and unlocked with its master password,
// and the first sync has been published (the account holds at least one item).
class UnlockedVault
{
public:
    // Call from initTestCase().
    bool start()
    {
        return m_sandbox.start() && m_server.start();
    }

    // Seeds the description (after a reset of the server) and opens a new vault on it.
    bool open(const QJsonObject& description, const QString& email, const QString& password)
    {
        m_sandbox.reset();
        m_email = email;
        m_password = password;
        if (!m_server.reset() || m_server.seed(description).isEmpty()
            || !m_sandbox.signIn(m_server, email, password)) {
            return false;
        }
        m_vault = &m_sandbox.newVault();
        return unlock();
    }

    // Unlocks the vault again after a lock and waits for the sync that follows.
    bool unlock()
    {
        const int syncs = m_server.log(QStringLiteral("GET"), QStringLiteral("/api/sync")).size();
        finish(m_vault->unlockWithPassword(m_password));
        if (!m_vault->isUnlocked()) {
            return false;
        }
        return QTest::qWaitFor(
            [&] {
                return m_server.log(QStringLiteral("GET"), QStringLiteral("/api/sync")).size() >
                           syncs &&
                       VaultSandbox::settled(m_server) && !m_vault->items().isEmpty();
            },
            20000);
    }

    Vault& vault() { return *m_vault; }
    DevServer& server() { return m_server; }
    VaultSandbox& sandbox() { return m_sandbox; }
    QString id(const char* ref) const { return m_server.id(QString::fromLatin1(ref)); }

    // The vault's item with that id, or nothing.
    const Item* item(const QString& id) const
    {
        for (const Item& item : m_vault->items()) {
            if (item.id == id) {
                return &item;
            }
        }
        return nullptr;
    }

    bool settled() { return VaultSandbox::settled(m_server); }

private:
    VaultSandbox m_sandbox;
    DevServer m_server;
    Vault* m_vault = nullptr;
    QString m_email;
    QString m_password;
};

} // namespace ostrel::test
