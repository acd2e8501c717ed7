// The item operations of the vault against the local server: writes with their bodies and the
// sync after them, the moving rule, the key choice, trash, attachments, breach counts and
// preferences.

#include "core/crypto/VaultCrypto.h"
#include "core/json/JSON.h"
#include "core/l10n/L10n.h"
#include "core/records/SyncResponse.h"
#include "core/storage/AppGroup.h"
#include "core/storage/BuildSettings.h"
#include "core/storage/Keychain.h"
#include "core/storage/Store.h"
#include "platform/KeychainBackend.h"
#include "platform/LocalAuth.h"
#include "session/Vault.h"
#include "session/transport/Api.h"
#include "support/DevServer.h"
#include "support/HttpClient.h"
#include "support/Tasks.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <qcoro/qcorotask.h>

using namespace ostrel;
using namespace ostrel::platform;
using namespace ostrel::test;
using namespace Qt::StringLiterals;

namespace ostrel {
// Changes the published lists behind the vault's back, as a later sync could.
class VaultTestAccess
{
public:
    // Replaces the vault's collection list directly, with no server request; the tests use it to
    // clear every collection key so the vault's key and permission checks see collections whose
    // key did not open.
    static void setCollections(Vault& vault, QList<Collection> collections)
    {
        vault.setCollections(std::move(collections));
    }
    // Replaces the vault's item list directly; emptying it leaves the vault with no stored copy to
    // compare a save against.
    static void setItems(Vault& vault, QList<Item> items) { vault.setItems(std::move(items)); }
};
} // namespace ostrel

namespace {

const QString kEmail = u"alice@example.test"_s;
const QString kPassword = u"correct horse battery staple"_s;
// Seeded in base64 and also passed raw to pbkdf2 in seedAndSignIn, so the test and the server
// derive the login proof from the same bytes.
const QByteArray kSalt = "salt-of-alice-16";
constexpr int kIterations = 100000; // the least a client derives with
// The _ba literal keeps the embedded NUL and the high bytes, so the download check compares binary
// content and not only text up to the first zero.
const QByteArray kScanContent = "the scanned page, as bytes \x00\x01\xff"_ba;
// Seeded as a UTF-8 string under "content", where the scan's content goes in base64, so both
// seeding forms are read back by downloadAttachment.
const QByteArray kRouterContent = "router admin: hunter2"_ba;

// Fixes the shared helper's error type to ApiError; the tests compare its result with
// expectedError(...) or with std::nullopt when the call succeeded.
template <typename T> std::optional<ApiError> failureOf(QCoro::Task<T> task)
{
    return ostrel::test::failureOf<ApiError>(std::move(task));
}

// The task's result, or nothing (with the reason in the test output) when it failed, so that
// a failure fails one test and not the whole run.
template <typename T> std::optional<T> done(QCoro::Task<T> task)
{
    try {
        // finish runs the coroutine to completion here; whatever it throws lands in one of the
        // handlers below, so a failing call fails only the QVERIFY that checks the result.
        return finish(std::move(task));
    } catch (const ApiError& error) {
        // A missing code prints as an empty string, so the line still has three fields.
        qWarning("failed: %d %s %s", error.status, qPrintable(error.code.value_or(QString())),
                 qPrintable(error.message));
    } catch (const std::exception& error) {
        qWarning("failed: %s", error.what());
    } catch (...) {
        qWarning("failed");
    }
    // Every caught failure ends here, so callers only test has_value().
    return std::nullopt;
}

// The void overload gives the same catching to tasks with no result: true only when the task ran
// to its end without throwing.
bool done(QCoro::Task<void> task)
{
    // The lambda takes the task by value, so it lives in the new coroutine's frame until awaited;
    // co_return true is reached only if the await did not throw.
    QCoro::Task<bool> wrapped = [](QCoro::Task<void> inner) -> QCoro::Task<bool> {
        co_await inner;
        co_return true;
    }(std::move(task));
    return done(std::move(wrapped)).has_value();
}

// Builds the error a client-side refusal is expected to carry: status 0, the code, and the message
// for the key in the current language, which init sets to "fr".
ApiError expectedError(const char* code, const char* key)
{
    return ApiError{0, QString::fromLatin1(code), L10n::string(QString::fromLatin1(key))};
}

// Base64 output is ASCII only, so reading it as Latin-1 loses nothing.
QString b64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// Returns a pointer into the given list, to the first item with that name; it stays valid only
// until the list is replaced, as a sync does.
const Item* byName(const QList<Item>& items, const QString& name)
{
    for (const Item& item : items) {
        if (item.name() == name) {
            return &item;
        }
    }
    return nullptr;
}

} // namespace

// Runs each test against a freshly seeded local server and a fresh store; each test signs in,
// builds its own vault and checks both the vault's result and the requests the server logged.
class TestVaultItems : public QObject
{
    Q_OBJECT

private:
    // Holds the XDG config and data directories for the whole run and is removed with the test
    // object.
    QTemporaryDir m_home;
    // Started once in initTestCase; seedAndSignIn resets its state and log for each test.
    DevServer m_server;
    QNetworkAccessManager m_network;
    // Optional so init can emplace a new store over a new defaults suite before each test.
    std::optional<Store> m_store;
    // The seed answer: Alice's user key under accounts[0] and each collection's key under
    // collectionKeys, keyed by ref.
    QJsonObject m_seeded;
    QByteArray m_userKey;
    // Set by seedAndSignIn; sent by call and handed to each vault so neither has to log in again.
    QString m_accessToken;

