/*
 * Keeps each suite as one JSON object whose values are [type, payload] pairs, so a read gives back
 * the Qt type that was written rather than whatever JSON would infer. Every read parses the whole
 * file through readFile. Every write goes through modify: it takes this process's mutex, then the
 * lock file, rereads the file, applies a mutation, and writes the result atomically only when the
 * mutation reports a change. encode and decode mirror each other under a shared nesting limit,
 * while serialize and parse apply them key by key and drop values they cannot handle. A damaged
 * file reads as empty and is moved aside only on the next real write.
 */
#include "platform/Defaults.h"

#include "platform/Bundle.h"
#include "platform/Directories.h"
#include "platform/Files.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QThread>
#include <QVariantMap>

#include <chrono>
#include <cmath>
#include <limits>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ostrel::platform {

namespace {

// Settings files are small; a file larger than this is not ours and reads as damaged.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;
// How long a write waits for another process's write of the same suite before going ahead.
constexpr auto kLockWait = std::chrono::seconds(3);
// Nesting limit for arrays: a top-level value is at depth 0 and each array level adds one, so an
// element at depth 9 makes the whole value unstorable or unreadable.
constexpr int kMaxDepth = 8;

// Serialises this process's writes; the lock file serialises them with other processes.
QMutex& writeMutex()
{
    // A function-local static, so it is built once, on first use, in a thread-safe way.
    static QMutex mutex;
    return mutex;
}

// --- encoding: every value is a [type, payload] pair, so types survive the JSON round trip ---

std::optional<QJsonValue> encode(const QVariant& value, int depth)
{
    if (depth > kMaxDepth) {
        return std::nullopt;
    }
    auto pair = [](const char* type, const QJsonValue& payload) {
        return QJsonValue(QJsonArray{QString::fromLatin1(type), payload});
    };
    switch (value.typeId()) {
    case QMetaType::Bool:
        return pair("bool", value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
        // Integers are written as decimal text because JSON numbers are doubles: 9007199254740993
        // would come back as ...992, but as text it stays exact.
        return pair("int", QString::number(value.toLongLong()));
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
        const qulonglong u = value.toULongLong();
        // decode reads integers back as signed 64-bit, so an unsigned value above
        // 9223372036854775807 (for example 2^63) could not round-trip and is refused.
        if (u > static_cast<qulonglong>(std::numeric_limits<qint64>::max())) {
            return std::nullopt;
        }
        return pair("int", QString::number(static_cast<qint64>(u)));
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // NaN and infinities have no JSON form, so they are refused rather than written as
        // something else.
        if (!std::isfinite(d)) {
            return std::nullopt;
        }
        return pair("double", d);
    }
    case QMetaType::QString:
        return pair("string", value.toString());
    case QMetaType::QByteArray:
        return pair("data", QString::fromLatin1(value.toByteArray().toBase64()));
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        if (!date.isValid()) {
            return std::nullopt;
        }
        // Only the instant is kept, as milliseconds since the epoch; decode returns it in UTC, so
        // the original time zone is lost.
        return pair("date", QString::number(date.toMSecsSinceEpoch()));
    }
    // A string list is written as a plain array of string pairs, so it reads back as a
    // QVariantList of QString, which is the form stringList() expects.
    case QMetaType::QStringList: {
        QJsonArray elements;
        for (const QString& text : value.toStringList()) {
            elements.append(pair("string", text));
        }
        return pair("array", elements);
    }
    case QMetaType::QVariantList: {
        QJsonArray elements;
        for (const QVariant& element : value.toList()) {
            const std::optional<QJsonValue> encoded = encode(element, depth + 1);
            // One element that cannot be encoded fails the whole list, unlike parse and serialize,
            // which only drop that one key.
            if (!encoded) {
                return std::nullopt;
            }
            elements.append(*encoded);
        }
        return pair("array", elements);
    }
    default:
        return std::nullopt;
    }
}

