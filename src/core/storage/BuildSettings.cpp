/*
 * Each setting returns a compile-time macro as a QString.
 */
#include "core/storage/BuildSettings.h"

namespace ostrel::BuildSettings {

QString defaultAppGroup()
{
    return QStringLiteral(OSTREL_DEFAULT_APP_GROUP);
}

QString keychainService()
{
    return QStringLiteral(OSTREL_KEYCHAIN_SERVICE);
}

QString sharedAccessGroupSuffix()
{
    return QStringLiteral(OSTREL_SHARED_ACCESS_GROUP_SUFFIX);
}

} // namespace ostrel::BuildSettings
