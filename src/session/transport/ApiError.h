#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace ostrel {

// A failed server call, thrown by Api and shown to the user through `message`.
struct ApiError
{
    int status = 0;              // HTTP status of the answer; 0 when there was no HTTP answer
    std::optional<QString> code; // the server's "error" text, or one of Api's local codes
    QString message;             // ready to be shown

    // The server could not be reached: a gateway status, or a failed transfer.
    bool isNetworkFailure() const;

    // The text to show, in the app's language: the string table's text for a code the app
    // knows (a server's refusal, or the reason a sign-on page gave), else `message`.
    QString text() const;
    // The server's own words when `text()` replaced them, to be offered as a detail.
    std::optional<QString> detail() const;

    // The error a non-2xx answer stands for: the body's "error" and "message" texts when it is
    // a JSON object holding them, else a message made from the status.
    static ApiError fromAnswer(int status, const QByteArray& body);

    friend bool operator==(const ApiError&, const ApiError&) = default;
};

} // namespace ostrel
