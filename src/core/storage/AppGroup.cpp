/*
 * Finds the app-group container shared by the app and its AutoFill provider, and the data folder
 * in it. resolve() tries each group from candidates() in order and stops at the first that has a
 * container. container() runs that resolution once per process for the main bundle and records the
 * group it used, which identifier() then reports under a mutex. hostAppBundle() finds the
 * enclosing app when the main bundle is an ".appex".
 */
#include "core/storage/AppGroup.h"

#include "core/storage/BuildSettings.h"
#include "platform/Directories.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QMutex>

namespace ostrel {

namespace {

// Guards resolvedIdentifier(), which container()'s one-time initializer writes and identifier()
// reads, possibly on other threads.
QMutex& identifierMutex()
{
    static QMutex mutex;
    return mutex;
}

std::optional<QString>& resolvedIdentifier()
{
    static std::optional<QString> identifier;
    return identifier;
}

// The bundle's "ALTAppGroups" when it is an array of texts; anything else counts as empty.
QStringList appGroupsOf(const platform::Bundle& bundle)
{
    const QJsonValue value = bundle.infoValue(QStringLiteral("ALTAppGroups"));
    if (!value.isArray()) {
        return {};
    }
    QStringList groups;
    for (const QJsonValue& element : value.toArray()) {
        // One non-text element makes the whole list count as empty, not just that element.
        if (!element.isString()) {
            return {};
        }
        groups.append(element.toString());
    }
    return groups;
}

} // namespace

std::optional<platform::Bundle> AppGroup::hostAppBundle(const platform::Bundle& main)
{
    const QString path = main.path();
    // Takes the last path component and checks that its extension, after the last dot, is exactly
    // "appex"; a name with no dot is refused.
    const QString last = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || last.mid(dot + 1) != QLatin1String("appex")) {
        return std::nullopt;
    }
    // ".../Ostrel.app/PlugIns/OstrelAutoFill.appex" -> ".../Ostrel.app"
    const QString host = path.section(QLatin1Char('/'), 0, -3);
    if (host.isEmpty()) {
        return std::nullopt;
    }
    return platform::Bundle::open(host);
}

std::optional<platform::Bundle> AppGroup::hostAppBundle()
{
    return hostAppBundle(platform::Bundle::main());
}

QStringList AppGroup::candidates(const platform::Bundle& main)
{
    QStringList list = appGroupsOf(main);
    if (const std::optional<platform::Bundle> host = hostAppBundle(main)) {
        list += appGroupsOf(*host);
    }
    // The default group always comes last, even when a bundle already listed it, so it is tried
    // only after every bundle's own groups.
    list.append(BuildSettings::defaultAppGroup());
    return list;
}

AppGroup::Resolution AppGroup::resolve(const platform::Bundle& main)
{
    for (const QString& candidate : candidates(main)) {
        if (std::optional<QString> url = platform::Directories::groupContainer(candidate, main)) {
            // The group is returned together with its container, so identifier() names the group
            // that was actually used.
            return {std::move(url), candidate};
        }
    }
    return {};
}

std::optional<QString> AppGroup::container()
{
    // A function-local static, so the resolution runs once, even with concurrent first callers;
    // until it has run, identifier() answers nothing.
    static const std::optional<QString> resolved = [] {
        const Resolution resolution = resolve(platform::Bundle::main());
        const QMutexLocker lock(&identifierMutex());
        resolvedIdentifier() = resolution.identifier;
        return resolution.container;
    }();
    return resolved;
}

std::optional<QString> AppGroup::identifier()
{
    const QMutexLocker lock(&identifierMutex());
    return resolvedIdentifier();
}

QString AppGroup::directory()
{
    // Without a container, falls back to Application Support, so a directory path is always
    // returned.
    const QString base = container().value_or(platform::Directories::applicationSupport());
    const QString path = base + QStringLiteral("/Ostrel");
    platform::Directories::makePrivatePath(path); // failures show up as failed writes, ignored
    return path;
}

} // namespace ostrel
