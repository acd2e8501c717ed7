/*
 * Reads and writes the server's configuration and its two nested records. Each read() builds a
 * default-constructed record and reads every member leniently against that default. Each write()
 * puts every member. encoded() and decode() pass a whole ServerConfig through encodeRecord and
 * decodeRecord.
 */
#include "core/records/ServerConfig.h"

#include "core/json/RecordCodec.h"

namespace ostrel {

SsoConfig SsoConfig::read(const RecordReader& r)
{
    // Defaults come from a default-constructed record, so they live only in the header's member
    // initializers: a missing displayName gives "SSO".
    const SsoConfig defaults;
    return SsoConfig{
        .enabled = r.lenient("enabled", defaults.enabled),
        .displayName = r.lenient("displayName", defaults.displayName),
    };
}

void SsoConfig::write(RecordWriter& w) const
{
    w.put("enabled", enabled);
    w.put("displayName", displayName);
}

Features Features::read(const RecordReader& r)
{
    const Features defaults;
    return Features{
        .icons = r.lenient("icons", defaults.icons),
        .breachCheck = r.lenient("breachCheck", defaults.breachCheck),
        .passkeys = r.lenient("passkeys", defaults.passkeys),
    };
}

void Features::write(RecordWriter& w) const
{
    w.put("icons", icons);
    w.put("breachCheck", breachCheck);
    w.put("passkeys", passkeys);
}

ServerConfig ServerConfig::read(const RecordReader& r)
{
    const ServerConfig defaults;
    // The nested sso and features records fall back to their defaults the same way as the plain
    // members.
    return ServerConfig{
        .version = r.lenient("version", defaults.version),
        .setupRequired = r.lenient("setupRequired", defaults.setupRequired),
        .localLoginEnabled = r.lenient("localLoginEnabled", defaults.localLoginEnabled),
        .sso = r.lenient("sso", defaults.sso),
        .features = r.lenient("features", defaults.features),
        .defaultLanguage = r.lenient("defaultLanguage", defaults.defaultLanguage),
    };
}

void ServerConfig::write(RecordWriter& w) const
{
    // Every member is written, defaults included, so a cached copy reads back equal.
    w.put("version", version);
    w.put("setupRequired", setupRequired);
    w.put("localLoginEnabled", localLoginEnabled);
    w.put("sso", sso);
    w.put("features", features);
    w.put("defaultLanguage", defaultLanguage);
}

QByteArray ServerConfig::encoded() const
{
    return encodeRecord(*this);
}

ServerConfig ServerConfig::decode(const QByteArray& utf8)
{
    return decodeRecord<ServerConfig>(utf8);
}

} // namespace ostrel
