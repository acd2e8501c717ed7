#include "core/crypto/VaultCrypto.h"
#include "core/l10n/L10n.h"
#include "core/storage/Store.h"
#include "platform/CredentialIdentityStore.h"
#include "session/Vault.h"
#include "session/transport/Api.h"
#include "support/DevServer.h"
#include "support/Tasks.h"
#include "support/VaultSandbox.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace ostrel;
using namespace ostrel::test;
using namespace Qt::StringLiterals;

namespace {

const QString kEmail = u"alice@example.test"_s;
const QString kPassword = u"correct horse battery"_s;

QJsonObject login(const QString& ref, const QJsonObject& data)
{
    return {{u"ref"_s, ref}, {u"type"_s, 1}, {u"data"_s, data}};
}

// Alice with four logins of her own and one in a collection she may only read.
QJsonObject seedDescription()
{
    const QJsonArray items{
        login(u"mail"_s, {{u"name"_s, u"Mail"_s},
                          {u"username"_s, u"ana"_s},
                          {u"password"_s, u"pw"_s},
                          {u"uris"_s, QJsonArray{u"https://old.example"_s}},
                          {u"custom"_s, QJsonObject{{u"kept"_s, true}}}}),
        login(u"bank"_s, {{u"name"_s, u"Bank"_s},
                          {u"username"_s, u"ana"_s},
                          {u"uris"_s, QJsonArray{u"https://bank.example"_s}}}),
        login(u"shop"_s, {{u"name"_s, u"Shop"_s}, {u"username"_s, u"ana"_s}}),
    };
    const QJsonObject alice{{u"ref"_s, u"alice"_s},  {u"email"_s, kEmail},
                            {u"name"_s, u"Alice"_s}, {u"masterPassword"_s, kPassword},
                            {u"iterations"_s, 100000}, {u"items"_s, items}};
    const QJsonObject board{
        {u"ref"_s, u"board"_s},
        {u"name"_s, u"Board"_s},
        {u"members"_s, QJsonArray{QJsonObject{{u"email"_s, kEmail}, {u"permission"_s, u"read"_s}}}},
        {u"items"_s,
         QJsonArray{login(u"minutes"_s, {{u"name"_s, u"Minutes"_s}, {u"username"_s, u"ana"_s}})}}};
    return {{u"accounts"_s, QJsonArray{alice}}, {u"collections"_s, QJsonArray{board}}};
}

const Item* itemWithId(const QList<Item>& items, const QString& id)
{
    for (const Item& item : items) {
        if (item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

Item withId(const QString& id)
{
    Item item;
    item.id = id;
    return item;
}

// The pairs still queued, as [item id, host] lists.
QList<QStringList> queued()
{
    QList<QStringList> pairs;
    for (const QVariant& pair : groupDefaults().array(Store::Key::pendingLinks).value_or(QVariantList{})) {
        pairs.append(pair.toStringList());
    }
    return pairs;
}

} // namespace

class TestLinksSync : public QObject
{
    Q_OBJECT

private:
    VaultSandbox m_sandbox;
    DevServer m_server;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_sandbox.start());
        QVERIFY2(m_server.start(), qPrintable(m_server.lastError()));
    }

    void init()
    {
        m_sandbox.reset();
        m_server.clearFaults();
        m_server.clearLog();
    }

    void cleanup() { QTRY_VERIFY(VaultSandbox::settled(m_server)); }

    void cleanupTestCase() { m_sandbox.stop(); }

    // What the provider queued is saved on the server after the app's next unlock with sync:
    // each pair once, in order, one failure not stopping the others.
    void queuedSitesAreLinkedAfterAnUnlockWithSync()
    {
        QVERIFY(m_server.reset());
        QVERIFY2(!m_server.seed(seedDescription()).isEmpty(), qPrintable(m_server.lastError()));
        const QString mail = m_server.id(u"mail"_s);
        const QString bank = m_server.id(u"bank"_s);
        const QString shop = m_server.id(u"shop"_s);
        const QString minutes = m_server.id(u"minutes"_s);
        QVERIFY(!mail.isEmpty() && !bank.isEmpty() && !shop.isEmpty() && !minutes.isEmpty());
        platform::CredentialIdentityStore identities = platform::CredentialIdentityStore::shared();
        QVERIFY(identities.setEnabled(true));

        QVERIFY2(m_sandbox.signIn(m_server, kEmail, kPassword), qPrintable(m_sandbox.lastError()));
        Vault& vault = m_sandbox.newVault();
        // The provider's side, in the order a user would have filled these sites.
        vault.queueLink(withId(minutes), u"board.example"_s);               // may not be written
        vault.queueLink(withId(u"no-such-item"_s), u"x.example"_s);         // gone from the vault
        vault.queueLink(withId(bank), u"https://www.bank.example/login"_s); // has it already
        vault.queueLink(withId(shop), u"shop.example"_s);                   // its save fails
        vault.queueLink(withId(mail), u"mail.example"_s);
        QCOMPARE(groupDefaults().array(Store::Key::pendingLinks)->size(), 5);
        QVERIFY(m_server.addFault(
            Fault::withStatus(u"/api/items/"_s + shop, 500).on(u"PUT"_s).only(1)));

        finish(vault.unlockWithPassword(kPassword));
        QVERIFY(vault.isUnlocked());

        // The last pair is applied last: once it is there, the queue has been worked through.
        const QList<QString> linked{u"https://mail.example"_s, u"https://old.example"_s};
        QTRY_VERIFY_WITH_TIMEOUT(itemWithId(vault.items(), mail) &&
                                     itemWithId(vault.items(), mail)->uris() == linked,
                                 20000);
        QTRY_VERIFY(VaultSandbox::settled(m_server));
        QVERIFY(!groupDefaults().contains(Store::Key::pendingLinks));

        const Item* mailItem = itemWithId(vault.items(), mail);
        QCOMPARE(mailItem->name(), u"Mail"_s);
        QCOMPARE(mailItem->username(), u"ana"_s);
        QCOMPARE(mailItem->password(), u"pw"_s);
        QVERIFY(mailItem->data.find(u"custom"_s));
        QCOMPARE(*mailItem->data.find(u"custom"_s), JSON::object({{u"kept"_s, true}}));
        QCOMPARE(itemWithId(vault.items(), bank)->uris(),
                 QList<QString>{u"https://bank.example"_s});
        QVERIFY(itemWithId(vault.items(), shop)->uris().isEmpty());
        QVERIFY(itemWithId(vault.items(), minutes)->uris().isEmpty());

        // One write per link that had something to save; none for the others.
        const QList<LoggedRequest> puts = m_server.log(u"PUT"_s);
        QCOMPARE(puts.size(), 2);
        QCOMPARE(puts.at(0).path, u"/api/items/"_s + shop);
        QCOMPARE(puts.at(0).status, 500);
        QCOMPARE(puts.at(1).path, u"/api/items/"_s + mail);
        QCOMPARE(puts.at(1).status, 200);
        QVERIFY(m_server.log(u"POST"_s, u"/api/items"_s).isEmpty());
        // The sync after the unlock, and the one after the save.
        QCOMPARE(m_server.log(u"GET"_s, u"/api/sync"_s).size(), 2);

        // The new site reaches the system's AutoFill with the sync that followed the save.
        QTRY_VERIFY(identities.identities().contains(platform::PasswordCredentialIdentity{
            {u"mail.example"_s, platform::CredentialServiceIdentifier::Type::domain},
            u"ana"_s,
            mail}));
        QVERIFY(identities.identities().contains(platform::PasswordCredentialIdentity{
            {u"old.example"_s, platform::CredentialServiceIdentifier::Type::domain},
            u"ana"_s,
            mail}));
    }

    // An item this client cannot open is shown as a placeholder. Neither its link nor a save of
    // it reaches the server, where the real content stays; its pair waits for a later unlock
    // while the others are applied.
    void brokenItemIsNeverSavedAndItsLinkStaysQueued()
    {
        QVERIFY(m_server.reset());
        QJsonObject description = seedDescription();
        QJsonObject alice = description[u"accounts"_s].toArray().first().toObject();
        QJsonArray items = alice[u"items"_s].toArray();
        // Sealed under a key this account does not have: another client's, say.
        const QString foreignData = VaultCrypto::encryptString(
            VaultCrypto::randomBytes(32), u"{\"name\":\"Foreign\",\"password\":\"kept\"}"_s);
        items.append(QJsonObject{
            {u"ref"_s, u"foreign"_s}, {u"type"_s, 1}, {u"data"_s, foreignData}});
        alice[u"items"_s] = items;
        description[u"accounts"_s] = QJsonArray{alice};
        QVERIFY2(!m_server.seed(description).isEmpty(), qPrintable(m_server.lastError()));
        const QString foreign = m_server.id(u"foreign"_s);
        const QString mail = m_server.id(u"mail"_s);

        QVERIFY2(m_sandbox.signIn(m_server, kEmail, kPassword), qPrintable(m_sandbox.lastError()));
        Vault& vault = m_sandbox.newVault();
        vault.queueLink(withId(foreign), u"foreign.example"_s);
        vault.queueLink(withId(mail), u"mail.example"_s);

        finish(vault.unlockWithPassword(kPassword));
        QTRY_VERIFY_WITH_TIMEOUT(itemWithId(vault.items(), mail) &&
                                     itemWithId(vault.items(), mail)->uris().size() == 2,
                                 20000);
        QTRY_VERIFY(VaultSandbox::settled(m_server));
        const Item* broken = itemWithId(vault.items(), foreign);
        QVERIFY(broken && broken->broken);
        QCOMPARE(queued(), (QList<QStringList>{{foreign, u"foreign.example"_s}}));

        // Saving the placeholder itself is refused before anything is sent.
        const int before = m_server.lastSeq();
        Item edited = *broken;
        edited.data.set(u"uris"_s, JSON::array({JSON(u"https://foreign.example"_s)}));
        const std::optional<ApiError> refused = failureOf<ApiError>(vault.save(edited));
        QVERIFY(refused);
        QCOMPARE(refused->status, 0);
        QCOMPARE(refused->code, u"broken"_s);
        QCOMPARE(refused->message, L10n::string(u"item_broken_save"_s));
        QVERIFY(m_server.log({}, {}, before).isEmpty());

        const QList<LoggedRequest> puts = m_server.log(u"PUT"_s);
        QCOMPARE(puts.size(), 1);
        QCOMPARE(puts.at(0).path, u"/api/items/"_s + mail);
        // The server still holds what the other client wrote.
        const QJsonArray stored = m_server.state()[u"items"_s].toArray();
        const auto held = std::find_if(stored.begin(), stored.end(), [&](const QJsonValue& item) {
            return item[u"id"_s].toString() == foreign;
        });
        QVERIFY(held != stored.end());
        QCOMPARE((*held)[u"data"_s].toString(), foreignData);

        // The next unlock keeps it queued as long as the item does not open.
        vault.lock();
        finish(vault.unlockWithPassword(kPassword));
        QTRY_VERIFY(VaultSandbox::settled(m_server));
        QCOMPARE(m_server.log(u"PUT"_s).size(), 1);
        QCOMPARE(queued(), (QList<QStringList>{{foreign, u"foreign.example"_s}}));
    }

    void linksWaitForASyncThatWorked_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("unreachable") << 503;
        QTest::newRow("refused") << 500;
    }

