#pragma once

#include <QString>
#include <exception>

namespace ostrel {

// A JSON text or record that could not be decoded: a syntax error, a missing key or a value of the
// wrong type. The message names where and what went wrong (a key path such as "items[3].data"),
// never a value, so it is safe to keep; callers show their own text in its place.
class DecodingError final : public std::exception
{
public:
    explicit DecodingError(QString reason, QString path = {});

    // Records the key or index ("[3]") of the enclosing value as the error travels outwards.
    void addOuterKey(const QString& key);

    const QString& path() const { return m_path; }
    const QString& reason() const { return m_reason; }
    QString message() const;
    const char* what() const noexcept override;

private:
    QString m_reason;
    QString m_path;
    QByteArray m_what;
};

} // namespace ostrel
