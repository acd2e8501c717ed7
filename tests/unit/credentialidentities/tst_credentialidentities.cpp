/*
 * Tests CredentialIdentities, which turns vault items into password credential identities and
 * registers them in the shared CredentialIdentityStore in the background. The data-driven case
 * checks the pure mapping of(): only saved login items yield entries, one per distinct normalized
 * host, with the username or else the item's name as the user. The other cases call update() or
 * removeAll(), then drain the event loop and the global thread pool with runPendingTasks() before
 * reading the store. They check that only the latest requested set lands and that removeAll() wins
 * over registrations still waiting or in flight. The XDG homes point at a temporary folder, and
 * init() deletes the store file so each case starts from a disabled, empty store.
 */
#include "platform/CredentialIdentityStore.h"
#include "session/CredentialIdentities.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

using namespace ostrel;
using namespace ostrel::platform;
using namespace Qt::StringLiterals;

namespace {

// Builds a login item of type 1 with name, username, password and uris in its JSON data; callers
// change the type or reset the id to make other kinds.
Item login(const QString& id, const QString& name, const QString& username, const QString& password,
           const JSON::Array& uris)
{
    Item item;
    item.id = id;
    item.type = 1;
    item.data = JSON::object({{u"name"_s, name},
                              {u"username"_s, username},
                              {u"password"_s, password},
                              {u"uris"_s, JSON(uris)}});
    return item;
}

// An expected identity of the domain kind for a host, a user and a record id.
PasswordCredentialIdentity identity(const QString& host, const QString& user, const QString& id)
{
    return {{host, CredentialServiceIdentifier::Type::domain}, user, id};
}

using Identities = QList<PasswordCredentialIdentity>;

// Lets the tasks that update() started run: they start from the event loop, then build the
// list and write the store on the pool.
void runPendingTasks()
{
    // Each round delivers posted events, runs the loop, then blocks until the pool is idle, so
    // work that passes back and forth between loop and pool a few times finishes before the store
    // is read.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QThreadPool::globalInstance()->waitForDone();
    }
}

} // namespace

class TestCredentialIdentities : public QObject
{
    Q_OBJECT

private:
    // Temporary home for the config and data folders; it lives as long as the test object, so the
    // shared store's file stays inside it for every test function.
    QTemporaryDir m_home;

