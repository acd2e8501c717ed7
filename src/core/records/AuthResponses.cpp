/*
 * Reads the answers of the sign-in, revision and recovery endpoints from JSON. Each read() maps
 * the members by key through RecordReader, and each decode() passes the UTF-8 bytes to
 * decodeRecord for its own type.
 */
#include "core/records/AuthResponses.h"

#include "core/json/RecordCodec.h"

namespace ostrel {

TokenResponse TokenResponse::read(const RecordReader& r)
{
    // Only the access token is required; an answer without a refresh token or profile still
    // decodes.
    return TokenResponse{
        .accessToken = r.required<QString>("accessToken"),
        .refreshToken = r.optional<QString>("refreshToken"),
        .profile = r.optional<Profile>("profile"),
    };
}

TokenResponse TokenResponse::decode(const QByteArray& utf8)
{
    return decodeRecord<TokenResponse>(utf8);
}

PreloginResponse PreloginResponse::read(const RecordReader& r)
{
    // Both members are required; iterations is taken as a 64-bit integer.
    return PreloginResponse{
        .iterations = r.required<qint64>("iterations"),
        .salt = r.required<QString>("salt"),
    };
}

PreloginResponse PreloginResponse::decode(const QByteArray& utf8)
{
    return decodeRecord<PreloginResponse>(utf8);
}

RevisionResponse RevisionResponse::read(const RecordReader& r)
{
    // A missing revisionDate fails the whole answer.
    return RevisionResponse{.revisionDate = r.required<QString>("revisionDate")};
}

RevisionResponse RevisionResponse::decode(const QByteArray& utf8)
{
    return decodeRecord<RevisionResponse>(utf8);
}

RecoverStartResponse RecoverStartResponse::read(const RecordReader& r)
{
    return RecoverStartResponse{
        .recoveryProtectedUserKey = r.required<QString>("recoveryProtectedUserKey"),
    };
}

RecoverStartResponse RecoverStartResponse::decode(const QByteArray& utf8)
{
    return decodeRecord<RecoverStartResponse>(utf8);
}

RecoverFinishResponse RecoverFinishResponse::read(const RecordReader& r)
{
    // Every member is optional, so even an empty JSON object decodes.
    return RecoverFinishResponse{
        .accessToken = r.optional<QString>("accessToken"),
        .refreshToken = r.optional<QString>("refreshToken"),
        .profile = r.optional<Profile>("profile"),
        .reconnect = r.optional<bool>("reconnect"),
    };
}

RecoverFinishResponse RecoverFinishResponse::decode(const QByteArray& utf8)
{
    return decodeRecord<RecoverFinishResponse>(utf8);
}

} // namespace ostrel
