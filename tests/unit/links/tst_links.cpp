/*
 * Tests a vault's queue of pending (item id, domain) link pairs, kept in one shared defaults
 * entry, and the change each pair makes to an item. queueLink normalises the domain, drops refused
 * pairs and duplicates, and rewrites a queue that has the wrong shape. applyPendingLinks on an
 * unlocked vault consumes a well-formed queue. It leaves an empty or malformed queue in place, and
 * a locked vault leaves the queue alone. withSite builds the updated item, or none when there is
 * nothing to save. init clears the queue before each test, and all tests share one store kept
 * under a temporary directory.
 */
#include "core/storage/Keychain.h"
#include "core/storage/Store.h"
#include "platform/KeychainBackend.h"
#include "session/Vault.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <qcoro/qcorotask.h>

using namespace ostrel;
using namespace Qt::StringLiterals;

namespace ostrel {
// unlock gives the vault a fixed 32-byte key and its items, so it acts as unlocked without
// deriving any key; withSite calls Vault::withSite directly.
class VaultTestAccess
{
public:
    static void unlock(Vault& vault, QList<Item> items)
    {
        vault.m_userKey = QByteArray(32, '\x11');
        vault.setItems(std::move(items));
    }
    static std::optional<Item> withSite(const Item& item, const std::optional<QString>& domain)
    {
        return Vault::withSite(item, domain);
    }
};
} // namespace ostrel

namespace {

// The defaults entry that holds the queue, as a QString for the groupDefaults() calls.
const QString kQueue = QString(Store::Key::pendingLinks);

// A login whose data holds only a name and the given uris array; every other field keeps its
// default.
Item login(const QString& id, const JSON::Array& uris)
{
    Item item;
    item.id = id;
    item.data = JSON::object({{u"name"_s, u"Login"_s}, {u"uris"_s, JSON(uris)}});
    return item;
}

// Builds the queue's list-of-lists form, one wrapped QStringList per pair; for example,
// pairs({{"i1", "a.example"}}) gives [["i1", "a.example"]].
QVariantList pairs(std::initializer_list<QStringList> elements)
{
    QVariantList list;
    for (const QStringList& element : elements) {
        list.append(QVariant(element));
    }
    return list;
}

// What the suite holds, in the form it reads back as.
QVariant stored()
{
    return groupDefaults().object(kQueue);
}

// Serialises and parses the value through Defaults, so the expected value undergoes the same
// conversion that stored() applies before the two are compared.
QVariant roundTripped(const QVariant& value)
{
    using platform::Defaults;
    return Defaults::parse(Defaults::serialize({{kQueue, value}}))->value(kQueue);
}

} // namespace

class TestLinks : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object; the config and data homes point inside it.
    QTemporaryDir m_home;
    // Optional because the store can only be built once initTestCase has created the suite.
    std::optional<Store> m_store;

    // Every test gets a fresh vault over the shared store; it stays locked until
    // VaultTestAccess::unlock is called.
    std::unique_ptr<Vault> makeVault() { return std::make_unique<Vault>(*m_store); }

