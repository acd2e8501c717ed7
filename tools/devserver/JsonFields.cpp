/*
 * Reads members out of a parsed JSON object under strict type rules and turns every violation into
 * a 400 HttpError thrown through invalid. The optional readers treat an absent member and an
 * explicit null alike; the required readers build on them and add the "is required" check.
 * Encrypted and proof readers layer format checks from Secrets on top of the text readers, so
 * callers get either a well-formed value or an exception.
 */
#include "JsonFields.h"

#include "Http.h"
#include "Secrets.h"

#include <QJsonDocument>
#include <cmath>

namespace ostrel::devserver::JsonFields {

void invalid(const QString& message)
{
    // The exception carries the message to the dispatcher; since invalid is declared noreturn,
    // callers can dereference optionals right after calling it.
    throw HttpError{400, "invalid_request", message};
}

QJsonObject parseObject(const QByteArray& body)
{
    // An empty or whitespace-only body reads as an empty object, so every member of it then counts
    // as absent.
    if (body.trimmed().isEmpty()) {
        return {};
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // Arrays and bare values are rejected just like malformed JSON.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        invalid("The body must be a JSON object");
    }
    return doc.object();
}

std::optional<QString> optText(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) {
        return std::nullopt;
    }
    if (!v.isString()) {
        invalid(QString("\"%1\" must be a text").arg(key));
    }
    return v.toString();
}

QString text(const QJsonObject& o, const QString& key)
{
    const auto v = optText(o, key);
    // An empty string counts as missing, so "" for a required member fails with "is required".
    if (!v || v->isEmpty()) {
        invalid(QString("\"%1\" is required").arg(key));
    }
    return *v;
}

std::optional<QString> optEncrypted(const QJsonObject& o, const QString& key)
{
    const auto v = optText(o, key);
    // Only the shape is checked (see Secrets::isEncryptedString); nothing is decrypted.
    if (v && !Secrets::isEncryptedString(*v)) {
        invalid(QString("\"%1\" must be an encrypted string").arg(key));
    }
    return v;
}

QString encrypted(const QJsonObject& o, const QString& key)
{
    const auto v = optEncrypted(o, key);
    if (!v) {
        invalid(QString("\"%1\" is required").arg(key));
    }
    return *v;
}

std::optional<qint64> optInteger(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) {
        return std::nullopt;
    }
    // Strings, booleans and other non-numbers fail isDouble. 3.5 fails the floor test, and 1e16
    // fails the bound; 9.0e15 stays below 2^53, so every accepted value converts to qint64
    // exactly.
    const double d = v.toDouble(NAN);
    if (!v.isDouble() || std::floor(d) != d || std::fabs(d) > 9.0e15) {
        invalid(QString("\"%1\" must be an integer").arg(key));
    }
    return qint64(d);
}

qint64 integer(const QJsonObject& o, const QString& key)
{
    const auto v = optInteger(o, key);
    if (!v) {
        invalid(QString("\"%1\" is required").arg(key));
    }
    return *v;
}

bool boolean(const QJsonObject& o, const QString& key, bool fallback)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) {
        return fallback;
    }
    // Only true JSON booleans are accepted; 0, 1 or "true" are rejected rather than coerced.
    if (!v.isBool()) {
        invalid(QString("\"%1\" must be true or false").arg(key));
    }
    return v.toBool();
}

QJsonObject object(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) {
        return {};
    }
    if (!v.isObject()) {
        invalid(QString("\"%1\" must be an object").arg(key));
    }
    return v.toObject();
}

QJsonArray array(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) {
        return {};
    }
    if (!v.isArray()) {
        invalid(QString("\"%1\" must be an array").arg(key));
    }
    return v.toArray();
}

QByteArray proof(const QJsonObject& o, const QString& key)
{
    // text rejects an absent or empty member first; then the decode must be strict base64 of
    // exactly 32 bytes, which is 44 characters ending in one "=".
    const auto bytes = Secrets::decodeBase64(text(o, key));
    if (!bytes || bytes->size() != 32) {
        invalid(QString("\"%1\" must be the base64 of 32 bytes").arg(key));
    }
    return *bytes;
}

} // namespace ostrel::devserver::JsonFields