std::optional<QVariant> decode(const QJsonValue& json, int depth)
{
    if (depth > kMaxDepth || !json.isArray()) {
        return std::nullopt;
    }
    const QJsonArray pair = json.toArray();
    // Only an exact two-element array with a text tag is a value; anything else is unreadable.
    if (pair.size() != 2 || !pair.at(0).isString()) {
        return std::nullopt;
    }
    const QString type = pair.at(0).toString();
    const QJsonValue payload = pair.at(1);
    // The tag and the payload's JSON kind must agree: ["int", 5] is refused because an integer's
    // payload must be text.
    if (type == QLatin1String("bool") && payload.isBool()) {
        return QVariant(payload.toBool());
    }
    if (type == QLatin1String("int") && payload.isString()) {
        bool ok = false;
        // toLongLong fails on non-digits and on values outside 64-bit range, so an overflowing
        // stamp is dropped rather than wrapped.
        const qlonglong n = payload.toString().toLongLong(&ok);
        return ok ? std::optional<QVariant>(QVariant(n)) : std::nullopt;
    }
    if (type == QLatin1String("double") && payload.isDouble()) {
        return QVariant(payload.toDouble());
    }
    if (type == QLatin1String("string") && payload.isString()) {
        return QVariant(payload.toString());
    }
    if (type == QLatin1String("data") && payload.isString()) {
        // With AbortOnBase64DecodingErrors, a stray character makes the whole value unreadable
        // instead of being skipped silently.
        const auto decoded = QByteArray::fromBase64Encoding(payload.toString().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        return decoded ? std::optional<QVariant>(QVariant(*decoded)) : std::nullopt;
    }
    if (type == QLatin1String("date") && payload.isString()) {
        bool ok = false;
        const qint64 ms = payload.toString().toLongLong(&ok);
        const QDateTime date = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        // A stamp beyond the calendar could be read but never written back: not a value.
        return ok && date.isValid() ? std::optional<QVariant>(QVariant(date)) : std::nullopt;
    }
    if (type == QLatin1String("array") && payload.isArray()) {
        QVariantList elements;
        for (const QJsonValue& element : payload.toArray()) {
            const std::optional<QVariant> decoded = decode(element, depth + 1);
            if (!decoded) {
                return std::nullopt;
            }
            elements.append(*decoded);
        }
        return QVariant(elements);
    }
    return std::nullopt;
}

struct Contents
{
    // All values that could be read from the file; empty when the file is missing or damaged.
    QVariantMap values;
    bool damaged = false; // the file exists but is not a settings file
};

Contents readFile(const QString& path)
{
    // A FIFO or a device in place of the file must neither hang nor flood the process.
    const Files::Contents file = Files::readRegular(path, kMaxFileBytes);
    // A missing file is empty but not damaged, so the first write just creates it and renames
    // nothing.
    if (file.status == Files::Contents::Status::Missing) {
        return {};
    }
    if (file.status == Files::Contents::Status::Damaged) {
        return {{}, true};
    }
    // Bytes that are not a JSON object mark the file as damaged, so modify will move it aside
    // before overwriting it.
    std::optional<QVariantMap> values = Defaults::parse(file.bytes);
    if (!values) {
        return {{}, true};
    }
    return {std::move(*values), false};
}

// An advisory lock on "<file>.lock", held for one read-modify-write. flock() locks are released
// by the kernel when the holder exits, so a crashed writer never blocks the others.
class FileLock final
{
public:
    explicit FileLock(const QString& path)
    {
        // O_CLOEXEC keeps child processes from inheriting the descriptor, and with it the lock.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            // When the lock file cannot be opened, no lock is held and the write goes ahead
            // unserialised.
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + kLockWait;
        // Polls without blocking every 5 ms until kLockWait runs out, which is about 600 tries
        // over 3 s.
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                // A writer stuck that long is not coming back soon: go ahead rather than hang.
                return;
            }
            QThread::msleep(5);
        }
    }
    ~FileLock()
    {
        if (m_fd >= 0) {
            ::close(m_fd); // also releases the lock
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int m_fd = -1;
};

void writeFile(const QString& path, const QVariantMap& values)
{
    Files::writeAtomically(path, Defaults::serialize(values));
}

template <typename Mutate>
void modify(const QString& path, Mutate mutate)
{
    // When the preferences folder cannot be made, the write is dropped without a report.
    if (!Directories::makePrivatePath(Directories::preferences())) {
        return;
    }
    // The mutex comes before the lock file, so threads of this process queue on the mutex instead
    // of polling flock against each other.
    const QMutexLocker processLock(&writeMutex());
    const FileLock fileLock(path + QStringLiteral(".lock"));
    // The file is reread under both locks, so writes that other processes made since this process
    // last read it are kept.
    Contents contents = readFile(path);
    // A mutation that reports no change writes nothing, which also leaves a damaged file untouched
    // in place.
    if (!mutate(contents.values)) {
        return;
    }
    if (contents.damaged) {
        // Keep what was there for inspection instead of silently overwriting it.
        const QString aside = path + QStringLiteral(".damaged");
        // QFile::rename fails when the target exists, so the old copy is removed first: only the
        // latest damaged file is kept.
        QFile::remove(aside);
        QFile::rename(path, aside);
    }
    writeFile(path, contents.values);
}

bool isStorable(const QVariant& value, int depth)
{
    // Encodes and throws the result away; used to refuse a value before any lock is taken.
    return encode(value, depth).has_value();
}

} // namespace

Defaults::Defaults(QString name) : m_name(std::move(name)) {}

std::optional<QVariantMap> Defaults::parse(const QByteArray& contents)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(contents, &error);
    // Valid JSON whose top level is not an object, such as an array, is not a settings file.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        return std::nullopt;
    }
    QVariantMap values;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // One unreadable value does not cost the others.
        if (const std::optional<QVariant> value = decode(it.value(), 0)) {
            values.insert(it.key(), *value);
        }
    }
    return values;
}

