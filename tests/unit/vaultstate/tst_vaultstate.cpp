/*
 * Checks that VaultState values compare equal only when both their case and the profile they carry
 * match. A fixed sample profile is altered one field at a time by a table of named changes. The
 * data function crosses every table entry with the three cases that carry a profile, and each
 * resulting row asserts that changing only that field makes two states of the same case unequal. A
 * second test compares all five cases against each other and checks which ones carry a profile and
 * which count as unlocked.
 */
#include "session/VaultState.h"

#include <QTest>
#include <functional>
#include <map>

using namespace ostrel;

namespace {

// Every optional field is given a value here, so that the changes which reset one (kdf.algorithm,
// protectedUserKey, preferences.accent, avatar) really differ from the sample.
Profile sampleProfile()
{
    Profile p;
    p.id = QStringLiteral("u-1");
    p.email = QStringLiteral("ana@example.org");
    p.name = QStringLiteral("Ana");
    p.isAdmin = false;
    p.hasMasterPassword = true;
    p.kdf.algorithm = QStringLiteral("pbkdf2-sha256");
    p.kdf.iterations = 600000;
    p.kdf.salt = QStringLiteral("c2FsdHNhbHRzYWx0c2FsdA==");
    p.protectedUserKey = QStringLiteral("v1.aaa");
    p.publicKey = QStringLiteral("MIIB");
    p.protectedPrivateKey = QStringLiteral("v1.bbb");
    p.preferences.theme = QStringLiteral("dark");
    p.preferences.accent = QStringLiteral("#112233");
    p.preferences.language = QStringLiteral("en");
    p.avatar = QStringLiteral("data:image/png;base64,AA==");
    p.hasRecoveryKey = true;
    p.revisionDate = QStringLiteral("2026-01-01T00:00:00Z");
    return p;
}

using Change = std::function<void(Profile&)>;

const std::map<QString, Change>& changes()
{
    // A function-local static built on first call and shared by the data function and the test.
    // Each key is the field path used in row names, and each lambda alters exactly that one field.
    static const std::map<QString, Change> table = {
        {"id",
         [](Profile& p) {
             p.id = "u-2";
         }},
        {"email",
         [](Profile& p) {
             // Only letter case differs from the sample, so this row passes only if Profile and
             // VaultState compare emails case-sensitively.
             p.email = "ANA@example.org";
         }},
        {"name",
         [](Profile& p) {
             p.name = "Ana B";
         }},
        {"isAdmin",
         [](Profile& p) {
             p.isAdmin = true;
         }},
        {"hasMasterPassword",
         [](Profile& p) {
             p.hasMasterPassword = false;
         }},
        {"kdf.algorithm",
         [](Profile& p) {
             p.kdf.algorithm.reset();
         }},
        {"kdf.iterations",
         [](Profile& p) {
             // One more iteration than the sample, so even the smallest numeric change must make
             // the profiles differ.
             p.kdf.iterations = 600001;
         }},
        {"kdf.salt",
         [](Profile& p) {
             p.kdf.salt = "c2FsdA==";
         }},
        {"protectedUserKey",
         [](Profile& p) {
             p.protectedUserKey.reset();
         }},
        {"publicKey",
         [](Profile& p) {
             p.publicKey = "MIIC";
         }},
        {"protectedPrivateKey",
         [](Profile& p) {
             p.protectedPrivateKey = "v1.ccc";
         }},
        {"preferences.theme",
         [](Profile& p) {
             p.preferences.theme = "light";
         }},
        {"preferences.accent",
         [](Profile& p) {
             p.preferences.accent.reset();
         }},
        {"preferences.language",
         [](Profile& p) {
             p.preferences.language = "fr";
         }},
        {"avatar",
         [](Profile& p) {
             p.avatar.reset();
         }},
        {"hasRecoveryKey",
         [](Profile& p) {
             p.hasRecoveryKey = false;
         }},
        {"revisionDate",
         [](Profile& p) {
             p.revisionDate = "2026-01-02T00:00:00Z";
         }},
    };
    return table;
}

using Make = VaultState (*)(Profile);

} // namespace

class TestVaultState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // With 17 changes and 3 cases this yields 51 rows, named like "locked kdf.salt".
    void profileDifferenceMakesStatesUnequal_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("which");
        // The integers index the makers array in the test function, so this order must match that
        // array.
        const std::pair<const char*, int> cases[] = {
            {"needsMasterPassword", 0}, {"locked", 1}, {"unlocked", 2}};
        for (const auto& [field, change] : changes()) {
            // Only the key is stored in the row; the test looks the lambda up again by name.
            Q_UNUSED(change);
            for (const auto& [name, which] : cases) {
                QTest::addRow("%s %s", name, qPrintable(field)) << field << which;
            }
        }
    }

    void profileDifferenceMakesStatesUnequal()
    {
        QFETCH(QString, field);
        QFETCH(int, which);
        // Same order as the cases in the data function: 0, 1 and 2 pick the three constructors
        // that take a profile.
        const Make makers[] = {&VaultState::needsMasterPassword, &VaultState::locked,
                               &VaultState::unlocked};
        const Profile p = sampleProfile();
        Profile q = p;
        // at() cannot miss here, because every row's field came from this same table.
        changes().at(field)(q);
        // Guards the premise, so the inequality checked below is caused by the profile's field and
        // not by a no-op change.
        QVERIFY(p != q);

        const VaultState a = makers[which](p);
        // Two separately built states from equal profiles must compare equal.
        QCOMPARE(a, makers[which](p));
        QVERIFY(a != makers[which](q));
        // The state keeps a profile equal to the one it was built from.
        QCOMPARE(*a.profile(), p);
    }

    void casesAreDistinct()
    {
        const Profile p = sampleProfile();
        const QList<VaultState> states = {VaultState::needsMasterPassword(p), VaultState::locked(p),
                                          VaultState::unlocked(p), VaultState::setup(),
                                          VaultState::loggedOut()};
        for (qsizetype i = 0; i < states.size(); ++i) {
            for (qsizetype j = 0; j < states.size(); ++j) {
                // True only on the diagonal, so the same profile in different cases never compares
                // equal.
                QCOMPARE(states[i] == states[j], i == j);
            }
        }
        QCOMPARE(VaultState::setup(), VaultState::setup());
        QCOMPARE(VaultState::loggedOut(), VaultState::loggedOut());
        // setup and loggedOut carry no profile at all.
        QVERIFY(!VaultState::setup().profile());
        QVERIFY(!VaultState::loggedOut().profile());
        QVERIFY(VaultState::unlocked(p).isUnlocked());
        QVERIFY(!VaultState::locked(p).isUnlocked());
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestVaultState)
#include "tst_vaultstate.moc"