    // Maps a seed ref such as "team" to the id the server gave it.
    QString ref(const char* name) const { return m_server.id(QString::fromLatin1(name)); }
    // Returns the collection key in raw bytes; a ref the seed did not list gives an empty array.
    QByteArray collectionKey(const char* name) const
    {
        return QByteArray::fromBase64(m_seeded.value(u"collectionKeys"_s)
                                          .toObject()
                                          .value(QString::fromLatin1(name))
                                          .toString()
                                          .toLatin1());
    }

    HttpResult call(const QByteArray& method, const QString& path,
                    const QJsonValue& body = QJsonValue::Undefined)
    {
        return sendRequest(m_network, method, m_server.url(path), body, m_accessToken);
    }

    // Seeds Alice with personal items, two shared collections she writes and one she reads,
    // signs her in on the server and leaves the session where a login puts it: the refresh
    // token in the keychain and her profile cached. The vault starts locked.
    void seedAndSignIn(const QJsonArray& breachRanges = {})
    {
        // Drops every account, item and log entry from an earlier test.
        QVERIFY(m_server.reset());
        // Seeds three personal items (GitHub in Work, Scan with a base64 attachment, Damaged with
        // a text attachment) and three collections: Team with write permission holding Wi-Fi and
        // Router with an attachment, Family with manage permission and no items, and Policies,
        // read-only, holding Policy.
        const QJsonObject description{
            {u"accounts"_s,
             QJsonArray{QJsonObject{
                 {u"ref"_s, u"alice"_s},
                 {u"email"_s, kEmail},
                 {u"masterPassword"_s, kPassword},
                 {u"kdf"_s, QJsonObject{{u"salt"_s, b64(kSalt)}}},
                 {u"iterations"_s, kIterations},
                 {u"folders"_s,
                  QJsonArray{QJsonObject{{u"ref"_s, u"work"_s}, {u"name"_s, u"Work"_s}},
                             QJsonObject{{u"ref"_s, u"home"_s}, {u"name"_s, u"Home"_s}}}},
                 {u"items"_s,
                  QJsonArray{
                      QJsonObject{{u"ref"_s, u"github"_s},
                                  {u"folder"_s, u"work"_s},
                                  {u"data"_s, QJsonObject{{u"name"_s, u"GitHub"_s},
                                                          {u"password"_s, u"gh-secret"_s}}}},
                      QJsonObject{
                          {u"ref"_s, u"scan"_s},
                          {u"folder"_s, u"work"_s},
                          {u"data"_s, QJsonObject{{u"name"_s, u"Scan"_s}}},
                          {u"attachments"_s,
                           QJsonArray{QJsonObject{{u"ref"_s, u"scan.bin"_s},
                                                  {u"name"_s, u"scan.bin"_s},
                                                  {u"contentBase64"_s, b64(kScanContent)}}}}},
                      QJsonObject{{u"ref"_s, u"damaged"_s},
                                  {u"data"_s, QJsonObject{{u"name"_s, u"Damaged"_s}}},
                                  {u"attachments"_s, QJsonArray{QJsonObject{
                                                         {u"ref"_s, u"damaged.bin"_s},
                                                         {u"name"_s, u"damaged.bin"_s},
                                                         {u"content"_s, u"soon altered"_s}}}}}}}}}},
            {u"collections"_s,
             QJsonArray{
                 QJsonObject{
                     {u"ref"_s, u"team"_s},
                     {u"name"_s, u"Team"_s},
                     {u"members"_s,
                      QJsonArray{QJsonObject{{u"email"_s, kEmail}, {u"permission"_s, u"write"_s}}}},
                     {u"items"_s,
                      QJsonArray{
                          QJsonObject{{u"ref"_s, u"wifi"_s},
                                      {u"data"_s, QJsonObject{{u"name"_s, u"Wi-Fi"_s}}}},
                          QJsonObject{{u"ref"_s, u"router"_s},
                                      {u"data"_s, QJsonObject{{u"name"_s, u"Router"_s}}},
                                      {u"attachments"_s,
                                       QJsonArray{QJsonObject{
                                           {u"ref"_s, u"router.txt"_s},
                                           {u"name"_s, u"router.txt"_s},
                                           {u"content"_s, QString::fromUtf8(kRouterContent)}}}}}}}},
                 QJsonObject{
                     {u"ref"_s, u"family"_s},
                     {u"name"_s, u"Family"_s},
                     {u"members"_s, QJsonArray{QJsonObject{{u"email"_s, kEmail},
                                                           {u"permission"_s, u"manage"_s}}}}},
                 QJsonObject{
                     {u"ref"_s, u"policies"_s},
                     {u"name"_s, u"Policies"_s},
                     {u"members"_s,
                      QJsonArray{QJsonObject{{u"email"_s, kEmail}, {u"permission"_s, u"read"_s}}}},
                     {u"items"_s, QJsonArray{QJsonObject{
                                      {u"ref"_s, u"policy"_s},
                                      {u"data"_s, QJsonObject{{u"name"_s, u"Policy"_s}}}}}}}}},
            {u"breachRanges"_s, breachRanges}};
        // An empty answer means the seed was refused; lastError then holds the reason.
        m_seeded = m_server.seed(description);
        QVERIFY2(!m_seeded.isEmpty(), qPrintable(m_server.lastError()));
        m_userKey =
            QByteArray::fromBase64(m_seeded[u"accounts"_s][0][u"userKey"_s].toString().toLatin1());
        // Later decrypt checks use this key directly, so it must be the full 32 bytes.
        QCOMPARE(m_userKey.size(), 32);

        // The proof is derived as a client would: PBKDF2 of the password and salt, then HKDF with
        // the label, so the server accepts the login.
        const QByteArray master = VaultCrypto::pbkdf2(kPassword, kSalt, kIterations);
        const QString proof = b64(VaultCrypto::hkdf(master, u"ostrel:auth"_s));
        const HttpResult login = call("POST", u"/api/auth/login"_s,
                                      QJsonObject{{u"email"_s, kEmail},
                                                  {u"authHash"_s, proof},
                                                  {u"deviceType"_s, u"mobile"_s},
                                                  {u"deviceName"_s, u"test"_s}});
        QCOMPARE(login.status, 200);
        m_accessToken = login.json[u"accessToken"_s].toString();
        Store::setRefreshToken(login.json[u"refreshToken"_s].toString());
        const HttpResult profile = call("GET", u"/api/account/profile"_s);
        QCOMPARE(profile.status, 200);
        // The raw profile body is cached as a login leaves it, so a new Vault finds a profile and
        // starts locked.
        Store::writeFile(u"profile.json"_s, QString::fromUtf8(profile.body));
        // Points the store at the local server, so the vault's requests reach it.
        m_store->defaults().set(Store::Key::serverUrl, m_server.baseUrl());
        // Leaves the log empty, so each test counts only the requests its operations send.
        QVERIFY(m_server.clearLog());
    }

