/*
 * Checks where storage goes when the bundle is entitled to none of its app group candidates. With
 * no shared container, files and defaults fall back to the standard application support directory
 * and the standard defaults. initTestCase points the XDG directories at a temporary home before
 * anything is resolved, so every path the later tests check lies inside it.
 */
#include "core/storage/AppGroup.h"
#include "core/storage/BuildSettings.h"
#include "core/storage/Store.h"
#include "platform/Bundle.h"
#include "platform/Directories.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrel;
using platform::Bundle;
using platform::Defaults;
using platform::Directories;

class TestAppGroupFallback : public QObject
{
    Q_OBJECT

private:
    // Temporary home. It is removed with the test object, taking every file the tests wrote with
    // it.
    QTemporaryDir m_home;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/data")));
        // The candidate list below depends on the bundle, so the run must use the expected test
        // bundle identifier.
        QCOMPARE(Bundle::main().bundleIdentifier(), QStringLiteral("app.ostrel.test.Plain"));
    }

    void noCandidateHasAContainer()
    {
        // Its groups and the default one are candidates, but it is entitled to none of them.
        QCOMPARE(AppGroup::candidates(Bundle::main()),
                 (QStringList{QStringLiteral("group.app.ostrel"), QStringLiteral("group.unlisted"),
                              BuildSettings::defaultAppGroup()}));
        // With no entitled group, there is no host bundle, no container and no identifier.
        QVERIFY(!AppGroup::hostAppBundle());
        QVERIFY(!AppGroup::container());
        QVERIFY(!AppGroup::identifier());
        // The fallback directory exists after the lookup, and no Shared folder is made beside it.
        QCOMPARE(AppGroup::directory(),
                 Directories::applicationSupport() + QStringLiteral("/Ostrel"));
        QVERIFY(QFileInfo(AppGroup::directory()).isDir());
        QVERIFY(!QFileInfo::exists(m_home.path() + QStringLiteral("/data/Ostrel/Shared")));
    }

    void storeAndGroupDefaultsAreTheStandardOnes()
    {
        QCOMPARE(Store::shared().defaults(), Defaults::standard());
        QCOMPARE(groupDefaults(), Defaults::standard());
        // A value written through the group defaults is read back through the Store, so both go to
        // the same standard defaults.
        groupDefaults().set(Store::Key::biometricEnabled, true);
        QCOMPARE(Store::shared().defaults().boolean(Store::Key::biometricEnabled),
                 std::optional<bool>(true));
    }

    void filesGoToApplicationSupport()
    {
        // With no container, files written by name go under the Ostrel folder in application
        // support.
        Store::writeFile(QStringLiteral("vault.json"), QStringLiteral("{\"v\":1}"));
        QFile file(Directories::applicationSupport() + QStringLiteral("/Ostrel/vault.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("{\"v\":1}"));
    }
};

QTEST_GUILESS_MAIN(TestAppGroupFallback)
#include "tst_appgroup_fallback.moc"
