/*
 * Checks how ApiError turns an HTTP status and a raw body into a status, an optional code and a
 * message, and which status and code pairs count as network failures. fromAnswer and
 * isNetworkFailure are each driven by one data table. initTestCase first checks that the localized
 * tables load, because several expected messages come from them.
 */
#include "core/l10n/L10n.h"
#include "session/transport/ApiError.h"

#include <QTest>

using ostrel::ApiError;

// Needed so std::optional<QString> can be a QTest column and be fetched with QFETCH.
Q_DECLARE_METATYPE(std::optional<QString>)

using namespace Qt::StringLiterals;

namespace {

// The expected code for rows where the body gives no usable error text.
const std::optional<QString> none;

// Looks up a localized string by key, using the same table the code under test uses.
QString localized(const char* key)
{
    return ostrel::L10n::string(QString::fromLatin1(key));
}

} // namespace

class TestApiError : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The gateway cases below mean something only when the tables are found.
        QVERIFY(localized("server_unreachable") != u"server_unreachable"_s);
    }

    void fromAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<QString>>("code");
        QTest::addColumn<QString>("message");

        // Both members are texts, so both are taken as they are.
        QTest::newRow("server error and message")
            << 400 << QByteArray(R"({"error":"x","message":"y"})") << std::optional<QString>("x")
            << "y";
        // A member that is not a string is ignored. The message then falls back to the status
        // form, for example "Erreur 400".
        QTest::newRow("error not a text")
            << 400 << QByteArray(R"({"error":5})") << none << "Erreur 400";
        QTest::newRow("message not a text") << 422 << QByteArray(R"({"error":"bad","message":7})")
                                            << std::optional<QString>("bad") << "Erreur 422";
        QTest::newRow("null members")
            << 404 << QByteArray(R"({"error":null,"message":null})") << none << "Erreur 404";
        // Empty strings still count as given: the code is "" and the message is "", with no
        // fallback.
        QTest::newRow("empty texts are texts") << 409 << QByteArray(R"({"error":"","message":""})")
                                               << std::optional<QString>("") << "";
        // A 500 gets the status fallback. Only 502, 503 and 504 get the localized
        // server_unreachable message.
        QTest::newRow("500 empty") << 500 << QByteArray() << none << "Erreur 500";
        QTest::newRow("502 empty")
            << 502 << QByteArray() << none << localized("server_unreachable");
        QTest::newRow("503 empty")
            << 503 << QByteArray() << none << localized("server_unreachable");
        // The code is kept, but with no message text a gateway status still shows
        // server_unreachable.
        QTest::newRow("504 with code only")
            << 504 << QByteArray(R"({"error":"gateway"})") << std::optional<QString>("gateway")
            << localized("server_unreachable");
        // A message from the server wins over server_unreachable. There is no error member, so the
        // code stays empty.
        QTest::newRow("503 with its own message")
            << 503 << QByteArray(R"({"message":"maintenance"})") << none << "maintenance";
        // A body that is not valid JSON, is cut short, or is not an object gives no code and the
        // status fallback.
        QTest::newRow("not JSON") << 401 << QByteArray("<html>nope</html>") << none << "Erreur 401";
        QTest::newRow("cut short") << 403 << QByteArray(R"({"error":"x")") << none << "Erreur 403";
        QTest::newRow("array") << 400 << QByteArray(R"(["error","x"])") << none << "Erreur 400";
        QTest::newRow("bare text") << 400 << QByteArray(R"("x")") << none << "Erreur 400";
        QTest::newRow("status 0") << 0 << QByteArray() << none << "Erreur 0";
        QTest::newRow("redirect") << 302 << QByteArray() << none << "Erreur 302";
    }

    void fromAnswer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(std::optional<QString>, code);
        QFETCH(QString, message);

        const ApiError error = ApiError::fromAnswer(status, body);
        QCOMPARE(error.status, status);
        QCOMPARE(error.code, code);
        QCOMPARE(error.message, message);
    }

    // Only 502, 503 and 504 count as failures whatever the code. Status 0 counts only with the
    // code "network". Any other pairing is not a network failure, including 500 with "network".
    void isNetworkFailure_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<std::optional<QString>>("code");
        QTest::addColumn<bool>("expected");

        QTest::newRow("502") << 502 << none << true;
        QTest::newRow("503 with a code") << 503 << std::optional<QString>("busy") << true;
        QTest::newRow("504") << 504 << none << true;
        QTest::newRow("0 network") << 0 << std::optional<QString>("network") << true;
        QTest::newRow("0 without code") << 0 << none << false;
        QTest::newRow("0 invalid") << 0 << std::optional<QString>("invalid") << false;
        QTest::newRow("0 not_configured") << 0 << std::optional<QString>("not_configured") << false;
        QTest::newRow("500 network") << 500 << std::optional<QString>("network") << false;
        QTest::newRow("501") << 501 << none << false;
        QTest::newRow("505") << 505 << none << false;
        QTest::newRow("401") << 401 << std::optional<QString>("unauthorized") << false;
    }

    void isNetworkFailure()
    {
        QFETCH(int, status);
        QFETCH(std::optional<QString>, code);
        QFETCH(bool, expected);

        QCOMPARE((ApiError{status, code, u"m"_s}.isNetworkFailure()), expected);
    }
};

QTEST_GUILESS_MAIN(TestApiError)
#include "tst_apierror.moc"
