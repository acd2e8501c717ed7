#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace ostrel {

class RecordReader;
class RecordWriter;

// Parameters of the master-key derivation. The algorithm is carried, not interpreted.
struct Kdf
{
    std::optional<QString> algorithm;
    qint64 iterations = 0;
    QString salt; // standard base64 of the salt bytes

    static Kdf read(const RecordReader& reader);
    void write(RecordWriter& writer) const;
    bool operator==(const Kdf&) const = default;
};

// The account's display preferences, each one unset until the user chooses.
struct UserPreferences
{
    std::optional<QString> theme;    // "dark", "light", anything else: the system's choice
    std::optional<QString> accent;   // "#" and six hexadecimal digits
    std::optional<QString> language; // a language code

    static UserPreferences read(const RecordReader& reader);
    void write(RecordWriter& writer) const;
    bool operator==(const UserPreferences&) const = default;
};

// The signed-in account. Secrets in it are ciphertext: the protected keys are encrypted strings.
struct Profile
{
    QString id;
    QString email;
    QString name;
    bool isAdmin = false;
    bool hasMasterPassword = true; // false for a single sign-on account without one yet
    Kdf kdf;
    std::optional<QString> protectedUserKey;
    std::optional<QString> publicKey; // base64 of the SubjectPublicKeyInfo DER
    std::optional<QString> protectedPrivateKey;
    UserPreferences preferences;
    std::optional<QString> avatar; // a "data:" URL
    bool hasRecoveryKey = false;
    std::optional<QString> revisionDate;

    static Profile read(const RecordReader& reader);
    void write(RecordWriter& writer) const;
    bool operator==(const Profile&) const = default;

    // The content of "profile.json" and its reading back. decode() throws DecodingError.
    QByteArray encoded() const;
    static Profile decode(const QByteArray& utf8);
};

} // namespace ostrel
