#pragma once

#include "core/records/Item.h"
#include "platform/CredentialIdentityStore.h"

#include <QList>

namespace ostrel {

// Registers the vault's logins with the system's AutoFill, so that it can propose the right
// login for a site and hand its item id back to the provider. Main thread only.
class CredentialIdentities final
{
public:
    CredentialIdentities() = delete;

    // One password identity per distinct host of every login that has an id and a user name or
    // a password, in item order; an item's hosts in ascending order. The user shown is the user
    // name, or the item's name when there is none.
    static QList<platform::PasswordCredentialIdentity> of(const QList<Item>& items);

    // Replaces the registered identities with those of these items. Returns at once: from the
    // event loop, the list is built and the store written on the pool, and only while the user
    // has AutoFill with this app turned on. Never fails: a store that cannot be written keeps
    // what it had. A registration not yet written when a newer one (or removeAll) comes is
    // dropped, so the store always ends with the newest.
    static void update(const QList<Item>& items);

    // Removes every registered identity at once (after a write already under way), and drops
    // registrations still waiting, so that none of a forgotten session's logins is written back
    // afterwards. Its failure is ignored.
    static void removeAll();
};

} // namespace ostrel
