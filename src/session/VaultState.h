#pragma once

#include "core/records/Profile.h"

#include <optional>

namespace ostrel {

// The session state that decides which screen is shown. Three cases carry the signed-in profile;
// two states are equal when they have the same case and, where there is one, equal profiles.
class VaultState final
{
public:
    enum class Case {
        needsMasterPassword, // signed in with single sign-on, no master password yet
        locked,              // signed in, keys not in memory
        unlocked,            // keys in memory, decrypted lists available
        setup,               // no server address configured
        loggedOut,           // server known, no usable session
    };

    static VaultState needsMasterPassword(Profile profile);
    static VaultState locked(Profile profile);
    static VaultState unlocked(Profile profile);
    static VaultState setup();
    static VaultState loggedOut();

    Case kind() const { return m_case; }
    // The profile of the three signed-in cases; nothing for setup and loggedOut.
    const std::optional<Profile>& profile() const { return m_profile; }

    bool isUnlocked() const { return m_case == Case::unlocked; }

    bool operator==(const VaultState&) const = default;

private:
    VaultState(Case kind, std::optional<Profile> profile);

    Case m_case;
    std::optional<Profile> m_profile;
};

} // namespace ostrel
