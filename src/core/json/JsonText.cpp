#include "core/json/JsonText.h"

#include "core/json/DecodingError.h"
#include "core/json/JSONReader.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSet>
#include <vector>

namespace ostrel {

QJsonDocument parseJsonDocument(const QByteArray& utf8, qsizetype offsetShift)
{
    static const QByteArray bom("\xEF\xBB\xBF");
    QJsonParseError error{};
    QJsonDocument document;
    // A leading byte order mark is not content; Qt skips it itself.
    if (utf8.indexOf(bom, 1) < 0) {
        document = QJsonDocument::fromJson(utf8, &error);
    } else {
        // EF BB BF is always U+FEFF in UTF-8 (EF cannot continue a sequence). Inside a string
        // the escape means the same character; anywhere else both forms are a syntax error.
        QByteArray escaped = utf8.startsWith(bom) ? utf8.sliced(bom.size()) : utf8;
        escaped.replace(bom, QByteArrayLiteral("\\ufeff"));
        document = QJsonDocument::fromJson(escaped, &error);
    }
    if (error.error != QJsonParseError::NoError) {
        throw DecodingError(QStringLiteral("invalid JSON (%1 at offset %2)")
                                .arg(error.errorString())
                                .arg(qMax<qsizetype>(0, error.offset - offsetShift)));
    }
    return document;
}

QJsonDocument parseStrictJsonDocument(const QByteArray& utf8)
{
    // Qt's parser lets through what a standard decoder refuses, and quietly changes some of it
    // ("a\qb" becomes "aqb"); the project's own reader decides what is JSON at all.
    (void)readJSON(utf8);
    return parseJsonDocument(utf8);
}

namespace {

// Qt's parser takes a lone surrogate escape ("\ud800") as it stands; such a text cannot be
// written back as UTF-8, so it is refused like any other malformed string.
const QString& checkedText(const QString& text)
{
    if (!text.isValidUtf16()) {
        throw DecodingError(QStringLiteral("invalid JSON (unpaired surrogate in a string)"));
    }
    return text;
}

JSON fromQt(const QJsonValue& value, bool& equivalentKeys)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return JSON(value.toBool());
    case QJsonValue::Double:
        return JSON(value.toDouble());
    case QJsonValue::String:
        return JSON(checkedText(value.toString()));
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        std::vector<JSON> elements;
        elements.reserve(size_t(array.size()));
        for (const QJsonValue& element : array) {
            elements.push_back(fromQt(element, equivalentKeys));
        }
        return JSON(JSON::Array(std::move(elements)));
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        std::vector<JSON::Object::value_type> members;
        members.reserve(size_t(object.size()));
        QSet<QString> keys;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            QString key = checkedText(it.key()).normalized(QString::NormalizationForm_C);
            if (keys.contains(key)) {
                equivalentKeys = true;
            }
            keys.insert(key);
            members.emplace_back(std::move(key), fromQt(it.value(), equivalentKeys));
        }
        return JSON(JSON::Object::fromMembers(std::move(members)));
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return JSON();
}

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

JSON parseJsonWithQt(const QByteArray& utf8, bool* canonicallyEquivalentKeys)
{
    bool equivalentKeys = false;
    const qsizetype start = utf8.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    qsizetype first = start;
    while (first < utf8.size() && isJsonSpace(utf8.at(first))) {
        ++first;
    }
    const bool container = first < utf8.size() && (utf8.at(first) == '{' || utf8.at(first) == '[');

    // Qt's parser takes only an object or an array at top level; any other value is parsed as
    // the one element of an array around it.
    JSON result;
    if (container) {
        const QJsonDocument document = parseJsonDocument(utf8);
        result = document.isObject() ? fromQt(document.object(), equivalentKeys)
                                     : fromQt(document.array(), equivalentKeys);
    } else {
        QByteArray wrapped;
        wrapped.reserve(utf8.size() - start + 2);
        wrapped += '[';
        wrapped += QByteArrayView(utf8).sliced(start);
        wrapped += ']';
        const QJsonArray array = parseJsonDocument(wrapped, 1 - start).array();
        if (array.size() != 1) {
            throw DecodingError(QStringLiteral("invalid JSON (expected exactly one value)"));
        }
        result = fromQt(array.at(0), equivalentKeys);
    }
    if (canonicallyEquivalentKeys) {
        *canonicallyEquivalentKeys = equivalentKeys;
    }
    return result;
}

} // namespace ostrel
