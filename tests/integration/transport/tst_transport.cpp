// Every call reaches the server at most once: a connection lost before the answer, whether the
// server did the work or not, is the network failure, never a second send. And whatever id the
// server gave, it stays one segment of the request's path.

#include "core/l10n/L10n.h"
#include "core/storage/Store.h"
#include "session/Vault.h"
#include "session/VaultRecovery.h"
#include "session/transport/Api.h"
#include "session/transport/ApiError.h"
#include "support/DevServer.h"
#include "support/Tasks.h"
#include "support/VaultSandbox.h"

#include <QJsonArray>
#include <QTest>

using namespace ostrel;
using namespace ostrel::test;
using namespace Qt::StringLiterals;

namespace {

const QString kEmail = u"alice@example.test"_s;
const QString kPassword = u"correct horse battery"_s;

ApiError networkFailure()
{
    return ApiError{0, u"network"_s, L10n::string(u"server_unreachable"_s)};
}

Item newItem(const QString& name)
{
    Item item;
    item.data = JSON(JSON::Object{{u"name"_s, JSON(name)}});
    return item;
}

} // namespace

class TestTransport : public QObject
{
    Q_OBJECT

private:
    VaultSandbox m_sandbox;
    DevServer m_server;
    QByteArray m_userKey;
    QString m_recoveryCode;

    int serverItems() { return int(m_server.state()[u"items"_s].toArray().size()); }

