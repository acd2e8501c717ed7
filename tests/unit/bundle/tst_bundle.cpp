/*
 * Checks that Bundle finds the app bundle of the build tree and the extension bundle nested in it,
 * and that Bundle::open reads a folder's Info.json and Resources folder tolerantly. The
 * data-driven case builds a throwaway bundle folder in a temporary directory, optionally with an
 * Info.json and a Resources/fr.lproj folder, and then opens it through a path with a trailing
 * slash. Damaged or mistyped info is still expected to open, with an empty identifier and no
 * groups. A missing path, an empty path or a plain file gives no bundle.
 */
#include "platform/Bundle.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using ostrel::platform::Bundle;

class TestBundle : public QObject
{
    Q_OBJECT

private:
    // Writes bytes to a file and truncates any old content; a failing QVERIFY here returns only
    // from this helper, not from the calling test.
    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

private Q_SLOTS:
    void mainIsTheAppBundleOfTheBuildTree()
    {
        const Bundle& main = Bundle::main();
        QVERIFY(main.path().endsWith(QLatin1String("/Ostrel.app")));
        QCOMPARE(main.bundleIdentifier(), QStringLiteral("app.ostrel.Ostrel"));
        QVERIFY(!main.shortVersion().isEmpty());
        // ALTAppGroups must be readable as a raw JSON array through infoValue, apart from the
        // parsed entitledAppGroups checked next.
        QVERIFY(main.infoValue(QStringLiteral("ALTAppGroups")).isArray());
        QVERIFY(!main.entitledAppGroups().isEmpty());
        // Exactly two keychain access groups are expected; the extension test relies on the second
        // one being shared.
        QCOMPARE(main.keychainAccessGroups().size(), 2);
        // The resource folder is the one that holds the string tables of the source tree.
        QCOMPARE(QFileInfo(main.resourcePath()).canonicalFilePath(),
                 QFileInfo(QStringLiteral(OSTREL_SOURCE_DIR "/resources")).canonicalFilePath());
    }

    void autoFillBundleSitsInsideTheApp()
    {
        const QString path = Bundle::deliverablePath(QStringLiteral("OstrelAutoFill"));
        QVERIFY(path.endsWith(QLatin1String("/Ostrel.app/PlugIns/OstrelAutoFill.appex")));
        const std::optional<Bundle> bundle = Bundle::open(path);
        QVERIFY(bundle.has_value());
        QCOMPARE(bundle->bundleIdentifier(), QStringLiteral("app.ostrel.Ostrel.AutoFill"));
        // The extension must be entitled to exactly the same app groups as the main bundle.
        QCOMPARE(bundle->entitledAppGroups(), Bundle::main().entitledAppGroups());
        // Both deliverables name the same shared keychain group second.
        QCOMPARE(bundle->keychainAccessGroups().value(1), Bundle::main().keychainAccessGroups().value(1));
        // Both bundles resolve to the same resource folder once symlinks are resolved.
        QCOMPARE(QFileInfo(bundle->resourcePath()).canonicalFilePath(),
                 QFileInfo(Bundle::main().resourcePath()).canonicalFilePath());
    }

    void openReadsWhatIsThere_data()
    {
        // Columns: the Info.json bytes (a null array means no file), whether to make
        // Resources/fr.lproj, and the identifier and app group count expected after open.
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<bool>("withResources");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<int>("groups");

        QTest::newRow("no info, flat") << QByteArray() << false << QString() << 0;
        // Truncated JSON, a top-level array and a numeric identifier are each expected to give an
        // empty identifier and zero groups rather than a failed open.
        QTest::newRow("damaged info") << QByteArray("{\"CFBundleIdentifier\": \"a.b") << true
                                      << QString() << 0;
        QTest::newRow("info not an object") << QByteArray("[1,2]") << false << QString() << 0;
        QTest::newRow("identifier of another type")
            << QByteArray(R"({"CFBundleIdentifier": 7})") << false << QString() << 0;
        // One non-string entry voids the whole group list, so the count is 0, not 1.
        QTest::newRow("groups with a non-text")
            << QByteArray(R"({"Entitlements": {"application-groups": ["g", 1]}})") << false
            << QString() << 0;
        QTest::newRow("well formed")
            << QByteArray(R"({"CFBundleIdentifier": "x.y", "Entitlements": {"application-groups": ["g1", "g2"]}})")
            << true << QStringLiteral("x.y") << 2;
    }

    void openReadsWhatIsThere()
    {
        QFETCH(QByteArray, info);
        QFETCH(bool, withResources);
        QFETCH(QString, identifier);
        QFETCH(int, groups);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.path() + QStringLiteral("/Some.app");
        QVERIFY(QDir().mkpath(path));
        // A null QByteArray means no Info.json at all, which is different from an empty file.
        if (!info.isNull()) {
            write(path + QStringLiteral("/Info.json"), info);
        }
        if (withResources) {
            QVERIFY(QDir().mkpath(path + QStringLiteral("/Resources/fr.lproj")));
        }

        // The trailing slash checks that path() comes back without it.
        const std::optional<Bundle> bundle = Bundle::open(path + QStringLiteral("/"));
        QVERIFY(bundle.has_value());
        QCOMPARE(bundle->path(), path);
        QCOMPARE(bundle->bundleIdentifier(), identifier);
        QCOMPARE(bundle->entitledAppGroups().size(), groups);
        // Without a Resources folder the bundle root is the resource path, and pathForResource
        // finds nothing because fr.lproj exists only under Resources.
        QCOMPARE(bundle->resourcePath(),
                 withResources ? path + QStringLiteral("/Resources") : path);
        QCOMPARE(bundle->pathForResource(QStringLiteral("fr"), QStringLiteral("lproj")),
                 withResources ? path + QStringLiteral("/Resources/fr.lproj") : QString());
    }

    void openWithoutFolderGivesNothing()
    {
        QTemporaryDir dir;
        // A missing folder, an empty path and a plain file all give an empty optional.
        QVERIFY(!Bundle::open(dir.path() + QStringLiteral("/missing.app")).has_value());
        QVERIFY(!Bundle::open(QString()).has_value());
        write(dir.path() + QStringLiteral("/file"), "x");
        QVERIFY(!Bundle::open(dir.path() + QStringLiteral("/file")).has_value());
    }
};

QTEST_GUILESS_MAIN(TestBundle)
#include "tst_bundle.moc"