private Q_SLOTS:
    // The XDG variables are set before the suite is created, so settings and data land in the
    // temporary directory; the in-memory keychain replaces the real backend.
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(u"config"_s)));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(u"data"_s)));
        Keychain::setBackend(
            std::make_shared<platform::MemoryKeychain>(QStringList{u"T.app.ostrel.Ostrel"_s}));
        const auto suite = platform::Defaults::suite(u"test.links"_s);
        QVERIFY(suite);
        m_store.emplace(*suite);
    }

    // Runs before each test, so no test sees pairs queued by an earlier one.
    void init() { groupDefaults().remove(kQueue); }

    // --- the provider's side ---

    void queueingTheSamePairTwiceKeepsOne()
    {
        const auto vault = makeVault();
        vault->queueLink(login(u"i1"_s, {}), u"https://www.Example.com/login"_s);
        vault->queueLink(login(u"i1"_s, {}), u"example.com"_s);
        vault->queueLink(login(u"i2"_s, {}), u"example.com"_s);
        vault->queueLink(login(u"i1"_s, {}), u"other.example"_s);
        QCOMPARE(stored(), roundTripped(pairs({{u"i1"_s, u"example.com"_s},
                                               {u"i2"_s, u"example.com"_s},
                                               {u"i1"_s, u"other.example"_s}})));
    }

    // Each row hits one reason for refusal; a null domain string stands for no domain.
    void rejectedPairsQueueNothing_data()
    {
        QTest::addColumn<bool>("hasId");
        QTest::addColumn<QString>("domain"); // null: none
        QTest::newRow("no item id") << false << u"example.com"_s;
        QTest::newRow("no domain") << true << QString();
        QTest::newRow("app link") << true << u"iosapp://com.example"_s;
        QTest::newRow("not a host") << true << u"exa mple.com"_s;
        QTest::newRow("backslash") << true << u"https://bank.com\\@evil.com"_s;
    }

    void rejectedPairsQueueNothing()
    {
        QFETCH(bool, hasId);
        QFETCH(QString, domain);
        Item item = login(u"i1"_s, {});
        if (!hasId) {
            item.id.reset();
        }
        // Only a null QString maps to nullopt; an empty but non-null string would be passed
        // through as a domain.
        makeVault()->queueLink(item, domain.isNull() ? std::nullopt : std::optional(domain));
        // The entry must not exist at all; an empty list would also fail this check.
        QVERIFY(!groupDefaults().contains(kQueue));
    }

    void malformedQueueIsReplacedByTheNextAppend_data()
    {
        QTest::addColumn<QVariant>("malformed");
        QTest::newRow("element not an array")
            << QVariant(QVariantList{QVariant(QStringList{u"a"_s, u"b.example"_s}), QVariant(5)});
        QTest::newRow("element with a number")
            << QVariant(QVariantList{QVariant(QVariantList{u"a"_s, qint64(1)})});
        QTest::newRow("not an array") << QVariant(u"a,b.example"_s);
    }

    // A queue of the wrong shape is discarded, and the new pair becomes its only element.
    void malformedQueueIsReplacedByTheNextAppend()
    {
        QFETCH(QVariant, malformed);
        groupDefaults().set(kQueue, malformed);
        makeVault()->queueLink(login(u"i1"_s, {}), u"example.com"_s);
        QCOMPARE(stored(), roundTripped(pairs({{u"i1"_s, u"example.com"_s}})));
    }

    // --- the app's side ---

    void malformedOrEmptyQueueIsLeftInPlace_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("empty") << QVariant(QVariantList{});
        QTest::newRow("element with a number")
            << QVariant(QVariantList{QVariant(QStringList{u"i1"_s, u"a.example"_s}),
                                     QVariant(QVariantList{u"i1"_s, qint64(1)})});
        QTest::newRow("element not an array") << QVariant(
            QVariantList{QVariant(QStringList{u"i1"_s, u"a.example"_s}), QVariant(u"i1"_s)});
        QTest::newRow("not an array") << QVariant(true);
    }

    // before is read back after the set, so the comparison uses the stored form and shows that
    // applyPendingLinks wrote nothing.
    void malformedOrEmptyQueueIsLeftInPlace()
    {
        QFETCH(QVariant, value);
        groupDefaults().set(kQueue, value);
        const QVariant before = stored();
        QVERIFY(before.isValid());
        const auto vault = makeVault();
        VaultTestAccess::unlock(*vault, {login(u"i1"_s, {"https://a.example"})});
        // waitFor runs the coroutine to completion before the check.
        QCoro::waitFor(vault->applyPendingLinks());
        QCOMPARE(stored(), before);
    }

    // Pairs with nothing to do are consumed all the same, without an error.
    void wellFormedQueueIsConsumed()
    {
        // An unknown item, a domain the item already has, a pair that is too short, one that is
        // too long and an empty one: each is consumed.
        groupDefaults().set(kQueue, pairs({{u"gone"_s, u"example.com"_s},
                                           {u"i1"_s, u"a.example"_s},
                                           {u"i1"_s},
                                           {u"i1"_s, u"b.example"_s, u"extra"_s},
                                           {}}));
        const auto vault = makeVault();
        const QList<Item> items{login(u"i1"_s, {"https://a.example"})};
        VaultTestAccess::unlock(*vault, items);
        QCoro::waitFor(vault->applyPendingLinks());
        QVERIFY(!groupDefaults().contains(kQueue));
        QCOMPARE(vault->items(), items);
    }

    // The vault is never unlocked, so the queue is left for a later session.
    void lockedVaultLeavesTheQueue()
    {
        const QVariantList queue = pairs({{u"i1"_s, u"example.com"_s}});
        groupDefaults().set(kQueue, queue);
        QCoro::waitFor(makeVault()->applyPendingLinks());
        QCOMPARE(stored(), roundTripped(queue));
    }

    // --- the linked item ---

    void withSite_data()
    {
        QTest::addColumn<JSON>("data");
        QTest::addColumn<QString>("domain"); // null: none
        QTest::addColumn<JSON>("expected");  // null: nothing to save

        // A default-constructed JSON is null; in the expected column it means withSite returns
        // nothing.
        const JSON none;
        QTest::newRow("first, before the others")
            << JSON::object({{u"name"_s, u"Mail"_s},
                             {u"custom"_s, JSON::array({1, 2})},
                             {u"uris"_s, JSON::array({"https://old.example", "app.example"})}})
            << u"mail.example"_s
            << JSON::object({{u"name"_s, u"Mail"_s},
                             {u"custom"_s, JSON::array({1, 2})},
                             {u"uris"_s, JSON::array({"https://mail.example", "https://old.example",
                                                      "app.example"})}});
        QTest::newRow("host normalised")
            << JSON::object({{u"name"_s, u"Mail"_s}}) << u"https://www.MAIL.example:8443/x"_s
            << JSON::object(
                   {{u"name"_s, u"Mail"_s}, {u"uris"_s, JSON::array({"https://mail.example"})}});
        QTest::newRow("already there, exactly")
            << JSON::object({{u"uris"_s, JSON::array({"x.example", "https://mail.example"})}})
            << u"mail.example"_s << none;
        // A trailing slash makes the entry a different string, so the site is still added in
        // front.
        QTest::newRow("there in another form only")
            << JSON::object({{u"uris"_s, JSON::array({"https://mail.example/"})}})
            << u"mail.example"_s
            << JSON::object(
                   {{u"uris"_s, JSON::array({"https://mail.example", "https://mail.example/"})}});
        // Numbers and booleans are kept as text, while the object and the null are dropped.
        QTest::newRow("old entries as the item reads them")
            << JSON::object(
                   {{u"uris"_s, JSON::array({"a.example", 42, JSON::object({}), nullptr, true})}})
            << u"mail.example"_s
            << JSON::object(
                   {{u"uris"_s, JSON::array({"https://mail.example", "a.example", "42", "true"})}});
        // A uris value that is not a list, or content that is not an object, is replaced by a
        // fresh list holding only the site.
        QTest::newRow("uris not a list")
            << JSON::object({{u"uris"_s, u"a.example"_s}}) << u"mail.example"_s
            << JSON::object({{u"uris"_s, JSON::array({"https://mail.example"})}});
        QTest::newRow("content not an object")
            << JSON::array({"x"}) << u"mail.example"_s
            << JSON::object({{u"uris"_s, JSON::array({"https://mail.example"})}});
        QTest::newRow("no domain") << JSON::object({}) << QString() << none;
        QTest::newRow("no host") << JSON::object({}) << u"androidapp://com.mail"_s << none;
    }

    // The folder and favourite are set so that comparing whole items shows only data changes.
    void withSite()
    {
        QFETCH(JSON, data);
        QFETCH(QString, domain);
        QFETCH(JSON, expected);
        Item item = login(u"i1"_s, {});
        item.data = data;
        item.folderId = u"f"_s;
        item.favorite = true;
        const std::optional<Item> linked =
            VaultTestAccess::withSite(item, domain.isNull() ? std::nullopt : std::optional(domain));
        // A null expected value means withSite must return nullopt.
        if (expected.isNull()) {
            QVERIFY(!linked);
            return;
        }
        QVERIFY(linked);
        Item wanted = item;
        wanted.data = expected;
        QCOMPARE(*linked, wanted);
    }
};

QTEST_GUILESS_MAIN(TestLinks)
#include "tst_links.moc"
