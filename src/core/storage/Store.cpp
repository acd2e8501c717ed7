#include "core/storage/Store.h"

#include "core/storage/AppGroup.h"
#include "core/storage/Keychain.h"
#include "platform/Files.h"

#include <QFile>

#include <cmath>

namespace ostrel {

Store& Store::shared()
{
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

namespace {

// The stored object cast to the type asked for, as the platform casts a stored number: any
// number that is exactly 0 or 1 is a Boolean, any number with an integral value in range is an
// integer (a stored Boolean counts as the number 0 or 1). Texts, dates and the rest are neither.
std::optional<double> storedNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1.0 : 0.0;
    case QMetaType::LongLong:
    case QMetaType::Double:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

bool castBool(const QVariant& value, bool fallback)
{
    const std::optional<double> number = storedNumber(value);
    return number && (*number == 0 || *number == 1) ? *number == 1 : fallback;
}

qint64 castInt(const QVariant& value, qint64 fallback)
{
    if (value.typeId() == QMetaType::LongLong) {
        return value.toLongLong();
    }
    const std::optional<double> number = storedNumber(value);
    // 2^63 itself is out of range; every double below it in magnitude converts exactly.
    constexpr double limit = 9223372036854775808.0;
    if (!number || std::trunc(*number) != *number || *number >= limit || *number < -limit) {
        return fallback;
    }
    return static_cast<qint64>(*number);
}

} // namespace

Store::Store(platform::Defaults defaults) : m_defaults(std::move(defaults)) {}

bool Store::showWaves() const
{
    return castBool(m_defaults.object(Key::showWaves), true);
}

bool Store::hideInSwitcher() const
{
    return castBool(m_defaults.object(Key::hideInSwitcher), true);
}

bool Store::openingAnimation() const
{
    return castBool(m_defaults.object(Key::openingAnimation), true);
}

qint64 Store::clipboardSeconds() const
{
    return castInt(m_defaults.object(Key::clipboardSeconds), 30);
}

qint64 Store::autoLockMinutes() const
{
    return castInt(m_defaults.object(Key::autoLockMinutes), 5);
}

std::optional<QDateTime> Store::vaultSyncedAt() const
{
    return m_defaults.date(Key::vaultSyncedAt);
}

bool Store::setRefreshToken(const std::optional<QString>& token)
{
    const int status = Keychain::set(
        refreshTokenItem, token ? std::optional<QByteArray>(token->toUtf8()) : std::nullopt);
    return !token || status == platform::KeychainStatus::success;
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
