/*
 * Builds the five cases of VaultState: locked, unlocked and needsMasterPassword each need a
 * profile, while setup and loggedOut always hold none.
 */
#include "session/VaultState.h"

namespace ostrel {

VaultState::VaultState(Case kind, std::optional<Profile> profile)
    : m_case(kind), m_profile(std::move(profile))
{}

VaultState VaultState::needsMasterPassword(Profile profile)
{
    return {Case::needsMasterPassword, std::move(profile)};
}

VaultState VaultState::locked(Profile profile)
{
    return {Case::locked, std::move(profile)};
}

VaultState VaultState::unlocked(Profile profile)
{
    return {Case::unlocked, std::move(profile)};
}

VaultState VaultState::setup()
{
    return {Case::setup, std::nullopt};
}

VaultState VaultState::loggedOut()
{
    return {Case::loggedOut, std::nullopt};
}

} // namespace ostrel
