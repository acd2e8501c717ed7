#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace ostrel::platform {

// A deliverable's bundle: a folder with an Info dictionary ("Info.json") and a resource folder
// ("Resources", or the bundle folder itself when it has none) that holds one "<code>.lproj" folder
// per language. The app is "Ostrel.app"; the AutoFill provider lives inside it as
// "Ostrel.app/PlugIns/OstrelAutoFill.appex", so it can find its host app's bundle.
class Bundle final
{
public:
    // The bundle of the running deliverable. Chosen once, on first use: the path given to
    // setMainPath() before that, else $OSTREL_MAIN_BUNDLE, else the app's bundle.
    static const Bundle& main();

    // Names the main bundle; only effective before the first main(). Program entries call it.
    static void setMainPath(const QString& path);

    // Where the bundles of this build live: $OSTREL_BUNDLE_ROOT, else the build tree's folder.
    static QString root();
    // The bundle folder of a deliverable ("Ostrel" or "OstrelAutoFill") under root().
    static QString deliverablePath(const QString& deliverable);

    // The bundle at a folder; nothing when there is no such folder. A missing or damaged Info
    // dictionary reads as empty.
    static std::optional<Bundle> open(const QString& path);

    // The bundle's folder, without a trailing separator.
    QString path() const { return m_path; }
    // The folder that holds the "<code>.lproj" folders.
    QString resourcePath() const { return m_resourcePath; }
    // The resource "<name>.<type>" when it exists (file or folder), else an empty text.
    QString pathForResource(const QString& name, const QString& type) const;

    const QJsonObject& infoDictionary() const { return m_info; }
    // The Info value of key; undefined when absent.
    QJsonValue infoValue(const QString& key) const { return m_info.value(key); }
    // "CFBundleIdentifier" when it is a text, else empty.
    QString bundleIdentifier() const;
    // "CFBundleShortVersionString" when it is a text, else empty.
    QString shortVersion() const;

    // What the deliverable is entitled to: the app groups whose containers it may open and the
    // keychain access groups it may use (the first one is its default group).
    QStringList entitledAppGroups() const;
    QStringList keychainAccessGroups() const;

    bool operator==(const Bundle& other) const { return m_path == other.m_path; }

private:
    Bundle(QString path, QString resourcePath, QJsonObject info);

    QString m_path;
    QString m_resourcePath;
    QJsonObject m_info;
};

} // namespace ostrel::platform