    // Each call hands back the shared store, the one whose contents the tests check after
    // update().
    static CredentialIdentityStore store() { return CredentialIdentityStore::shared(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Set in initTestCase, before any test function calls store(), so the store's file path
        // lies under the temporary home.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(u"config"_s)));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(u"data"_s)));
    }

    // Deleting the file resets the shared store to disabled and empty before every test function.
    void init() { QFile::remove(store().filePath()); }

    void identitiesPerLoginHost_data()
    {
        QTest::addColumn<QList<Item>>("items");
        QTest::addColumn<Identities>("expected");

        // Mail.Example.org:443 is expected to become the same host as the first URI, lower-cased
        // and without the port, so only one identity results.
        QTest::newRow("two URIs on one host give one")
            << QList<Item>{login(u"1"_s, u"Mail"_s, u"ana"_s, u"pw"_s,
                                 {"https://mail.example.org/in", "Mail.Example.org:443"})}
            << Identities{identity(u"mail.example.org"_s, u"ana"_s, u"1"_s)};
        QTest::newRow("hosts sorted, www dropped, app links and bad URIs skipped")
            << QList<Item>{login(u"1"_s, u"Shop"_s, u"ana"_s, u""_s,
                                 {"https://www.shop.example", "androidapp://com.shop",
                                  "https://bad host", "api.example", 42})}
            << Identities{identity(u"42"_s, u"ana"_s, u"1"_s),
                          identity(u"api.example"_s, u"ana"_s, u"1"_s),
                          identity(u"shop.example"_s, u"ana"_s, u"1"_s)};
        // With an empty username the item's name stands in as the user.
        QTest::newRow("no user name: the item's name")
            << QList<Item>{login(u"1"_s, u"Bank"_s, u""_s, u"pw"_s, {"bank.example"})}
            << Identities{identity(u"bank.example"_s, u"Bank"_s, u"1"_s)};
        // A login with neither a username nor a password is skipped entirely.
        QTest::newRow("no user name and no password: none")
            << QList<Item>{login(u"1"_s, u"Bank"_s, u""_s, u""_s, {"bank.example"})}
            << Identities{};
        QTest::newRow("no URI: none")
            << QList<Item>{login(u"1"_s, u"Bank"_s, u"ana"_s, u"pw"_s, {})} << Identities{};

        // Types 2, 3 and 4 and a login whose id is reset all produce nothing, even though each has
        // a host, a user and a password.
        Item note = login(u"2"_s, u"Note"_s, u"ana"_s, u"pw"_s, {"note.example"});
        note.type = 2;
        Item card = note;
        card.type = 3;
        Item identityItem = note;
        identityItem.type = 4;
        Item unsaved = login(u"x"_s, u"New"_s, u"ana"_s, u"pw"_s, {"new.example"});
        unsaved.id.reset();
        QTest::newRow("notes, cards, identities and unsaved logins: none")
            << QList<Item>{note, card, identityItem, unsaved} << Identities{};

        // Items keep their input order and each item's hosts are sorted within it; the same host
        // in two items gives two identities.
        QTest::newRow("item order kept, one host of two items twice")
            << QList<Item>{login(u"b"_s, u"B"_s, u"bea"_s, u""_s, {"z.example", "same.example"}),
                           login(u"a"_s, u"A"_s, u"ana"_s, u""_s, {"same.example"})}
            << Identities{identity(u"same.example"_s, u"bea"_s, u"b"_s),
                          identity(u"z.example"_s, u"bea"_s, u"b"_s),
                          identity(u"same.example"_s, u"ana"_s, u"a"_s)};
    }

    void identitiesPerLoginHost()
    {
        QFETCH(QList<Item>, items);
        QFETCH(Identities, expected);
        QCOMPARE(CredentialIdentities::of(items), expected);
    }

    void updateRegistersLaterWhenEnabled()
    {
        QVERIFY(store().setEnabled(true));
        const QList<Item> items{login(u"1"_s, u"Mail"_s, u"ana"_s, u"pw"_s, {"mail.example"})};
        CredentialIdentities::update(items);
        // The caller does not wait for the store.
        QVERIFY(store().identities().isEmpty());
        runPendingTasks();
        // After draining, the store holds exactly what of() computes for the same items.
        QCOMPARE(store().identities(), CredentialIdentities::of(items));

        // The next update replaces the whole set.
        CredentialIdentities::update({login(u"2"_s, u"Bank"_s, u"bea"_s, u""_s, {"bank.example"})});
        runPendingTasks();
        QCOMPARE(store().identities(), Identities{identity(u"bank.example"_s, u"bea"_s, u"2"_s)});
        // An empty update clears the identities but leaves the store enabled.
        CredentialIdentities::update({});
        runPendingTasks();
        QVERIFY(store().identities().isEmpty());
        QVERIFY(store().state().isEnabled);
    }

    void updateWritesNothingWhenDisabled_data()
    {
        QTest::addColumn<bool>("fileExists");
        QTest::newRow("never enabled") << false;
        QTest::newRow("turned off") << true;
    }

    void updateWritesNothingWhenDisabled()
    {
        QFETCH(bool, fileExists);
        // Turning the store on and then off leaves a file on disk; the other row never creates
        // one.
        if (fileExists) {
            QVERIFY(store().setEnabled(true));
            QVERIFY(store().setEnabled(false));
        }
        // Snapshot of the file's bytes and modification time; with no file these are empty and
        // invalid and are not compared later.
        const QByteArray before = [&] {
            QFile file(store().filePath());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        const QDateTime modified = QFileInfo(store().filePath()).lastModified();

        CredentialIdentities::update(
            {login(u"1"_s, u"Mail"_s, u"ana"_s, u"pw"_s, {"mail.example"})});
        runPendingTasks();

        // A disabled store must neither gain a file nor have its file rewritten, not even with the
        // same bytes, which the unchanged modification time shows.
        QCOMPARE(QFile::exists(store().filePath()), fileExists);
        if (fileExists) {
            QFile file(store().filePath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), before);
            QCOMPARE(QFileInfo(store().filePath()).lastModified(), modified);
        }
        QVERIFY(store().identities().isEmpty());
    }

    // Forgetting a session while its registration waits must not leave its logins registered.
    void removeAllDropsWaitingRegistrations()
    {
        QVERIFY(store().setEnabled(true));
        CredentialIdentities::update(
            {login(u"1"_s, u"Mail"_s, u"ana"_s, u"pw"_s, {"mail.example"})});
        // removeAll() runs before the queued registration has started.
        CredentialIdentities::removeAll();
        runPendingTasks();
        QVERIFY(store().identities().isEmpty());

        // Later updates register again.
        CredentialIdentities::update(
            {login(u"1"_s, u"Mail"_s, u"ana"_s, u"pw"_s, {"mail.example"})});
        runPendingTasks();
        QCOMPARE(store().identities().size(), 1);
    }

    // Forgetting a session while its registration is being built or written on the pool:
    // nothing of it is left once both are done.
    void removeAllDuringAWriteLeavesNothing()
    {
        QVERIFY(store().setEnabled(true));
        QList<Item> large;
        // 20000 logins make building and writing the list slow enough to catch the task while it
        // runs.
        for (int i = 0; i < 20000; ++i) {
            large.append(login(QString::number(i), u"Site"_s, u"ana"_s, u"pw"_s,
                               {JSON(QStringLiteral("s%1.example").arg(i))}));
        }
        CredentialIdentities::update(large);
        QCoreApplication::sendPostedEvents(); // under way on the pool
        // Waits until the pool is busy or the large set is already in the store, so removeAll()
        // lands during or after the work, never before it starts.
        QTRY_VERIFY(QThreadPool::globalInstance()->activeThreadCount() > 0 ||
                    !store().identities().isEmpty());
        CredentialIdentities::removeAll();
        runPendingTasks();
        QVERIFY(store().identities().isEmpty());
    }

    void onlyTheLatestWaitingUpdateIsWritten()
    {
        QVERIFY(store().setEnabled(true));
        // Two updates before the event loop runs: only the second set may reach the store.
        CredentialIdentities::update({login(u"1"_s, u"A"_s, u"ana"_s, u"pw"_s, {"a.example"})});
        CredentialIdentities::update({login(u"2"_s, u"B"_s, u"bea"_s, u"pw"_s, {"b.example"})});
        runPendingTasks();
        QCOMPARE(store().identities(), Identities{identity(u"b.example"_s, u"bea"_s, u"2"_s)});
    }

    // The lists are built on the pool: a large one started first finishes after a small one
    // started later, and must still not win.
    void theLatestListWinsWhenBuildsOverlap()
    {
        QVERIFY(store().setEnabled(true));
        QList<Item> large;
        for (int i = 0; i < 20000; ++i) {
            large.append(login(QString::number(i), u"Site"_s, u"ana"_s, u"pw"_s,
                               {JSON(QStringLiteral("s%1.example").arg(i))}));
        }
        // The large build starts first; the small update right after it must be the set left in
        // the store, even though the large build finishes last.
        CredentialIdentities::update(large);
        CredentialIdentities::update({login(u"b"_s, u"B"_s, u"bea"_s, u"pw"_s, {"b.example"})});
        runPendingTasks();
        QCOMPARE(store().identities(), Identities{identity(u"b.example"_s, u"bea"_s, u"b"_s)});
    }
};

QTEST_GUILESS_MAIN(TestCredentialIdentities)
#include "tst_credentialidentities.moc"
