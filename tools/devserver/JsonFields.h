#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <optional>

// Strict readers for request bodies and state files: a missing or mistyped member is a 400
// "invalid_request" naming the member, never a silent default.
namespace ostrel::devserver::JsonFields {

QJsonObject parseObject(const QByteArray& body);

QString text(const QJsonObject& o, const QString& key);                   // required, non-empty
std::optional<QString> optText(const QJsonObject& o, const QString& key); // absent or null: none
QString encrypted(const QJsonObject& o, const QString& key);              // required "v1." text
std::optional<QString> optEncrypted(const QJsonObject& o, const QString& key);
qint64 integer(const QJsonObject& o, const QString& key);
std::optional<qint64> optInteger(const QJsonObject& o, const QString& key);
bool boolean(const QJsonObject& o, const QString& key, bool fallback);
QJsonObject object(const QJsonObject& o, const QString& key); // absent or null: empty
QJsonArray array(const QJsonObject& o, const QString& key);   // absent or null: empty
// A base64 proof of 32 bytes, decoded.
QByteArray proof(const QJsonObject& o, const QString& key);

[[noreturn]] void invalid(const QString& message);

} // namespace ostrel::devserver::JsonFields