    std::unique_ptr<Vault> lockedVault()
    {
        // Each vault reads the store that init made, so no state carries over from another test.
        auto vault = std::make_unique<Vault>(*m_store);
        // Signed in a moment ago: the log then holds only the operations' own requests.
        vault->api().setAccessToken(m_accessToken);
        // QCOMPARE returns from the enclosing function on failure, which a function returning a
        // pointer cannot do; inside the lambda it records the failure and returns from the lambda
        // only.
        [&] {
            QCOMPARE(vault->state().kind(), VaultState::Case::locked);
        }();
        return vault;
    }

    // A vault opened with Alice's user key, as an unlock leaves it, with the server's vault.
    std::unique_ptr<Vault> unlockedVault()
    {
        auto vault = lockedVault();
        const Profile profile = *vault->profile();
        [&] {
            // Unlocks without the built-in sync and then syncs explicitly, so a failure is
            // reported by the step that caused it.
            QVERIFY(done(vault->unlock(m_userKey, profile, /*sync=*/false)));
            QVERIFY(done(vault->sync()));
            QVERIFY(vault->state().isUnlocked());
            // Router is a shared item, so finding it shows the collection keys opened and the
            // shared items were read.
            QVERIFY(byName(vault->items(), u"Router"_s));
        }();
        // Drops the unlock's sync requests, so a test sees only the requests of its own operation.
        m_server.clearLog();
        return vault;
    }

    // Returns a copy; a missing name gives an empty Item with a warning, so the test's later
    // checks fail instead of dereferencing a null pointer.
    Item listed(const Vault& vault, const QString& name)
    {
        const Item* item = byName(vault.items(), name);
        if (!item) {
            qWarning("no item %s in the vault", qPrintable(name));
            return {};
        }
        return *item;
    }

    // Collects every logged request under /api/items, including /api/items/<id>, in the order the
    // server received them.
    QList<LoggedRequest> writes()
    {
        QList<LoggedRequest> out;
        for (const LoggedRequest& r : m_server.logUnder(u"/api/items"_s)) {
            out.append(r);
        }
        return out;
    }

