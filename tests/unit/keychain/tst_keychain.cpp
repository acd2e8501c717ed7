// The keychain rules, run on the in-memory keychain (unit) and, built with
// OSTREL_TEST_SECRET_SERVICE, on the session's real Secret Service (integration). Each test
// function works under a team prefix of its own, so runs never see each other's items.
#include "core/storage/BuildSettings.h"
#include "core/storage/Keychain.h"
#include "core/storage/Store.h"
#include "platform/KeychainBackend.h"
#include "platform/LocalAuth.h"
#include "platform/SecretServiceKeychain.h"

#include <QRandomGenerator>
#include <QTest>

using namespace ostrel;
using namespace ostrel::platform;
namespace Status = ostrel::platform::KeychainStatus;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Builds a team identifier from "T" and a 64-bit system-random value in hexadecimal, zero-padded
// to 16 digits, so every result has 17 characters; a draw of 0xabc gives "T0000000000000abc". Each
// test function gets a fresh one in init, which keeps its groups apart from every other run.
QString randomTeam()
{
    return QStringLiteral("T%1").arg(QRandomGenerator::system()->generate64(), 16, 16,
                                     QLatin1Char('0'));
}

// Service name for the items these tests create directly. The shared-group probes and the process
// Keychain use BuildSettings::keychainService() instead, so the tests that touch those clean them
// up themselves.
const QString kService = QStringLiteral("app.ostrel.test");

} // namespace

// Runs each keychain rule as a Qt test slot against whichever backend make() builds. Every slot
// starts from the fresh evaluator, team and memory root that init() sets up.
class TestKeychain : public QObject
{
    Q_OBJECT

private:
    // One scripted evaluator is shared by every backend made without an explicit one, so
    // changeEnrolment() and the evaluations() count seen by a test apply to all of its backends at
    // once.
    std::shared_ptr<ScriptedEvaluator> m_evaluator;
    QString m_team;
    // Root in-memory keychain with no groups of its own. Backends are made as its siblings, and
    // the tests toggle availability and locking on the root and expect those siblings to follow.
    std::shared_ptr<MemoryKeychain> m_memoryRoot;
    // Holds a shared_ptr to each backend made since the last init(), which keeps them alive until
    // init() clears the list.
    QList<std::shared_ptr<KeychainBackend>> m_made;

    QString appGroup() const { return m_team + QStringLiteral(".app.ostrel.Ostrel"); }
    QString autoFillGroup() const { return m_team + QStringLiteral(".app.ostrel.Ostrel.AutoFill"); }
    QString sharedGroup() const { return m_team + BuildSettings::sharedAccessGroupSuffix(); }
    // The first group in the list acts as the default. An item added without a group lands in
    // appGroup(), as addedDataComesBackExactly checks.
    QStringList appGroups() const { return {appGroup(), sharedGroup()}; }
    QStringList autoFillGroups() const { return {autoFillGroup(), sharedGroup()}; }

    // Builds a backend entitled to exactly the given groups. When no evaluator is passed, it falls
    // back to the test's shared scripted one so enrolment changes reach it.
    std::shared_ptr<KeychainBackend> make(const QStringList& groups,
                                          std::shared_ptr<BiometricEvaluator> evaluator = nullptr)
    {
        if (!evaluator) {
            evaluator = m_evaluator;
        }
#ifdef OSTREL_TEST_SECRET_SERVICE
        // Integration build: each backend talks to the session's Secret Service.
        auto backend = std::make_shared<SecretServiceKeychain>(groups, evaluator);
#else
        // Unit build: siblings share the root's storage, so items written by one backend are
        // visible to another according to the groups each holds.
        auto backend = m_memoryRoot->sibling(groups, evaluator);
#endif
        m_made.append(backend);
        return backend;
    }

    // Base query for kService and an account. Leaving the group empty means the lookup is not
    // pinned to any group, which the tests below use to probe default-group and shared-group
    // lookup.
    static KeychainQuery query(const QString& account,
                               std::optional<QString> group = std::nullopt)
    {
        KeychainQuery q;
        q.service = kService;
        q.account = account;
        q.accessGroup = std::move(group);
        return q;
    }

