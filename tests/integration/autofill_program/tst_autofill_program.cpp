/*
 * Runs the autofill provider as a separate program, the way the system starts it, and checks its
 * exit code, its standard output and its standard error. runProvider starts the executable with an
 * environment shaped by Start, writes a JSON request to its standard input and gathers the result
 * into a Run. Scripted user steps are written one JSON object per line to a temporary file, and
 * the file's path is passed in OSTREL_AUTOFILL_UI_SCRIPT. Before each test, init reseeds the dev
 * server with one account that holds two logins. Tests that need vault data first call
 * signedInApp, so the provider then works over what the app stored. The checks cover the
 * single-line JSON answer, the pendingLinks queue in group defaults and the server's request log
 * after a recorded sequence number.
 */
#include "core/storage/Store.h"
#include "platform/CredentialIdentityStore.h"
#include "session/Vault.h"
#include "support/DevServer.h"
#include "support/Tasks.h"
#include "support/VaultSandbox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <QTest>

using namespace ostrel;
using namespace ostrel::test;
using namespace Qt::StringLiterals;

namespace {

// The account's address. signedInApp signs in with it.
const QString kEmail = u"ana@example.test"_s;
// The seeded master password. The scripted steps type this same text to unlock.
const QString kPassword = u"correct horse battery"_s;

// A seed item of type 1. The ref is the name that DevServer::id later turns into the item's
// generated id.
QJsonObject login(const QString& ref, const QJsonObject& data)
{
    return {{u"ref"_s, ref}, {u"type"_s, 1}, {u"data"_s, data}};
}

QJsonObject seedDescription()
{
    // Two logins on unrelated hosts, so a request for a bank host matches only the bank login and
    // a request for a new host matches neither.
    const QJsonArray items{
        login(u"mail"_s, {{u"name"_s, u"Mail"_s},
                          {u"username"_s, u"ana"_s},
                          {u"password"_s, u"mail-pw"_s},
                          {u"uris"_s, QJsonArray{u"https://mail.example.com"_s}}}),
        login(u"bank"_s, {{u"name"_s, u"Bank"_s},
                          {u"username"_s, u"ana.b"_s},
                          {u"password"_s, u"bank-pw"_s},
                          {u"uris"_s, QJsonArray{u"https://bank.example"_s}}}),
    };
    // The least number of iterations an offline unlock accepts.
    const QJsonObject ana{{u"ref"_s, u"ana"_s},          {u"email"_s, kEmail},
                          {u"name"_s, u"Ana"_s},         {u"masterPassword"_s, kPassword},
                          {u"iterations"_s, 100000},     {u"items"_s, items},
                          {u"preferences"_s, QJsonObject{{u"language"_s, u"en"_s}}}};
    return {{u"accounts"_s, QJsonArray{ana}}};
}

// What one provider run left behind.
struct Run
{
    // Stays -1 when the process cannot be started, when the pipe cannot be made, or when the
    // process ends by crash or kill, so it never collides with the provider's own codes 0 and 2.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    // Parses all of standard output as one document. Invalid or non-object output gives an empty
    // object, so a comparison fails instead of throwing.
    QJsonObject answer() const { return QJsonDocument::fromJson(out).object(); }
};

// How the system starts the provider.
struct Start
{
    // Standard input is closed after the request, as the system does; else it is left open.
    bool endInput = true;
    // Standard output goes to a pipe whose reader has already gone.
    bool closedOutput = false;
    // No display: no window system and no offscreen stand-in either.
    bool noDisplay = false;
};

// The provider as the system starts it, with a scripted user when steps are given.
Run runProvider(const QByteArray& request, const QList<QJsonObject>& steps = {},
                const Start& start = {})
{
    // Holds the script file. It lives until the function returns, and that is after the process
    // has finished.
    QTemporaryDir dir;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removing all three variables leaves Qt no platform to pick. Otherwise the offscreen platform
    // lets windows open with no screen.
    if (start.noDisplay) {
        for (const QString& name : {u"QT_QPA_PLATFORM"_s, u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s}) {
            environment.remove(name);
        }
    } else {
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    }
    // With no steps, the script variable is not set at all.
    if (!steps.isEmpty()) {
        QFile script(dir.filePath(u"script.jsonl"_s));
        if (script.open(QIODevice::WriteOnly)) {
            for (const QJsonObject& step : steps) {
                // One compact object per line, with a newline after each.
                script.write(QJsonDocument(step).toJson(QJsonDocument::Compact) + '\n');
            }
        }
        environment.insert(u"OSTREL_AUTOFILL_UI_SCRIPT"_s, script.fileName());
    }
    process.setProcessEnvironment(environment);
    // Both descriptors of the pipe, and -1 until pipe() fills them.
    int gone[2] = {-1, -1};
    if (start.closedOutput) {
        // The read end is closed before the provider starts: its first write finds no reader.
        if (::pipe(gone) != 0) {
            // A default Run, so exitCode is -1 and out and err are empty.
            return {};
        }
        ::close(gone[0]);
        const int writeEnd = gone[1];
        // The modifier runs in the child after fork and before exec, so only the child's standard
        // output is replaced. The lambda captures the descriptor by value.
        process.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
    }
    // The executable's path comes from a compile-time macro. No arguments are passed.
    process.start(QStringLiteral(OSTREL_AUTOFILL_PATH), {});
    // The parent drops its copy of the write end once the child holds it, so the child's
    // descriptor is the only one left on that pipe.
    if (start.closedOutput) {
        ::close(gone[1]);
    }
    Run run;
    // When the program cannot start, the Run keeps exitCode -1 and empty output.
    if (!process.waitForStarted()) {
        return run;
    }
    process.write(request);
    if (start.endInput) {
        // Closing the write channel sends end of file after the buffered request. This is the
        // normal case that the provider waits for.
        process.closeWriteChannel();
    } else {
        // Only flushes the request and leaves standard input open, so the provider has to stop
        // waiting on its own.
        process.waitForBytesWritten();
    }
    // Waits up to 120 s. On timeout the process is killed and reaped, so the reads below still get
    // whatever it printed.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
    }
    // A crash or a kill gives CrashExit and is mapped to -1. Only a normal exit reports the
    // provider's own code.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Builds a compact prepareCredentialList request with one identifier of type URL. The site text is
// passed as given, whether a bare host or a full URL.
QByteArray listRequest(const QString& site)
{
    return QJsonDocument(QJsonObject{{u"entry"_s, u"prepareCredentialList"_s},
                                     {u"serviceIdentifiers"_s,
                                      QJsonArray{QJsonObject{{u"identifier"_s, site},
                                                             {u"type"_s, u"URL"_s}}}}})
        .toJson(QJsonDocument::Compact);
}

// A script step is a one-member object: the key names the action and the value is its argument.
QJsonObject step(const QString& kind, const QJsonValue& value)
{
    return {{kind, value}};
}

// Unlocks with the master password, then picks the first row of the chooser by keyboard.
QList<QJsonObject> unlockAndChooseFirst()
{
    return {step(u"wait"_s, u"autofill.password"_s), step(u"focus"_s, u"autofill.password"_s),
            step(u"type"_s, kPassword),              step(u"key"_s, u"Return"_s),
            step(u"wait"_s, u"autofill.list"_s),     step(u"focus"_s, u"autofill.search"_s),
            step(u"key"_s, u"Down"_s),               step(u"key"_s, u"Return"_s)};
}

// The answer expected when a request ends without a credential. Tests expect code 100 from the
// silent entry and code 1 from a closed sign-in notice.
QJsonObject cancelled(int code)
{
    return {{u"result"_s, u"cancelled"_s},
            {u"error"_s, QJsonObject{{u"domain"_s, u"ASExtensionErrorDomain"_s}, {u"code"_s, code}}}};
}

} // namespace