    // Scans the server's current state for the item; an empty object means the server holds no
    // item with that id, while a trashed item is still found with deletedAt set.
    QJsonObject serverItem(const QString& id)
    {
        for (const QJsonValue& v : m_server.state()[u"items"_s].toArray()) {
            if (v[u"id"_s].toString() == id) {
                return v.toObject();
            }
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Per-user config and data paths resolved from these variables fall inside the temporary
        // directory, not the user's home.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(u"config"_s)));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(u"data"_s)));
        // A random team prefix, "T" followed by 16 zero-padded hex digits of a 64-bit value, keeps
        // this run's keychain access groups apart from any other run.
        const QString team =
            u"T%1"_s.arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
        // The in-memory keychain accepts the app's group and the shared group, both under that
        // prefix.
        Keychain::setBackend(std::make_shared<MemoryKeychain>(QStringList{
            team + u".app.ostrel.Ostrel"_s, team + BuildSettings::sharedAccessGroupSuffix()}));
        // One server serves every test; each test reseeds it.
        QVERIFY2(m_server.start(), qPrintable(m_server.lastError()));
    }

    void init()
    {
        // A defaults suite with a random 8-digit hex name per test, so no stored setting such as
        // serverUrl survives into the next test.
        const auto suite = platform::Defaults::suite(u"test.items.%1"_s.arg(
            qulonglong(QRandomGenerator::global()->generate()), 8, 16, QLatin1Char('0')));
        QVERIFY(suite);
        m_store.emplace(*suite);
        // Clears the cached profile and vault from any earlier test, so only seedAndSignIn can
        // supply them.
        Store::writeFile(u"profile.json"_s, std::nullopt);
        Store::writeFile(u"vault.json"_s, std::nullopt);
        // The expected messages are looked up in French; updatePreferences switches the language
        // to "de", so it is set back before every test.
        L10n::use(u"fr"_s);
        // Faults added by an earlier test would otherwise still apply to this one.
        QVERIFY(m_server.clearFaults());
    }

    // --- save ---

    void saveSendsTheItem_data()
    {
        QTest::addColumn<QString>("existing");   // an item's name; empty: a new item
        QTest::addColumn<QString>("folder");     // a folder ref; empty: none
        QTest::addColumn<QString>("collection"); // a collection ref; empty: personal
        QTest::addColumn<QString>("sentFolder"); // what "folderId" carries; empty: null
        QTest::newRow("new personal item in a folder") << ""
                                                       << "work"
                                                       << ""
                                                       << "work";
        QTest::newRow("new personal item without folder") << ""
                                                          << ""
                                                          << ""
                                                          << "";
        // A folder given with a collection is expected to go out as null: shared items are not
        // sent with a folder.
        QTest::newRow("new item with a folder into a collection") << ""
                                                                  << "work"
                                                                  << "team"
                                                                  << "";
        QTest::newRow("existing item to another folder") << "GitHub"
                                                         << "home"
                                                         << ""
                                                         << "home";
        QTest::newRow("existing item into a collection") << "GitHub"
                                                         << "work"
                                                         << "family"
                                                         << "";
        // Moving an item without attachments out of its collection keeps the folder it is given.
        QTest::newRow("shared item to the personal vault") << "Wi-Fi"
                                                           << "home"
                                                           << ""
                                                           << "home";
        QTest::newRow("item with attachments, folder changed") << "Scan"
                                                               << "home"
                                                               << ""
                                                               << "home";
        // Router keeps its collection, so the moving rule lets the save through although it has an
        // attachment.
        QTest::newRow("shared item with attachments, content changed") << "Router"
                                                                       << ""
                                                                       << "team"
                                                                       << "";
    }

    void saveSendsTheItem()
    {
        QFETCH(QString, existing);
        QFETCH(QString, folder);
        QFETCH(QString, collection);
        QFETCH(QString, sentFolder);
        seedAndSignIn();
        const auto vault = unlockedVault();
        // An existing item keeps its id, so the save must be a PUT to that id; an empty Item has
        // none and must be a POST.
        Item item = existing.isEmpty() ? Item{} : listed(*vault, existing);
        item.type = 3;
        item.favorite = true;
        item.folderId = folder.isEmpty() ? std::nullopt : std::optional(m_server.id(folder));
        item.collectionId =
            collection.isEmpty() ? std::nullopt : std::optional(m_server.id(collection));
        // The unknown key checks that content the client does not read still survives sealing and
        // opening unchanged.
        JSON::Object content{{u"name"_s, JSON(u"Saved ✓"_s)}, {u"unknownKey"_s, JSON(42)}};
        item.data = JSON(content);

        // save resolves to the item's id, which is the existing id for a PUT and the server's new
        // id for a POST.
        const std::optional<QString> saved = done(vault->save(item));
        QVERIFY(saved);
        const QString id = *saved;

        // Exactly one write: the save sends no second request for the folder, the collection or
        // the attachments.
        const QList<LoggedRequest> sent = writes();
        QCOMPARE(sent.size(), 1);
        const LoggedRequest& write = sent.first();
        QCOMPARE(write.status, 200);
        if (item.id) {
            QCOMPARE(write.method, u"PUT"_s);
            QCOMPARE(write.path, u"/api/items/"_s + *item.id);
            QCOMPARE(id, *item.id);
        } else {
            QCOMPARE(write.method, u"POST"_s);
            QCOMPARE(write.path, u"/api/items"_s);
            QVERIFY(!id.isEmpty());
        }
        const QJsonObject body = write.json.toObject();
        const QStringList members = body.keys();
        // The body carries exactly these five members; no id, attachments or other fields are
        // sent.
        QCOMPARE(
            QSet<QString>(members.cbegin(), members.cend()),
            (QSet<QString>{u"type"_s, u"folderId"_s, u"collectionId"_s, u"favorite"_s, u"data"_s}));
        QCOMPARE(body[u"type"_s].toInt(), 3);
        QCOMPARE(body[u"favorite"_s].toBool(), true);
        // The folder is expected only where sentFolder names one; a folder given with a collection
        // goes out as null.
        QCOMPARE(body[u"folderId"_s], sentFolder.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                           : QJsonValue(m_server.id(sentFolder)));
        QCOMPARE(body[u"collectionId"_s], collection.isEmpty()
                                              ? QJsonValue(QJsonValue::Null)
                                              : QJsonValue(m_server.id(collection)));
        // The content is sealed with the key of its new owner.
        const QByteArray key =
            collection.isEmpty() ? m_userKey : collectionKey(qPrintable(collection));
        const QByteArray opened = VaultCrypto::decrypt(key, body[u"data"_s].toString());
        QCOMPARE(JSON::parse(opened), item.data);
        // The plaintext name must not appear anywhere in the raw body.
        QVERIFY(!write.body.contains("Saved"));

        // The lists come from the sync after the write, not from the write itself.
        const QList<LoggedRequest> syncs = m_server.log(u"GET"_s, u"/api/sync"_s);
        QCOMPARE(syncs.size(), 1);
        QVERIFY(syncs.first().seq > write.seq);
        const Item* shown = byName(vault->items(), u"Saved ✓"_s);
        QVERIFY(shown);
        QCOMPARE(shown->id, std::optional(id));
        QCOMPARE(shown->collectionId, item.collectionId);
        // The server stores the sealed data exactly as it was sent.
        QCOMPARE(serverItem(id)[u"data"_s], body[u"data"_s]);
    }

    // An item with attachments may not change owner; one without attachments may move between
    // collections.
    void movingRule_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("collection"); // the new owner; empty: personal
        QTest::addColumn<bool>("refused");
        QTest::newRow("personal item with attachment into a collection") << "Scan"
                                                                         << "team" << true;
        QTest::newRow("shared item with attachment to the personal vault") << "Router"
                                                                           << "" << true;
        QTest::newRow("shared item with attachment to another collection") << "Router"
                                                                           << "family" << true;
        QTest::newRow("shared item without attachment to another collection") << "Wi-Fi"
                                                                              << "family" << false;
    }

