#include "platform/StringTable.h"

#include <QFile>
#include <QStringDecoder>

namespace ostrel::platform {

namespace {

struct Entry
{
    QString key;
    QString value;
};

// Walks the bytes of a table. Entries never span lines, so a failure inside one is answered by
// skipping to the next line; only block comments may cover several lines.
class Reader final
{
public:
    explicit Reader(QByteArrayView text) : m_text(text)
    {
        if (m_text.startsWith("\xEF\xBB\xBF")) {
            m_pos = 3;
        }
    }

    // The next entry, or nothing at the end of the text. Lines skipped on the way are added to
    // damaged.
    std::optional<Entry> next(QList<int>& damaged)
    {
        while (true) {
            if (!skipBlanksAndComments()) {
                markDamaged(damaged);
                skipLine();
                continue;
            }
            if (atEnd()) {
                return std::nullopt;
            }
            if (std::optional<Entry> entry = readEntry()) {
                return entry;
            }
            markDamaged(damaged);
            skipLine();
        }
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    char peek() const { return m_text[m_pos]; }
    bool startsWith(const char (&two)[3]) const
    {
        return m_pos + 1 < m_text.size() && m_text[m_pos] == two[0] && m_text[m_pos + 1] == two[1];
    }

    void markDamaged(QList<int>& damaged) const
    {
        if (damaged.isEmpty() || damaged.last() != m_line) {
            damaged.append(m_line);
        }
    }

    // Moves past the end of the current line.
    void skipLine()
    {
        while (!atEnd() && peek() != '\n') {
            ++m_pos;
        }
        if (!atEnd()) {
            ++m_pos;
            ++m_line;
        }
    }

    // Skips white space, line breaks and comments. False on a block comment that never ends;
    // the position is then on the line where it starts.
    bool skipBlanksAndComments()
    {
        while (!atEnd()) {
            const char c = peek();
            if (c == '\n') {
                ++m_pos;
                ++m_line;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++m_pos;
            } else if (startsWith("//")) {
                while (!atEnd() && peek() != '\n') {
                    ++m_pos;
                }
            } else if (startsWith("/*")) {
                // Once a search has found no end, none will: later searches would only rescan.
                const qsizetype end =
                    m_unclosedComment ? -1 : m_text.indexOf(QByteArrayView("*/"), m_pos + 2);
                if (end < 0) {
                    m_unclosedComment = true;
                    return false;
                }
                for (qsizetype i = m_pos; i < end; ++i) {
                    if (m_text[i] == '\n') {
                        ++m_line;
                    }
                }
                m_pos = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    void skipSpaces()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t')) {
            ++m_pos;
        }
    }

    bool expect(char c)
    {
        skipSpaces();
        if (atEnd() || peek() != c) {
            return false;
        }
        ++m_pos;
        return true;
    }

    // A quoted text on the current line, unescaped and decoded.
    std::optional<QString> readQuoted()
    {
        if (!expect('"')) {
            return std::nullopt;
        }
        QByteArray bytes;
        while (!atEnd()) {
            const char c = peek();
            // A text breaks at the end of its line; a NUL byte means the file is not text.
            if (c == '\n' || c == '\0') {
                return std::nullopt;
            }
            ++m_pos;
            if (c == '"') {
                QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
                QString text = decoder.decode(bytes);
                if (decoder.hasError()) {
                    return std::nullopt;
                }
                return text;
            }
            if (c != '\\') {
                bytes.append(c);
                continue;
            }
            if (atEnd()) {
                return std::nullopt;
            }
            switch (peek()) {
            case '"':
                bytes.append('"');
                break;
            case '\\':
                bytes.append('\\');
                break;
            case 'n':
                bytes.append('\n');
                break;
            case 't':
                bytes.append('\t');
                break;
            case 'r':
                bytes.append('\r');
                break;
            default:
                return std::nullopt;
            }
            ++m_pos;
        }
        return std::nullopt;
    }

    std::optional<Entry> readEntry()
    {
        std::optional<QString> key = readQuoted();
        if (!key || !expect('=')) {
            return std::nullopt;
        }
        std::optional<QString> value = readQuoted();
        if (!value || !expect(';')) {
            return std::nullopt;
        }
        return Entry{std::move(*key), std::move(*value)};
    }

    QByteArrayView m_text;
    qsizetype m_pos = 0;
    int m_line = 1;
    bool m_unclosedComment = false;
};

} // namespace

StringTable StringTable::parse(QByteArrayView text)
{
    StringTable table;
    Reader reader(text);
    while (std::optional<Entry> entry = reader.next(table.m_damagedLines)) {
        if (table.m_values.contains(entry->key)) {
            if (!table.m_repeatedKeys.contains(entry->key)) {
                table.m_repeatedKeys.append(entry->key);
            }
        } else {
            table.m_keys.append(entry->key);
        }
        table.m_values.insert(entry->key, entry->value);
    }
    return table;
}

std::optional<StringTable> StringTable::load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return parse(file.readAll());
}

std::optional<QString> StringTable::value(const QString& key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

} // namespace ostrel::platform
