/*
 * Locates and reads deliverable bundles: a folder, its resource folder and an Info dictionary
 * parsed from Info.json. main() picks its path once, under a mutex, from what setMainPath()
 * stored, else the environment, else the default app path, and keeps the result for the life of
 * the process, so a setMainPath() after that first call changes nothing. root() and
 * deliverablePath() only build paths and never look at the disk, while open() checks that the
 * folder exists. The identifier and entitlement getters read the Info dictionary and give empty
 * results for absent or wrongly typed values.
 */
#include "platform/Bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>

#ifndef OSTREL_BUNDLE_ROOT
// With no build-time root, root() returns an empty text and deliverable paths start at
// "/Ostrel.app".
#define OSTREL_BUNDLE_ROOT ""
#endif

namespace ostrel::platform {

namespace {

// Info dictionaries are small; anything larger is not one of ours.
constexpr qint64 kMaxInfoBytes = 1 << 20;

// Guards requestedMainPath(), which setMainPath() may write while main() reads it on first use.
QMutex& mainMutex()
{
    static QMutex mutex;
    return mutex;
}

QString& requestedMainPath()
{
    static QString path;
    return path;
}

QJsonObject readInfo(const QString& bundlePath)
{
    QFile file(bundlePath + QStringLiteral("/Info.json"));
    // An oversized or unreadable file gives an empty dictionary, as does JSON whose top level is
    // not an object.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxInfoBytes) {
        return {};
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    return doc.isObject() ? doc.object() : QJsonObject{};
}

QStringList textsOf(const QJsonValue& value)
{
    QStringList texts;
    if (!value.isArray()) {
        return texts;
    }
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString()) {
            // A single non-text element rejects the whole list, so ["a", 1] gives an empty list,
            // not ["a"].
            return {};
        }
        texts.append(element.toString());
    }
    return texts;
}

} // namespace

Bundle::Bundle(QString path, QString resourcePath, QJsonObject info)
    : m_path(std::move(path)), m_resourcePath(std::move(resourcePath)), m_info(std::move(info))
{
}

const Bundle& Bundle::main()
{
    static const Bundle bundle = [] {
        QString path;
        {
            const QMutexLocker lock(&mainMutex());
            path = requestedMainPath();
        }
        if (path.isEmpty()) {
            path = qEnvironmentVariable("OSTREL_MAIN_BUNDLE");
        }
        if (path.isEmpty()) {
            path = deliverablePath(QStringLiteral("Ostrel"));
        }
        if (std::optional<Bundle> opened = open(path)) {
            return *opened;
        }
        // A missing bundle folder still gives a usable, empty bundle at that path.
        const QString clean = QDir::cleanPath(QDir(path).absolutePath());
        return Bundle(clean, clean, {});
    }();
    return bundle;
}

void Bundle::setMainPath(const QString& path)
{
    const QMutexLocker lock(&mainMutex());
    requestedMainPath() = path;
}

QString Bundle::root()
{
    const QString overridden = qEnvironmentVariable("OSTREL_BUNDLE_ROOT");
    if (!overridden.isEmpty()) {
        return QDir::cleanPath(overridden);
    }
    return QStringLiteral(OSTREL_BUNDLE_ROOT);
}

QString Bundle::deliverablePath(const QString& deliverable)
{
    const QString app = root() + QStringLiteral("/Ostrel.app");
    // Only "Ostrel" maps to the app folder; any other name is taken as a provider inside its
    // PlugIns folder.
    if (deliverable == QLatin1String("Ostrel")) {
        return app;
    }
    return app + QStringLiteral("/PlugIns/") + deliverable + QStringLiteral(".appex");
}

std::optional<Bundle> Bundle::open(const QString& path)
{
    if (path.isEmpty()) {
        return std::nullopt;
    }
    const QFileInfo info(path);
    if (!info.isDir()) {
        return std::nullopt;
    }
    const QString clean = QDir::cleanPath(info.absoluteFilePath());
    const QString resources = clean + QStringLiteral("/Resources");
    // The "Resources" subfolder is used when it is a folder; otherwise resources sit directly in
    // the bundle folder.
    const QString resourcePath = QFileInfo(resources).isDir() ? resources : clean;
    return Bundle(clean, resourcePath, readInfo(clean));
}

QString Bundle::pathForResource(const QString& name, const QString& type) const
{
    const QString candidate =
        m_resourcePath + QLatin1Char('/') + name + (type.isEmpty() ? QString() : QLatin1Char('.') + type);
    return QFileInfo::exists(candidate) ? candidate : QString();
}

QString Bundle::bundleIdentifier() const
{
    const QJsonValue value = m_info.value(QStringLiteral("CFBundleIdentifier"));
    return value.isString() ? value.toString() : QString();
}

QString Bundle::shortVersion() const
{
    const QJsonValue value = m_info.value(QStringLiteral("CFBundleShortVersionString"));
    return value.isString() ? value.toString() : QString();
}

QStringList Bundle::entitledAppGroups() const
{
    return textsOf(m_info.value(QStringLiteral("Entitlements"))
                       .toObject()
                       .value(QStringLiteral("application-groups")));
}

QStringList Bundle::keychainAccessGroups() const
{
    return textsOf(m_info.value(QStringLiteral("Entitlements"))
                       .toObject()
                       .value(QStringLiteral("keychain-access-groups")));
}

} // namespace ostrel::platform