    void movingRule()
    {
        QFETCH(QString, name);
        QFETCH(QString, collection);
        QFETCH(bool, refused);
        seedAndSignIn();
        const auto vault = unlockedVault();
        Item item = listed(*vault, name);
        // The folder is cleared so only the owner differs from the stored copy.
        item.folderId.reset();
        item.collectionId =
            collection.isEmpty() ? std::nullopt : std::optional(m_server.id(collection));

        const std::optional<ApiError> error = failureOf(vault->save(item));
        if (refused) {
            QCOMPARE(error, expectedError("attachments", "attachments_move_web"));
            // The refusal comes before any request, so neither a write nor a sync is logged.
            QVERIFY(m_server.log().isEmpty());
        } else {
            QCOMPARE(error, std::nullopt);
            // The allowed move is one write like any save.
            QCOMPARE(writes().size(), 1);
        }
    }

    // The rule reads the stored copy: an id the lists do not hold goes to the server unchecked.
    void movingRuleNeedsTheStoredCopy()
    {
        seedAndSignIn();
        const auto vault = unlockedVault();
        Item item = listed(*vault, u"Scan"_s);
        // With the lists emptied the vault has no stored copy, so its check has nothing to
        // compare; the write goes out and the server's own rule refuses it with 400 and code
        // "attachments".
        VaultTestAccess::setItems(*vault, {});
        item.folderId.reset();
        item.collectionId = ref("team");
        const std::optional<ApiError> error = failureOf(vault->save(item));
        QVERIFY(error);
        QCOMPARE(error->status, 400);
        QCOMPARE(error->code, std::optional(u"attachments"_s));
        QCOMPARE(writes().size(), 1);
    }