// Drives the provider against a sandboxed vault store and a local dev server. Both are started
// once per test case and reset before each test.
class TestAutoFillProgram : public QObject
{
    Q_OBJECT

private:
    VaultSandbox m_sandbox;
    DevServer m_server;
    // Generated id of the seeded mail login. It is looked up again in every init because init
    // reseeds the server.
    QString m_mail;
    // Generated id of the seeded bank login. tests map a returned password back to it.
    QString m_bank;

    // The app's side: signs in, unlocks and syncs, leaving the shared container filled.
    Vault& signedInApp()
    {
        // QVERIFY returns void on failure, so it is wrapped in a lambda inside a function that
        // returns Vault&. A failed check leaves only the lambda; the test is still marked failed.
        [&] {
            QVERIFY2(m_sandbox.signIn(m_server, kEmail, kPassword),
                     qPrintable(m_sandbox.lastError()));
        }();
        Vault& vault = m_sandbox.newVault();
        // finish waits for the unlock task to end.
        finish(vault.unlockWithPassword(kPassword));
        [&] {
            // Waits up to 20 s for both seeded logins to arrive, then until VaultSandbox::settled
            // reports true for the server.
            QTRY_VERIFY_WITH_TIMEOUT(vault.items().size() == 2, 20000);
            QTRY_VERIFY(VaultSandbox::settled(m_server));
        }();
        return vault;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_sandbox.start());
        QVERIFY2(m_server.start(), qPrintable(m_server.lastError()));
    }

    // Resets both sides, reseeds them, reads the new ids and clears the log, so the log holds only
    // requests made by the test itself.
    void init()
    {
        m_sandbox.reset();
        QVERIFY(m_server.reset());
        // seed returns an empty object when the server refuses the description.
        QVERIFY2(!m_server.seed(seedDescription()).isEmpty(), qPrintable(m_server.lastError()));
        m_mail = m_server.id(u"mail"_s);
        m_bank = m_server.id(u"bank"_s);
        m_server.clearLog();
    }

    // Waits for the sandbox to settle against the server before the next init resets it.
    void cleanup() { QTRY_VERIFY(VaultSandbox::settled(m_server)); }
    void cleanupTestCase() { m_sandbox.stop(); }

    void malformedRequests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("not JSON") << QByteArray("prepareCredentialList");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not an object") << QByteArray("[1, 2]");
        QTest::newRow("unknown entry") << QByteArray("{\"entry\": \"configure\"}");
        QTest::newRow("no identifiers") << QByteArray("{\"entry\": \"prepareCredentialList\"}");
        QTest::newRow("bad type")
            << QByteArray("{\"entry\": \"prepareCredentialList\", \"serviceIdentifiers\": [{\"identifier\": \"a\", \"type\": \"app\"}]}");
        QTest::newRow("no identity")
            << QByteArray("{\"entry\": \"prepareInterfaceToProvideCredential\"}");
        // Raw control characters inside texts are not JSON, though lenient parsers take them.
        QTest::newRow("raw NUL")
            << QByteArray("{\"entry\": \"prepareCredentialList\", \"serviceIdentifiers\": [{\"identifier\": \"bank.example\0evil.example\", \"type\": \"domain\"}]}", 121);
        QTest::newRow("raw line feed")
            << QByteArray("{\"entry\": \"prepareCredentialList\", \"serviceIdentifiers\": [{\"identifier\": \"bank.example\nevil\", \"type\": \"domain\"}]}");
        QTest::newRow("raw tab")
            << QByteArray("{\"entry\": \"prepareInterfaceToProvideCredential\", \"credentialIdentity\": {\"serviceIdentifier\": {\"identifier\": \"bank.example\", \"type\": \"domain\"}, \"user\": \"ana\tb\"}}");
    }

    // Every malformed request must end the same way: exit code 2, nothing on standard output and
    // exactly one line on standard error with the program's prefix.
    void malformedRequests()
    {
        QFETCH(QByteArray, request);
        const Run run = runProvider(request);
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY(run.err.startsWith("OstrelAutoFill: "));
    }

    // The system hands the request over and closes standard input; a request that never ends
    // is given up after a few seconds.
    void requestThatNeverEndsIsGivenUp_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("nothing") << QByteArray();
        QTest::newRow("half a request") << QByteArray("{\"entry\": \"prepareCredentialList\", ");
        QTest::newRow("whole request, input left open") << listRequest(u"bank.example"_s);
    }

    void requestThatNeverEndsIsGivenUp()
    {
        QFETCH(QByteArray, request);
        // Input stays open. runProvider waits up to 120 s, so only the provider's own five-second
        // limit can explain an exit with code 2.
        const Run run = runProvider(request, {}, Start{.endInput = false});
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY2(run.err.contains("within 5 seconds"), run.err.constData());
    }

    // Without a display the provider still reads and checks the request, and answers the one
    // that needs no window.
    void withoutDisplay_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QJsonObject>("answer"); // empty: none

        // entry is a number, not a string, so the request is refused before any window is needed.
        QTest::newRow("malformed") << QByteArray("{\"entry\": 1}") << 2 << QJsonObject();
        // The silent entry answers cancelled with code 100 and exit 0, even with no display.
        QTest::newRow("without user interaction")
            << QByteArray("{\"entry\": \"provideCredentialWithoutUserInteraction\", \"credentialIdentity\": {\"serviceIdentifier\": {\"identifier\": \"bank.example\", \"type\": \"domain\"}, \"user\": \"ana\"}}")
            << 0 << cancelled(100);
        QTest::newRow("list needs a window") << listRequest(u"bank.example"_s) << 2 << QJsonObject();
        QTest::newRow("proposed login needs a window")
            << QByteArray("{\"entry\": \"prepareInterfaceToProvideCredential\", \"credentialIdentity\": {\"serviceIdentifier\": {\"identifier\": \"bank.example\", \"type\": \"domain\"}, \"user\": \"ana\"}}")
            << 2 << QJsonObject();
    }

    void withoutDisplay()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, exitCode);
        QFETCH(QJsonObject, answer);
        const Run run = runProvider(request, {}, Start{.noDisplay = true});
        QCOMPARE(run.exitCode, exitCode);
        // An empty expected answer stands for failure: nothing on standard output and a one-line
        // error instead.
        if (answer.isEmpty()) {
            QCOMPARE(run.out, QByteArray());
            QCOMPARE(run.err.count('\n'), 1);
            QVERIFY2(run.err.startsWith("OstrelAutoFill: "), run.err.constData());
        } else {
            QCOMPARE(run.answer(), answer);
            QCOMPARE(run.out.count('\n'), 1);
        }
    }

    // A reader that went away before the answer: an error the provider reports, not a signal
    // that kills it.
    void answerToAClosedOutput_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QList<QJsonObject>>("steps");
        // A silent request with no user. Its answer is written at once, into the pipe with no
        // reader.
        QTest::newRow("without user interaction")
            << QByteArray("{\"entry\": \"provideCredentialWithoutUserInteraction\", \"credentialIdentity\": {\"serviceIdentifier\": {\"identifier\": \"bank.example\", \"type\": \"domain\"}}}")
            << QList<QJsonObject>{};
        QTest::newRow("after the window")
            << listRequest(u"bank.example"_s)
            << QList<QJsonObject>{step(u"wait"_s, u"autofill.signInNotice"_s),
                                  step(u"close"_s, true)};
    }

    void answerToAClosedOutput()
    {
        QFETCH(QByteArray, request);
        QFETCH(QList<QJsonObject>, steps);
        const Run run = runProvider(request, steps, Start{.closedOutput = true});
        // A death by signal would be a CrashExit, which runProvider maps to -1. Code 2 shows the
        // provider lived through the failed write and reported it.
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains("OstrelAutoFill: cannot write the answer"), run.err.constData());
    }

    void silentEntryAnswersAtOnce()
    {
        // A record identifier does not change the silent entry's answer.
        const Run run = runProvider(
            "{\"entry\": \"provideCredentialWithoutUserInteraction\", \"credentialIdentity\": {\"serviceIdentifier\": {\"identifier\": \"bank.example\", \"type\": \"domain\"}, \"user\": \"ana\", \"recordIdentifier\": \"x\"}}");
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.answer(), cancelled(100));
        // The answer is a single line.
        QCOMPARE(run.out.count('\n'), 1);
    }

    void signInNoticeWithoutAppData()
    {
        // Without signedInApp the sandbox holds no signed-in data, so a list request shows only
        // the sign-in notice.
        const Run run = runProvider(listRequest(u"https://bank.example"_s),
                                    {step(u"wait"_s, u"autofill.signInNotice"_s),
                                     step(u"close"_s, true)});
        QCOMPARE(run.exitCode, 0);
        // Closing the notice cancels with code 1 and exits 0.
        QCOMPARE(run.answer(), cancelled(1));
    }

    // Two processes over one container: the app signed in and synced; the provider unlocks
    // offline, offers the site's login first and fills it, without one request to the server.
    void unlocksOfflineAndFillsTheChosenLogin()
    {
        signedInApp();
        // The server's sequence number after the app's sync. The later log query counts only
        // requests made after it.
        const int since = m_server.lastSeq();
        const Run run = runProvider(listRequest(u"https://www.bank.example/login"_s),
                                    unlockAndChooseFirst());
        QCOMPARE(run.exitCode, 0);
        const QJsonObject expected{{u"result"_s, u"password"_s},
                                   {u"user"_s, u"ana.b"_s},
                                   {u"password"_s, u"bank-pw"_s}};
        QCOMPARE(run.answer(), expected);
        // Zero requests after the mark: the provider unlocked and answered without the server.
        QCOMPARE(m_server.log({}, {}, since).size(), 0);
    }

    // The in-process view of the same: the provider's own vault over the app's files.
    void offlineUnlockListsTheAppsLogins()
    {
        signedInApp();
        const int since = m_server.lastSeq();
        // A second vault from the sandbox, standing in for the provider inside this process.
        Vault& provider = m_sandbox.newVault();
        // unlockOffline takes the password but makes no server request, as the log check below
        // confirms.
        finish(provider.unlockOffline(kPassword));
        QVERIFY(provider.isUnlocked());
        QCOMPARE(provider.items().size(), 2);
        // Only the mail login is a best match for its own host.
        QCOMPARE(provider.siteMatches(u"mail.example.com"_s).best.size(), 1);
        // The item's password is readable after the offline unlock.
        QCOMPARE(provider.item(m_bank)->password(), u"bank-pw"_s);
        QCOMPARE(m_server.log({}, {}, since).size(), 0);
    }

    void proposedRecordIsFilledRightAfterUnlock()
    {
        // Enabled before the app signs in, so the app can register its logins there.
        platform::CredentialIdentityStore identities = platform::CredentialIdentityStore::shared();
        QVERIFY(identities.setEnabled(true));
        signedInApp();
        // The app registers its logins from the pool once the sync is published.
        const auto registered = [&] {
            const QList<platform::PasswordCredentialIdentity> all = identities.identities();
            return std::any_of(all.cbegin(), all.cend(), [&](const auto& identity) {
                return identity.recordIdentifier == m_mail;
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(registered(), 20000);
        // The system proposes the login the app registered; autofill-host plays it.
        QProcess host;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        QTemporaryDir dir;
        QFile script(dir.filePath(u"script.jsonl"_s));
        QVERIFY(script.open(QIODevice::WriteOnly));
        for (const QJsonObject& s : {step(u"wait"_s, u"autofill.password"_s),
                                     step(u"focus"_s, u"autofill.password"_s),
                                     step(u"type"_s, kPassword), step(u"key"_s, u"Return"_s)}) {
            script.write(QJsonDocument(s).toJson(QJsonDocument::Compact) + '\n');
        }
        script.close();
        environment.insert(u"OSTREL_AUTOFILL_UI_SCRIPT"_s, script.fileName());
        host.setProcessEnvironment(environment);
        host.start(QStringLiteral(OSTREL_AUTOFILL_HOST_PATH), {u"--identity"_s, m_mail});
        // Waits up to 120 s. Unlike runProvider, a hang here fails the test without killing the
        // process.
        QVERIFY(host.waitForFinished(120000));
        QCOMPARE(host.exitCode(), 0);
        const QJsonObject expected{{u"result"_s, u"password"_s},
                                   {u"user"_s, u"ana"_s},
                                   {u"password"_s, u"mail-pw"_s}};
        QCOMPARE(QJsonDocument::fromJson(host.readAllStandardOutput()).object(), expected);
    }

    // No DNS name is longer than 253 characters: a request for a longer host has no site, so
    // nothing is matched or remembered for it, and the chooser answers as for any request.
    void overlongHostNamesNoSite_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("site");
        // 63 is the longest DNS label.
        const QString label(63, u'a');
        // 63 + 1 + 63 + 1 + 63 + 1 + 57 + 4 = 253 characters, exactly the longest name.
        const QString longest = label + u'.' + label + u'.' + label + u'.' + QString(57, u'b') +
                                u".org"_s;
        QTest::newRow("longest name") << longest << true;
        // One more character makes 254.
        QTest::newRow("one past the longest") << (u'c' + longest) << false;
        // The request stays below its 1 MiB limit.
        QTest::newRow("a megabyte") << (QString(1000000, u'd') + u".org"_s) << false;
    }

    void overlongHostNamesNoSite()
    {
        QFETCH(QString, host);
        QFETCH(bool, site);
        signedInApp();
        const Run run = runProvider(listRequest(u"https://"_s + host + u"/login"_s),
                                    unlockAndChooseFirst());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.answer().value(u"result"_s).toString(), u"password"_s);
        // Whichever login the first row held, its id is found from the returned password.
        const QString chosen = run.answer().value(u"password"_s).toString() == u"bank-pw"_s
                                   ? m_bank
                                   : m_mail;
        // The pendingLinks queue in group defaults. Each entry is a list of an item id and a host.
        const QVariantList queued =
            groupDefaults().array(Store::Key::pendingLinks).value_or(QVariantList());
        // The 253-character host matches no login, so choosing one queues a single link to it.
        // Longer hosts queue nothing.
        if (site) {
            QCOMPARE(queued.size(), 1);
            QCOMPARE(queued.first().toStringList(), (QStringList{chosen, host}));
        } else {
            QCOMPARE(queued.size(), 0);
        }
    }

    // A login chosen for a site no login matches is queued by the provider and linked by the
    // app's next unlock.
    void rememberedSiteReachesTheApp()
    {
        // The reference is kept so the same app vault can lock and unlock later.
        Vault& app = signedInApp();
        // new.example.org matches neither seeded login, so choosing a login queues a link.
        const Run run = runProvider(listRequest(u"https://new.example.org"_s), unlockAndChooseFirst());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.answer().value(u"result"_s).toString(), u"password"_s);
        const QString chosen = run.answer().value(u"password"_s).toString() == u"bank-pw"_s
                                   ? m_bank
                                   : m_mail;
        const QVariantList queued = groupDefaults().array(Store::Key::pendingLinks).value_or(QVariantList());
        QCOMPARE(queued.size(), 1);
        QCOMPARE(queued.first().toStringList(), (QStringList{chosen, u"new.example.org"_s}));

        // Locking and unlocking with the password is what makes the app take the queued link.
        app.lock();
        finish(app.unlockWithPassword(kPassword));
        // Waits up to 20 s until the chosen item's first URI is the new site, then until the queue
        // key is removed.
        QTRY_VERIFY_WITH_TIMEOUT(app.item(chosen) && app.item(chosen)->uris().first() ==
                                                         u"https://new.example.org"_s,
                                 20000);
        QTRY_VERIFY(!groupDefaults().contains(Store::Key::pendingLinks));
    }
};

QTEST_MAIN(TestAutoFillProgram)
#include "tst_autofill_program.moc"
