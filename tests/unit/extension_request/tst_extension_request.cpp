/*
 * Unit tests for reading the JSON request given to the credential provider extension and for the
 * context that answers it. readExtensionRequest returns a variant holding either an
 * ExtensionRequest or a QString reason. The tests check that each entry point parses, that toJson
 * output reads back to an equal request, and that malformed or non-strict input yields a non-empty
 * one-line reason containing none of the input. CredentialProviderExtensionContext writes answers
 * through a callback as newline-terminated JSON lines; the tests check it answers at most once and
 * sends one-time codes only when its capability flag allows.
 */
#include "autofill/ExtensionRequestReader.h"
#include "platform/CredentialProvider.h"

#include <QJsonDocument>
#include <QTest>

using namespace ostrel;
using namespace ostrel::platform;
using namespace Qt::StringLiterals;

class TestExtensionRequest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the request text, the expected entry as an int, the number of service
    // identifiers and the expected record identifier, where an empty QString means none.
    void parsesEveryEntryPoint_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("entry");
        QTest::addColumn<int>("identifiers");
        QTest::addColumn<QString>("record");

        QTest::newRow("list") << QByteArray("{\"entry\": \"prepareCredentialList\", \"serviceIdentifiers\": [{\"identifier\": \"iosapp://x\", \"type\": \"URL\"}, {\"identifier\": \"a.example\", \"type\": \"domain\"}]}")
                              << int(ExtensionRequest::Entry::prepareCredentialList) << 2 << QString();
        QTest::newRow("empty list") << QByteArray("{\"entry\": \"prepareOneTimeCodeCredentialList\", \"serviceIdentifiers\": []}")
                                    << int(ExtensionRequest::Entry::prepareOneTimeCodeCredentialList) << 0 << QString();
        QTest::newRow("identity") << QByteArray("{\"entry\": \"prepareInterfaceToProvideCredential\", \"credentialIdentity\": {\"serviceIdentifier\": {\"identifier\": \"a.example\", \"type\": \"domain\"}, \"user\": \"ana\", \"recordIdentifier\": \"r1\"}}")
                                  << int(ExtensionRequest::Entry::prepareInterfaceToProvideCredential) << 0 << u"r1"_s;
        QTest::newRow("escaped control characters") << QByteArray("{\"entry\": \"prepareCredentialList\", \"serviceIdentifiers\": [{\"identifier\": \"a\\u0000b\\n\\tc\\u001f\", \"type\": \"URL\"}]}")
                                                    << int(ExtensionRequest::Entry::prepareCredentialList) << 1 << QString();
        QTest::newRow("identity without record") << QByteArray("{\"entry\": \"provideCredentialWithoutUserInteraction\", \"credentialIdentity\": {\"serviceIdentifier\": {\"identifier\": \"a.example\", \"type\": \"domain\"}, \"user\": \"ana\"}}")
                                                 << int(ExtensionRequest::Entry::provideCredentialWithoutUserInteraction) << 0 << QString();
    }

    void parsesEveryEntryPoint()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, entry);
        QFETCH(int, identifiers);
        QFETCH(QString, record);
        const auto parsed = readExtensionRequest(text);
        QVERIFY(std::holds_alternative<ExtensionRequest>(parsed));
        const ExtensionRequest& request = std::get<ExtensionRequest>(parsed);
        QCOMPARE(int(request.entry), entry);
        QCOMPARE(request.serviceIdentifiers.size(), identifiers);
        // Relies on the declaration order of Entry: entries from
        // prepareInterfaceToProvideCredential onward carry a credential identity, so request must
        // be set for them.
        if (entry >= int(ExtensionRequest::Entry::prepareInterfaceToProvideCredential)) {
            QVERIFY(request.request);
            // An empty expected record maps to nullopt, matching the row without recordIdentifier.
            QCOMPARE(request.request->credentialIdentity.recordIdentifier,
                     record.isEmpty() ? std::nullopt : std::optional<QString>(record));
        }
        // What the host writes reads back as the same request.
        const auto again = readExtensionRequest(QJsonDocument(request.toJson()).toJson());
        QVERIFY(std::holds_alternative<ExtensionRequest>(again));
        // Compares the whole request, so every field must survive the write and read back
        // unchanged.
        QCOMPARE(std::get<ExtensionRequest>(again), request);
    }

    void refusesMalformedRequests_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated") << QByteArray("{\"entry\": \"prepareCredentialList\"");
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("no entry") << QByteArray("{}");
        QTest::newRow("entry not text") << QByteArray("{\"entry\": 3}");
        QTest::newRow("identifier not text") << QByteArray("{\"entry\": \"prepareCredentialList\", \"serviceIdentifiers\": [{\"identifier\": 1, \"type\": \"URL\"}]}");
        QTest::newRow("identifiers not a list") << QByteArray("{\"entry\": \"prepareCredentialList\", \"serviceIdentifiers\": \"a\"}");
        QTest::newRow("record not text") << QByteArray("{\"entry\": \"prepareInterfaceToProvideCredential\", \"credentialIdentity\": {\"serviceIdentifier\": {\"identifier\": \"a\", \"type\": \"domain\"}, \"recordIdentifier\": 5}}");
        // Strict JSON only: what Qt's parser lets through is no request either.
        QTest::newRow("raw NUL in a text") << QByteArray("{\"entry\": \"prepareCredentialList\", \"serviceIdentifiers\": [{\"identifier\": \"s3cr3t\0.example\", \"type\": \"URL\"}]}", 108);
        QTest::newRow("raw line feed in a text") << QByteArray("{\"entry\": \"prepareCredentialList\", \"serviceIdentifiers\": [{\"identifier\": \"s3cr3t\n.example\", \"type\": \"URL\"}]}");
        QTest::newRow("raw tab in a text") << QByteArray("{\"entry\": \"prepareInterfaceToProvideCredential\", \"credentialIdentity\": {\"serviceIdentifier\": {\"identifier\": \"a.example\", \"type\": \"domain\"}, \"user\": \"s3cr3t\tana\"}}");
        QTest::newRow("raw control in a key") << QByteArray("{\"entry\": \"prepareCredentialList\", \"serviceIdentifiers\": [], \"s3cr3t\x01\": 1}");
        QTest::newRow("unknown escape") << QByteArray("{\"entry\": \"prepareCredentialList\", \"serviceIdentifiers\": [{\"identifier\": \"s3cr3t\\q\", \"type\": \"URL\"}]}");
        QTest::newRow("lone surrogate") << QByteArray("{\"entry\": \"prepareCredentialList\", \"serviceIdentifiers\": [{\"identifier\": \"s3cr3t\\ud800\", \"type\": \"URL\"}]}");
        QTest::newRow("invalid UTF-8") << QByteArray("{\"entry\": \"prepareCredentialList\", \"serviceIdentifiers\": [{\"identifier\": \"s3cr3t\xff\", \"type\": \"URL\"}]}");
        // A number starting with a minus sign and then a point has no integer digits, which strict
        // JSON forbids.
        QTest::newRow("number without digits") << QByteArray("{\"entry\": \"prepareCredentialList\", \"serviceIdentifiers\": [], \"x\": -.5}");
        QTest::newRow("trailing text") << QByteArray("{\"entry\": \"prepareCredentialList\", \"serviceIdentifiers\": []} s3cr3t");
        // Over a mebibyte of padding (1 << 20 = 1048576 bytes) inside otherwise valid JSON, so
        // only the size can cause the refusal.
        QTest::newRow("too large") << QByteArray("{\"entry\": \"prepareCredentialList\", \"serviceIdentifiers\": [], \"pad\": \"") + QByteArray(1 << 20, 'x') + "\"}";
    }

    void refusesMalformedRequests()
    {
        QFETCH(QByteArray, text);
        const auto parsed = readExtensionRequest(text);
        // Failure is reported by the QString alternative of the variant.
        QVERIFY(std::holds_alternative<QString>(parsed));
        const QString reason = std::get<QString>(parsed);
        QVERIFY(!reason.isEmpty());
        // One line, and nothing of the text: it may hold anything.
        QVERIFY(!reason.contains(u'\n'));
        // Every non-strict row hides s3cr3t in its payload; finding it in the reason would mean
        // part of the input was echoed into the message.
        QVERIFY(!reason.contains(u"s3cr3t"_s));
    }

    void contextAnswersOnce()
    {
        QList<QByteArray> lines;
        // The callback only collects lines, so the test sees exactly what the context writes.
        CredentialProviderExtensionContext context(
            [&lines](const QByteArray& line) { lines.append(line); });
        context.completeRequest({u"ana"_s, u"p\"w"_s});
        // Comes after completion, so it must write nothing: only the first answer goes out.
        context.cancelRequest({ExtensionError::extensionDomain, ExtensionErrorCode::userCanceled});
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().endsWith('\n'));
        // Exactly one newline, at the end: the quote in the password is escaped inside the JSON
        // and cannot break the line.
        QCOMPARE(lines.first().count('\n'), 1);
        const QJsonObject answer = QJsonDocument::fromJson(lines.first()).object();
        QCOMPARE(answer.value(u"result"_s).toString(), u"password"_s);
        // The embedded quote reads back intact, so the password was encoded as JSON text and not
        // pasted in raw.
        QCOMPARE(answer.value(u"password"_s).toString(), u"p\"w"_s);
    }

    void oneTimeCodesNeedTheCapability()
    {
        QList<QByteArray> lines;
        CredentialProviderExtensionContext older(
            [&lines](const QByteArray& line) { lines.append(line); }, false);
        older.completeOneTimeCodeRequest({u"123456"_s});
        QVERIFY(lines.isEmpty());
        // A refused completion does not finish the context, so another answer can still be sent.
        QVERIFY(!older.isFinished());
        CredentialProviderExtensionContext newer(
            [&lines](const QByteArray& line) { lines.append(line); });
        newer.completeOneTimeCodeRequest({u"123456"_s});
        // value(0) yields an empty array if nothing was written, making the comparison fail
        // instead of reading past the list.
        QCOMPARE(QJsonDocument::fromJson(lines.value(0)).object(),
                 (QJsonObject{{u"result"_s, u"oneTimeCode"_s}, {u"code"_s, u"123456"_s}}));
    }
};

QTEST_GUILESS_MAIN(TestExtensionRequest)
#include "tst_extension_request.moc"
