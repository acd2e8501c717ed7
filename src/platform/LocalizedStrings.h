#pragma once

#include "platform/StringTable.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace ostrel::platform {

// The texts that a resource bundle offers from its default string table, "Localizable.strings".
// A bundle's resource folder holds one "<code>.lproj" folder per localization; the folder of one
// localization is itself a bundle whose table sits directly inside it. The table is read once,
// when the bundle is opened, and never changes afterwards, so lookups are safe from any thread.
class LocalizedStrings final
{
public:
    // A bundle without a table: every lookup gives its default value.
    LocalizedStrings() = default;

    // Opens the folder at path as a bundle; nothing when there is no such folder. A folder
    // without a readable table opens and offers no texts.
    static std::optional<LocalizedStrings> openFolder(const QString& path);

    // What a bundle with this resource folder offers: the table of its localization that best
    // matches the preferred languages (first language first; "pt-BR" matches a "pt-BR" folder,
    // else a "pt" folder; letter case is ignored), else that of its development region, else none.
    static LocalizedStrings forResources(const QString& resourcePath,
                                         const QStringList& preferredLanguages,
                                         const QString& developmentRegion);

    // The text of key, or defaultValue when the table has no entry for it.
    QString localizedString(const QString& key, const QString& defaultValue) const;

    // The folder whose table answers (empty for a bundle without a table).
    const QString& folder() const { return m_folder; }

private:
    QString m_folder;
    std::shared_ptr<const StringTable> m_table;
};

// The localization codes of a resource folder: the names of its "<code>.lproj" folders, sorted.
QStringList localizations(const QString& resourcePath);

// Where the table of one localization lives: resourcePath/<code>.lproj.
QString localizationFolder(const QString& resourcePath, const QString& code);

} // namespace ostrel::platform