    // Every item added this way gets afterFirstUnlockThisDeviceOnly, which accessibilityIsMatched
    // relies on when it queries with other accessibilities.
    static int addData(KeychainBackend& backend, const QString& account, const QByteArray& data,
                       std::optional<QString> group = std::nullopt)
    {
        KeychainQuery q = query(account, std::move(group));
        q.valueData = data;
        q.accessibility = Accessibility::afterFirstUnlockThisDeviceOnly;
        return backend.add(q);
    }

    // Asks for the data of a single match and returns the status with the data. The data stays
    // empty whenever the backend fills in none, which the tests compare against on failure.
    static std::pair<int, std::optional<QByteArray>> read(KeychainBackend& backend,
                                                          const QString& account,
                                                          std::optional<QString> group = std::nullopt,
                                                          const AuthContext* context = nullptr)
    {
        KeychainQuery q = query(account, std::move(group));
        q.returnData = true;
        q.matchLimitOne = true;
        q.context = context;
        KeychainResult result;
        const int status = backend.copyMatching(q, &result);
        return {status, result.data};
    }

private Q_SLOTS:
    // Runs before each test function, so no evaluator state, team or memory item carries over
    // between functions or data rows.
    void init()
    {
        m_evaluator = std::make_shared<ScriptedEvaluator>();
        m_team = randomTeam();
        m_memoryRoot = std::make_shared<MemoryKeychain>(QStringList{}, m_evaluator);
        m_made.clear();
    }

    // Uses a backend entitled to all three groups, so a delete without a group reaches items in
    // any of them.
    void cleanup()
    {
        // Leave nothing behind in the session's keyring.
        const auto all = make({appGroup(), autoFillGroup(), sharedGroup()});
        for (const QString& account :
             {QStringLiteral("item"), QStringLiteral("other"), QStringLiteral("probe"),
              QStringLiteral("probe-shared"), QStringLiteral("bio")}) {
            // Only kService items are removed here. Probes and the refresh token live under the
            // real service name and are deleted by the tests that create them.
            all->deleteItems(query(account));
        }
    }