    // Three ways the sealing key is missing: a locked vault, a collection id the lists do not
    // hold, and a listed collection whose key is gone.
    void saveWithoutKeyIsLocked_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("locked vault, personal item") << "locked";
        QTest::newRow("unknown collection") << "unknown";
        QTest::newRow("collection without key") << "keyless";
    }

    void saveWithoutKeyIsLocked()
    {
        QFETCH(QString, situation);
        seedAndSignIn();
        // Only the locked row uses a locked vault; the other two need the collection lists that an
        // unlock fills.
        const auto vault = situation == u"locked"_s ? lockedVault() : unlockedVault();
        Item item;
        item.data = JSON(JSON::Object{{u"name"_s, JSON(u"Nowhere"_s)}});
        if (situation == u"unknown"_s) {
            item.collectionId = u"no-such-collection"_s;
        }
        if (situation == u"keyless"_s) {
            QList<Collection> collections = vault->collections();
            // Every collection loses its key, so Team is still listed and writable but has nothing
            // to seal with.
            for (Collection& c : collections) {
                c.key.reset();
            }
            VaultTestAccess::setCollections(*vault, collections);
            item.collectionId = ref("team");
        }
        // All three rows fail with the same "locked" error, before any request is sent.
        QCOMPARE(failureOf(vault->save(item)), expectedError("locked", "lock"));
        QVERIFY(m_server.log().isEmpty());
    }

    void writeStandsWhenTheSyncFails()
    {
        seedAndSignIn();
        const auto vault = unlockedVault();
        // Every sync answers 500 from now on, while item writes still succeed.
        QVERIFY(m_server.addFault(Fault::withStatus(u"/api/sync"_s, 500)));
        Item item;
        item.data = JSON(JSON::Object{{u"name"_s, JSON(u"Kept"_s)}});

        const std::optional<QString> id = done(vault->save(item));
        // The save still returns the new id and the server holds the item: a failed sync does not
        // undo the write.
        QVERIFY(id && !id->isEmpty());
        QVERIFY(!serverItem(*id).isEmpty());
        QCOMPARE(m_server.log(u"GET"_s, u"/api/sync"_s).size(), 1);
        // The sync reports its failure on its own; the lists stay as they were.
        QVERIFY(vault->syncError());
        // The lists are not refreshed, so the new item is not shown.
        QVERIFY(!byName(vault->items(), u"Kept"_s));

        // GitHub is still listed because the lists were not replaced; trash also succeeds and
        // still tries its own sync, making two sync attempts in all.
        QVERIFY(done(vault->trash(listed(*vault, u"GitHub"_s))));
        QVERIFY(serverItem(ref("github")).contains(u"deletedAt"_s));
        QCOMPARE(m_server.log(u"GET"_s, u"/api/sync"_s).size(), 2);
    }

    void saveReportsTheServersRefusal()
    {
        seedAndSignIn();
        const auto vault = unlockedVault();
        // A read-only collection has its key: the server is the one that refuses.
        Item item = listed(*vault, u"Policy"_s);
        item.favorite = true;
        const std::optional<ApiError> error = failureOf(vault->save(item));
        QVERIFY(error);
        QCOMPARE(error->status, 403);
        // A refused write is followed by no sync.
        QCOMPARE(m_server.log(u"GET"_s, u"/api/sync"_s).size(), 0);
    }

    void undecodableAnswerFailsTheSave()
    {
        seedAndSignIn();
        const auto vault = unlockedVault();
        // The item write answers with a body the client cannot decode.
        QVERIFY(m_server.addFault(Fault::invalid(u"/api/items"_s)));
        Item item;
        item.data = JSON(JSON::Object{{u"name"_s, JSON(u"Written"_s)}});
        // The server may have stored the item, but an answer the client cannot decode fails the
        // save with "invalid" and sends no sync.
        QCOMPARE(failureOf(vault->save(item)), expectedError("invalid", "unexpected_response"));
        // Written on the server, not synced here.
        QCOMPARE(m_server.log(u"GET"_s, u"/api/sync"_s).size(), 0);
    }

    // --- canWrite ---

    void canWrite_data()
    {
        QTest::addColumn<QString>("collection"); // a ref, or "-" for none, "?" for an unknown id
        QTest::addColumn<bool>("keyless");
        QTest::addColumn<bool>("writable");
        QTest::newRow("personal item") << "-" << false << true;
        QTest::newRow("collection with write permission") << "team" << false << true;
        QTest::newRow("collection with manage permission") << "family" << false << true;
        QTest::newRow("read-only collection") << "policies" << false << false;
        QTest::newRow("collection no longer listed") << "?" << false << false;
        // Team keeps its write permission, but with its key gone it is expected to be reported as
        // not writable.
        QTest::newRow("collection whose key did not open") << "team" << true << false;
    }

    void canWrite()
    {
        QFETCH(QString, collection);
        QFETCH(bool, keyless);
        QFETCH(bool, writable);
        seedAndSignIn();
        const auto vault = unlockedVault();
        // Every collection loses its key, but only the keyless row checks the effect.
        if (keyless) {
            QList<Collection> collections = vault->collections();
            for (Collection& c : collections) {
                c.key.reset();
            }
            VaultTestAccess::setCollections(*vault, collections);
        }
        Item item;
        if (collection == u"?"_s) {
            item.collectionId = u"gone"_s;
        } else if (collection != u"-"_s) {
            item.collectionId = m_server.id(collection);
        }
        QCOMPARE(vault->canWrite(item), writable);
        // Personal items stay writable while locked.
        if (!item.collectionId) {
            vault->lock();
            QVERIFY(vault->canWrite(item));
        }
    }

    // --- trash ---

    void trash()
    {
        seedAndSignIn();
        const auto vault = unlockedVault();
        // An item without an id is accepted with no request at all, not even a sync.
        QVERIFY(done(vault->trash(Item{})));
        QVERIFY(m_server.log().isEmpty());

        QVERIFY(done(vault->trash(listed(*vault, u"Wi-Fi"_s))));
        const QList<LoggedRequest> sent = writes();
        QCOMPARE(sent.size(), 1);
        // Trash is a DELETE to the item's path with an empty body; the server keeps the item and
        // sets deletedAt on it.
        QCOMPARE(sent.first().method, u"DELETE"_s);
        QCOMPARE(sent.first().path, u"/api/items/"_s + ref("wifi"));
        QVERIFY(sent.first().body.isEmpty());
        QVERIFY(serverItem(ref("wifi")).contains(u"deletedAt"_s));
        // One sync follows the delete, and the item is absent from the new lists.
        QCOMPARE(m_server.log(u"GET"_s, u"/api/sync"_s).size(), 1);
        QVERIFY(!byName(vault->items(), u"Wi-Fi"_s));
    }

    // --- attachments ---

    void downloadAttachment_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("personal item") << "Scan" << kScanContent;
        QTest::newRow("shared item") << "Router" << kRouterContent;
    }

    // Opens a personal attachment and a shared one; each must come back as the exact bytes seeded.
    void downloadAttachment()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        seedAndSignIn();
        const auto vault = unlockedVault();
        const Item item = listed(*vault, name);
        QCOMPARE(item.attachments.size(), 1);
        const std::optional<QByteArray> opened =
            done(vault->downloadAttachment(item, item.attachments.first()));
        QCOMPARE(opened, std::optional(content));
        // Exactly one request, the attachment GET: a download sends no sync.
        const QList<LoggedRequest> sent = m_server.log();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, u"GET"_s);
        QCOMPARE(sent.first().path, u"/api/attachments/"_s + item.attachments.first().id);

        // Locked: the download happens, opening it does not.
        vault->lock();
        // The locked vault still fetches the file but cannot open it, so the error is "locked" and
        // the log holds a second GET.
        QCOMPARE(failureOf(vault->downloadAttachment(item, item.attachments.first())),
                 expectedError("locked", "lock"));
        QCOMPARE(m_server.log().size(), 2);
    }

    void damagedAttachmentFails()
    {
        seedAndSignIn();
        const auto vault = unlockedVault();
        const Item item = listed(*vault, u"Damaged"_s);
        // A copy of the attachment, so only its file key differs from what the server sent.
        Attachment attachment = item.attachments.first();
        // A file key that opens with no key of this vault.
        attachment.fileKey = VaultCrypto::encrypt(QByteArray(32, '\x07'), QByteArray(32, '\x01'));
        // Any exception that is not an ApiError sets the flag; an ApiError fails the test, and
        // finishing without an exception leaves the flag false.
        bool failed = false;
        try {
            finish(vault->downloadAttachment(item, attachment));
        } catch (const ApiError&) {
            QFAIL("a crypto failure is not a server failure");
        } catch (...) {
            failed = true;
        }
        QVERIFY(failed);
    }

    // --- breach count ---

    void breachCount_data()
    {
        QTest::addColumn<QByteArray>("before"); // the answer, up to the matching hash part
        QTest::addColumn<bool>("lowerCase");    // the matching hash part in lower case
        QTest::addColumn<QByteArray>("after");  // the answer after the matching hash part
        QTest::addColumn<qint64>("count");
        // A line for another hash, with count 99, placed before the matching line in several rows
        // to check that the parser skips it.
        const QByteArray other = "0000000000000000000000000000000000A:99";
        QTest::newRow("upper-case line") << QByteArray() << false << ":42\r\n"_ba << qint64(42);
        QTest::newRow("lower-case line") << QByteArray() << true << ":17\n"_ba << qint64(17);
        QTest::newRow("carriage-return line ends")
            << other + "\r" << false << ":9\r"_ba + other + "\r" << qint64(9);
        QTest::newRow("line feeds") << other + "\n" << false << ":9\n"_ba << qint64(9);
        QTest::newRow("CR LF pairs") << other + "\r\n" << false << ":9\r\n"_ba << qint64(9);
        QTest::newRow("vertical tab") << other + "\v" << false << ":9"_ba << qint64(9);
        QTest::newRow("form feed") << other + "\f" << false << ":9"_ba << qint64(9);
        // This row and the next two end lines with the multi-byte UTF-8 breaks their tags name.
        QTest::newRow("next line") << other + "\xc2\x85" << false << ":9"_ba << qint64(9);
        QTest::newRow("line separator") << other + "\xe2\x80\xa8" << false << ":9"_ba << qint64(9);
        QTest::newRow("paragraph separator")
            << other + "\xe2\x80\xa9" << false << ":9"_ba << qint64(9);
        // Empty lines before and after the match are skipped.
        QTest::newRow("empty lines between") << "\n\n\r\n"_ba << false << ":5\n\n"_ba << qint64(5);
        QTest::newRow("spaces and tabs around the count")
            << QByteArray() << false << ": \t 12 \t\r\n"_ba << qint64(12);
        // A leading plus sign is accepted, giving 12.
        QTest::newRow("signed count") << QByteArray() << false << ":+12"_ba << qint64(12);
        // Empty pieces between colons are dropped, so "::7:" still yields 7.
        QTest::newRow("empty pieces dropped") << QByteArray() << false << "::7:"_ba << qint64(7);
        // A count that is not plain decimal digits is expected to give 0, not an error; the next
        // five rows cover other such counts.
        QTest::newRow("letters in the count") << QByteArray() << false << ":12a\n"_ba << qint64(0);
        QTest::newRow("hexadecimal count") << QByteArray() << false << ":0x1F"_ba << qint64(0);
        QTest::newRow("inner space in the count")
            << QByteArray() << false << ":1 2"_ba << qint64(0);
        QTest::newRow("no count part") << QByteArray() << false << "\n"_ba << qint64(0);
        QTest::newRow("colon without count") << QByteArray() << false << ":\n"_ba << qint64(0);
        // The largest qint64 is read in full; one more, in the next row, overflows and is expected
        // as 0.
        QTest::newRow("largest count") << QByteArray() << false << ":9223372036854775807"_ba
                                       << std::numeric_limits<qint64>::max();
        QTest::newRow("count beyond 64 bits")
            << QByteArray() << false << ":9223372036854775808"_ba << qint64(0);
        // breachCount appends a second matching line with count 5, so 3 shows the first match is
        // the one used.
        QTest::newRow("first matching line decides")
            << QByteArray() << false << ":3\n"_ba << qint64(3);
        // A byte that is not UTF-8 anywhere in the answer makes the whole count 0, although the
        // match comes first.
        QTest::newRow("not UTF-8") << QByteArray() << false << ":8\n\xff\n"_ba << qint64(0);
    }

    void breachCount()
    {
        QFETCH(QByteArray, before);
        QFETCH(bool, lowerCase);
        QFETCH(QByteArray, after);
        QFETCH(qint64, count);
        // The non-ASCII character checks that the hash is taken over the password's UTF-8 bytes.
        const QString password = u"tr0ub4dor&3 ✓"_s;
        // Upper-case hex SHA-1: the first five characters select the range and the other 35 form
        // the line's suffix.
        const QString hash = QString::fromLatin1(
            QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha1)
                .toHex()
                .toUpper());
        const QString prefix = hash.left(5);
        QByteArray suffix = hash.mid(5).toLatin1();
        if (lowerCase) {
            suffix = suffix.toLower();
        }
        QByteArray answer = before + suffix + after;
        if (QByteArray(QTest::currentDataTag()) == "first matching line decides") {
            answer += suffix + ":5\n";
        }
        // The server answers that prefix's range with exactly the constructed body.
        seedAndSignIn(
            QJsonArray{QJsonObject{{u"prefix"_s, prefix}, {u"bodyBase64"_s, b64(answer)}}});
        const auto vault = unlockedVault();

        QCOMPARE(done(vault->breachCount(password)), std::optional(count));

        const QList<LoggedRequest> sent = m_server.log();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, u"GET"_s);
        QCOMPARE(sent.first().path, u"/api/breach/range/"_s + prefix);
        // The query and the body stay empty; the path alone names the range.
        QVERIFY(sent.first().query.isEmpty());
        QVERIFY(sent.first().body.isEmpty());
        // Only the five characters of the range leave the device.
        const QByteArray everything = sent.first().path.toUtf8() + sent.first().query.toUtf8() +
                                      QJsonDocument(sent.first().headers).toJson();
        QVERIFY(!everything.contains(hash.mid(5, 6).toLatin1()));
        QVERIFY(!everything.contains(password.toUtf8()));
    }

    void breachCountOfTheServersOwnList()
    {
        seedAndSignIn();
        // A locked vault is enough, as the comment below states.
        const auto vault = lockedVault();
        // No key needed: the count is read without the vault open.
        QVERIFY(done(vault->breachCount(u"password"_s)).value_or(0) > 0);
        QCOMPARE(done(vault->breachCount(u"a passphrase no list holds, surely"_s)),
                 std::optional(qint64(0)));
    }

    // --- preferences ---

    void updatePreferences_data()
    {
        QTest::addColumn<bool>("unlocked");
        QTest::newRow("unlocked") << true;
        QTest::newRow("locked") << false;
    }

    void updatePreferences()
    {
        QFETCH(bool, unlocked);
        seedAndSignIn();
        const auto vault = unlocked ? unlockedVault() : lockedVault();
        // The locked row expects the state to be unchanged afterwards, so it is kept for
        // comparison.
        const VaultState before = vault->state();

        QVERIFY(done(vault->updatePreferences(
            QJsonObject{{u"theme"_s, u"dark"_s}, {u"language"_s, u"de"_s}})));

        // Exactly one PUT, carrying the preferences object unchanged as its body.
        const QList<LoggedRequest> sent = m_server.log(u"PUT"_s, u"/api/account/preferences"_s);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().json.toObject(),
                 (QJsonObject{{u"theme"_s, u"dark"_s}, {u"language"_s, u"de"_s}}));
        QVERIFY(vault->profile());
        QCOMPARE(vault->profile()->preferences.theme, std::optional(u"dark"_s));
        // The new language is applied at once; init sets "fr" back for the next test.
        QCOMPARE(L10n::language(), u"de"_s);
        // The cached profile on disk must decode to the same profile the vault now holds.
        QFile cached(AppGroup::directory() + u"/profile.json"_s);
        QVERIFY(cached.open(QIODevice::ReadOnly));
        QCOMPARE(Profile::decode(cached.readAll()), *vault->profile());
        if (unlocked) {
            // An unlocked vault reports the updated profile in its state; a locked one keeps
            // exactly the state it had.
            QCOMPARE(vault->state(), VaultState::unlocked(*vault->profile()));
        } else {
            QCOMPARE(vault->state(), before);
            QCOMPARE(vault->state().kind(), VaultState::Case::locked);
        }
    }

    void undecodablePreferencesKeepTheProfile()
    {
        seedAndSignIn();
        const auto vault = unlockedVault();
        const std::optional<Profile> before = vault->profile();
        // The preferences write answers with a body the client cannot decode.
        QVERIFY(m_server.addFault(Fault::invalid(u"/api/account/preferences"_s)));
        QCOMPARE(failureOf(vault->updatePreferences(QJsonObject{{u"theme"_s, u"light"_s}})),
                 expectedError("invalid", "unexpected_response"));
        // The failed update leaves both the profile and the unlocked state as they were.
        QCOMPARE(vault->profile(), before);
        QCOMPARE(vault->state(), VaultState::unlocked(*before));
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestVaultItems)
#include "tst_vault_items.moc"
