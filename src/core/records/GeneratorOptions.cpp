/*
 * Stores the password generator's options as compact JSON and reads them back all or nothing.
 * toJson writes the six members. fromJson parses strictly and turns a parse error into nothing. It
 * then requires each key with its exact JSON type through readBool and readInt, so one missing or
 * wrongly typed member rejects the whole record.
 */
#include "core/records/GeneratorOptions.h"

#include "core/json/DecodingError.h"
#include "core/json/JsonText.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel::VaultCrypto {

namespace {

// Only a real JSON Boolean counts: a missing key, 1 or "true" gives nothing.
std::optional<bool> readBool(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isBool()) {
        return std::nullopt;
    }
    return value.toBool();
}

// A whole JSON number within the 64-bit integer range; a fraction is a wrong type. Values beyond
// the range of int are clamped: the generator limits the length to 4 … 128 anyway, so the
// passwords made from the record are the same.
std::optional<int> readInt(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double number = value.toDouble();
    // Refuses fractions and anything outside the 64-bit signed range: 3.5 and 1e20 give nothing.
    // 1e10 passes and is clamped below.
    if (!std::isfinite(number) || number != std::trunc(number) || number < -0x1p63 ||
        number >= 0x1p63) {
        return std::nullopt;
    }
    constexpr double low = std::numeric_limits<int>::min();
    constexpr double high = std::numeric_limits<int>::max();
    // Clamping happens in double before the cast, so the cast cannot overflow: 1e10 becomes
    // 2147483647.
    return static_cast<int>(std::clamp(number, low, high));
}

} // namespace

QByteArray GeneratorOptions::toJson() const
{
    const QJsonObject object{
        {QStringLiteral("length"), length},   {QStringLiteral("upper"), upper},
        {QStringLiteral("lower"), lower},     {QStringLiteral("digits"), digits},
        {QStringLiteral("symbols"), symbols}, {QStringLiteral("avoidAmbiguous"), avoidAmbiguous},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<GeneratorOptions> GeneratorOptions::fromJson(const QByteArray& data)
{
    QJsonDocument document;
    // A parse error becomes nothing rather than an exception, so callers can fall back to the
    // defaults.
    try {
        document = parseStrictJsonDocument(data);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
    // Valid JSON whose top level is an array or a scalar is refused as well.
    if (!document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    const std::optional<int> length = readInt(object, QStringLiteral("length"));
    const std::optional<bool> upper = readBool(object, QStringLiteral("upper"));
    const std::optional<bool> lower = readBool(object, QStringLiteral("lower"));
    const std::optional<bool> digits = readBool(object, QStringLiteral("digits"));
    const std::optional<bool> symbols = readBool(object, QStringLiteral("symbols"));
    const std::optional<bool> avoidAmbiguous = readBool(object, QStringLiteral("avoidAmbiguous"));
    // Only these six keys are checked; extra keys in the object are ignored.
    if (!length || !upper || !lower || !digits || !symbols || !avoidAmbiguous) {
        return std::nullopt;
    }
    return GeneratorOptions{*length, *upper, *lower, *digits, *symbols, *avoidAmbiguous};
}

} // namespace ostrel::VaultCrypto
