/*
 * Formats decoding errors as "path: reason" and grows the key path as the error passes outward,
 * keeping a UTF-8 copy of the message for what().
 */
#include "core/json/DecodingError.h"

namespace ostrel {

DecodingError::DecodingError(QString reason, QString path)
    : m_reason(std::move(reason)), m_path(std::move(path)), m_what(message().toUtf8())
{}

void DecodingError::addOuterKey(const QString& key)
{
    if (m_path.isEmpty()) {
        m_path = key;
    } else if (m_path.startsWith(QLatin1Char('['))) {
        // Path "[3].data" with key "items" becomes "items[3].data", with no dot.
        m_path = key + m_path;
    } else {
        m_path = key + QLatin1Char('.') + m_path;
    }
    // what() returns a pointer into this copy, so it is rebuilt whenever the path changes.
    m_what = message().toUtf8();
}

QString DecodingError::message() const
{
    if (m_path.isEmpty()) {
        return m_reason;
    }
    return m_path + QLatin1String(": ") + m_reason;
}

const char* DecodingError::what() const noexcept
{
    return m_what.constData();
}

} // namespace ostrel
