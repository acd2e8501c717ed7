#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace ostrel::platform {

// A user-defaults suite: typed values under text keys, kept in one settings file per suite
// (Directories::preferences()/<name>.json). A Defaults is a cheap handle: every read goes to the
// file, so two processes that share a suite see each other's writes, and every write is a
// read-modify-write under a lock file, saved atomically (0600 in 0700 folders).
//
// Stored types: Bool, Int (64-bit), Double, String, Data, Date and arrays of these (an array of
// texts, an array of [id, host] pairs). Typed getters follow one rule: an absent key or a value
// of another type yields nothing (or the caller's default). A damaged file reads as empty; the
// next write keeps the damaged file beside the new one as "<name>.json.damaged".
// Writes never report errors, like the platform's.
class Defaults final
{
public:
    // The deliverable's standard suite, named after its bundle identifier.
    static Defaults standard();
    // A named suite (an app group's); nothing when the name is not a usable suite name.
    static std::optional<Defaults> suite(const QString& name);

    QString name() const { return m_name; }
    QString filePath() const;

    // The stored object: bool, qlonglong, double, QString, QByteArray, QDateTime (UTC) or
    // QVariantList; invalid when absent.
    QVariant object(const QString& key) const;
    bool contains(const QString& key) const { return object(key).isValid(); }

    std::optional<bool> boolean(const QString& key) const;
    bool boolean(const QString& key, bool defaultValue) const;
    std::optional<qint64> integer(const QString& key) const;
    qint64 integer(const QString& key, qint64 defaultValue) const;
    std::optional<double> number(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QDateTime> date(const QString& key) const;
    std::optional<QVariantList> array(const QString& key) const;
    // An array whose every element is a text.
    std::optional<QStringList> stringList(const QString& key) const;

    // Stores value under key: bool, any integer type, double, QString, QByteArray, QDateTime,
    // QStringList or QVariantList of these. An invalid or null value removes the key; a value of
    // another type changes nothing.
    void set(const QString& key, const QVariant& value) const;
    void remove(const QString& key) const;
    // Reads the value under key and stores what `change` makes of it as one step: no other
    // write of this suite, from this process or another, comes between the read and the write.
    // `change` gets the stored object (invalid when absent) and returns the new value: an invalid
    // QVariant removes the key, nothing leaves the suite untouched, a value that set() would not
    // store changes nothing. It runs while the suite is locked: keep it short and do not use the
    // suite from inside it.
    void update(const QString& key,
                const std::function<std::optional<QVariant>(const QVariant& stored)>& change) const;

    bool operator==(const Defaults& other) const { return m_name == other.m_name; }

    // The settings-file format: the values of a file's contents, nothing when the contents are
    // not a settings file (a value that cannot be read is left out, the others kept); and the
    // contents for some values (values of other types are left out).
    static std::optional<QVariantMap> parse(const QByteArray& contents);
    static QByteArray serialize(const QVariantMap& values);

private:
    explicit Defaults(QString name);

    QString m_name;
};

} // namespace ostrel::platform