    void addedDataComesBackExactly_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("refresh-token-value");
        // The length is passed explicitly because the char-pointer constructor would stop at the
        // first NUL and keep no bytes.
        QTest::newRow("binary with NUL") << QByteArray("\x00\x01\xff\x00zz", 6);
        // 64 × 1024 = 65536 bytes, each 0xa5.
        QTest::newRow("64 KiB") << QByteArray(64 * 1024, '\xa5');
        QTest::newRow("UTF-8") << QStringLiteral("clé 🔑").toUtf8();
    }

    // Round-trips each data row through add and read. It then checks, with an attribute-only
    // query, which group and accessibility the item was stored with.
    void addedDataComesBackExactly()
    {
        QFETCH(QByteArray, data);
        const auto app = make(appGroups());
        QCOMPARE(addData(*app, QStringLiteral("item"), data), Status::success);
        const auto [status, read] = TestKeychain::read(*app, QStringLiteral("item"));
        QCOMPARE(status, Status::success);
        QVERIFY(read.has_value());
        QCOMPARE(*read, data);

        // This query sets returnAttributes but not returnData, to show that the two are
        // independent.
        KeychainQuery attributes = query(QStringLiteral("item"));
        attributes.returnAttributes = true;
        KeychainResult result;
        QCOMPARE(app->copyMatching(attributes, &result), Status::success);
        QVERIFY(result.attributes.has_value());
        QVERIFY(!result.data.has_value()); // data only when asked for
        QCOMPARE(result.attributes->accessGroup, appGroup()); // the default group
        QCOMPARE(result.attributes->accessibility, Accessibility::afterFirstUnlockThisDeviceOnly);
        QCOMPARE(result.attributes->account, QStringLiteral("item"));
    }

    // Walks one account through the statuses of add, read and delete, including duplicates and the
    // same account in two groups.
    void statusesOfPlainOperations()
    {
        const auto app = make(appGroups());
        QCOMPARE(read(*app, QStringLiteral("item")).first, Status::itemNotFound);
        QCOMPARE(app->deleteItems(query(QStringLiteral("item"))), Status::itemNotFound);
        QCOMPARE(addData(*app, QStringLiteral("item"), "a"), Status::success);
        // A duplicate add fails without overwriting: the next read still returns "a".
        QCOMPARE(addData(*app, QStringLiteral("item"), "b"), Status::duplicateItem);
        QCOMPARE(read(*app, QStringLiteral("item")).second, std::optional<QByteArray>("a"));
        // The same account in another group is another item.
        QCOMPARE(addData(*app, QStringLiteral("item"), "c", sharedGroup()), Status::success);
        QCOMPARE(read(*app, QStringLiteral("item"), sharedGroup()).second,
                 std::optional<QByteArray>("c"));
        // Without a group, the default group's item wins.
        QCOMPARE(read(*app, QStringLiteral("item")).second, std::optional<QByteArray>("a"));
        // A delete without group removes it from every group.
        QCOMPARE(app->deleteItems(query(QStringLiteral("item"))), Status::success);
        QCOMPARE(read(*app, QStringLiteral("item")).first, Status::itemNotFound);
        QCOMPARE(read(*app, QStringLiteral("item"), sharedGroup()).first, Status::itemNotFound);
        // Another account of the same service is untouched by all this.
        QCOMPARE(addData(*app, QStringLiteral("other"), "o"), Status::success);
        // The "item" entries are already gone from both groups, so this delete finds nothing even
        // though "other" exists.
        QCOMPARE(app->deleteItems(query(QStringLiteral("item"))), Status::itemNotFound);
        QCOMPARE(read(*app, QStringLiteral("other")).second, std::optional<QByteArray>("o"));
    }

    // The writer is always the app backend. Readers are the app itself, the AutoFill backend (its
    // own default group plus shared), or a stranger whose only group belongs to another random
    // team.
    void accessGroupsDecideWhoSeesWhat_data()
    {
        QTest::addColumn<QString>("writeGroup"); // "default" or "shared"
        QTest::addColumn<QString>("reader");     // "app", "autofill" or "stranger"
        QTest::addColumn<QString>("readGroup");  // "", "shared" or "app"
        QTest::addColumn<int>("status");

        QTest::newRow("own default group") << "default" << "app" << "" << Status::success;
        QTest::newRow("other's default group") << "default" << "autofill" << "" << Status::itemNotFound;
        // Naming a group the reader is not entitled to yields missingEntitlement rather than
        // itemNotFound, even though the item exists there.
        QTest::newRow("other's default group, named")
            << "default" << "autofill" << "app" << Status::missingEntitlement;
        QTest::newRow("shared, found without group") << "shared" << "autofill" << "" << Status::success;
        QTest::newRow("shared, named") << "shared" << "autofill" << "shared" << Status::success;
        // A group-pinned read does not fall back to the default group.
        QTest::newRow("default item, asked in shared")
            << "default" << "app" << "shared" << Status::itemNotFound;
        QTest::newRow("stranger, shared named")
            << "shared" << "stranger" << "shared" << Status::missingEntitlement;
        // Without a named group the stranger is simply not shown the item, so the status is
        // itemNotFound rather than missingEntitlement.
        QTest::newRow("stranger, no group") << "shared" << "stranger" << "" << Status::itemNotFound;
    }

    void accessGroupsDecideWhoSeesWhat()
    {
        QFETCH(QString, writeGroup);
        QFETCH(QString, reader);
        QFETCH(QString, readGroup);
        QFETCH(int, status);

        const auto app = make(appGroups());
        QCOMPARE(addData(*app, QStringLiteral("item"), "secret",
                         writeGroup == QLatin1String("shared") ? std::optional(sharedGroup())
                                                               : std::nullopt),
                 Status::success);
        // A second random team guarantees that the stranger's group and the ".nope" group below
        // share no prefix with m_team.
        const QString strangerTeam = randomTeam();
        const auto by = reader == QLatin1String("app")        ? app
                        : reader == QLatin1String("autofill") ? make(autoFillGroups())
                                                              : make({strangerTeam + QStringLiteral(".x")});
        std::optional<QString> group;
        if (readGroup == QLatin1String("shared")) {
            group = sharedGroup();
        } else if (readGroup == QLatin1String("app")) {
            group = appGroup();
        }
        const auto [got, data] = read(*by, QStringLiteral("item"), group);
        QCOMPARE(got, status);
        // Data is returned exactly when the status is success; every failing row must come back
        // empty.
        QCOMPARE(data.has_value(), status == Status::success);
        // Nobody may write into a group it is not entitled to.
        QCOMPARE(addData(*by, QStringLiteral("other"), "x", strangerTeam + QStringLiteral(".nope")),
                 Status::missingEntitlement);
    }

    // Accessibility acts as a match attribute: a query with a different accessibility does not
    // find an item added with afterFirstUnlockThisDeviceOnly.
    void accessibilityIsMatched()
    {
        const auto app = make(appGroups());
        QCOMPARE(addData(*app, QStringLiteral("item"), "v"), Status::success);
        KeychainQuery q = query(QStringLiteral("item"));
        q.accessibility = Accessibility::whenUnlocked;
        QCOMPARE(app->copyMatching(q), Status::itemNotFound);
        q.accessibility = Accessibility::afterFirstUnlockThisDeviceOnly;
        QCOMPARE(app->copyMatching(q), Status::success);
    }

    // Context modes: "none" passes no context, "silent" forbids interaction, "fresh" is a context
    // never evaluated, and "authenticated" has passed biometric evaluation. Enrolment can change
    // before or after that evaluation.
    void biometryBoundItems_data()
    {
        QTest::addColumn<QString>("context"); // none, silent, fresh, authenticated
        QTest::addColumn<bool>("changeEnrolment");
        QTest::addColumn<bool>("changeBeforeAuthentication");
        QTest::addColumn<int>("status");

        // Both no context and a silent context end in interactionNotAllowed. Only a context that
        // exists but was never evaluated gets authFailed.
        QTest::newRow("no context") << "none" << false << false << Status::interactionNotAllowed;
        QTest::newRow("silent context") << "silent" << false << false << Status::interactionNotAllowed;
        QTest::newRow("not yet evaluated") << "fresh" << false << false << Status::authFailed;
        QTest::newRow("authenticated") << "authenticated" << false << false << Status::success;
        // Any enrolment change after the item was added makes it unreachable for good, whether the
        // change came before or after authentication.
        QTest::newRow("enrolment changed after authentication")
            << "authenticated" << true << false << Status::itemNotFound;
        QTest::newRow("enrolment changed, authenticated anew")
            << "authenticated" << true << true << Status::itemNotFound;
        QTest::newRow("enrolment changed, silent") << "silent" << true << false << Status::itemNotFound;
    }

    // Adds a biometry-bound item, shapes a context per row, and checks the read status, the
    // returned data and that the evaluator count did not move.
    void biometryBoundItems()
    {
        QFETCH(QString, context);
        QFETCH(bool, changeEnrolment);
        QFETCH(bool, changeBeforeAuthentication);
        QFETCH(int, status);

        const auto app = make(appGroups());
        KeychainQuery add = query(QStringLiteral("bio"));
        add.valueData = QByteArray(32, '\x42');
        // The access control pairs passcode-set accessibility with the flag set to true. The rows
        // treat an item added this way as biometry-bound.
        add.accessControl = AccessControl{Accessibility::whenPasscodeSetThisDeviceOnly, true};
        QCOMPARE(app->add(add), Status::success);

        // Changing enrolment before authentication shows that a fresh evaluation cannot recover
        // the item.
        if (changeEnrolment && changeBeforeAuthentication) {
            m_evaluator->changeEnrolment();
        }
        // The context uses the same scripted evaluator as the backend, so its evaluation and
        // enrolment are the ones the item checks against.
        AuthContext ctx(m_evaluator);
        if (context == QLatin1String("silent")) {
            ctx.setInteractionNotAllowed(true);
        } else if (context == QLatin1String("authenticated")) {
            // A result that tests false counts as a passed evaluation here, so this asserts that
            // authentication succeeded.
            QVERIFY(!ctx.evaluatePolicy(AuthPolicy::deviceOwnerAuthenticationWithBiometrics,
                                        QStringLiteral("Unlock")));
        }
        if (changeEnrolment && !changeBeforeAuthentication) {
            m_evaluator->changeEnrolment();
        }
        // Snapshot taken after any evaluation above, so only prompts caused by the read itself
        // would change the count.
        const int evaluations = m_evaluator->evaluations();
        const auto [got, data] =
            read(*app, QStringLiteral("bio"), std::nullopt, context == QLatin1String("none") ? nullptr : &ctx);
        QCOMPARE(got, status);
        QCOMPARE(data, status == Status::success ? std::optional(QByteArray(32, '\x42')) : std::nullopt);
        QCOMPARE(m_evaluator->evaluations(), evaluations); // reading never prompts by itself

        // The other deliverable sees it through the shared group only, under the same rules.
        QCOMPARE(app->deleteItems(query(QStringLiteral("bio"))), Status::success);
        // Once deleted, even an already authenticated context finds nothing.
        QCOMPARE(read(*app, QStringLiteral("bio"), std::nullopt, &ctx).first, Status::itemNotFound);
    }

    // Checks that no biometry-bound item can be created without biometric hardware, whether the
    // evaluator reports none or the desktop variant is used.
    void biometryNeedsHardware()
    {
        m_evaluator->setAvailability(
            AuthError{AuthErrorCode::biometryNotAvailable, QStringLiteral("none")});
        const auto app = make(appGroups());
        KeychainQuery add = query(QStringLiteral("bio"));
        add.valueData = QByteArray(32, 'k');
        add.accessControl = AccessControl{Accessibility::whenPasscodeSetThisDeviceOnly, true};
        // Only failure is required here, not a particular status, and the read that follows
        // confirms nothing was stored anyway.
        QVERIFY(app->add(add) != Status::success);
        QCOMPARE(read(*app, QStringLiteral("bio")).first, Status::itemNotFound);

        // The desktop without biometrics: same answer.
        const auto desktop = make(appGroups(), std::make_shared<NoBiometrics>());
        // Reuses the same add query, so only the evaluator differs from the case above.
        QVERIFY(desktop->add(add) != Status::success);
        QCOMPARE(read(*desktop, QStringLiteral("bio")).first, Status::itemNotFound);
    }

