/*
 * Builds the per-user folder paths of the deliverables from the XDG locations Qt reports. Any name
 * placed into a path must pass isSafeName first. groupContainer checks the entitlement and creates
 * its folder through makePrivatePath; the other paths are only composed.
 */
#include "platform/Directories.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::platform {

namespace {

QString dataHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString ownFolderName(const Bundle& bundle)
{
    const QString identifier = bundle.bundleIdentifier();
    // An identifier that cannot serve as one path component falls back to the common name, so
    // every such bundle shares that folder.
    return Directories::isSafeName(identifier) ? identifier : QStringLiteral("Ostrel");
}

} // namespace

QString Directories::preferences()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/Ostrel/Preferences");
}

std::optional<QString> Directories::groupContainer(const QString& group, const Bundle& bundle)
{
    // The group name is checked before it is appended, so a name such as "../x" never reaches
    // outside Shared.
    if (!isSafeName(group) || !bundle.entitledAppGroups().contains(group)) {
        return std::nullopt;
    }
    const QString path = dataHome() + QStringLiteral("/Ostrel/Shared/") + group;
    if (!makePrivatePath(path)) {
        return std::nullopt;
    }
    return path;
}

QString Directories::applicationSupport(const Bundle& bundle)
{
    return dataHome() + QStringLiteral("/Ostrel/") + ownFolderName(bundle)
           + QStringLiteral("/Application Support");
}

QString Directories::temporary(const Bundle& bundle)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The runtime directory counts only when set and an existing folder; otherwise the temp folder
    // is split by uid, e.g. /tmp/ostrel-1000/<name>.
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) {
        return QDir::cleanPath(runtime) + QStringLiteral("/Ostrel/") + ownFolderName(bundle);
    }
    return QDir::tempPath() + QStringLiteral("/ostrel-") + QString::number(::getuid())
           + QLatin1Char('/') + ownFolderName(bundle);
}

bool Directories::makePrivatePath(const QString& path)
{
    if (path.isEmpty()) {
        return false;
    }
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    // An existing folder is accepted whatever its mode.
    if (QFileInfo(clean).isDir()) {
        return true;
    }
    // Walk down from the root, creating each missing component with owner-only access.
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(current);
        // EEXIST lets existing components, or ones made meanwhile by another process, pass; the
        // final isDir check rejects a last component that is not a folder.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return QFileInfo(clean).isDir();
}

bool Directories::isSafeName(const QString& name)
{
    // The leading-dot rule also rejects "." and "..".
    if (name.isEmpty() || name.size() > 200 || name.startsWith(QLatin1Char('.'))) {
        return false;
    }
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
                        || u == '.' || u == '_' || u == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

} // namespace ostrel::platform
