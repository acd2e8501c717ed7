#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel::platform {

// One table of localized texts in the platform's ".strings" format:
//
//     /* A comment, possibly over several lines */
//     "key" = "value"; // a comment to the end of the line
//
// Keys and values are quoted UTF-8 texts (no NUL) in which \" \\ \n \t and \r are the only escapes.
// Tables are kept one entry a line, so a damaged line (an unterminated quote, an unknown
// escape, a missing "=" or ";", bytes that are not UTF-8) loses only itself: reading skips it,
// notes its number and goes on with the next line. When a key is given twice the last entry wins.
class StringTable final
{
public:
    StringTable() = default;

    // Reads a table from the text of a ".strings" file; a leading byte-order mark is ignored.
    static StringTable parse(QByteArrayView text);
    // Reads the file at path; nothing when it cannot be opened.
    static std::optional<StringTable> load(const QString& path);

    std::optional<QString> value(const QString& key) const;
    bool contains(const QString& key) const { return m_values.contains(key); }
    // Every key, in the order of its first entry.
    const QStringList& keys() const { return m_keys; }
    qsizetype size() const { return m_keys.size(); }

    // 1-based numbers of the lines that were skipped as damaged.
    const QList<int>& damagedLines() const { return m_damagedLines; }
    // Keys that have more than one entry.
    const QStringList& repeatedKeys() const { return m_repeatedKeys; }

    bool operator==(const StringTable&) const = default;

private:
    QHash<QString, QString> m_values;
    QStringList m_keys;
    QList<int> m_damagedLines;
    QStringList m_repeatedKeys;
};

} // namespace ostrel::platform