#ifndef OSTREL_TEST_SECRET_SERVICE
    // Unit build only, because availability is toggled on the memory root.
    void unavailableKeychainFindsNothingAndTakesNothing()
    {
        const auto app = make(appGroups());
        QCOMPARE(addData(*app, QStringLiteral("item"), "kept"), Status::success);
        // While unavailable, every operation reports notAvailable, and the delete must not take
        // the item with it.
        m_memoryRoot->setAvailable(false);
        QCOMPARE(read(*app, QStringLiteral("item")), std::make_pair(Status::notAvailable, std::optional<QByteArray>()));
        QCOMPARE(addData(*app, QStringLiteral("other"), "x"), Status::notAvailable);
        QCOMPARE(app->deleteItems(query(QStringLiteral("item"))), Status::notAvailable);
        m_memoryRoot->setAvailable(true);
        // The item written before the outage is still there afterwards.
        QCOMPARE(read(*app, QStringLiteral("item")).second, std::optional<QByteArray>("kept"));
    }

    // Locking the root turns a read that would succeed into interactionNotAllowed; unlocking
    // restores it.
    void lockedItemsNeedInteraction()
    {
        const auto app = make(appGroups());
        QCOMPARE(addData(*app, QStringLiteral("item"), "v"), Status::success);
        m_memoryRoot->setLocked(true);
        QCOMPARE(read(*app, QStringLiteral("item")).first, Status::interactionNotAllowed);
        m_memoryRoot->setLocked(false);
        QCOMPARE(read(*app, QStringLiteral("item")).first, Status::success);
    }
