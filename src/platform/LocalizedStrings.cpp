/*
 * Resolves a bundle's resource folder to one localization and loads its string table. forResources
 * lists the "<code>.lproj" folders and expands each preferred language into its fallback tags. It
 * matches those tags against the codes and opens the chosen folder through openFolder, which loads
 * the table once into a shared, immutable StringTable.
 */
#include "platform/LocalizedStrings.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace ostrel::platform {

namespace {

const QString kTableFile = u"Localizable.strings"_s;
const QString kFolderSuffix = u".lproj"_s;

// "pt-BR" → "pt-BR", "pt"; "zh_Hant_TW" → "zh-Hant-TW", "zh-Hant", "zh".
QStringList fallbacksOf(QString language)
{
    language.replace(u'_', u'-');
    QStringList tags;
    // Drops one trailing subtag per round until none is left; an empty language gives no tags.
    while (!language.isEmpty()) {
        tags.append(language);
        const qsizetype dash = language.lastIndexOf(u'-');
        language.truncate(dash < 0 ? 0 : dash);
    }
    return tags;
}

std::optional<QString> matchIn(const QStringList& available, const QString& tag)
{
    for (const QString& code : available) {
        QString normalised = code;
        normalised.replace(u'_', u'-');
        if (normalised.compare(tag, Qt::CaseInsensitive) == 0) {
            // Returns the folder's own spelling rather than the tag, since it forms the folder
            // path. When several codes match, the first in sorted order wins.
            return code;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<LocalizedStrings> LocalizedStrings::openFolder(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isDir()) {
        return std::nullopt;
    }
    LocalizedStrings bundle;
    bundle.m_folder = QDir::cleanPath(path);
    std::optional<StringTable> table = StringTable::load(bundle.m_folder + u'/' + kTableFile);
    // Copies of the bundle share this one table through the shared pointer.
    bundle.m_table = std::make_shared<const StringTable>(table ? std::move(*table) : StringTable());
    return bundle;
}

LocalizedStrings LocalizedStrings::forResources(const QString& resourcePath,
                                                const QStringList& preferredLanguages,
                                                const QString& developmentRegion)
{
    const QStringList available = localizations(resourcePath);
    std::optional<QString> chosen;
    for (const QString& language : preferredLanguages) {
        // All fallbacks of a language are tried before the next language. With preferences "de-AT"
        // then "fr", and folders de and fr, "de" wins.
        for (const QString& tag : fallbacksOf(language)) {
            chosen = matchIn(available, tag);
            if (chosen) {
                break;
            }
        }
        if (chosen) {
            break;
        }
    }
    if (!chosen && !developmentRegion.isEmpty()) {
        // The development region is matched as given, without fallback tags.
        chosen = matchIn(available, developmentRegion);
    }
    if (chosen) {
        if (std::optional<LocalizedStrings> bundle =
                openFolder(localizationFolder(resourcePath, *chosen))) {
            // If the chosen folder cannot be opened, the result is the empty bundle; no other
            // match is tried.
            return *bundle;
        }
    }
    return {};
}

QString LocalizedStrings::localizedString(const QString& key, const QString& defaultValue) const
{
    if (!m_table) {
        return defaultValue;
    }
    return m_table->value(key).value_or(defaultValue);
}

QStringList localizations(const QString& resourcePath)
{
    if (resourcePath.isEmpty()) {
        return {};
    }
    QStringList codes;
    const QStringList folders =
        QDir(resourcePath).entryList({u"*"_s + kFolderSuffix}, QDir::Dirs, QDir::Name);
    for (const QString& folder : folders) {
        const QString code = folder.chopped(kFolderSuffix.size());
        // A folder named just ".lproj" gives an empty code and is skipped.
        if (!code.isEmpty()) {
            codes.append(code);
        }
    }
    return codes;
}

QString localizationFolder(const QString& resourcePath, const QString& code)
{
    return resourcePath + u'/' + code + kFolderSuffix;
}

} // namespace ostrel::platform
