#include "core/JsonText.h"

#include "core/DecodingError.h"

#include <QJsonParseError>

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

} // namespace ostrel