QByteArray Defaults::serialize(const QVariantMap& values)
{
    QJsonObject object;
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (const std::optional<QJsonValue> encoded = encode(it.value(), 0)) {
            object.insert(it.key(), *encoded);
        }
    }
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

Defaults Defaults::standard()
{
    const QString identifier = Bundle::main().bundleIdentifier();
    // Falls back to a fixed suite name when the bundle identifier is not a usable file name, for
    // example when it is empty.
    return Defaults(Directories::isSafeName(identifier) ? identifier : QStringLiteral("Ostrel"));
}

std::optional<Defaults> Defaults::suite(const QString& name)
{
    if (!Directories::isSafeName(name)) {
        return std::nullopt;
    }
    return Defaults(name);
}

QString Defaults::filePath() const
{
    return Directories::preferences() + QLatin1Char('/') + m_name + QStringLiteral(".json");
}

QVariant Defaults::object(const QString& key) const
{
    // Nothing is cached: each call parses the file again, so it sees other processes' writes at
    // once.
    return readFile(filePath()).values.value(key);
}

std::optional<bool> Defaults::boolean(const QString& key) const
{
    const QVariant value = object(key);
    // The type match is exact: a stored integer reads as nothing here, and a stored bool reads as
    // nothing from integer().
    return value.typeId() == QMetaType::Bool ? std::optional<bool>(value.toBool()) : std::nullopt;
}

bool Defaults::boolean(const QString& key, bool defaultValue) const
{
    return boolean(key).value_or(defaultValue);
}

std::optional<qint64> Defaults::integer(const QString& key) const
{
    const QVariant value = object(key);
    // decode makes every integer a qlonglong, so a value set as Int or Short reads back under
    // LongLong.
    return value.typeId() == QMetaType::LongLong ? std::optional<qint64>(value.toLongLong())
                                                 : std::nullopt;
}

qint64 Defaults::integer(const QString& key, qint64 defaultValue) const
{
    return integer(key).value_or(defaultValue);
}

std::optional<double> Defaults::number(const QString& key) const
{
    const QVariant value = object(key);
    return value.typeId() == QMetaType::Double ? std::optional<double>(value.toDouble())
                                               : std::nullopt;
}

std::optional<QString> Defaults::string(const QString& key) const
{
    const QVariant value = object(key);
    return value.typeId() == QMetaType::QString ? std::optional<QString>(value.toString())
                                                : std::nullopt;
}

std::optional<QByteArray> Defaults::data(const QString& key) const
{
    const QVariant value = object(key);
    return value.typeId() == QMetaType::QByteArray
               ? std::optional<QByteArray>(value.toByteArray())
               : std::nullopt;
}

std::optional<QDateTime> Defaults::date(const QString& key) const
{
    const QVariant value = object(key);
    return value.typeId() == QMetaType::QDateTime
               ? std::optional<QDateTime>(value.toDateTime())
               : std::nullopt;
}

std::optional<QVariantList> Defaults::array(const QString& key) const
{
    const QVariant value = object(key);
    return value.typeId() == QMetaType::QVariantList ? std::optional<QVariantList>(value.toList())
                                                     : std::nullopt;
}

std::optional<QStringList> Defaults::stringList(const QString& key) const
{
    const std::optional<QVariantList> elements = array(key);
    if (!elements) {
        return std::nullopt;
    }
    QStringList texts;
    for (const QVariant& element : *elements) {
        // A single non-text element yields nothing, even though array() returns the same list.
        if (element.typeId() != QMetaType::QString) {
            return std::nullopt;
        }
        texts.append(element.toString());
    }
    return texts;
}

void Defaults::set(const QString& key, const QVariant& value) const
{
    // Null and invalid values are removals, which keeps set(key, QVariant()) in line with update's
    // rule.
    if (!value.isValid() || value.isNull()) {
        remove(key);
        return;
    }
    // An unstorable value is refused before locking, so the file is neither read nor rewritten.
    if (!isStorable(value, 0)) {
        return;
    }
    modify(filePath(), [&](QVariantMap& values) {
        values.insert(key, value);
        // Always reports a change, so the file is rewritten even when the same value was already
        // stored.
        return true;
    });
}

void Defaults::remove(const QString& key) const
{
    // Writes only when the key was present; removing an absent key leaves the file untouched.
    modify(filePath(), [&](QVariantMap& values) { return values.remove(key) > 0; });
}

void Defaults::update(
    const QString& key,
    const std::function<std::optional<QVariant>(const QVariant& stored)>& change) const
{
    modify(filePath(), [&](QVariantMap& values) {
        // change receives an invalid QVariant when the key is absent, and its result decides
        // whether anything is written.
        const std::optional<QVariant> next = change(values.value(key));
        if (!next) {
            return false;
        }
        if (!next->isValid() || next->isNull()) {
            return values.remove(key) > 0;
        }
        // An unstorable result reports no change, so the suite stays as it was.
        if (!isStorable(*next, 0)) {
            return false;
        }
        values.insert(key, *next);
        return true;
    });
}

} // namespace ostrel::platform