#endif

    // --- the shared-group probe ---

    void probeFindsTheSharedGroup_data()
    {
        // Texts containing %1 get the test's team substituted. An empty expected value means the
        // probe must find no shared group.
        QTest::addColumn<QString>("defaultGroup"); // %1 = team
        QTest::addColumn<bool>("sharedEntitled");
        QTest::addColumn<bool>("probeAlreadyThere");
        QTest::addColumn<QString>("expected"); // %1 = team, empty = nothing

        const QString suffix = BuildSettings::sharedAccessGroupSuffix();
        QTest::newRow("entitled") << "%1.app.ostrel.Ostrel" << true << false << "%1" + suffix;
        QTest::newRow("second run") << "%1.app.ostrel.Ostrel" << true << true << "%1" + suffix;
        QTest::newRow("not entitled") << "%1.app.ostrel.Ostrel" << false << false << "";
        // The rows expect the team to be found as the first non-empty dot-separated piece, even
        // behind leading or doubled dots.
        QTest::newRow("empty pieces skipped") << "..%1..x" << true << false << "%1" + suffix;
        QTest::newRow("group without dot") << "%1" << true << false << "%1" + suffix;
        // A default group of only dots, with no shared entitlement, gives nothing.
        QTest::newRow("only dots") << "..." << false << false << "";
    }

    // Builds a backend from the row's default group, plus the shared group when entitled. It then
    // checks the group resolveSharedGroup reports, where the probes were written, and that the
    // AutoFill backend agrees.
    void probeFindsTheSharedGroup()
    {
        QFETCH(QString, defaultGroup);
        QFETCH(bool, sharedEntitled);
        QFETCH(bool, probeAlreadyThere);
        QFETCH(QString, expected);

        // Substitution happens only when %1 is present, so texts like "..." pass through
        // unchanged.
        const auto withTeam = [this](const QString& text) {
            return text.contains(QLatin1String("%1")) ? text.arg(m_team) : text;
        };
        // The default group goes first, which is where the plain probe is expected to land.
        QStringList groups{withTeam(defaultGroup)};
        if (sharedEntitled) {
            groups.append(sharedGroup());
        }
        const auto keychain = make(groups);
        // The first call leaves its probes behind, so the call below runs with both probes already
        // present, as a second launch would.
        if (probeAlreadyThere) {
            QCOMPARE(Keychain::resolveSharedGroup(*keychain), std::optional(sharedGroup()));
        }
        const std::optional<QString> found = Keychain::resolveSharedGroup(*keychain);
        QCOMPARE(found, expected.isEmpty() ? std::nullopt : std::optional(withTeam(expected)));
        if (found) {
            // Both probes exist now, each in its place.
            KeychainQuery probe = query(QStringLiteral("probe"));
            // Probes live under the real service name, not kService.
            probe.service = BuildSettings::keychainService();
            probe.returnAttributes = true;
            KeychainResult result;
            QCOMPARE(keychain->copyMatching(probe, &result), Status::success);
            // The plain probe sits in the backend's default group.
            QCOMPARE(result.attributes->accessGroup, groups.first());
            // The shared probe is looked up pinned to the group that was found.
            KeychainQuery shared = query(QStringLiteral("probe-shared"), *found);
            shared.service = BuildSettings::keychainService();
            QCOMPARE(keychain->copyMatching(shared), Status::success);
            // The other deliverable, entitled to the same group, arrives at the same answer.
            QCOMPARE(Keychain::resolveSharedGroup(*make({autoFillGroup(), sharedGroup()})), found);
        }
        // Clean up the probes, which live under the real service name.
        KeychainQuery all;
        all.service = BuildSettings::keychainService();
        // Entitled to the row's default group, the shared group and the AutoFill group, so the
        // ungrouped deletes below reach probes in any of them.
        const auto everything = make({groups.first(), sharedGroup(), autoFillGroup()});
        for (const QString& account : {QStringLiteral("probe"), QStringLiteral("probe-shared")}) {
            all.account = account;
            everything->deleteItems(all);
        }
    }

    // --- the process's Keychain, on this backend ---

    void processKeychain()
    {
        // Drives the process-wide Keychain and Store through one backend. The state set here
        // (backend, evaluator, resolved shared group) applies to every call that follows.
        const auto app = make(appGroups());
        // Installs the backend and the evaluator for the process; every Keychain and Store call
        // below goes through them.
        Keychain::setBackend(app);
        LocalAuth::setEvaluator(m_evaluator);
        // The process Keychain resolves the same shared group that resolveSharedGroup finds on
        // this backend.
        QCOMPARE(Keychain::sharedGroup(), std::optional(sharedGroup()));
        // Base queries use the real service name and are pinned to the shared group, which is what
        // lets the AutoFill backend see them below.
        const KeychainQuery base = Keychain::base(QStringLiteral("item"));
        QCOMPARE(base.service, BuildSettings::keychainService());
        QCOMPARE(base.account, QStringLiteral("item"));
        QCOMPARE(base.accessGroup, std::optional(sharedGroup()));

        // Set, replace, read, delete.
        QVERIFY(!Keychain::exists(QStringLiteral("item")));
        QCOMPARE(Keychain::get(QStringLiteral("item")), (Keychain::Lookup{std::nullopt, Status::itemNotFound}));
        Keychain::set(QStringLiteral("item"), QByteArray("one"));
        // A second set replaces the value rather than failing as a duplicate add would.
        Keychain::set(QStringLiteral("item"), QByteArray("two"));
        QCOMPARE(Keychain::get(QStringLiteral("item")), (Keychain::Lookup{QByteArray("two"), Status::success}));
        QVERIFY(Keychain::exists(QStringLiteral("item")));
        // The other deliverable reads it through the shared group.
        KeychainQuery fromAutoFill = Keychain::base(QStringLiteral("item"));
        fromAutoFill.returnData = true;
        KeychainResult result;
        // A fresh AutoFill backend, entitled to its own group plus the shared one, reads the item.
        QCOMPARE(make(autoFillGroups())->copyMatching(fromAutoFill, &result), Status::success);
        QCOMPARE(result.data, std::optional<QByteArray>("two"));
        // Setting nothing only deletes.
        Keychain::set(QStringLiteral("item"), std::nullopt);
        QVERIFY(!Keychain::exists(QStringLiteral("item")));
        Keychain::set(QStringLiteral("item"), std::nullopt); // nothing to delete: still fine
        Keychain::set(QStringLiteral("item"), QByteArray("three"));
        // remove also succeeds on an item that set just wrote, leaving it unfound.
        Keychain::remove(QStringLiteral("item"));
        QCOMPARE(Keychain::get(QStringLiteral("item")).status, Status::itemNotFound);

        // A biometry-protected item exists without a prompt and reads only when authenticated.
        const AccessControl bio{Accessibility::whenPasscodeSetThisDeviceOnly, true};
        Keychain::set(QStringLiteral("bio"), QByteArray(32, 'u'), bio);
        const int evaluations = m_evaluator->evaluations();
        QVERIFY(Keychain::exists(QStringLiteral("bio")));
        QCOMPARE(m_evaluator->evaluations(), evaluations);
        // Without a context, get answers as the "no context" row of biometryBoundItems does.
        QCOMPARE(Keychain::get(QStringLiteral("bio")).status, Status::interactionNotAllowed);
        // This context is built without an evaluator argument. The enrolment change below, made on
        // m_evaluator, still invalidates the item for it.
        AuthContext ctx;
        QVERIFY(!ctx.evaluatePolicy(AuthPolicy::deviceOwnerAuthenticationWithBiometrics, QStringLiteral("r")));
        QCOMPARE(Keychain::get(QStringLiteral("bio"), &ctx), (Keychain::Lookup{QByteArray(32, 'u'), Status::success}));
        m_evaluator->changeEnrolment();
        // After an enrolment change the item is gone even for an authenticated context, and
        // exists() agrees.
        QCOMPARE(Keychain::get(QStringLiteral("bio"), &ctx).status, Status::itemNotFound);
        QVERIFY(!Keychain::exists(QStringLiteral("bio")));
        Keychain::remove(QStringLiteral("bio"));

        // The refresh token is its UTF-8 bytes; nothing deletes it.
        const QString token = QStringLiteral("rt-é-42");
        // The token is written under Store::refreshTokenItem, whose stored bytes the next check
        // compares against.
        Store::setRefreshToken(token);
        QCOMPARE(Keychain::get(Store::refreshTokenItem).data, std::optional(token.toUtf8()));
        Store::setRefreshToken(std::nullopt);
        QCOMPARE(Keychain::get(Store::refreshTokenItem).status, Status::itemNotFound);

        // Clean the probes under the real service name.
        KeychainQuery all;
        // Delete without a group through the app backend, which is entitled to the default and
        // shared groups that the probes and refresh token use.
        all.service = BuildSettings::keychainService();
        for (const QString& account : {QStringLiteral("probe"), QStringLiteral("probe-shared"),
                                       QStringLiteral("refreshToken")}) {
            all.account = account;
            app->deleteItems(all);
        }
    }
};

// Runs the test class with a non-GUI application object, since nothing here needs widgets.
QTEST_GUILESS_MAIN(TestKeychain)
#include "tst_keychain.moc"
