// The files of the app group's folder and the settings: a write cut short between the temporary
// file and its rename leaves debris that the next write (or forgetting the session) removes, and
// whatever sits in a file's place (a FIFO, a link to /dev/zero, a folder, a huge file) reads as a
// damaged file at once instead of hanging the process or filling its memory.

#include "core/storage/Store.h"
#include "platform/CredentialIdentityStore.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "session/Vault.h"
#include "session/VaultCache.h"
#include "support/DevServer.h"
#include "support/VaultSandbox.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ostrel;
using namespace ostrel::test;
using namespace Qt::StringLiterals;
using platform::Files;

namespace {

const QString kEmail = u"alice@example.test"_s;
const QString kPassword = u"correct horse battery"_s;

// Puts a thing of that kind at path, in place of a file.
bool plant(const QString& kind, const QString& path)
{
    QFile::remove(path);
    const QByteArray native = QFile::encodeName(path);
    if (kind == u"fifo"_s) {
        return ::mkfifo(native.constData(), 0600) == 0;
    }
    if (kind == u"zero"_s) {
        return QFile::link(u"/dev/zero"_s, path);
    }
    if (kind == u"folder"_s) {
        return QDir().mkpath(path);
    }
    // A regular file far larger than any file of that name.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(300LL * 1024 * 1024);
}

void unplant(const QString& path)
{
    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink()) {
        QDir(path).removeRecursively();
    } else {
        QFile::remove(path);
    }
}

// A temporary file that an atomic write of `target` left, last touched `age` ago.
bool leaveLeftover(const QString& path, std::chrono::seconds age)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("encrypted vault, e-mail, salt") < 0 ||
        !file.flush()) {
        return false;
    }
    return file.setFileTime(QDateTime::currentDateTime().addSecs(-age.count()),
                            QFileDevice::FileModificationTime);
}

// While it lives, no file of this process may grow past `bytes`: a write beyond fails (the
// signal that would end the process is ignored meanwhile) without anything blocking.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_ok = ::getrlimit(RLIMIT_FSIZE, &m_saved) == 0;
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        m_ok = m_ok && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return m_ok; }

private:
    rlimit m_saved = {};
    void (*m_handler)(int) = SIG_DFL;
    bool m_ok = false;
};

} // namespace

class TestFiles : public QObject
{
    Q_OBJECT

private:
    VaultSandbox m_sandbox;
    DevServer m_server;