    // Alice signed in, her vault unlocked and synced; the log starts empty.
    Vault& unlockedVault()
    {
        Vault& vault = m_sandbox.newVault();
        [&] {
            QVERIFY(vault.profile());
            finish(vault.unlock(m_userKey, *vault.profile(), /*sync=*/false));
            finish(vault.sync());
            QCOMPARE(vault.items().size(), 1);
            QTRY_COMPARE(vault.online(), std::optional<bool>(true));
            QVERIFY(m_server.clearLog());
        }();
        return vault;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_sandbox.start());
        QVERIFY2(m_server.start(), qPrintable(m_server.lastError()));
    }

    void init()
    {
        m_sandbox.reset();
        QVERIFY(m_server.reset());
        const QJsonObject seeded = m_server.seed(QJsonObject{
            {u"accounts"_s,
             QJsonArray{QJsonObject{
                 {u"ref"_s, u"alice"_s},
                 {u"email"_s, kEmail},
                 {u"masterPassword"_s, kPassword},
                 {u"iterations"_s, 100000},
                 {u"recoveryCode"_s, true},
                 {u"items"_s, QJsonArray{QJsonObject{
                                  {u"ref"_s, u"mail"_s},
                                  {u"data"_s, QJsonObject{{u"name"_s, u"Mail"_s}}}}}}}}}});
        QVERIFY2(!seeded.isEmpty(), qPrintable(m_server.lastError()));
        const QJsonObject alice = seeded[u"accounts"_s][0].toObject();
        m_userKey = QByteArray::fromBase64(alice[u"userKey"_s].toString().toLatin1());
        m_recoveryCode = alice[u"recoveryCode"_s].toString();
        QVERIFY2(m_sandbox.signIn(m_server, kEmail, kPassword), qPrintable(m_sandbox.lastError()));
        QVERIFY(m_server.clearLog());
    }

    void cleanup()
    {
        QVERIFY(m_server.clearFaults());
        QTRY_VERIFY(VaultSandbox::settled(m_server));
    }

    void cleanupTestCase() { m_sandbox.stop(); }

    void eachCallIsSentOnce_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("performed"); // the server did the work before hanging up
        QTest::addColumn<bool>("graceful");  // it closed the connection rather than reset it

        const QStringList operations{u"create"_s, u"update"_s, u"recover"_s, u"refresh"_s,
                                     u"sync"_s};
        for (const QString& operation : operations) {
            for (const bool performed : {false, true}) {
                for (const bool graceful : {false, true}) {
                    QTest::addRow("%s, %s, %s", qPrintable(operation),
                                  performed ? "after the work" : "before the work",
                                  graceful ? "closed" : "reset")
                        << operation << performed << graceful;
                }
            }
        }
    }

    void eachCallIsSentOnce()
    {
        QFETCH(QString, operation);
        QFETCH(bool, performed);
        QFETCH(bool, graceful);

        Vault& vault = unlockedVault();
        const int itemsBefore = serverItems();
        const auto drop = [&](const QString& method, const QString& path) {
            // One hit only: a second send would go through and show in the log.
            Fault fault = Fault::dropped(path).on(method).only(1);
            if (performed) {
                fault.performed();
            }
            if (graceful) {
                fault.gracefully();
            }
            QVERIFY(m_server.addFault(fault));
        };

        QString method;
        QString path;
        std::optional<ApiError> error;
        if (operation == u"create"_s) {
            method = u"POST"_s;
            path = u"/api/items"_s;
            drop(method, path);
            error = failureOf<ApiError>(vault.save(newItem(u"Bank"_s)));
        } else if (operation == u"update"_s) {
            Item item = vault.items().first();
            item.data = JSON(JSON::Object{{u"name"_s, JSON(u"Renamed"_s)}});
            method = u"PUT"_s;
            path = u"/api/items/"_s + *item.id;
            drop(method, path);
            error = failureOf<ApiError>(vault.save(item));
        } else if (operation == u"recover"_s) {
            method = u"POST"_s;
            path = u"/api/auth/recover/finish"_s;
            drop(method, path);
            error = failureOf<ApiError>(vault.recover(kEmail, m_recoveryCode, u"new password"_s));
        } else if (operation == u"refresh"_s) {
            // Without an access token the sync refreshes first.
            vault.api().setAccessToken(std::nullopt);
            method = u"POST"_s;
            path = u"/api/auth/refresh"_s;
            drop(method, path);
            error = failureOf<ApiError>(vault.sync());
            QVERIFY(m_server.log(u"GET"_s, u"/api/sync"_s).isEmpty());
        } else {
            method = u"GET"_s;
            path = u"/api/sync"_s;
            drop(method, path);
            error = failureOf<ApiError>(vault.sync());
        }

        QCOMPARE(error, std::optional(networkFailure()));
        const QList<LoggedRequest> sent = m_server.log(method, path);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().status, 0); // dropped
        QTRY_COMPARE(vault.online(), std::optional<bool>(false));
        // A write the server did is there once; one it did not do is not there at all.
        QCOMPARE(serverItems(), itemsBefore + (operation == u"create"_s && performed ? 1 : 0));
        if (operation == u"refresh"_s && !performed) {
            // The refresh token was not spent: the session goes on with the next call.
            finish(vault.sync());
            QCOMPARE(m_server.log(u"POST"_s, u"/api/auth/refresh"_s).size(), 2);
            QVERIFY(vault.state().isUnlocked());
        }
    }

    // Ids come from the server; none of them may reach another path than its own.
    void idsStayOneSegment_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("sent"); // the path segment, or empty when nothing may be sent
        QTest::newRow("dot") << u"."_s << QString();
        QTest::newRow("dot dot") << u".."_s << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("slashes") << u"../../api/account"_s << u"..%2F..%2Fapi%2Faccount"_s;
        QTest::newRow("query") << u"x?y=1#z"_s << u"x%3Fy%3D1%23z"_s;
        QTest::newRow("dots and more") << u"...a"_s << u"...a"_s;
    }

    void idsStayOneSegment()
    {
        QFETCH(QString, id);
        QFETCH(QString, sent);
        Vault& vault = unlockedVault();

        Item item = newItem(u"Elsewhere"_s);
        item.id = id;
        Attachment attachment;
        attachment.id = id;

        const auto trashed = failureOf<ApiError>(vault.trash(item));
        const auto saved = failureOf<ApiError>(vault.save(item));
        const auto downloaded = failureOf<ApiError>(vault.downloadAttachment(item, attachment));
        if (sent.isEmpty()) {
            const ApiError refused{0, u"invalid"_s, L10n::string(u"unexpected_response"_s)};
            QCOMPARE(trashed, std::optional(refused));
            QCOMPARE(saved, std::optional(refused));
            QCOMPARE(downloaded, std::optional(refused));
            QVERIFY(m_server.log().isEmpty());
            return;
        }
        // The server knows no such item: each call is one request to that item's own path.
        QVERIFY(trashed && saved && downloaded);
        QCOMPARE(trashed->status, 404);
        const QList<LoggedRequest> log = m_server.log();
        QCOMPARE(log.size(), 3);
        QCOMPARE(log[0].method, u"DELETE"_s);
        QCOMPARE(log[0].path, u"/api/items/"_s + sent);
        QCOMPARE(log[1].method, u"PUT"_s);
        QCOMPARE(log[1].path, u"/api/items/"_s + sent);
        QCOMPARE(log[2].method, u"GET"_s);
        QCOMPARE(log[2].path, u"/api/attachments/"_s + sent);
        QVERIFY(log[0].query.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestTransport)
#include "tst_transport.moc"
