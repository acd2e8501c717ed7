/*
 * Keeps the app's settings in a defaults store, the refresh token in the keychain and named text
 * files in the app group's folder. The defaults come from the app group's suite when there is a
 * group identifier and its suite opens, else from the standard defaults; shared() makes that
 * choice once per process and groupDefaults() makes it again on every call.
 */
#include "core/Store.h"

#include "core/AppGroup.h"
#include "core/Keychain.h"
#include "platform/Files.h"

#include <QFile>

namespace ostrel {

Store& Store::shared()
{
    // Built on the first call and kept for the process; a function-local static is initialised
    // once even when several threads reach it together.
    static Store store = [] {
        if (const std::optional<QString> group = AppGroup::identifier()) {
            if (std::optional<platform::Defaults> suite = platform::Defaults::suite(*group)) {
                return Store(*suite);
            }
        }
        return Store(platform::Defaults::standard());
    }();
    return store;
}

Store::Store(platform::Defaults defaults) : m_defaults(std::move(defaults)) {}

bool Store::showWaves() const
{
    // A setting never stored reads as the fallback given here: waves, hiding and the opening
    // animation on, 30 clipboard seconds, 5 lock minutes.
    return m_defaults.boolean(Key::showWaves, true);
}

bool Store::hideInSwitcher() const
{
    return m_defaults.boolean(Key::hideInSwitcher, true);
}

bool Store::openingAnimation() const
{
    return m_defaults.boolean(Key::openingAnimation, true);
}

qint64 Store::clipboardSeconds() const
{
    return m_defaults.integer(Key::clipboardSeconds, 30);
}

qint64 Store::autoLockMinutes() const
{
    return m_defaults.integer(Key::autoLockMinutes, 5);
}

std::optional<QDateTime> Store::vaultSyncedAt() const
{
    return m_defaults.date(Key::vaultSyncedAt);
}

void Store::setRefreshToken(const std::optional<QString>& token)
{
    // An absent token goes to the keychain as nothing, not as empty bytes.
    Keychain::set(refreshTokenItem,
                  token ? std::optional<QByteArray>(token->toUtf8()) : std::nullopt);
}

void Store::writeFile(const QString& name, const std::optional<QString>& content)
{
    // Only plain names of files in the data folder; anything that could reach elsewhere is dropped.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')) || name.contains(QChar(u'\0'))) {
        return;
    }
    const QString path = AppGroup::directory() + QLatin1Char('/') + name;
    if (!content) {
        // The file goes with every copy a cut-short write left of it.
        platform::Files::removeLeftovers(path);
        QFile::remove(path);
        return;
    }
    platform::Files::writeAtomically(path, content->toUtf8());
}

platform::Defaults groupDefaults()
{
    if (const std::optional<QString> group = AppGroup::identifier()) {
        if (std::optional<platform::Defaults> suite = platform::Defaults::suite(*group)) {
            return *suite;
        }
    }
    return platform::Defaults::standard();
}

} // namespace ostrel
