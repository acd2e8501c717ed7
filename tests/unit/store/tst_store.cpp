#include "core/storage/AppGroup.h"
#include "core/storage/BuildSettings.h"
#include "core/storage/Keychain.h"
#include "core/storage/Store.h"
#include "platform/Bundle.h"
#include "platform/Directories.h"
#include "platform/KeychainBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace ostrel;
using platform::Bundle;
using platform::Defaults;
using platform::Directories;

class TestStore : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QTemporaryDir m_bundles;

    static int mode(const QString& path)
    {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
    }

    static QByteArray readAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // A bundle folder at relative path under the scratch folder, with that Info dictionary
    // (none when info is null).
    QString makeBundle(const QString& relative, const QByteArray& info)
    {
        const QString path = m_bundles.path() + QLatin1Char('/') + relative;
        QDir().mkpath(path);
        if (!info.isNull()) {
            QFile file(path + QStringLiteral("/Info.json"));
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            file.write(info);
        }
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid() && m_bundles.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/data")));
        Keychain::setBackend(std::make_shared<platform::MemoryKeychain>(
            QStringList{QStringLiteral("T.app.ostrel.Ostrel")}));
    }

    // Runs first: this is the process's start, before anything resolved the container.
    void firstLaunch()
    {
        QVERIFY(!AppGroup::identifier());
        const Store& store = Store::shared();
        QCOMPARE(store.defaults(), Defaults::standard());
        QCOMPARE(store.showWaves(), true);
        QCOMPARE(store.hideInSwitcher(), true);
        QCOMPARE(store.openingAnimation(), true);
        QCOMPARE(store.clipboardSeconds(), qint64(30));
        QCOMPARE(store.autoLockMinutes(), qint64(5));
        QVERIFY(!store.vaultSyncedAt());
        for (const QLatin1String key : {Store::Key::serverUrl, Store::Key::serverConfig,
                                        Store::Key::lastEmail, Store::Key::generator}) {
            QVERIFY(!store.defaults().contains(key));
        }
        QVERIFY(!groupDefaults().contains(Store::Key::biometricEnabled));
    }

    // Then the Vault resolves the container: the store stays on the standard defaults.
    void containerResolvesAfterTheStore()
    {
        const std::optional<QString> container = AppGroup::container();
        QVERIFY(container.has_value());
        QCOMPARE(AppGroup::identifier(), std::optional(BuildSettings::defaultAppGroup()));
        QCOMPARE(*container, m_home.path() + QStringLiteral("/data/Ostrel/Shared/")
                                 + BuildSettings::defaultAppGroup());
        QCOMPARE(AppGroup::container(), container); // once, for good
        QCOMPARE(AppGroup::directory(), *container + QStringLiteral("/Ostrel"));
        QCOMPARE(Store::shared().defaults(), Defaults::standard());
        // groupDefaults now is the group's suite, apart from the store's.
        QCOMPARE(groupDefaults(), *Defaults::suite(BuildSettings::defaultAppGroup()));
        groupDefaults().set(Store::Key::biometricEnabled, true);
        QVERIFY(!Store::shared().defaults().contains(Store::Key::biometricEnabled));
        QVERIFY(!AppGroup::hostAppBundle()); // the app is no extension
    }

    void gettersFollowTheStoredValue_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("read");

        // The stored object is cast to the type asked for, as the platform casts a number: a
        // number exactly 0 or 1 is a Boolean, an integral number an integer; a text or a date
        // is neither and gives the default.
        const QVariant date(QDateTime(QDate(2026, 3, 3), QTime(14, 5), Qt::UTC));
        QTest::newRow("waves off") << "showWaves" << QVariant(false) << QVariant(false);
        QTest::newRow("waves as int 0") << "showWaves" << QVariant(0) << QVariant(false);
        QTest::newRow("waves as double 0") << "showWaves" << QVariant(0.0) << QVariant(false);
        QTest::newRow("waves as int 2") << "showWaves" << QVariant(2) << QVariant(true);
        QTest::newRow("switcher as int 1") << "hideInSwitcher" << QVariant(qint64(1)) << QVariant(true);
        QTest::newRow("switcher as text") << "hideInSwitcher" << QVariant(QStringLiteral("false")) << QVariant(true);
        QTest::newRow("animation off") << "openingAnimation" << QVariant(false) << QVariant(false);
        QTest::newRow("animation as double 0.5") << "openingAnimation" << QVariant(0.5) << QVariant(true);
        QTest::newRow("animation as date") << "openingAnimation" << date << QVariant(true);
        QTest::newRow("clipboard never expires") << "clipboardSeconds" << QVariant(0) << QVariant(qint64(0));
        QTest::newRow("clipboard 90") << "clipboardSeconds" << QVariant(90) << QVariant(qint64(90));
        QTest::newRow("clipboard as bool") << "clipboardSeconds" << QVariant(true) << QVariant(qint64(1));
        QTest::newRow("clipboard as double") << "clipboardSeconds" << QVariant(10.0) << QVariant(qint64(10));
        QTest::newRow("clipboard as fraction") << "clipboardSeconds" << QVariant(10.5) << QVariant(qint64(30));
        QTest::newRow("clipboard as huge double") << "clipboardSeconds" << QVariant(1e19) << QVariant(qint64(30));
        QTest::newRow("clipboard as date") << "clipboardSeconds" << date << QVariant(qint64(30));
        QTest::newRow("never lock") << "autoLockMinutes" << QVariant(-1) << QVariant(qint64(-1));
        QTest::newRow("lock at once") << "autoLockMinutes" << QVariant(0) << QVariant(qint64(0));
        QTest::newRow("lock as negative double") << "autoLockMinutes" << QVariant(-1.0) << QVariant(qint64(-1));
        QTest::newRow("lock as text") << "autoLockMinutes" << QVariant(QStringLiteral("1")) << QVariant(qint64(5));
    }

    void gettersFollowTheStoredValue()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, read);
        const Store store(*Defaults::suite(QStringLiteral("test.getters")));
        store.defaults().set(key, stored);
        QVariant got;
        if (key == QLatin1String("showWaves")) {
            got = store.showWaves();
        } else if (key == QLatin1String("hideInSwitcher")) {
            got = store.hideInSwitcher();
        } else if (key == QLatin1String("openingAnimation")) {
            got = store.openingAnimation();
        } else if (key == QLatin1String("clipboardSeconds")) {
            got = store.clipboardSeconds();
        } else {
            got = store.autoLockMinutes();
        }
        QCOMPARE(got, read);
        store.defaults().remove(key);
    }

    void syncStamp()
    {
        const Store store(*Defaults::suite(QStringLiteral("test.getters")));
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(1765790000000, Qt::UTC);
        store.defaults().set(Store::Key::vaultSyncedAt, when);
        QCOMPARE(store.vaultSyncedAt(), std::optional(when));
        store.defaults().set(Store::Key::vaultSyncedAt, QStringLiteral("yesterday"));
        QVERIFY(!store.vaultSyncedAt());
        store.defaults().remove(Store::Key::vaultSyncedAt); // forgetting the session
        QVERIFY(!store.vaultSyncedAt());
    }

    void writeFileWritesAndRemoves()
    {
        const QString dir = AppGroup::directory();
        const QString path = dir + QStringLiteral("/profile.json");
        Store::writeFile(QStringLiteral("profile.json"), QStringLiteral("{\"email\":\"é@x\"}"));
        QCOMPARE(readAll(path), QStringLiteral("{\"email\":\"é@x\"}").toUtf8());
        QCOMPARE(mode(path), 0600);
        QCOMPARE(mode(dir), 0700);
        Store::writeFile(QStringLiteral("profile.json"), QString()); // empty content is content
        QCOMPARE(readAll(path), QByteArray());
        Store::writeFile(QStringLiteral("profile.json"), std::nullopt);
        QVERIFY(!QFile::exists(path));
        Store::writeFile(QStringLiteral("profile.json"), std::nullopt); // nothing there: nothing
        QVERIFY(!QFile::exists(path));
        // The folder comes back if something removed it.
        QVERIFY(QDir(dir).removeRecursively());
        Store::writeFile(QStringLiteral("vault.json"), QStringLiteral("{}"));
        QCOMPARE(readAll(dir + QStringLiteral("/vault.json")), QByteArray("{}"));
    }

    void writeFileStaysInItsFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << "../escaped.json";
        QTest::newRow("nested") << "sub/file.json";
        QTest::newRow("absolute") << "/tmp/escaped.json";
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("empty") << "";
    }

    void writeFileStaysInItsFolder()
    {
        QFETCH(QString, name);
        const QString dir = AppGroup::directory();
        const QStringList before = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        Store::writeFile(name, QStringLiteral("x"));
        Store::writeFile(name, std::nullopt);
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QVERIFY(!QFile::exists(QFileInfo(dir).path() + QStringLiteral("/escaped.json")));
        QVERIFY(QFileInfo(dir).isDir());
    }

    void writeFileIgnoresErrors()
    {
        // A folder where the file should be: the write fails quietly and harms nothing.
        const QString blocked = AppGroup::directory() + QStringLiteral("/blocked.json");
        QVERIFY(QDir().mkpath(blocked + QStringLiteral("/inside")));
        Store::writeFile(QStringLiteral("blocked.json"), QStringLiteral("x"));
        Store::writeFile(QStringLiteral("blocked.json"), std::nullopt);
        QVERIFY(QFileInfo(blocked + QStringLiteral("/inside")).isDir());
    }

    // --- the container resolution, on bundles made for each case ---

    void hostAppBundle_data()
    {
        QTest::addColumn<QString>("main");
        QTest::addColumn<QString>("host"); // empty: nothing

        QTest::newRow("provider inside the app") << "A.app/PlugIns/P.appex" << "A.app";
        QTest::newRow("the app itself") << "A.app" << "";
        QTest::newRow("extension in capitals") << "B.app/PlugIns/P.APPEX" << "";
        QTest::newRow("appex in the middle only") << "C.appex/PlugIns/P.app" << "";
        QTest::newRow("no extension") << "D.app/PlugIns/appex" << "";
    }

    void hostAppBundle()
    {
        QFETCH(QString, main);
        QFETCH(QString, host);
        const Bundle bundle = *Bundle::open(makeBundle(main, "{}"));
        const std::optional<Bundle> found = AppGroup::hostAppBundle(bundle);
        QCOMPARE(found.has_value(), !host.isEmpty());
        if (found) {
            QCOMPARE(found->path(), m_bundles.path() + QLatin1Char('/') + host);
        }
    }

    void candidatesAndResolution_data()
    {
        QTest::addColumn<QString>("mainPath");
        QTest::addColumn<QByteArray>("mainInfo");
        QTest::addColumn<QByteArray>("hostInfo"); // for a main bundle inside H.app
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<QString>("identifier"); // empty: no container

        const QString fallback = BuildSettings::defaultAppGroup();
        QTest::newRow("app with its group, entitled")
            << "M1.app"
            << QByteArray(R"({"ALTAppGroups": ["group.signed"], "Entitlements": {"application-groups": ["group.signed"]}})")
            << QByteArray() << QStringList{"group.signed", fallback} << "group.signed";
        QTest::newRow("first entitled candidate wins")
            << "M2.app"
            << QByteArray(R"({"ALTAppGroups": ["group.a", "group.b"], "Entitlements": {"application-groups": ["group.b", "group.a"]}})")
            << QByteArray() << QStringList{"group.a", "group.b", fallback} << "group.a";
        QTest::newRow("only the default group is entitled")
            << "M3.app"
            << QByteArray(R"({"ALTAppGroups": ["group.a"], "Entitlements": {"application-groups": [")" + fallback.toUtf8() + R"("]}})")
            << QByteArray() << QStringList{"group.a", fallback} << fallback;
        QTest::newRow("groups not an array")
            << "M4.app" << QByteArray(R"({"ALTAppGroups": "group.a"})") << QByteArray()
            << QStringList{fallback} << "";
        QTest::newRow("groups with a non-text")
            << "M5.app" << QByteArray(R"({"ALTAppGroups": ["group.a", 2]})") << QByteArray()
            << QStringList{fallback} << "";
        QTest::newRow("no Info at all") << "M6.app" << QByteArray() << QByteArray()
                                        << QStringList{fallback} << "";
        QTest::newRow("extension: its groups, then its host's")
            << "H.app/PlugIns/X.appex"
            << QByteArray(R"({"ALTAppGroups": ["group.x"], "Entitlements": {"application-groups": ["group.h"]}})")
            << QByteArray(R"({"ALTAppGroups": ["group.h"]})")
            << QStringList{"group.x", "group.h", fallback} << "group.h";
    }

    void candidatesAndResolution()
    {
        QFETCH(QString, mainPath);
        QFETCH(QByteArray, mainInfo);
        QFETCH(QByteArray, hostInfo);
        QFETCH(QStringList, candidates);
        QFETCH(QString, identifier);
        if (!hostInfo.isNull()) {
            makeBundle(QStringLiteral("H.app"), hostInfo);
        }
        const Bundle main = *Bundle::open(makeBundle(mainPath, mainInfo));
        QCOMPARE(AppGroup::candidates(main), candidates);
        const AppGroup::Resolution resolution = AppGroup::resolve(main);
        if (identifier.isEmpty()) {
            QCOMPARE(resolution, AppGroup::Resolution{});
        } else {
            QCOMPARE(resolution.identifier, std::optional(identifier));
            QCOMPARE(resolution.container, Directories::groupContainer(identifier, main));
            QVERIFY(QFileInfo(*resolution.container).isDir());
        }
    }
};

QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