    // Another device changed the password, then this device unlocked with an older cached copy
    // and its sync failed: a link saved now would write that copy back over the new password.
    // The pair stays queued and is applied on the fresh item after the next unlock.
    void linksWaitForASyncThatWorked()
    {
        QFETCH(int, status);
        QVERIFY(m_server.reset());
        QVERIFY2(!m_server.seed(seedDescription()).isEmpty(), qPrintable(m_server.lastError()));
        const QString mail = m_server.id(u"mail"_s);
        QVERIFY2(m_sandbox.signIn(m_server, kEmail, kPassword), qPrintable(m_sandbox.lastError()));

        Vault& vault = m_sandbox.newVault();
        finish(vault.unlockWithPassword(kPassword));
        QTRY_VERIFY(itemWithId(vault.items(), mail));
        QTRY_VERIFY(VaultSandbox::settled(m_server));
        const std::optional<QByteArray> oldCache = VaultSandbox::readData(u"vault.json"_s);
        QVERIFY(oldCache);
        // The other device's change.
        Item changed = *itemWithId(vault.items(), mail);
        changed.data.set(u"password"_s, JSON(u"new-pw"_s));
        finish(vault.save(changed));
        QTRY_VERIFY(VaultSandbox::settled(m_server));
        vault.lock();
        QVERIFY(VaultSandbox::writeData(u"vault.json"_s, *oldCache));

        vault.queueLink(withId(mail), u"mail.example"_s);
        const int fault = m_server.addFault(Fault::withStatus(u"/api/sync"_s, status).on(u"GET"_s));
        QVERIFY(fault);
        const int before = m_server.lastSeq();
        finish(vault.unlockWithPassword(kPassword));
        QVERIFY(vault.isUnlocked());
        QTRY_VERIFY(!m_server.log(u"GET"_s, u"/api/sync"_s, before).isEmpty());
        QTRY_VERIFY(VaultSandbox::settled(m_server));
        QCOMPARE(itemWithId(vault.items(), mail)->password(), u"pw"_s); // the cached copy
        QVERIFY(m_server.log(u"PUT"_s, {}, before).isEmpty());
        QCOMPARE(queued(), (QList<QStringList>{{mail, u"mail.example"_s}}));

        // With the server answering again, the link is saved on the server's item.
        QVERIFY(m_server.removeFault(fault));
        vault.lock();
        finish(vault.unlockWithPassword(kPassword));
        const QList<QString> linked{u"https://mail.example"_s, u"https://old.example"_s};
        QTRY_VERIFY_WITH_TIMEOUT(itemWithId(vault.items(), mail)->uris() == linked, 20000);
        QTRY_VERIFY(VaultSandbox::settled(m_server));
        QCOMPARE(itemWithId(vault.items(), mail)->password(), u"new-pw"_s);
        QVERIFY(!groupDefaults().contains(Store::Key::pendingLinks));
    }
};

QTEST_GUILESS_MAIN(TestLinksSync)
#include "tst_links_sync.moc"
