#pragma once

// The one mechanism behind every server and cache record: a record reads its fields through a
// RecordReader in one of three modes and writes them through a RecordWriter.
//
//   required   the key must hold a value of the field's type, else the record fails;
//   optional   an absent key or null gives nothing, a value of the wrong type fails the record;
//   lenient    an absent key, null or a value that does not decode gives the default.
//
// A record type R provides `static R read(const RecordReader&)` and, when it can be encoded,
// `void write(RecordWriter&) const`. Field types are QString, QByteArray (a text kept as its UTF-8
// bytes), bool, qint64, records and QList of them. Failures are DecodingError with the path of
// the offending key.
//
// A reader holds either a Qt object, exact for every 64-bit integer, or one of the project's JSON
// objects, whose texts are UTF-8 in one shared block and which a large document can be read into
// piece by piece (the sync answer, see SyncResponse::decode). Both hold to the strict reader's
// rules: a document is read as Qt's only after JSON::parse accepted it.

#include "core/json/DecodingError.h"
#include "core/json/JSON.h"
#include "core/json/JsonText.h"
#include "core/json/Utf8.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <cmath>
#include <concepts>
#include <optional>
#include <variant>

namespace ostrel {

class RecordReader;
class RecordWriter;

template <class T>
concept DecodableRecord = requires(const RecordReader& reader)
{
    {
        T::read(reader)
        } -> std::same_as<T>;
};

template <class T>
concept EncodableRecord = requires(const T& record, RecordWriter& writer)
{
    record.write(writer);
};

// How one field type maps to and from a JSON value.
template <class T> struct FieldCodec;

template <> struct FieldCodec<QString>
{
    static QString read(const QJsonValue& value)
    {
        if (!value.isString()) {
            throw DecodingError(QStringLiteral("expected a text"));
        }
        QString text = value.toString();
        if (!text.isValidUtf16()) {
            throw DecodingError(QStringLiteral("unpaired surrogate in a text"));
        }
        return text;
    }
    static QString read(const JSON& value)
    {
        // The reader refuses malformed UTF-8 and unpaired surrogates: every text converts.
        const QByteArray* text = value.utf8Value();
        if (!text) {
            throw DecodingError(QStringLiteral("expected a text"));
        }
        // QString::fromUtf8 would drop a leading U+FEFF, taking it for a byte order mark.
        if (text->startsWith("\xEF\xBB\xBF")) {
            return *utf8Text(*text);
        }
        return QString::fromUtf8(*text);
    }
    static QJsonValue write(const QString& value) { return value; }
};

// A text kept as its UTF-8 bytes. Read from the project's JSON it shares the block of the
// document's texts.
template <> struct FieldCodec<QByteArray>
{
    static QByteArray read(const QJsonValue& value)
    {
        return FieldCodec<QString>::read(value).toUtf8();
    }
    static QByteArray read(const JSON& value)
    {
        const QByteArray* text = value.utf8Value();
        if (!text) {
            throw DecodingError(QStringLiteral("expected a text"));
        }
        return *text;
    }
    static QJsonValue write(const QByteArray& value)
    {
        return utf8Text(value).value_or(QString::fromUtf8(value));
    }
};

template <> struct FieldCodec<bool>
{
    static bool read(const QJsonValue& value)
    {
        if (!value.isBool()) {
            throw DecodingError(QStringLiteral("expected true or false"));
        }
        return value.toBool();
    }
    static bool read(const JSON& value)
    {
        const std::optional<bool> flag = value.boolValue();
        if (!flag) {
            throw DecodingError(QStringLiteral("expected true or false"));
        }
        return *flag;
    }
    static QJsonValue write(bool value) { return value; }
};

template <> struct FieldCodec<qint64>
{
    static qint64 read(const QJsonValue& value)
    {
        // An integral number in the 64-bit range; Qt gives the fallback for anything else, so
        // two different fallbacks agree only on a real integer.
        if (value.isDouble() && value.toInteger(0) == value.toInteger(1)) {
            return value.toInteger();
        }
        throw DecodingError(QStringLiteral("expected an integer"));
    }
    static qint64 read(const JSON& value)
    {
        // An integral number in the 64-bit range. The project's JSON holds numbers as doubles,
        // exact up to 2^53: far above the types, sizes and counts of the records read from it.
        constexpr double limit = 9223372036854775808.0; // 2^63
        const std::optional<double> number = value.numberValue();
        if (number && std::trunc(*number) == *number && *number >= -limit && *number < limit) {
            return static_cast<qint64>(*number);
        }
        throw DecodingError(QStringLiteral("expected an integer"));
    }
    static QJsonValue write(qint64 value) { return value; }
};

template <class T> struct FieldCodec<QList<T>>
{
    static QList<T> read(const QJsonValue& value)
    {
        if (!value.isArray()) {
            throw DecodingError(QStringLiteral("expected a list"));
        }
        const QJsonArray array = value.toArray();
        QList<T> list;
        list.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            list.append(element(i, array.at(i)));
        }
        return list;
    }
    static QList<T> read(const JSON& value)
    {
        const JSON::Array* array = value.array();
        if (!array) {
            throw DecodingError(QStringLiteral("expected a list"));
        }
        QList<T> list;
        list.reserve(qsizetype(array->size()));
        for (size_t i = 0; i < array->size(); ++i) {
            list.append(element(qsizetype(i), (*array)[i]));
        }
        return list;
    }
    // One element, failing with its place in the list.
    template <class Value> static T element(qsizetype index, const Value& value)
    {
        try {
            return FieldCodec<T>::read(value);
        } catch (DecodingError& error) {
            error.addOuterKey(QLatin1Char('[') + QString::number(index) + QLatin1Char(']'));
            throw;
        }
    }
    static QJsonValue write(const QList<T>& list)
    {
        QJsonArray array;
        for (const T& element : list) {
            array.append(FieldCodec<T>::write(element));
        }
        return array;
    }
};

