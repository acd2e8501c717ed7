#pragma once

#include <QByteArray>
#include <QString>

namespace ostrel {

class RecordReader;
class RecordWriter;

// Every member of these three records is lenient: a missing or malformed value takes its
// default, so an older or newer server never blocks the app.
struct SsoConfig
{
    bool enabled = false;
    QString displayName = QStringLiteral("SSO");

    static SsoConfig read(const RecordReader& reader);
    void write(RecordWriter& writer) const;
    bool operator==(const SsoConfig&) const = default;
};

struct Features
{
    bool icons = true;
    bool breachCheck = true;
    bool passkeys = true;

    static Features read(const RecordReader& reader);
    void write(RecordWriter& writer) const;
    bool operator==(const Features&) const = default;
};

// The server's configuration answer, cached under the setting "serverConfig".
struct ServerConfig
{
    QString version;
    bool setupRequired = false;
    bool localLoginEnabled = true;
    SsoConfig sso;
    Features features;
    QString defaultLanguage = QStringLiteral("fr");

    static ServerConfig read(const RecordReader& reader);
    void write(RecordWriter& writer) const;
    bool operator==(const ServerConfig&) const = default;

    // The JSON text kept under "serverConfig" (all six keys) and its reading back. decode()
    // fails (DecodingError) only when the text is not a JSON object.
    QByteArray encoded() const;
    static ServerConfig decode(const QByteArray& utf8);
};

} // namespace ostrel
