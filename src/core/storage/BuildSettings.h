#pragma once

#include <QString>

namespace ostrel::BuildSettings {

// The app-group identifier tried after the bundles' own candidates.
QString defaultAppGroup();
// The keychain service of every item.
QString keychainService();
// Appended to the team prefix to name the keychain group both deliverables share; begins with ".".
QString sharedAccessGroupSuffix();

} // namespace ostrel::BuildSettings
