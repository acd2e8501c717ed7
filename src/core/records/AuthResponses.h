#pragma once

// Answers of the sign-in, revision and recovery endpoints. Decoded only; each decode() throws
// DecodingError.

#include "core/records/Profile.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace ostrel {

class RecordReader;

struct TokenResponse
{
    QString accessToken;
    std::optional<QString> refreshToken;
    std::optional<Profile> profile; // a present profile that does not decode fails the answer

    static TokenResponse read(const RecordReader& reader);
    static TokenResponse decode(const QByteArray& utf8);
    bool operator==(const TokenResponse&) const = default;
};

struct PreloginResponse
{
    qint64 iterations = 0;
    QString salt; // base64

    static PreloginResponse read(const RecordReader& reader);
    static PreloginResponse decode(const QByteArray& utf8);
    bool operator==(const PreloginResponse&) const = default;
};

struct RevisionResponse
{
    QString revisionDate;

    static RevisionResponse read(const RecordReader& reader);
    static RevisionResponse decode(const QByteArray& utf8);
    bool operator==(const RevisionResponse&) const = default;
};

struct RecoverStartResponse
{
    QString recoveryProtectedUserKey; // the user key under the recovery code's encKey

    static RecoverStartResponse read(const RecordReader& reader);
    static RecoverStartResponse decode(const QByteArray& utf8);
    bool operator==(const RecoverStartResponse&) const = default;
};

struct RecoverFinishResponse
{
    std::optional<QString> accessToken;
    std::optional<QString> refreshToken;
    std::optional<Profile> profile;
    std::optional<bool> reconnect;

    static RecoverFinishResponse read(const RecordReader& reader);
    static RecoverFinishResponse decode(const QByteArray& utf8);
    bool operator==(const RecoverFinishResponse&) const = default;
};

} // namespace ostrel
