/*
 * Tests Defaults, a store of typed values kept in one JSON file per named suite under the
 * preferences folder. Values are read back with their type, typed getters give nothing or the
 * caller's default on a type mismatch, and unstorable values leave the stored one as it was. The
 * same binary also serves as a child process: main() runs runWriter() or runAppender() when given
 * --writer or --appender and an index, and the cross-process tests start these children to check
 * that concurrent set() and update() calls lose no write. The XDG homes point at a temporary
 * folder, and init() deletes the test suite's file before each test function.
 */
#include "platform/Bundle.h"
#include "platform/Defaults.h"
#include "platform/Directories.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <sys/stat.h>

using ostrel::platform::Bundle;
using ostrel::platform::Defaults;
using ostrel::platform::Directories;

namespace {

// Number of child processes per cross-process test, and the number of keys or entries each one
// writes.
constexpr int kWriters = 4;
constexpr int kKeysPerWriter = 25;

Defaults testSuite()
{
    // Dereferenced without a check; suiteNames() shows that this kind of name is accepted.
    return *Defaults::suite(QStringLiteral("test.suite"));
}

// Run as a child process: one writer of a shared suite.
int runWriter(int index)
{
    // Writes the keys w<index>-0 through w<index>-24, each holding its loop index, with one set()
    // per key.
    const Defaults suite = testSuite();
    for (int i = 0; i < kKeysPerWriter; ++i) {
        suite.set(QStringLiteral("w%1-%2").arg(index).arg(i), i);
    }
    return 0;
}

// Run as a child process: appends to one list under a locked read-modify-write each time.
int runAppender(int index)
{
    const Defaults suite = testSuite();
    for (int i = 0; i < kKeysPerWriter; ++i) {
        // Each call reads the stored list, appends a<index>-<i> and writes it back as one locked
        // step; an update lost between read and write would drop an entry.
        suite.update(QStringLiteral("queue"), [&](const QVariant& stored) {
            QStringList list = stored.toStringList();
            list.append(QStringLiteral("a%1-%2").arg(index).arg(i));
            return std::optional<QVariant>(list);
        });
    }
    return 0;
}

} // namespace

