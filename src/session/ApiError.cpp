/*
 * Turns a server's answer into an ApiError and tells whether an error means the server could not
 * be reached.
 */
#include "session/ApiError.h"

#include "core/L10n.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

bool isGatewayStatus(int status)
{
    return status == 502 || status == 503 || status == 504;
}

std::optional<QString> textMember(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    // A member that is missing or not a string, such as "error": 5, counts as absent.
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString();
}

} // namespace

bool ApiError::isNetworkFailure() const
{
    // A status of 0 counts as a network failure only when the code is exactly "network".
    return isGatewayStatus(status) || (status == 0 && code == u"network"_s);
}

ApiError ApiError::fromAnswer(int status, const QByteArray& body)
{
    ApiError error{status, std::nullopt, {}};
    std::optional<QString> message;
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        const QJsonObject object = document.object();
        error.code = textMember(object, QLatin1StringView("error"));
        message = textMember(object, QLatin1StringView("message"));
    }
    // The body's own message wins. Without one, a 502, 503 or 504 gets the localised unreachable
    // text, and any other status gets the generic text, such as "Erreur 404".
    if (message) {
        error.message = *message;
    } else if (isGatewayStatus(status)) {
        error.message = L10n::string(u"server_unreachable"_s);
    } else {
        error.message = u"Erreur "_s + QString::number(status);
    }
    return error;
}

} // namespace ostrel
