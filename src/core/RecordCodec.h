#pragma once

// The one mechanism behind every server and cache record: a record reads its fields through a
// RecordReader in one of three modes and writes them through a RecordWriter.
//
//   required   the key must hold a value of the field's type, else the record fails;
//   optional   an absent key or null gives nothing, a value of the wrong type fails the record;
//   lenient    an absent key, null or a value that does not decode gives the default.
//
// A record type R provides `static R read(const RecordReader&)` and, when it can be encoded,
// `void write(RecordWriter&) const`. Field types are QString, bool, qint64, records and QList of
// them. Failures are DecodingError with the path of the offending key.

#include "core/DecodingError.h"
#include "core/JsonText.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <concepts>
#include <optional>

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
    static QJsonValue write(const QString& value) { return value; }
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
            try {
                list.append(FieldCodec<T>::read(array.at(i)));
            } catch (DecodingError& error) {
                error.addOuterKey(QLatin1Char('[') + QString::number(i) + QLatin1Char(']'));
                throw;
            }
        }
        return list;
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

    template <class T> T required(const char* key) const
    {
        const QJsonValue value = m_object.value(QLatin1StringView(key));
        if (value.isUndefined()) {
            throw DecodingError(QStringLiteral("required key is missing"), QLatin1StringView(key));
        }
        return decode<T>(key, value);
    }

    template <class T> std::optional<T> optional(const char* key) const
    {
        const QJsonValue value = m_object.value(QLatin1StringView(key));
        if (value.isUndefined() || value.isNull()) {
            return std::nullopt;
        }
        return decode<T>(key, value);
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
    template <class T> static T decode(const char* key, const QJsonValue& value)
    {
        try {
            return FieldCodec<T>::read(value);
        } catch (DecodingError& error) {
            error.addOuterKey(QLatin1StringView(key));
            throw;
        }
    }

    QJsonObject m_object;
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