class TestDefaults : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;

    // Permission bits of the path, such as 0600, or -1 if stat fails.
    static int mode(const QString& path)
    {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
    }

    static void writeRaw(const QString& path, const QByteArray& bytes)
    {
        // Makes the parent folders privately first, because the file may be written before
        // anything else in the test has created them.
        QVERIFY(Directories::makePrivatePath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Set before any suite is opened, so every suite file lies under the temporary home.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/data")));
    }

    void init() { QFile::remove(testSuite().filePath()); }

    void valuesKeepTheirType_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("stored");

        const QDateTime date = QDateTime::fromMSecsSinceEpoch(1765790000123, Qt::UTC);
        QTest::newRow("bool") << QVariant(false) << QVariant(false);
        // Ints are expected back as qlonglong, not int.
        QTest::newRow("int") << QVariant(30) << QVariant(qlonglong(30));
        QTest::newRow("negative int") << QVariant(-1) << QVariant(qlonglong(-1));
        // A double cannot hold this value exactly, so the row fails if integers pass through a
        // double on the way.
        QTest::newRow("beyond double precision")
            << QVariant(qlonglong(9007199254740993)) << QVariant(qlonglong(9007199254740993));
        QTest::newRow("double") << QVariant(0.5) << QVariant(0.5);
        QTest::newRow("empty string") << QVariant(QString()) << QVariant(QString());
        QTest::newRow("string") << QVariant(QStringLiteral("https://vault.exemple.fr/ é"))
                                << QVariant(QStringLiteral("https://vault.exemple.fr/ é"));
        // Bytes that are not valid text, including a zero byte, must come back unchanged.
        QTest::newRow("data") << QVariant(QByteArray("\x00{\xff", 3)) << QVariant(QByteArray("\x00{\xff", 3));
        QTest::newRow("date") << QVariant(date) << QVariant(date);
        // A local-time date reads back as the equal UTC date.
        QTest::newRow("local date") << QVariant(date.toLocalTime()) << QVariant(date);
        // A string list reads back as a variant list of strings, with the empty string kept.
        QTest::newRow("texts") << QVariant(QStringList{QStringLiteral("a"), QString()})
                               << QVariant(QVariantList{QStringLiteral("a"), QString()});
        const QVariantList pairs{QVariantList{QStringLiteral("item-1"), QStringLiteral("a.example")},
                                 QVariantList{QStringLiteral("item-2"), QStringLiteral("b.example")}};
        QTest::newRow("pairs") << QVariant(pairs) << QVariant(pairs);
    }

    void valuesKeepTheirType()
    {
        QFETCH(QVariant, value);
        QFETCH(QVariant, stored);
        const Defaults suite = testSuite();
        suite.set(QStringLiteral("k"), value);
        const QVariant read = suite.object(QStringLiteral("k"));
        QCOMPARE(read.typeId(), stored.typeId());
        QCOMPARE(read, stored);
        // A fresh handle on the same suite reads the same file.
        QCOMPARE(Defaults::suite(suite.name())->object(QStringLiteral("k")), stored);
    }

    void gettersOfAnotherTypeGiveTheDefault_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("isBool");
        QTest::addColumn<bool>("isInt");
        QTest::addColumn<bool>("isString");
        QTest::addColumn<bool>("isDate");
        QTest::addColumn<bool>("isTexts");

        QTest::newRow("absent") << QVariant() << false << false << false << false << false;
        QTest::newRow("bool") << QVariant(true) << true << false << false << false << false;
        // No conversion between types: int 1 is not a bool, the text "30" and the double 30.0 are
        // not ints, bytes are not text, and a list holding a number is not a string list.
        QTest::newRow("int 1 is no bool") << QVariant(1) << false << true << false << false << false;
        QTest::newRow("text \"30\" is no int")
            << QVariant(QStringLiteral("30")) << false << false << true << false << false;
        QTest::newRow("double 30.0 is no int") << QVariant(30.0) << false << false << false << false << false;
        QTest::newRow("data is no text") << QVariant(QByteArray("x")) << false << false << false << false << false;
        QTest::newRow("date") << QVariant(QDateTime::currentDateTimeUtc()) << false << false << false << true << false;
        QTest::newRow("texts") << QVariant(QStringList{QStringLiteral("a")}) << false << false << false << false << true;
        QTest::newRow("mixed array is no texts")
            << QVariant(QVariantList{QStringLiteral("a"), 1}) << false << false << false << false << false;
    }

    void gettersOfAnotherTypeGiveTheDefault()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, isBool);
        QFETCH(bool, isInt);
        QFETCH(bool, isString);
        QFETCH(bool, isDate);
        QFETCH(bool, isTexts);
        const Defaults suite = testSuite();
        const QString key = QStringLiteral("k");
        // In the absent row this sets an invalid QVariant, which removes the key.
        suite.set(key, stored);
        QCOMPARE(suite.boolean(key).has_value(), isBool);
        QCOMPARE(suite.integer(key).has_value(), isInt);
        QCOMPARE(suite.string(key).has_value(), isString);
        QCOMPARE(suite.date(key).has_value(), isDate);
        QCOMPARE(suite.stringList(key).has_value(), isTexts);
        QCOMPARE(suite.contains(key), stored.isValid());
        // The overloads that take a default return it whenever the typed getter gives nothing.
        if (!isBool) {
            QCOMPARE(suite.boolean(key, true), true);
        }
        if (!isInt) {
            QCOMPARE(suite.integer(key, 5), qint64(5));
        }
    }

    void removingAndUnstorableValues()
    {
        const Defaults suite = testSuite();
        suite.set(QStringLiteral("k"), 7);
        suite.set(QStringLiteral("k"), QVariant::fromValue(QPoint(1, 2))); // not storable: no change
        QCOMPARE(suite.integer(QStringLiteral("k")), std::optional<qint64>(7));
        // NaN cannot be stored either, so 7 stays.
        suite.set(QStringLiteral("k"), qQNaN());
        QCOMPARE(suite.integer(QStringLiteral("k")), std::optional<qint64>(7));
        suite.set(QStringLiteral("k"), QVariant()); // nothing removes
        QVERIFY(!suite.contains(QStringLiteral("k")));
        suite.set(QStringLiteral("d"), QDateTime::currentDateTimeUtc());
        suite.remove(QStringLiteral("d"));
        // date() gives an empty optional after remove().
        QVERIFY(!suite.date(QStringLiteral("d")));
        suite.remove(QStringLiteral("never-there")); // fine
    }

    void damagedFileReadsAsEmptyAndIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QStringList>("readable");
        QTest::addColumn<bool>("keptAside");

        // When the file as a whole cannot be read as a JSON object, it reads as empty and is kept
        // aside.
        QTest::newRow("empty file") << QByteArray() << QStringList{} << true;
        QTest::newRow("not JSON") << QByteArray("showWaves=false") << QStringList{} << true;
        QTest::newRow("truncated") << QByteArray("{\"a\": [\"bool\", tr") << QStringList{} << true;
        QTest::newRow("array at top") << QByteArray("[[\"bool\", true]]") << QStringList{} << true;
        QTest::newRow("binary") << QByteArray("\xff\xfe\x00\x01", 4) << QStringList{} << true;
        // The file parses, so only its bad values are dropped and nothing is kept aside. Only
        // "good" is readable: "bad" has an int tag with non-numeric text, "raw" has no tag, the
        // text in "b64" does not decode as data, and "deep" nests an unknown tag.
        QTest::newRow("one bad value among good ones")
            << QByteArray(R"({"good": ["bool", false], "bad": ["int", "12x"], "raw": 3,
                              "b64": ["data", "!!"], "deep": ["array", [["nope", 1]]]})")
            << QStringList{QStringLiteral("good")} << false;
    }

    void damagedFileReadsAsEmptyAndIsKeptAside()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QStringList, readable);
        QFETCH(bool, keptAside);
        const Defaults suite = testSuite();
        const QString aside = suite.filePath() + QStringLiteral(".damaged");
        // Removes any aside file left behind by an earlier row.
        QFile::remove(aside);
        writeRaw(suite.filePath(), contents);

        // Keys from every row, so each row checks that no key other than its readable ones shows
        // up.
        for (const QString& key : {QStringLiteral("good"), QStringLiteral("bad"), QStringLiteral("raw"),
                                   QStringLiteral("b64"), QStringLiteral("deep"), QStringLiteral("a")}) {
            QCOMPARE(suite.contains(key), readable.contains(key));
        }
        suite.set(QStringLiteral("new"), true);
        QCOMPARE(suite.boolean(QStringLiteral("new")), std::optional<bool>(true));
        for (const QString& key : readable) {
            QVERIFY(suite.contains(key)); // nothing readable is lost by the write
        }
        // After the write, the aside file must hold exactly the damaged bytes.
        QCOMPARE(QFile::exists(aside), keptAside);
        if (keptAside) {
            QFile file(aside);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), contents);
        }
    }

    void filesArePrivate()
    {
        testSuite().set(QStringLiteral("k"), 1);
        QCOMPARE(mode(testSuite().filePath()), 0600);
        // Every folder this created is private, down from the config home.
        QCOMPARE(mode(Directories::preferences()), 0700);
        // The parent of the preferences folder is checked as well.
        QCOMPARE(mode(QFileInfo(Directories::preferences()).path()), 0700);
    }

    void suiteNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("opens");
        QTest::newRow("group") << "group.app.ostrel" << true;
        // Letters, digits, dots, dashes and underscores open; an empty name, a leading dot, a
        // slash, a space or 201 characters do not.
        QTest::newRow("dashes and underscores") << "a-b_c.9" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("parent") << ".." << false;
        QTest::newRow("hidden") << ".group" << false;
        QTest::newRow("path") << "../../etc/x" << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("space") << "a b" << false;
        QTest::newRow("too long") << QString(201, QLatin1Char('a')) << false;
    }

    void suiteNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, opens);
        const std::optional<Defaults> suite = Defaults::suite(name);
        QCOMPARE(suite.has_value(), opens);
        if (suite) {
            // The file of an accepted suite sits directly in the preferences folder.
            QCOMPARE(QFileInfo(suite->filePath()).path(), Directories::preferences());
        }
    }

    void standardSuiteIsTheDeliverables()
    {
        // The standard suite is named after the main bundle's identifier and is kept apart from
        // the test suite, so a write to one is not seen in the other.
        QCOMPARE(Defaults::standard().name(), Bundle::main().bundleIdentifier());
        QVERIFY(!(Defaults::standard() == testSuite()));
        Defaults::standard().set(QStringLiteral("only-here"), true);
        QVERIFY(!testSuite().contains(QStringLiteral("only-here")));
    }

    void processesSharingASuiteLoseNoWrite()
    {
        // A value stored before the children start must survive all their writes.
        testSuite().set(QStringLiteral("before"), QStringLiteral("kept"));
        QList<std::shared_ptr<QProcess>> writers;
        for (int i = 0; i < kWriters; ++i) {
            auto process = std::make_shared<QProcess>();
            // Each child is this same executable, started in writer mode with its index.
            process->start(QCoreApplication::applicationFilePath(),
                           {QStringLiteral("--writer"), QString::number(i)});
            writers.append(process);
        }
        // Meanwhile this process writes too.
        for (int i = 0; i < kKeysPerWriter; ++i) {
            testSuite().set(QStringLiteral("parent-%1").arg(i), i);
        }
        for (const auto& process : writers) {
            // Allows each child up to 60 seconds.
            QVERIFY(process->waitForFinished(60000));
            QCOMPARE(process->exitCode(), 0);
        }
        const Defaults suite = testSuite();
        // Every key of every writer and of this process must be present with its value, so no
        // writer overwrote the file after reading a stale copy.
        for (int w = 0; w < kWriters; ++w) {
            for (int i = 0; i < kKeysPerWriter; ++i) {
                QCOMPARE(suite.integer(QStringLiteral("w%1-%2").arg(w).arg(i)),
                         std::optional<qint64>(i));
            }
        }
        for (int i = 0; i < kKeysPerWriter; ++i) {
            QCOMPARE(suite.integer(QStringLiteral("parent-%1").arg(i)), std::optional<qint64>(i));
        }
        QCOMPARE(suite.string(QStringLiteral("before")), std::optional<QString>(QStringLiteral("kept")));
    }

    void updateChangesOneKey()
    {
        const Defaults suite = testSuite();
        const QString key = QStringLiteral("k");
        suite.set(QStringLiteral("other"), 7);
        QVariant seen;
        // The callback is given an invalid QVariant when the key is absent.
        suite.update(key, [&](const QVariant& stored) {
            seen = stored;
            return std::optional<QVariant>(QStringLiteral("first"));
        });
        QVERIFY(!seen.isValid()); // absent
        QCOMPARE(suite.string(key), std::optional<QString>(QStringLiteral("first")));

        // Returning an empty optional must leave the file unwritten, which the unchanged
        // modification time shows.
        const QDateTime written = QFileInfo(suite.filePath()).lastModified();
        suite.update(key, [&](const QVariant& stored) {
            seen = stored;
            return std::optional<QVariant>(); // leave it
        });
        QCOMPARE(seen, QVariant(QStringLiteral("first")));
        QCOMPARE(suite.string(key), std::optional<QString>(QStringLiteral("first")));
        QCOMPARE(QFileInfo(suite.filePath()).lastModified(), written);

        // An unstorable result keeps the old value; an invalid QVariant then removes the key and
        // leaves the other key alone.
        suite.update(key, [](const QVariant&) { return std::optional<QVariant>(QPoint(1, 2)); });
        QCOMPARE(suite.string(key), std::optional<QString>(QStringLiteral("first")));

        suite.update(key, [](const QVariant&) { return std::optional<QVariant>(QVariant()); });
        QVERIFY(!suite.contains(key));
        QCOMPARE(suite.integer(QStringLiteral("other")), std::optional<qint64>(7));
    }

    // Appenders in other processes and a taker here: every entry is taken once or still there.
    void updateIsOneStepAcrossProcesses()
    {
        const QString key = QStringLiteral("queue");
        QList<std::shared_ptr<QProcess>> appenders;
        for (int i = 0; i < kWriters; ++i) {
            auto process = std::make_shared<QProcess>();
            process->start(QCoreApplication::applicationFilePath(),
                           {QStringLiteral("--appender"), QString::number(i)});
            appenders.append(process);
        }
        QStringList taken;
        // Takes the whole list and removes the key in one update(), so an entry appended between
        // that read and the removal would be lost.
        const auto takeAll = [&] {
            testSuite().update(key, [&](const QVariant& stored) {
                taken += stored.toStringList();
                return std::optional<QVariant>(QVariant());
            });
        };
        const auto running = [&] {
            return std::any_of(appenders.begin(), appenders.end(), [](const auto& process) {
                return process->state() != QProcess::NotRunning;
            });
        };
        // Polls every 2 ms while any appender runs, then takes once more after they have all
        // exited.
        while (running()) {
            takeAll();
            QTest::qWait(2);
        }
        for (const auto& process : appenders) {
            QCOMPARE(process->exitStatus(), QProcess::NormalExit);
            QCOMPARE(process->exitCode(), 0);
        }
        takeAll();
        QStringList expected;
        for (int w = 0; w < kWriters; ++w) {
            for (int i = 0; i < kKeysPerWriter; ++i) {
                expected.append(QStringLiteral("a%1-%2").arg(w).arg(i));
            }
        }
        // Compares sorted lists so that each of the 4 × 25 = 100 entries must be taken exactly
        // once, with none lost or duplicated.
        taken.sort();
        expected.sort();
        QCOMPARE(taken, expected);
    }
};

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // With exactly two arguments after the program name, the process acts as a child and never
    // runs the tests.
    if (args.size() == 3 && args.at(1) == QLatin1String("--writer")) {
        return runWriter(args.at(2).toInt());
    }
    if (args.size() == 3 && args.at(1) == QLatin1String("--appender")) {
        return runAppender(args.at(2).toInt());
    }
    TestDefaults test;
    // qExec gets the raw arguments, so QTest command-line options still work.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_defaults.moc"