class RecordReader
{
public:
    explicit RecordReader(QJsonObject object) : m_object(std::move(object)) {}
    explicit RecordReader(JSON::Object object) : m_object(std::move(object)) {}

    template <class T> T required(const char* key) const
    {
        return std::visit(
            [key](const auto& object) {
                const auto value = find(object, key);
                if (!value) {
                    throw DecodingError(QStringLiteral("required key is missing"),
                                        QLatin1StringView(key));
                }
                return decode<T>(key, *value);
            },
            m_object);
    }

    template <class T> std::optional<T> optional(const char* key) const
    {
        return std::visit(
            [key](const auto& object) -> std::optional<T> {
                const auto value = find(object, key);
                if (!value || value->isNull()) {
                    return std::nullopt;
                }
                return decode<T>(key, *value);
            },
            m_object);
    }

    template <class T> T lenient(const char* key, T fallback) const
    {
        try {
            if (std::optional<T> value = optional<T>(key)) {
                return std::move(*value);
            }
        } catch (const DecodingError&) {
        }
        return fallback;
    }

    // Lenient with nothing as the default.
    template <class T> std::optional<T> lenient(const char* key) const
    {
        try {
            return optional<T>(key);
        } catch (const DecodingError&) {
            return std::nullopt;
        }
    }

private:
    static std::optional<QJsonValue> find(const QJsonObject& object, const char* key)
    {
        const auto member = object.constFind(QLatin1StringView(key));
        return member == object.constEnd() ? std::nullopt : std::optional(member.value());
    }
    // Records have a few members each: a scan beats making a key to search with.
    static const JSON* find(const JSON::Object& object, const char* key)
    {
        const QLatin1StringView name(key);
        for (const auto& [memberName, value] : object) {
            if (memberName == name) {
                return &value;
            }
        }
        return nullptr;
    }

    template <class T, class Value> static T decode(const char* key, const Value& value)
    {
        try {
            return FieldCodec<T>::read(value);
        } catch (DecodingError& error) {
            error.addOuterKey(QLatin1StringView(key));
            throw;
        }
    }

    std::variant<QJsonObject, JSON::Object> m_object;
};

class RecordWriter
{
public:
    template <class T> void put(const char* key, const T& value)
    {
        m_object.insert(QLatin1StringView(key), FieldCodec<T>::write(value));
    }

    // Absent values are left out, not written as null.
    template <class T> void put(const char* key, const std::optional<T>& value)
    {
        if (value) {
            put(key, *value);
        }
    }

    const QJsonObject& object() const { return m_object; }

private:
    QJsonObject m_object;
};

// Records nest as JSON objects. Defined after the reader and writer, which it needs whole.
template <DecodableRecord T> struct FieldCodec<T>
{
    static T read(const QJsonValue& value)
    {
        if (!value.isObject()) {
            throw DecodingError(QStringLiteral("expected an object"));
        }
        return T::read(RecordReader(value.toObject()));
    }
    static T read(const JSON& value)
    {
        const JSON::Object* object = value.object();
        if (!object) {
            throw DecodingError(QStringLiteral("expected an object"));
        }
        return T::read(RecordReader(*object));
    }

    static QJsonValue write(const T& value)
    {
        RecordWriter writer;
        value.write(writer);
        return writer.object();
    }
};

// A record from a whole JSON document (an object at top level).
template <DecodableRecord T> T decodeRecord(const QByteArray& utf8)
{
    const QJsonDocument document = parseStrictJsonDocument(utf8);
    if (!document.isObject()) {
        throw DecodingError(QStringLiteral("expected an object"));
    }
    return T::read(RecordReader(document.object()));
}

// Compact UTF-8 JSON text of a record.
template <EncodableRecord T> QByteArray encodeRecord(const T& record)
{
    RecordWriter writer;
    record.write(writer);
    return QJsonDocument(writer.object()).toJson(QJsonDocument::Compact);
}

} // namespace ostrel
