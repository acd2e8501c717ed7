/*
 * Tests CredentialIdentityStore on files of its own, each test function getting a fresh path two
 * folders deep under one temporary directory. Two stores on the same path stand for the host that
 * enables the store and the app that writes identities, and every change by one must show in the
 * other straight away. Identities are accepted only while the store is enabled, a replace swaps
 * the whole set, and disabling drops them. Damaged files read as disabled and empty, and malformed
 * entries are skipped. pathFor() must map an identifier to one file name in a fixed folder and use
 * a single fallback name for anything that could leave that folder.
 */
#include "platform/CredentialIdentityStore.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrel::platform;

namespace {

// Expected identity, of the domain kind unless a type is given.
PasswordCredentialIdentity
identity(const QString& host, const QString& user, const QString& id,
         CredentialServiceIdentifier::Type type = CredentialServiceIdentifier::Type::domain)
{
    return {{host, type}, user, id};
}

// Puts bytes straight into the store's file, bypassing the store.
void writeRaw(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class TestCredentialIdentityStore : public QObject
{
    Q_OBJECT

private:
    // Created once for the test object and shared by all functions; the per-function subfolder in
    // m_path keeps their files apart.
    QTemporaryDir m_dir;
    QString m_path;

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // A folder that does not exist yet, two levels down: the store makes it.
        m_path =
            m_dir.filePath(QStringLiteral("%1/store/app.json").arg(QTest::currentTestFunction()));
    }

    void freshStoreIsDisabledAndEmpty()
    {
        const CredentialIdentityStore store(m_path);
        QCOMPARE(store.state(), CredentialIdentityStoreState{false});
        QVERIFY(store.identities().isEmpty());
        // Constructing a store and reading from it must not create the file.
        QVERIFY(!QFile::exists(m_path));
    }

    void disabledStoreRefusesIdentities()
    {
        CredentialIdentityStore store(m_path);
        // Replacing while disabled fails and stores nothing.
        QVERIFY(!store.replaceCredentialIdentityEntries({identity("a.org", "ana", "1")}));
        QVERIFY(store.identities().isEmpty());
        // Removing everything from a disabled store is harmless and succeeds.
        QVERIFY(store.removeAllCredentialIdentities());
        QCOMPARE(store.state().isEnabled, false);
    }

    void appWritesWhatTheHostReads()
    {
        CredentialIdentityStore host(m_path);
        QVERIFY(host.setEnabled(true));

        // A second store on the same path sees the flag the first one set, so state is read from
        // the file, not kept per instance.
        CredentialIdentityStore app(m_path);
        QCOMPARE(app.state().isEnabled, true);
        // The host a.org appears twice, once as a URL kind with another user and record; both
        // entries are kept in the given order.
        const QList<PasswordCredentialIdentity> first = {
            identity("a.org", "ana", "1"), identity("b.org", "ana", "1"),
            identity("a.org", "Bank", "2", CredentialServiceIdentifier::Type::url)};
        QVERIFY(app.replaceCredentialIdentityEntries(first));
        QCOMPARE(host.identities(), first);

        // A replace is the whole set, not an addition; the host's flag stays.
        const QList<PasswordCredentialIdentity> second = {identity("c.org", "bo", "3")};
        QVERIFY(app.replaceCredentialIdentityEntries(second));
        QCOMPARE(host.identities(), second);
        QCOMPARE(host.state().isEnabled, true);

        QVERIFY(app.removeAllCredentialIdentities());
        QVERIFY(host.identities().isEmpty());
        QCOMPARE(host.state().isEnabled, true);
    }

    void disablingDropsIdentities()
    {
        CredentialIdentityStore store(m_path);
        QVERIFY(store.setEnabled(true));
        QVERIFY(store.replaceCredentialIdentityEntries({identity("a.org", "ana", "1")}));
        QVERIFY(store.setEnabled(false));
        QVERIFY(store.identities().isEmpty());
        // Enabling again does not bring back the identities that were dropped.
        QVERIFY(store.setEnabled(true));
        QVERIFY(store.identities().isEmpty());
    }

    void damagedFileReadsAsEmpty_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not json") << QByteArray("{\"enabled\": tru");
        QTest::newRow("not an object") << QByteArray("[1, 2]");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe", 3);
    }

    void damagedFileReadsAsEmpty()
    {
        QFETCH(QByteArray, content);
        CredentialIdentityStore store(m_path);
        QVERIFY(store.setEnabled(true));
        // The content is written after enabling, so the store must notice it and read as disabled.
        writeRaw(m_path, content);
        QCOMPARE(store.state().isEnabled, false);
        QVERIFY(store.identities().isEmpty());
        // The next change writes a sound file again.
        QVERIFY(store.setEnabled(true));
        QVERIFY(store.replaceCredentialIdentityEntries({identity("a.org", "ana", "1")}));
        QCOMPARE(store.identities().size(), 1);
    }

    void malformedEntriesAreSkipped()
    {
        CredentialIdentityStore store(m_path);
        QVERIFY(store.setEnabled(true));
        // Only the first entry is complete; the others have a numeric service identifier, an
        // unknown type, no user, or are a bare string instead of an object.
        writeRaw(m_path, R"({"enabled": true, "identities": [
            {"serviceIdentifier": "a.org", "type": "domain", "user": "ana", "recordIdentifier": "1"},
            {"serviceIdentifier": 5, "type": "domain", "user": "ana", "recordIdentifier": "2"},
            {"serviceIdentifier": "b.org", "type": "bundle", "user": "ana", "recordIdentifier": "3"},
            {"serviceIdentifier": "c.org", "type": "domain", "recordIdentifier": "4"},
            "d.org"]})");
        QCOMPARE(store.identities(),
                 QList<PasswordCredentialIdentity>{identity("a.org", "ana", "1")});
    }

    void filesArePrivate()
    {
        CredentialIdentityStore store(m_path);
        QVERIFY(store.setEnabled(true));
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
        const QFileInfo file(m_path);
        // The owner may read and write, and no group or other bit is set on the file or on the
        // folder the store made.
        QVERIFY(file.permission(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(file.permissions() & others, QFileDevice::Permissions{});
        const QFileInfo folder(file.absolutePath());
        QCOMPARE(folder.permissions() & others, QFileDevice::Permissions{});
    }

    void storeOfAnAppIsOneFileInTheSystemsFolder_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("app") << "app.ostrel.Ostrel"
                             << "app.ostrel.Ostrel.json";
        // Identifiers with .. or a slash, and the empty one, all share one fallback name instead
        // of forming a path.
        QTest::newRow("path escape") << "../../etc"
                                     << "unknown-app.json";
        QTest::newRow("separator") << "a/b"
                                   << "unknown-app.json";
        QTest::newRow("empty") << ""
                               << "unknown-app.json";
    }

    void storeOfAnAppIsOneFileInTheSystemsFolder()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, fileName);
        const QString path = CredentialIdentityStore::pathFor(identifier);
        QCOMPARE(QFileInfo(path).fileName(), fileName);
        // The file always sits in the same fixed subfolder, whatever system folder pathFor starts
        // from.
        QVERIFY(path.endsWith(QStringLiteral("/Ostrel/CredentialIdentityStore/") + fileName));
    }
};

QTEST_GUILESS_MAIN(TestCredentialIdentityStore)
#include "tst_credentialidentitystore.moc"