    static QString data(const QString& name) { return VaultSandbox::dataFile(name); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_sandbox.start());
        QVERIFY2(m_server.start(), qPrintable(m_server.lastError()));
        const QJsonObject seeded = m_server.seed(QJsonObject{
            {u"accounts"_s, QJsonArray{QJsonObject{{u"email"_s, kEmail},
                                                   {u"masterPassword"_s, kPassword},
                                                   {u"iterations"_s, 100000}}}}});
        QVERIFY2(!seeded.isEmpty(), qPrintable(m_server.lastError()));
    }

    void init() { m_sandbox.reset(); }

    void cleanup() { QTRY_VERIFY(VaultSandbox::settled(m_server)); }

    void cleanupTestCase() { m_sandbox.stop(); }

    void readingStaysWithinRegularFiles_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("bound");
        QTest::addColumn<bool>("read");
        QTest::newRow("empty") << qint64(0) << qint64(10) << true;
        QTest::newRow("at the bound") << qint64(10) << qint64(10) << true;
        QTest::newRow("one byte over") << qint64(11) << qint64(10) << false;
    }

    void readingStaysWithinRegularFiles()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, bound);
        QFETCH(bool, read);
        const QString path = data(u"sample.json"_s);
        QFile::remove(path);
        QCOMPARE(Files::readRegular(path, bound).status, Files::Contents::Status::Missing);
        const QByteArray bytes(size, 'x');
        QVERIFY(Files::writeAtomically(path, bytes));
        const Files::Contents contents = Files::readRegular(path, bound);
        QCOMPARE(contents.status,
                 read ? Files::Contents::Status::Read : Files::Contents::Status::Damaged);
        QCOMPARE(contents.bytes, read ? bytes : QByteArray());
        QCOMPARE(QFileInfo(path).permissions() & 0x0077, QFileDevice::Permissions());
        QFile::remove(path);
    }

    void strangeCacheFilesAreDamaged_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << u"fifo"_s;
        QTest::newRow("link to /dev/zero") << u"zero"_s;
        QTest::newRow("folder") << u"folder"_s;
        QTest::newRow("huge file") << u"huge"_s;
    }

    void strangeCacheFilesAreDamaged()
    {
        QFETCH(QString, kind);
        QVERIFY2(m_sandbox.signIn(m_server, kEmail, kPassword), qPrintable(m_sandbox.lastError()));
        QVERIFY(plant(kind, data(u"profile.json"_s)));
        QVERIFY(plant(kind, data(u"vault.json"_s)));

        // Neither the start-up read of the profile nor the cache read waits or floods.
        Vault& vault = m_sandbox.newVault();
        QVERIFY(!vault.profile());
        QCOMPARE(vault.state().kind(), VaultState::Case::loggedOut);
        QVERIFY(!VaultCache::read());
        // The identity store that the provider host reads, likewise.
        const QString storePath = data(u"identities.json"_s);
        QVERIFY(plant(kind, storePath));
        QVERIFY(platform::CredentialIdentityStore(storePath).identities().isEmpty());
        unplant(storePath);

        // A write puts a real file back in place of a FIFO or a file. (Writes never go through a
        // link, see writesReplaceALink; none is tried here with one to a device in place.)
        if (kind == u"fifo"_s || kind == u"huge"_s) {
            // A reader holds the FIFO open, so that a write through it would end at once (and
            // fail the test) instead of waiting for one.
            const int reader = kind == u"fifo"_s
                                   ? ::open(QFile::encodeName(data(u"profile.json"_s)).constData(),
                                            O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                                   : -1;
            QVERIFY(kind != u"fifo"_s || reader >= 0);
            Store::writeFile(u"profile.json"_s, u"{}"_s);
            if (reader >= 0) {
                ::close(reader);
            }
            QVERIFY(QFileInfo(data(u"profile.json"_s)).isFile());
            QCOMPARE(QFileInfo(data(u"profile.json"_s)).size(), 2);
        }
        unplant(data(u"profile.json"_s));
        unplant(data(u"vault.json"_s));
    }

    // A write that fails half-way (here: the file would grow past what the process may write)
    // leaves the old file whole, and nothing of the new one beside it.
    void aFailedWriteKeepsTheOldFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("profile") << u"profile.json"_s;
        QTest::newRow("vault cache") << u"vault.json"_s;
    }

    void aFailedWriteKeepsTheOldFile()
    {
        QFETCH(QString, name);
        const QByteArray old = R"({"revisionDate": "old", "items": []})"_ba;
        const QByteArray larger(256 * 1024, 'x');
        const auto write = [&](const QByteArray& bytes) {
            if (name == VaultCache::fileName) {
                VaultCache::write(bytes, u"new"_s);
            } else {
                Store::writeFile(name, QString::fromLatin1(bytes));
            }
        };
        QVERIFY(VaultSandbox::writeData(name, old));
        {
            const FileSizeLimit limit(64 * 1024);
            QVERIFY(limit.ok());
            write(larger);
        }
        QCOMPARE(VaultSandbox::readData(name), std::optional(old));
        QCOMPARE(QDir(data(QString())).entryList({name + u".*"_s}, QDir::Files | QDir::Hidden),
                 QStringList());

        // Within the limit the new content takes the old one's place.
        write(larger);
        QCOMPARE(VaultSandbox::readData(name), std::optional(larger));
        QFile::remove(data(name));
    }

    void strangeSettingsFileIsDamaged_data() { strangeCacheFilesAreDamaged_data(); }

    void strangeSettingsFileIsDamaged()
    {
        QFETCH(QString, kind);
        const platform::Defaults& defaults = m_sandbox.defaults();
        const QString path = defaults.filePath();
        QVERIFY(plant(kind, path));

        QCOMPARE(m_sandbox.store().clipboardSeconds(), 30);
        QVERIFY(!defaults.string(Store::Key::serverUrl));
        if (kind == u"fifo"_s || kind == u"huge"_s) {
            // The next write sets the strange thing aside and starts a new file.
            defaults.set(Store::Key::clipboardSeconds, qint64(10));
            QCOMPARE(m_sandbox.store().clipboardSeconds(), 10);
            QVERIFY(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
        }
        unplant(path);
        unplant(path + u".damaged"_s);
    }

    // A link planted in a file's place is replaced by the write, never written through: the
    // place it points to stays as it was.
    void writesReplaceALink()
    {
        const QString decoy = data(u"decoy.txt"_s);
        const QByteArray original = R"({"clipboardSeconds": ["int", 5]})"_ba;
        QFile file(decoy);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(original) == original.size());
        file.close();

        const QString profile = data(u"profile.json"_s);
        QVERIFY(QFile::link(decoy, profile));
        Store::writeFile(u"profile.json"_s, u"{}"_s);
        QVERIFY(!QFileInfo(profile).isSymLink());

        const QString settings = m_sandbox.defaults().filePath();
        QVERIFY(QFile::link(decoy, settings));
        m_sandbox.defaults().set(Store::Key::autoLockMinutes, qint64(1));
        QVERIFY(!QFileInfo(settings).isSymLink());
        QCOMPARE(m_sandbox.store().autoLockMinutes(), 1);

        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), original);
        QFile::remove(decoy);
        QFile::remove(profile);
    }

    void writesRemoveWhatCutShortWritesLeft()
    {
        using namespace std::chrono_literals;
        const QString old = data(u"vault.json.kNABjm"_s);
        const QString young = data(u"vault.json.BgjoSn"_s); // may be another process's write
        const QString otherFile = data(u"profile.json.RBOQmH"_s);
        const QStringList unrelated{data(u"vault.json.damaged"_s), data(u"vault.jsonXkNABj"_s),
                                    data(u"vault.json.abc"_s), data(u"vault.json.ab-cde"_s)};
        QVERIFY(leaveLeftover(old, 2h));
        QVERIFY(leaveLeftover(young, 1s));
        QVERIFY(leaveLeftover(otherFile, 2h));
        for (const QString& path : unrelated) {
            QVERIFY(leaveLeftover(path, 2h));
        }

        Store::writeFile(u"vault.json"_s, u"{}"_s);
        QVERIFY(!QFile::exists(old));
        QVERIFY(QFile::exists(young));
        QVERIFY(QFile::exists(otherFile));
        for (const QString& path : unrelated) {
            QVERIFY2(QFile::exists(path), qPrintable(path));
        }

        // Removing the file takes every leftover of it along, young or old.
        Store::writeFile(u"vault.json"_s, std::nullopt);
        QVERIFY(!QFile::exists(data(u"vault.json"_s)));
        QVERIFY(!QFile::exists(young));
        QVERIFY(QFile::exists(otherFile));
        for (const QString& path : unrelated) {
            QFile::remove(path);
        }
        QFile::remove(otherFile);
    }

    void forgettingTheSessionRemovesLeftovers()
    {
        using namespace std::chrono_literals;
        QVERIFY2(m_sandbox.signIn(m_server, kEmail, kPassword), qPrintable(m_sandbox.lastError()));
        Store::writeFile(u"vault.json"_s, u"{}"_s);
        const QStringList leftovers{data(u"profile.json.yawAoj"_s), data(u"vault.json.RBEshd"_s)};
        for (const QString& path : leftovers) {
            QVERIFY(leaveLeftover(path, 1s));
        }
        Vault& vault = m_sandbox.newVault();
        QVERIFY(vault.profile());

        vault.forgetSession();
        const QStringList left =
            QDir(data(QString())).entryList({u"*.json*"_s}, QDir::Files | QDir::Hidden);
        QCOMPARE(left.join(u' '), QString());
    }

    void settingsWritesRemoveLeftovers()
    {
        using namespace std::chrono_literals;
        const QString path = m_sandbox.defaults().filePath();
        const QString old = path + u".kNABjm"_s;
        const QString young = path + u".BgjoSn"_s;
        QVERIFY(leaveLeftover(old, 2h));
        QVERIFY(leaveLeftover(young, 1s));
        m_sandbox.defaults().set(Store::Key::clipboardSeconds, qint64(45));
        QVERIFY(!QFile::exists(old));
        QVERIFY(QFile::exists(young));
        QFile::remove(young);
    }
};

QTEST_GUILESS_MAIN(TestFiles)
#include "tst_files.moc"
