#include "session/transport/ApiError.h"

#include "core/l10n/L10n.h"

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
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString();
}

// The text of a server's code for a refusal the user can act on. Each text is looked up by its
// literal key, so the check of the string tables sees it.
std::optional<QString> serverCodeText(const QString& code)
{
    if (code == u"invalid_credentials"_s) {
        return L10n::string(u"error_invalid_credentials"_s);
    }
    if (code == u"invalid_recovery"_s) {
        return L10n::string(u"error_invalid_recovery"_s);
    }
    if (code == u"unauthorized"_s || code == u"invalid_token"_s || code == u"token_expired"_s ||
        code == u"token_reused"_s) {
        return L10n::string(u"session_expired"_s);
    }
    if (code == u"forbidden"_s) {
        return L10n::string(u"error_forbidden"_s);
    }
    if (code == u"not_found"_s) {
        return L10n::string(u"error_not_found"_s);
    }
    if (code == u"attachments"_s) {
        return L10n::string(u"attachments_move_web"_s);
    }
    if (code == u"master_password_set"_s) {
        return L10n::string(u"error_master_password_set"_s);
    }
    if (code == u"invalid_code"_s) {
        return L10n::string(u"error_sso_code"_s);
    }
    return std::nullopt;
}

// The text of a reason a sign-on page sends back instead of a code (the OAuth error codes).
std::optional<QString> signOnReasonText(const QString& code)
{
    if (code == u"access_denied"_s) {
        return L10n::string(u"sso_access_denied"_s);
    }
    if (code == u"server_error"_s || code == u"temporarily_unavailable"_s) {
        return L10n::string(u"sso_server_error"_s);
    }
    return std::nullopt;
}

} // namespace

QString ApiError::text() const
{
    if (!code) {
        return message;
    }
    // Without an HTTP answer the code is the app's own, or the reason the sign-on page gave.
    if (status == 0) {
        if (const std::optional<QString> reason = signOnReasonText(*code)) {
            return L10n::format(L10n::string(u"sso_failed"_s), {*reason});
        }
        return message;
    }
    if (const std::optional<QString> known = serverCodeText(*code)) {
        return *known;
    }
    return message;
}

std::optional<QString> ApiError::detail() const
{
    const QString shown = text();
    if (shown == message) {
        return std::nullopt;
    }
    // A sign-on page's reason is a code; a server's refusal comes with its own sentence.
    if (status == 0 || message.isEmpty()) {
        return code;
    }
    return message;
}

bool ApiError::isNetworkFailure() const
{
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
