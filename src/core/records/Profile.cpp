/*
 * Maps the key-derivation parameters, display preferences and account profile to and from JSON
 * records. Each read() marks which members are required and reads the others optionally or
 * leniently with a default. Each write() puts every member. encoded() and decode() pass a whole
 * Profile through encodeRecord and decodeRecord.
 */
#include "core/records/Profile.h"

#include "core/json/RecordCodec.h"

namespace ostrel {

Kdf Kdf::read(const RecordReader& r)
{
    // Iterations and salt are required, so a kdf member lacking either fails the read.
    return Kdf{
        .algorithm = r.optional<QString>("algorithm"),
        .iterations = r.required<qint64>("iterations"),
        .salt = r.required<QString>("salt"),
    };
}

void Kdf::write(RecordWriter& w) const
{
    w.put("algorithm", algorithm);
    w.put("iterations", iterations);
    w.put("salt", salt);
}

UserPreferences UserPreferences::read(const RecordReader& r)
{
    // Each preference is optional, so an empty preferences object reads as all unset.
    return UserPreferences{
        .theme = r.optional<QString>("theme"),
        .accent = r.optional<QString>("accent"),
        .language = r.optional<QString>("language"),
    };
}

void UserPreferences::write(RecordWriter& w) const
{
    w.put("theme", theme);
    w.put("accent", accent);
    w.put("language", language);
}

Profile Profile::read(const RecordReader& r)
{
    // id, email and kdf are required; every other member falls back to its default. A profile
    // without "hasMasterPassword" is therefore read as having a master password.
    return Profile{
        .id = r.required<QString>("id"),
        .email = r.required<QString>("email"),
        .name = r.lenient("name", QString()),
        .isAdmin = r.lenient("isAdmin", false),
        .hasMasterPassword = r.lenient("hasMasterPassword", true),
        .kdf = r.required<Kdf>("kdf"),
        .protectedUserKey = r.lenient<QString>("protectedUserKey"),
        .publicKey = r.lenient<QString>("publicKey"),
        .protectedPrivateKey = r.lenient<QString>("protectedPrivateKey"),
        .preferences = r.lenient("preferences", UserPreferences()),
        .avatar = r.lenient<QString>("avatar"),
        .hasRecoveryKey = r.lenient("hasRecoveryKey", false),
        .revisionDate = r.lenient<QString>("revisionDate"),
    };
}

void Profile::write(RecordWriter& w) const
{
    // All thirteen members are written, in the order read() takes them.
    w.put("id", id);
    w.put("email", email);
    w.put("name", name);
    w.put("isAdmin", isAdmin);
    w.put("hasMasterPassword", hasMasterPassword);
    w.put("kdf", kdf);
    w.put("protectedUserKey", protectedUserKey);
    w.put("publicKey", publicKey);
    w.put("protectedPrivateKey", protectedPrivateKey);
    w.put("preferences", preferences);
    w.put("avatar", avatar);
    w.put("hasRecoveryKey", hasRecoveryKey);
    w.put("revisionDate", revisionDate);
}

QByteArray Profile::encoded() const
{
    return encodeRecord(*this);
}

Profile Profile::decode(const QByteArray& utf8)
{
    return decodeRecord<Profile>(utf8);
}

} // namespace ostrel
