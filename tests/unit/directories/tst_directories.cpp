/*
 * Unit tests for where the platform layer places a bundle's folders and how it creates them.
 * initTestCase points the XDG data, config and runtime variables into one temporary home before
 * any test runs, so every expected path is built from m_home. bundleWith writes an Info.json into
 * a Test.app folder there and opens it as a Bundle. The tests check that group containers are
 * granted only for exact, entitled, path-safe names; that own folders follow the bundle
 * identifier; and that makePrivatePath creates missing directories with mode 0700 and leaves
 * existing ones alone.
 */
#include "platform/Bundle.h"
#include "platform/Directories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using ostrel::platform::Bundle;
using ostrel::platform::Directories;

class TestDirectories : public QObject
{
    Q_OBJECT

private:
    // Removed together with the test object; every environment variable and created folder points
    // inside it.
    QTemporaryDir m_home;

    // Expected XDG data root, the same value initTestCase puts in XDG_DATA_HOME.
    QString data() const { return m_home.path() + QStringLiteral("/data"); }

    // Returns only the permission bits, e.g. 0700 for a private directory. A failed stat gives -1,
    // so a missing path never equals an expected mode.
    static int mode(const QString& path)
    {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
    }

    // Each call rewrites the same Test.app/Info.json with truncation, so the bundle reflects only
    // the latest info. The open result is dereferenced directly, so info must be content
    // Bundle::open accepts.
    Bundle bundleWith(const QByteArray& info)
    {
        const QString path = m_home.path() + QStringLiteral("/Test.app");
        QDir().mkpath(path);
        QFile file(path + QStringLiteral("/Info.json"));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(info);
        file.close();
        return *Bundle::open(path);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(data()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/config")));
        // The runtime directory is the home itself, which is why temporary() is expected directly
        // under m_home.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_home.path()));
    }

    void groupContainerOnlyForEntitledGroups_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<bool>("exists");
        QTest::newRow("entitled") << "group.app.ostrel" << true;
        // Listed in the entitlements yet refused: an entitlement alone is not enough, and the name
        // must also be usable as a single path component.
        QTest::newRow("listed but unsafe") << "../escape" << false;
        QTest::newRow("not entitled") << "group.other" << false;
        // Matching against the entitled names is case-sensitive.
        QTest::newRow("case differs") << "GROUP.app.ostrel" << false;
        QTest::newRow("empty") << "" << false;
    }

    void groupContainerOnlyForEntitledGroups()
    {
        QFETCH(QString, group);
        QFETCH(bool, exists);
        const Bundle bundle = bundleWith(
            R"({"CFBundleIdentifier": "t.app", "Entitlements": {"application-groups": ["group.app.ostrel", "../escape"]}})");
        const std::optional<QString> container = Directories::groupContainer(group, bundle);
        QCOMPARE(container.has_value(), exists);
        if (container) {
            // Expected layout is data root, then Ostrel/Shared, then the group name unchanged.
            QCOMPARE(*container, data() + QStringLiteral("/Ostrel/Shared/") + group);
            QVERIFY(QFileInfo(*container).isDir());
            QCOMPARE(mode(*container), 0700);
        }
        // Checked for every row, refused ones included: resolving ../escape from the Shared folder
        // or from the home must not have created anything.
        QVERIFY(!QFileInfo::exists(data() + QStringLiteral("/Ostrel/escape")));
        QVERIFY(!QFileInfo::exists(m_home.path() + QStringLiteral("/escape")));
    }

    void ownFoldersAreNamedAfterTheBundle()
    {
        const Bundle bundle = bundleWith(R"({"CFBundleIdentifier": "t.app"})");
        QCOMPARE(Directories::applicationSupport(bundle),
                 data() + QStringLiteral("/Ostrel/t.app/Application Support"));
        QCOMPARE(Directories::temporary(bundle), m_home.path() + QStringLiteral("/Ostrel/t.app"));
        // A bundle identifier that is no safe name never reaches the path.
        const Bundle odd = bundleWith(R"({"CFBundleIdentifier": "../../x"})");
        // The unsafe identifier is replaced by a fixed folder name instead of being joined into
        // the path.
        QCOMPARE(Directories::applicationSupport(odd),
                 data() + QStringLiteral("/Ostrel/Ostrel/Application Support"));
        // The two deliverables do not share their own folders.
        const Bundle app = *Bundle::open(Bundle::deliverablePath(QStringLiteral("Ostrel")));
        const Bundle autoFill = *Bundle::open(Bundle::deliverablePath(QStringLiteral("OstrelAutoFill")));
        // Each deliverable is opened from its installed path, so this depends on both bundles
        // being present for the test run.
        QVERIFY(Directories::applicationSupport(app) != Directories::applicationSupport(autoFill));
        QVERIFY(Directories::temporary(app) != Directories::temporary(autoFill));
    }

    void makePrivatePathCreatesOnlyWhatIsMissing()
    {
        const QString existing = m_home.path() + QStringLiteral("/open");
        QVERIFY(QDir().mkdir(existing));
        // Forces 0755 regardless of umask, so the check below can tell that an existing parent was
        // not tightened to 0700.
        QVERIFY(::chmod(QFile::encodeName(existing).constData(), 0755) == 0);
        const QString deep = existing + QStringLiteral("/a/b/c");
        QVERIFY(Directories::makePrivatePath(deep));
        QCOMPARE(mode(existing), 0755); // left as it was
        // Each directory created along the way gets 0700, not only the last one.
        QCOMPARE(mode(existing + QStringLiteral("/a")), 0700);
        QCOMPARE(mode(deep), 0700);
        // Calling again on a path that already exists still succeeds.
        QVERIFY(Directories::makePrivatePath(deep)); // already there
        // A file in the way makes it fail, without damage.
        QFile blocker(existing + QStringLiteral("/file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("x");
        blocker.close();
        // A regular file as a path component makes creation fail; the next check confirms the file
        // is still a file.
        QVERIFY(!Directories::makePrivatePath(blocker.fileName() + QStringLiteral("/sub")));
        QVERIFY(QFileInfo(blocker.fileName()).isFile());
        // An empty path counts as failure.
        QVERIFY(!Directories::makePrivatePath(QString()));
    }
};

QTEST_GUILESS_MAIN(TestDirectories)
#include "tst_directories.moc"
