/*
 * Drives the credential-provider extension through its controller, its model and its screens, and
 * checks every answer the extension sends back. A Request wires a CredentialProviderViewController
 * to an extension context that parses each answer line as JSON into a list. Each test calls an
 * entry point, fills a login, or clicks and types on a screen, then compares that list and the
 * resulting UI state. VaultTestAccess places chosen items into a Vault and marks it unlocked
 * without any key derivation. makeProfile instead builds a profile with real key derivation, so
 * the offline unlock can succeed or fail on the password. The sandbox is reset before each test
 * function, and after each one the test waits until the global thread pool is idle.
 */
#include "autofill/AutoFillBar.h"
#include "autofill/AutoFillList.h"
#include "autofill/AutoFillModel.h"
#include "autofill/AutoFillUnlock.h"
#include "autofill/AutoFillView.h"
#include "autofill/CredentialProviderViewController.h"
#include "components/AuthCard.h"
#include "components/Busy.h"
#include "components/Buttons.h"
#include "components/VaultField.h"
#include "core/crypto/Totp.h"
#include "core/crypto/VaultCrypto.h"
#include "core/crypto/VaultCryptoError.h"
#include "core/l10n/L10n.h"
#include "core/storage/Biometric.h"
#include "core/storage/Store.h"
#include "platform/LocalAuth.h"
#include "platform/Pasteboard.h"
#include "session/Vault.h"
#include "support/Tasks.h"
#include "support/VaultSandbox.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QTimeZone>
#include <QJsonDocument>
#include <QVariantList>

using namespace ostrel;
using namespace ostrel::test;
using namespace Qt::StringLiterals;

namespace ostrel {
// Reaches into Vault's key field, item list and state setter, so tests can stage a vault's
// contents and lock state directly.
class VaultTestAccess
{
public:
    // Replaces only the item list and leaves the lock state alone; siteMatches needs nothing more,
    // because matching reads only the items.
    static void setItems(Vault& vault, QList<Item> items) { vault.setItems(std::move(items)); }
    // Open as an unlock would leave it, without the cryptography.
    static void open(Vault& vault, QList<Item> items)
    {
        // The key is set first, then the items, then the state, so that by the time the state
        // reports unlocked the key and items are already in place.
        vault.m_userKey = QByteArray(32, 'k');
        vault.setItems(std::move(items));
        // Dereferences profile(), so every caller stores a profile with storeProfile before the
        // model that owns this vault is built.
        vault.setState(VaultState::unlocked(*vault.profile()));
    }
};
} // namespace ostrel

namespace {

// The master password that makeProfile's wrapped user key opens with; the unlock tests type it to
// succeed and type something else to fail.
const QString kPassword = u"correct horse battery"_s;
// "JBFHX9CSUMMI2IFV" at 2026-01-01T00:00:00Z.
const QString kSecret = u"JBFHX9CSUMMI2IFV"_s;
// Tests that install this instant as the model's clock compare against VaultCrypto::totp(kSecret,
// kNow), so the expected code does not depend on the wall clock.
const QDateTime kNow(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);

// Builds a login whose password is "pw-" plus its id, so a fill can be traced to the row chosen:
// id "bank" answers "pw-bank". The URIs become a JSON array in the given order.
Item login(const QString& id, const QString& name, const QString& user, const QStringList& uris,
           const QString& totp = {}, bool favorite = false)
{
    Item item;
    item.id = id;
    // siteMatches adds a type 2 item and expects it never to match, so this type is the one the
    // matching accepts.
    item.type = 1;
    item.favorite = favorite;
    std::vector<JSON> list;
    for (const QString& uri : uris) {
        list.emplace_back(uri);
    }
    item.data = JSON::object({{u"name"_s, name},
                              {u"username"_s, user},
                              {u"password"_s, u"pw-"_s + id},
                              {u"uris"_s, JSON(JSON::Array(std::move(list)))}});
    // An empty secret leaves the "totp" key out entirely, so the "no secret" cases test a missing
    // field rather than an empty one.
    if (!totp.isEmpty()) {
        item.data.set(u"totp"_s, JSON(totp));
    }
    return item;
}

// Keeps the items' order and writes "-" for an item without an id, so a comparison shows such an
// item instead of silently dropping it.
QStringList ids(const QList<Item>& items)
{
    QStringList out;
    for (const Item& item : items) {
        out.append(item.id.value_or(u"-"_s));
    }
    return out;
}

// A profile whose user key opens with kPassword (100,000 iterations, the least accepted).
Profile makeProfile(bool withKey = true, const QString& salt = {})
{
    // Static so that the salt and the slow 100,000-round derivation happen once per process; every
    // profile shares this salt unless a caller overrides the reported one.
    static const QByteArray saltBytes = VaultCrypto::randomBytes(16);
    // unlockOpensTheChooser succeeds with kPassword only if this derivation, PBKDF2 followed by
    // HKDF with this label, matches the one the offline unlock performs.
    static const QByteArray encKey =
        VaultCrypto::hkdf(VaultCrypto::pbkdf2(kPassword, saltBytes, 100000), u"ostrel:enc"_s);
    Profile profile;
    profile.id = u"u1"_s;
    profile.email = u"ana@example.test"_s;
    profile.name = u"Ana"_s;
    profile.kdf.algorithm = u"pbkdf2-sha256"_s;
    profile.kdf.iterations = 100000;
    profile.preferences.language = u"en"_s;
    // Overriding the salt changes only what the profile reports; the user key stays wrapped under
    // saltBytes. With "%%%" the unlock therefore fails while decoding the salt.
    profile.kdf.salt = salt.isEmpty() ? QString::fromLatin1(saltBytes.toBase64()) : salt;
    if (withKey) {
        // Each call wraps a fresh random 32-byte user key. withKey false leaves protectedUserKey
        // unset, and unlockFailures expects that case to read as a wrong password.
        profile.protectedUserKey = VaultCrypto::encrypt(encKey, VaultCrypto::randomBytes(32));
    }
    return profile;
}

// QVERIFY in a void helper returns only from this helper on failure: the test is marked failed,
// but its caller keeps running.
void storeProfile(const Profile& profile)
{
    // Written into the sandbox before any Store or model is created in the tests that call it, so
    // the model starts out with this profile.
    QVERIFY(VaultSandbox::writeData(u"profile.json"_s, profile.encoded()));
}

// A controller as the system sets it up, with its answers collected.
struct Request
{
    // Members are built in declaration order: lines exists before context can call back into it,
    // and controller is built last. The lambda captures this, so a Request has to stay where it
    // was built.
    explicit Request(Store& store, bool oneTimeCodes = true)
        : context(
              [this](const QByteArray& line) {
                  // A line that does not parse as a JSON object becomes an empty object, and that
                  // shows up as a mismatch in the tests' comparisons.
                  lines.append(QJsonDocument::fromJson(line).object());
              },
              oneTimeCodes),
          controller(store)
    {
        // The context is attached before view() is first called, and that call builds the view
        // tree, so root() can find the AutoFillView from the start.
        controller.setExtensionContext(&context);
        controller.view();
    }
    AutoFillModel& model() { return controller.model(); }
    // Looks for the AutoFillView anywhere under the controller's view and returns nullptr if there
    // is none.
    AutoFillView* root() { return controller.view()->findChild<AutoFillView*>(); }

    // Every answer the controller sends, in the order it was sent; the tests expect at most one
    // per request.
    QList<QJsonObject> lines;
    // The bool passed in sets whether the system side claims support for one-time codes;
    // oneTimeCodeFill turns it off.
    platform::CredentialProviderExtensionContext context;
    CredentialProviderViewController controller;
};

// Wraps any text as a URL-type identifier; tests also pass bare hosts and app identifiers through
// here, because the model gets the text unchanged.
platform::CredentialServiceIdentifier url(const QString& text)
{
    return {text, platform::CredentialServiceIdentifier::Type::url};
}

// The expected answer for a cancellation with the given code; tests expect 1 from the Cancel
// button and 100 when a silent request is refused.
QJsonObject cancelled(int code)
{
    return {{u"result"_s, u"cancelled"_s},
            {u"error"_s, QJsonObject{{u"domain"_s, u"ASExtensionErrorDomain"_s}, {u"code"_s, code}}}};
}

// The list's row of an item.
QModelIndex rowOf(AutoFillList& list, const QString& id)
{
    // Scans the first column row by row and returns the first entry whose ItemIdRole equals id, or
    // an invalid index when none does.
    QAbstractItemModel* model = list.listView()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (index.data(AutoFillList::ItemIdRole).toString() == id) {
            return index;
        }
    }
    return {};
}

// Reads the pending-links array from group defaults, which is shared across requests, and turns
// each entry into a string list; rememberingSites shows each pair as item id then host. A missing
// key gives an empty list.
QList<QStringList> pendingLinks()
{
    QList<QStringList> pairs;
    for (const QVariant& pair : groupDefaults().array(Store::Key::pendingLinks).value_or(QVariantList())) {
        pairs.append(pair.toStringList());
    }
    return pairs;
}

} // namespace

// Test functions run one after another on one sandbox, and each one builds its own models and
// controllers.
class TestAutoFill : public QObject
{
    Q_OBJECT

private:
    // Started once for the whole run and reset before each test, so stored profiles, defaults and
    // pasteboard state do not carry over between tests.
    VaultSandbox m_sandbox;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_sandbox.start()); }
    // Selecting English before each test lets comparisons use literal English strings such as
    // "Incorrect master password."; a test that switches the language affects only itself.
    void init()
    {
        m_sandbox.reset();
        L10n::use(u"en"_s);
    }
    // Unlocks and biometric attempts run on the global pool; waiting here lets that work finish
    // before the next test resets the sandbox.
    void cleanup() { QTRY_COMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0); }
    void cleanupTestCase() { m_sandbox.stop(); }

    // ---- Entry points ------------------------------------------------------------------------

    void entryPoints_data()
    {
        // entry selects the entry point: 0 is the credential list, 1 the one-time-code list, 2 the
        // identity request that proposes a record.
        QTest::addColumn<int>("entry");
        QTest::addColumn<QStringList>("identifiers");
        QTest::addColumn<QString>("record");
        QTest::addColumn<int>("mode");
        // The expected host, with an empty string meaning none: the first identifier that is not
        // an app identifier, reduced to its bare host.
        QTest::addColumn<QString>("host");

        QTest::newRow("list, app identifier skipped")
            << 0 << QStringList{u"iosapp://com.example"_s, u"https://WWW.Example.com:8443/in"_s}
            << QString() << int(AutoFillModel::Mode::password) << u"example.com"_s;
        // Only the first usable identifier sets the host; later ones stay in domains but never
        // become the host.
        QTest::newRow("list, first host wins")
            << 0 << QStringList{u"a.example"_s, u"b.example"_s} << QString()
            << int(AutoFillModel::Mode::password) << u"a.example"_s;
        // With nothing but app identifiers there is no host at all, while domains still keep both
        // entries.
        QTest::newRow("list, only app identifiers")
            << 0 << QStringList{u"androidapp://x"_s, u"iosapp://y"_s} << QString()
            << int(AutoFillModel::Mode::password) << QString();
        QTest::newRow("one-time codes") << 1 << QStringList{u"https://bank.example"_s} << QString()
                                        << int(AutoFillModel::Mode::oneTimeCode)
                                        << u"bank.example"_s;
        // The proposed record's id is kept on the model; the row below checks that without one it
        // is cleared.
        QTest::newRow("identity with record")
            << 2 << QStringList{u"shop.example"_s} << u"item-7"_s
            << int(AutoFillModel::Mode::password) << u"shop.example"_s;
        QTest::newRow("identity without record")
            << 2 << QStringList{u"shop.example"_s} << QString()
            << int(AutoFillModel::Mode::password) << u"shop.example"_s;
    }

    void entryPoints()
    {
        QFETCH(int, entry);
        QFETCH(QStringList, identifiers);
        QFETCH(QString, record);
        QFETCH(int, mode);
        QFETCH(QString, host);

        // Request already builds the controller's view before the test calls any entry point.
        Request request(m_sandbox.store());
        // A previous request's state is overwritten.
        request.controller.prepareOneTimeCodeCredentialList({url(u"old.example"_s)});
        request.model().recordId = u"old"_s;
        QSignalSpy domainsChanged(&request.model(), &AutoFillModel::domainsChanged);
        QList<platform::CredentialServiceIdentifier> list;
        for (const QString& identifier : identifiers) {
            list.append(url(identifier));
        }
        if (entry == 0) {
            request.controller.prepareCredentialList(list);
        } else if (entry == 1) {
            request.controller.prepareOneTimeCodeCredentialList(list);
        } else {
            // The identity entry takes only the first identifier and the user "ana"; the record is
            // optional, so an empty row value is sent as nullopt.
            platform::PasswordCredentialRequest proposed{
                {list.first(), u"ana"_s,
                 record.isEmpty() ? std::nullopt : std::optional<QString>(record)}};
            request.controller.prepareInterfaceToProvideCredential(proposed);
        }
        // domains holds the identifiers exactly as received, including app identifiers, while
        // host() holds the reduced form.
        QCOMPARE(request.model().domains(), identifiers);
        QCOMPARE(int(request.model().mode()), mode);
        QCOMPARE(request.model().recordId,
                 record.isEmpty() ? std::nullopt : std::optional<QString>(record));
        QCOMPARE(request.model().host(), host.isEmpty() ? std::nullopt : std::optional<QString>(host));
        // Each entry point emits domainsChanged exactly once, even though it replaces several
        // fields.
        QCOMPARE(domainsChanged.count(), 1);
        // Preparing a request never answers; an answer comes only from a fill or a cancel.
        QVERIFY(request.lines.isEmpty());
    }

    // A request without interaction is refused at once with code 100 and leaves the earlier
    // request's state alone: the domains, the record id and the signal count stay unchanged.
    void silentEntryAsksForInteraction()
    {
        Request request(m_sandbox.store());
        request.controller.prepareCredentialList({url(u"a.example"_s)});
        QSignalSpy domainsChanged(&request.model(), &AutoFillModel::domainsChanged);
        request.controller.provideCredentialWithoutUserInteraction(
            {{url(u"b.example"_s), u"ana"_s, u"item-1"_s}});
        QCOMPARE(request.lines, QList<QJsonObject>{cancelled(100)});
        QCOMPARE(request.model().domains(), QStringList{u"a.example"_s});
        QCOMPARE(request.model().recordId, std::nullopt);
        QCOMPARE(domainsChanged.count(), 0);
    }

    // ---- Filling -----------------------------------------------------------------------------

    void passwordFillCopiesTheCodeForThirtySeconds()
    {
        // The app's setting does not reach the provider.
        m_sandbox.defaults().set(Store::Key::clipboardSeconds, 90);
        // The Request is built after clipboardSeconds was set to 90, and the expiry checked below
        // is still about thirty seconds.
        Request request(m_sandbox.store());
        // A fixed clock makes the copied code equal VaultCrypto::totp(kSecret, kNow).
        request.model().setClock([] { return kNow; });
        // Seeding the pasteboard makes a copy visible; passwordFillWithoutCode relies on the same
        // seed staying in place.
        platform::Pasteboard::general().setText(u"before"_s, false);
        // Taken before the fill, so the expiry must lie between start+29 s and the time of the
        // check +31 s. That bounds it to about thirty seconds whatever the fill takes.
        const QDateTime start = QDateTime::currentDateTimeUtc();
        // A password fill with a secret answers the password and also copies the current code.
        request.model().fill(login(u"1"_s, u"Mail"_s, u"ana"_s, {}, kSecret));
        const QJsonObject expected{
            {u"result"_s, u"password"_s}, {u"user"_s, u"ana"_s}, {u"password"_s, u"pw-1"_s}};
        QCOMPARE(request.lines, QList<QJsonObject>{expected});
        QCOMPARE(platform::Pasteboard::general().text(), VaultCrypto::totp(kSecret, kNow).code);
        const std::optional<QDateTime> expiry = platform::Pasteboard::general().expiration();
        QVERIFY(expiry);
        QVERIFY(*expiry >= start.addSecs(29) && *expiry <= QDateTime::currentDateTimeUtc().addSecs(31));
    }

    void passwordFillWithoutCode_data()
    {
        QTest::addColumn<QString>("totp");
        QTest::newRow("no secret") << QString();
        // A secret that is not valid base32 must behave like no secret: the password is filled and
        // nothing is copied.
        QTest::newRow("broken secret") << u"not base32 !"_s;
    }

    void passwordFillWithoutCode()
    {
        QFETCH(QString, totp);
        Request request(m_sandbox.store());
        platform::Pasteboard::general().setText(u"before"_s, false);
        // The fill still answers with the password; only the code copy depends on the secret.
        request.model().fill(login(u"1"_s, u"Mail"_s, u"ana"_s, {}, totp));
        QCOMPARE(request.lines.size(), 1);
        QCOMPARE(request.lines.first().value(u"password"_s).toString(), u"pw-1"_s);
        // The pasteboard keeps "before", so no copy is made when no code can be computed.
        QCOMPARE(platform::Pasteboard::general().text(), u"before"_s);
    }

    void oneTimeCodeFill_data()
    {
        QTest::addColumn<QString>("totp");
        QTest::addColumn<bool>("capability");
        QTest::addColumn<bool>("completed");
        QTest::newRow("code") << kSecret << true << true;
        // A code that cannot be computed does not cancel the request: nothing is answered, and the
        // chooser can be used again.
        QTest::newRow("broken secret stays open") << u"??"_s << true << false;
        QTest::newRow("no secret stays open") << QString() << true << false;
        // When the context says the system lacks one-time codes, the fill answers nothing even
        // though a valid secret exists.
        QTest::newRow("system without one-time codes") << kSecret << false << false;
    }

    void oneTimeCodeFill()
    {
        QFETCH(QString, totp);
        QFETCH(bool, capability);
        QFETCH(bool, completed);
        // capability becomes the context's one-time-code flag.
        Request request(m_sandbox.store(), capability);
        request.model().setClock([] { return kNow; });
        // This entry point switches the model into one-time-code mode before the fill.
        request.controller.prepareOneTimeCodeCredentialList({url(u"bank.example"_s)});
        request.model().fill(login(u"1"_s, u"Bank"_s, u"ana"_s, {}, totp));
        if (completed) {
            const QJsonObject expected{{u"result"_s, u"oneTimeCode"_s},
                                       {u"code"_s, VaultCrypto::totp(kSecret, kNow).code}};
            // The answer carries only the code, with no user or password.
            QCOMPARE(request.lines, QList<QJsonObject>{expected});
        } else {
            QVERIFY(request.lines.isEmpty());
            // isFinished staying false shows the request is still open, not cancelled.
            QVERIFY(!request.context.isFinished());
        }
    }

    // ---- Root view ---------------------------------------------------------------------------

    void rootViewShowsSignInNoticeWithoutProfile()
    {
        // No profile is stored, so the root shows the sign-in notice instead of the unlock screen.
        Request request(m_sandbox.store());
        QCOMPARE(request.root()->screen(), AutoFillView::Screen::signIn);
        // The bar belongs to whichever screen is current, so it is looked up under current()
        // rather than under the root.
        auto* bar = request.root()->current()->findChild<AutoFillBar*>();
        QVERIFY(bar);
        // Without a profile the texts follow the system's language.
        QCOMPARE(bar->cancelButton()->text(), L10n::string(u"cancel"_s));
        // Cancel answers with code 1 and no other payload.
        QTest::mouseClick(bar->cancelButton(), Qt::LeftButton);
        QCOMPARE(request.lines, QList<QJsonObject>{cancelled(1)});
    }

    // The notice wraps at the window's width and shows whole, in every language.
    void signInNoticeShowsWhole_data()
    {
        // Four languages times two widths give eight rows, covering a phone-sized and a
        // desktop-sized window.
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("width");
        for (const QString& language : {u"fr"_s, u"en"_s, u"de"_s, u"es"_s}) {
            for (const int width : {390, 1280}) {
                // Row names read like "fr, 390 px".
                QTest::addRow("%s, %d px", qPrintable(language), width) << language << width;
            }
        }
    }

    void signInNoticeShowsWhole()
    {
        QFETCH(QString, language);
        QFETCH(int, width);
        Request request(m_sandbox.store());
        // The language changes after the controller's view was built, yet the label text is
        // compared with the string for the new language.
        L10n::use(language);
        QWidget* window = request.controller.view();
        window->resize(width, 760);
        window->show();
        // Waiting until the window is exposed ensures the layout has run before sizes and
        // positions are read.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Pairs each label's object name with its translation key.
        const QList<std::pair<QString, QString>> texts{
            {u"autofill.unavailable.title"_s, u"autofill_sign_in_title"_s},
            {u"autofill.unavailable.description"_s, u"autofill_sign_in_text"_s}};
        for (const auto& [name, key] : texts) {
            auto* text = window->findChild<QLabel*>(name);
            QVERIFY2(text && text->isVisible(), qPrintable(name));
            QCOMPARE(text->text(), L10n::string(key));
            // As tall as its lines need at the width it has, and inside the window.
            QVERIFY2(text->height() >= text->heightForWidth(text->width()),
                     qPrintable(u"%1: %2 px for %3 px of lines"_s.arg(name)
                                    .arg(text->height())
                                    .arg(text->heightForWidth(text->width()))));
            // The label's rectangle, mapped into window coordinates, has to lie inside the window,
            // so no text is pushed off screen.
            const QRect placed(text->mapTo(window, QPoint()), text->size());
            QVERIFY(window->rect().contains(placed));
        }
    }

    void rootViewFollowsTheVault()
    {
        // With a stored profile the root starts on the unlock screen.
        storeProfile(makeProfile());
        Request request(m_sandbox.store());
        QCOMPARE(request.root()->screen(), AutoFillView::Screen::unlock);
        // Opening the vault alone switches the root to the chooser, with no further call to the
        // controller.
        VaultTestAccess::open(request.model().vault(), {});
        QCOMPARE(request.root()->screen(), AutoFillView::Screen::chooser);
        QVERIFY(qobject_cast<AutoFillList*>(request.root()->current()));
    }

    // ---- Offline unlock ----------------------------------------------------------------------

    void unlockNeedsAPassword()
    {
        // Built directly on a model, without a controller or context, to test the screen by
        // itself.
        storeProfile(makeProfile());
        AutoFillModel model(m_sandbox.store());
        AutoFillUnlock screen(model);
        screen.show();
        // With the field empty, the unlock button is disabled.
        QVERIFY(!screen.unlockButton()->isEnabled());
        screen.passwordField()->input()->setFocus();
        // Return in an empty field starts no work, so busy stays false.
        QTest::keyClick(screen.passwordField()->input(), Qt::Key_Return);
        QVERIFY(!screen.busy().busy());
        // One typed character is enough to enable the button.
        QTest::keyClicks(screen.passwordField()->input(), u"x"_s);
        QVERIFY(screen.unlockButton()->isEnabled());
    }

    void unlockFailures_data()
    {
        // Each row sets how the stored profile is built and which password is typed, and names the
        // error message the screen must show.
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<QString>("salt");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong password") << true << QString() << u"wrong"_s
                                        << u"Incorrect master password."_s;
        // A missing wrapped key gives the same message as a wrong password.
        QTest::newRow("no protected user key") << false << QString() << kPassword
                                               << u"Incorrect master password."_s;
        // A salt that cannot be decoded gives a decoding message instead of the password message.
        QTest::newRow("salt not base64") << true << u"%%%"_s << kPassword << u"Base64 invalide"_s;
    }

    void unlockFailures()
    {
        QFETCH(bool, withKey);
        QFETCH(QString, salt);
        QFETCH(QString, password);
        QFETCH(QString, message);
        storeProfile(makeProfile(withKey, salt));
        AutoFillModel model(m_sandbox.store());
        AutoFillUnlock screen(model);
        screen.show();
        QTest::keyClicks(screen.passwordField()->input(), password);
        QTest::keyClick(screen.passwordField()->input(), Qt::Key_Return);
        // The unlock finishes asynchronously, so the test waits for busy to clear before reading
        // the error.
        QTRY_VERIFY(!screen.busy().busy());
        QCOMPARE(screen.busy().error(), std::optional<QString>(message));
        // A failure keeps the typed password in the field.
        QCOMPARE(screen.passwordField()->text(), password);
        QVERIFY(!model.vault().isUnlocked());
    }

    // Calls the vault's offline unlock directly; failureOf pulls a VaultCryptoError out of its
    // result when there is one.
    void unlockWithoutProfileIsWrongPassword()
    {
        AutoFillModel model(m_sandbox.store());
        const std::optional<VaultCryptoError> error =
            failureOf<VaultCryptoError>(model.vault().unlockOffline(kPassword));
        QVERIFY(error);
        // With no stored profile the vault reports the same error as a wrong password.
        QCOMPARE(error->message, VaultCryptoError::wrongPassword().message);
    }

    void unlockOpensTheChooser()
    {
        storeProfile(makeProfile());
        Request request(m_sandbox.store());
        // Proposes a record id that no item has, on a host that none of the vault's logins match.
        request.controller.prepareInterfaceToProvideCredential(
            {{url(u"gone.example"_s), u"ana"_s, u"no-such-item"_s}});
        request.controller.view()->show();
        auto* screen = qobject_cast<AutoFillUnlock*>(request.root()->current());
        QVERIFY(screen);
        // The unlock card's subtitle names the request's host.
        QCOMPARE(screen->card()->subtitle(), u"Fill in on gone.example"_s);
        QTest::keyClicks(screen->passwordField()->input(), kPassword);
        QTest::keyClick(screen->passwordField()->input(), Qt::Key_Return);
        // The proposed record is gone: the chooser appears and the request stays open.
        QTRY_COMPARE(request.root()->screen(), AutoFillView::Screen::chooser);
        QVERIFY(request.model().vault().isUnlocked());
        QVERIFY(request.lines.isEmpty());
    }

    void subtitleIsTheEmailWithoutHost()
    {
        storeProfile(makeProfile());
        AutoFillModel model(m_sandbox.store());
        // Only an app identifier is given, so there is no host, and the subtitle falls back to the
        // profile's email.
        model.setDomains({u"iosapp://only.app"_s});
        AutoFillUnlock screen(model);
        QCOMPARE(screen.card()->subtitle(), u"ana@example.test"_s);
    }

    // ---- Biometric unlock --------------------------------------------------------------------

    void biometricConditions_data()
    {
        // flag is the stored biometric setting, and hardware is whether the evaluator reports
        // biometry available; the option is offered only when both are true.
        QTest::addColumn<bool>("flag");
        QTest::addColumn<bool>("hardware");
        QTest::addColumn<bool>("offered");
        QTest::newRow("all") << true << true << true;
        QTest::newRow("flag off") << false << true << false;
        QTest::newRow("no biometry") << true << false << false;
    }

    void biometricConditions()
    {
        QFETCH(bool, flag);
        QFETCH(bool, hardware);
        QFETCH(bool, offered);
        storeProfile(makeProfile());
        groupDefaults().set(Store::Key::biometricEnabled, flag);
        // nullopt means biometry is available; otherwise the evaluator reports
        // biometryNotAvailable.
        m_sandbox.evaluator().setAvailability(
            hardware ? std::nullopt
                     : std::optional(platform::AuthError{platform::AuthErrorCode::biometryNotAvailable, {}}));
        // The scripted userCancel becomes the answer to the automatic attempt.
        if (offered) {
            m_sandbox.evaluator().script(
                {platform::AuthError{platform::AuthErrorCode::userCancel, {}}});
        }
        // Counts are compared with this value, not with zero, because the evaluator belongs to the
        // sandbox and lives through the whole run.
        const int before = m_sandbox.evaluator().evaluations();
        AutoFillModel model(m_sandbox.store());
        AutoFillUnlock screen(model);
        // Whether the button exists is decided when the screen is built, before it is shown.
        QCOMPARE(screen.biometricButton() != nullptr, offered);
        screen.show();
        if (offered) {
            // One automatic attempt; cancelled, it shows nothing and is not repeated.
            QTRY_COMPARE(m_sandbox.evaluator().evaluations(), before + 1);
            QTRY_VERIFY(!screen.busy().busy());
            QCOMPARE(screen.busy().error(), std::nullopt);
            // Hiding and showing the screen again starts no second attempt; the 50 ms wait gives
            // one a chance to start if it would.
            screen.hide();
            screen.show();
            QTest::qWait(50);
            QCOMPARE(m_sandbox.evaluator().evaluations(), before + 1);
        } else {
            QTest::qWait(50);
            QCOMPARE(m_sandbox.evaluator().evaluations(), before);
        }
        // Restores availability so later tests start with biometry available.
        m_sandbox.evaluator().setAvailability(std::nullopt);
    }

    void biometricNeedsTheSharedGroup()
    {
        // The third argument must be present: with the flag on and no availability error, a
        // missing value still makes biometry unavailable.
        QVERIFY(AutoFillUnlock::biometricAvailable(true, std::nullopt, u"T.shared"_s));
        QVERIFY(!AutoFillUnlock::biometricAvailable(true, std::nullopt, std::nullopt));
    }

    void biometricUnlock()
    {
        const Profile profile = makeProfile();
        storeProfile(profile);
        groupDefaults().set(Store::Key::biometricEnabled, true);
        // Biometrics are on, but Biometric::enable has not yet been called in this test.
        Request request(m_sandbox.store());
        // Without a stored key the automatic try says the biometry changed.
        request.controller.view()->show();
        auto* screen = qobject_cast<AutoFillUnlock*>(request.root()->current());
        QVERIFY(screen && screen->biometricButton());
        QTRY_VERIFY(screen->busy().error().has_value());
        QCOMPARE(*screen->busy().error(), L10n::string(u"biometric_invalidated"_s));
        QVERIFY(!request.model().vault().isUnlocked());

        // With the key the app stored, the button opens the vault and the chooser appears.
        Biometric::enable(VaultCrypto::randomBytes(32));
        QTest::mouseClick(screen->biometricButton(), Qt::LeftButton);
        // Success leads to the chooser without answering; the request is answered only when a row
        // is chosen.
        QTRY_COMPARE(request.root()->screen(), AutoFillView::Screen::chooser);
        QVERIFY(request.model().vault().isUnlocked());
        QVERIFY(request.lines.isEmpty());
    }

    // ---- Site matching -----------------------------------------------------------------------

    void siteMatches_data()
    {
        // best and others are the expected ids, in order, of Vault::siteMatches' two lists for the
        // page.
        QTest::addColumn<QList<Item>>("items");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("best");
        QTest::addColumn<QStringList>("others");

        // The identical host is best; the parent and a deeper subdomain of the same site are
        // others, and a different top-level domain is left out.
        QTest::newRow("same host beats the family")
            << QList<Item>{login(u"parent"_s, u"P"_s, {}, {u"example.com"_s}),
                           login(u"exact"_s, u"E"_s, {}, {u"https://login.example.com"_s}),
                           login(u"sub"_s, u"S"_s, {}, {u"a.login.example.com"_s}),
                           login(u"other"_s, u"O"_s, {}, {u"example.org"_s})}
            << u"https://login.example.com/path"_s << QStringList{u"exact"_s}
            << QStringList{u"parent"_s, u"sub"_s};
        // When no login has the identical host, a match on the same site moves up to best.
        QTest::newRow("family alone is best")
            << QList<Item>{login(u"parent"_s, u"P"_s, {}, {u"example.com"_s})}
            << u"shop.example.com"_s << QStringList{u"parent"_s} << QStringList{};
        // Scheme, "www", port, path and letter case are all ignored on the login side too.
        QTest::newRow("case, scheme and www")
            << QList<Item>{login(u"a"_s, u"A"_s, {}, {u"HTTP://WWW.Example.COM:8080/x"_s})}
            << u"example.com"_s << QStringList{u"a"_s} << QStringList{};
        // Matching works on whole labels only: "ample.com" is not part of "example.com".
        QTest::newRow("no partial label")
            << QList<Item>{login(u"a"_s, u"A"_s, {}, {u"ample.com"_s})} << u"example.com"_s
            << QStringList{} << QStringList{};
        // App identifiers never match, even when their text contains the page's host.
        QTest::newRow("app identifiers never match")
            << QList<Item>{login(u"a"_s, u"A"_s, {}, {u"iosapp://example.com"_s,
                                                       u"androidapp://example.com"_s})}
            << u"example.com"_s << QStringList{} << QStringList{};
        // Entries that are public suffixes at several levels (a country second level, a hosting
        // suffix, a bare top-level domain) are not parents of a site below them.
        QTest::newRow("public suffix is no parent")
            << QList<Item>{login(u"uk"_s, u"U"_s, {}, {u"co.uk"_s}),
                           login(u"io"_s, u"I"_s, {}, {u"github.io"_s}),
                           login(u"com"_s, u"C"_s, {}, {u"com"_s})}
            << u"bank.co.uk"_s << QStringList{} << QStringList{};
        // When the page itself is a public suffix, names under it belong to other owners and do
        // not match.
        QTest::newRow("page on a public suffix")
            << QList<Item>{login(u"site"_s, u"S"_s, {}, {u"ana.github.io"_s})} << u"github.io"_s
            << QStringList{} << QStringList{};
        // A public suffix still matches exactly the same suffix.
        QTest::newRow("public suffix matches itself")
            << QList<Item>{login(u"io"_s, u"I"_s, {}, {u"github.io"_s})} << u"github.io"_s
            << QStringList{u"io"_s} << QStringList{};
        // A registrable name under a hosting suffix is the parent of deeper pages beneath it.
        QTest::newRow("registrable parent under a suffix")
            << QList<Item>{login(u"ana"_s, u"A"_s, {}, {u"ana.github.io"_s})}
            << u"docs.ana.github.io"_s << QStringList{u"ana"_s} << QStringList{};
        // A public suffix between the page and a login: every name below it is another owner's.
        QTest::newRow("storage bucket: not the provider's login, nor a neighbour's")
            << QList<Item>{login(u"aws"_s, u"A"_s, {}, {u"amazonaws.com"_s}),
                           login(u"s3"_s, u"S"_s, {}, {u"s3.amazonaws.com"_s}),
                           login(u"other"_s, u"O"_s, {}, {u"other.s3.amazonaws.com"_s}),
                           login(u"own"_s, u"B"_s, {}, {u"bucket.s3.amazonaws.com"_s})}
            << u"https://app.bucket.s3.amazonaws.com/"_s << QStringList{u"own"_s}
            << QStringList{};
        // The console subdomain is family of the provider's page and is best; a bucket below the
        // suffix belongs to someone else.
        QTest::newRow("storage provider: not a bucket's login")
            << QList<Item>{login(u"bucket"_s, u"B"_s, {}, {u"evil-bucket.s3.amazonaws.com"_s}),
                           login(u"console"_s, u"C"_s, {}, {u"console.amazonaws.com"_s})}
            << u"amazonaws.com"_s << QStringList{u"console"_s} << QStringList{};
        // Neither the network's own name nor the suffix matches a tenant page.
        QTest::newRow("CDN tenant: not the CDN's login")
            << QList<Item>{login(u"cdn"_s, u"C"_s, {}, {u"fastly.net"_s}),
                           login(u"suffix"_s, u"S"_s, {}, {u"global.ssl.fastly.net"_s})}
            << u"evil.global.ssl.fastly.net"_s << QStringList{} << QStringList{};
        // The network's docs subdomain matches its root page; a tenant's login below the suffix
        // does not.
        QTest::newRow("CDN: not a tenant's login")
            << QList<Item>{login(u"tenant"_s, u"T"_s, {}, {u"evil.global.ssl.fastly.net"_s}),
                           login(u"docs"_s, u"D"_s, {}, {u"docs.fastly.net"_s})}
            << u"https://fastly.net"_s << QStringList{u"docs"_s} << QStringList{};
        // The wildcard rule makes every name directly under the city domain a suffix, while the
        // exception makes "city" registrable, so only that login matches the deeper page.
        QTest::newRow("country second level: wildcard and exception")
            << QList<Item>{login(u"suffix"_s, u"S"_s, {}, {u"kawasaki.jp"_s}),
                           login(u"wild"_s, u"W"_s, {}, {u"a.kawasaki.jp"_s}),
                           login(u"city"_s, u"C"_s, {}, {u"city.kawasaki.jp"_s})}
            << u"x.city.kawasaki.jp"_s << QStringList{u"city"_s} << QStringList{};
        // The root dot of a fully qualified name changes neither the site nor its suffix.
        QTest::newRow("root dot: country second level is no parent")
            << QList<Item>{login(u"uk"_s, u"U"_s, {}, {u"co.uk."_s})} << u"bbc.co.uk."_s
            << QStringList{} << QStringList{};
        // A site's login does not match a page that is only the suffix.
        QTest::newRow("root dot: no site under a country second level")
            << QList<Item>{login(u"bbc"_s, u"B"_s, {}, {u"bbc.co.uk."_s})} << u"co.uk."_s
            << QStringList{} << QStringList{};
        QTest::newRow("root dot: hosting tenant")
            << QList<Item>{login(u"alice"_s, u"A"_s, {}, {u"alice.github.io."_s})}
            << u"github.io."_s << QStringList{} << QStringList{};
        QTest::newRow("root dot: hosting suffix on a tenant's page")
            << QList<Item>{login(u"io"_s, u"I"_s, {}, {u"https://github.io./"_s})}
            << u"alice.github.io."_s << QStringList{} << QStringList{};
        QTest::newRow("root dot: same site, and its family")
            << QList<Item>{login(u"news"_s, u"N"_s, {}, {u"news.bbc.co.uk."_s}),
                           login(u"bbc"_s, u"B"_s, {}, {u"https://www.bbc.co.uk/"_s})}
            << u"https://bbc.co.uk./login"_s << QStringList{u"bbc"_s}
            << QStringList{u"news"_s};
        // A trailing root dot does not make an IP address take part in parent matching: "1.1." is
        // not its parent.
        QTest::newRow("root dot: addresses match only exactly")
            << QList<Item>{login(u"tail"_s, u"T"_s, {}, {u"1.1."_s}),
                           login(u"same"_s, u"S"_s, {}, {u"192.168.1.1"_s})}
            << u"http://192.168.1.1./"_s << QStringList{u"same"_s} << QStringList{};
        // A name with an empty label is not treated as a child of "bank.example"; only the
        // identical text matches it.
        QTest::newRow("empty label matches only itself")
            << QList<Item>{login(u"bank"_s, u"B"_s, {}, {u"bank.example"_s}),
                           login(u"same"_s, u"S"_s, {}, {u"x..bank.example"_s})}
            << u"x..bank.example"_s << QStringList{u"same"_s} << QStringList{};
        // IP addresses match only exactly; a trailing part such as "0.0.1", or an IPv6 address,
        // does not count.
        QTest::newRow("addresses match only exactly")
            << QList<Item>{login(u"ip"_s, u"I"_s, {}, {u"10.0.0.1"_s}),
                           login(u"tail"_s, u"T"_s, {}, {u"0.0.1"_s}),
                           login(u"v6"_s, u"V"_s, {}, {u"http://[::1]:8080"_s})}
            << u"http://10.0.0.1:3000"_s << QStringList{u"ip"_s} << QStringList{};
        // Favourites come first, then names compare without regard to case, and ties keep the
        // input order: z, then Alpha before alpha as given, then beta.
        QTest::newRow("favourites first, then by name, stable")
            << QList<Item>{login(u"b"_s, u"beta"_s, {}, {u"x.example"_s}),
                           login(u"A1"_s, u"Alpha"_s, {}, {u"x.example"_s}),
                           login(u"a2"_s, u"alpha"_s, {}, {u"x.example"_s}),
                           login(u"z"_s, u"zulu"_s, {}, {u"x.example"_s}, {}, true)}
            << u"x.example"_s << QStringList{u"z"_s, u"A1"_s, u"a2"_s, u"b"_s} << QStringList{};
        // A page with an app scheme has no host, so nothing matches.
        QTest::newRow("no host") << QList<Item>{login(u"a"_s, u"A"_s, {}, {u"a.example"_s})}
                                 << u"iosapp://a.example"_s << QStringList{} << QStringList{};
    }

    void siteMatches()
    {
        QFETCH(QList<Item>, items);
        QFETCH(QString, page);
        QFETCH(QStringList, best);
        QFETCH(QStringList, others);
        // A new vault from the sandbox for each row, locked, since matching needs only its items.
        Vault& vault = m_sandbox.newVault();
        Item note;
        note.id = u"note"_s;
        note.type = 2;
        note.data = JSON::object({{u"name"_s, u"n"_s}, {u"uris"_s, JSON(JSON::Array{JSON(page)})}});
        // The note's URI is the page itself, so it would be an exact match if notes were matched;
        // it never appears in either list.
        items.append(note); // only logins match
        VaultTestAccess::setItems(vault, items);
        const Vault::Matches matches = vault.siteMatches(page);
        QCOMPARE(ids(matches.best), best);
        QCOMPARE(ids(matches.others), others);
        // A new list is matched anew.
        VaultTestAccess::setItems(vault, {});
        QCOMPARE(vault.siteMatches(page), Vault::Matches{});
    }

    // ---- Chooser -----------------------------------------------------------------------------

    void sections_data()
    {
        // switchShown says whether the "remember this site" switch is shown.
        QTest::addColumn<QStringList>("domains");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<Item>>("items");
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("switchShown");

        // mail is on a subdomain and has a secret, root is the parent domain, and bank is
        // unrelated.
        const QList<Item> vault{
            login(u"mail"_s, u"Mail"_s, u"ana"_s, {u"mail.example.com"_s}, kSecret),
            login(u"root"_s, u"Root"_s, u"ana"_s, {u"example.com"_s}),
            login(u"bank"_s, u"Bank"_s, u"ana"_s, {u"bank.test"_s}),
        };
        // All three sections appear, and the first header names the host. The switch is hidden
        // because the site has matches.
        QTest::newRow("all three")
            << QStringList{u"https://mail.example.com"_s} << int(AutoFillModel::Mode::password)
            << vault
            << QStringList{u"For mail.example.com"_s, u"Same domain"_s, u"Other logins"_s}
            << QStringList{u"mail"_s, u"root"_s, u"bank"_s} << false;
        // With no match there is one section listing every login, and the switch is shown.
        QTest::newRow("no match")
            << QStringList{u"elsewhere.test"_s} << int(AutoFillModel::Mode::password) << vault
            << QStringList{u"Choose a login"_s} << QStringList{u"mail"_s, u"root"_s, u"bank"_s}
            << true;
        // With no host there is nothing to remember, so the switch is hidden even though nothing
        // matches.
        QTest::newRow("only app identifiers")
            << QStringList{u"iosapp://x"_s} << int(AutoFillModel::Mode::password) << vault
            << QStringList{u"Choose a login"_s} << QStringList{u"mail"_s, u"root"_s, u"bank"_s}
            << false;
        // The page is example.com, so root is the identical host, but it has no secret and is
        // dropped. mail is listed, under its same-site header.
        QTest::newRow("one-time codes offer only secrets")
            << QStringList{u"example.com"_s} << int(AutoFillModel::Mode::oneTimeCode) << vault
            << QStringList{u"Same domain"_s, u"Other logins"_s} << QStringList{u"mail"_s}
            << true;
        // Only a login without a secret is left, so no rows appear and the one-time-code notice is
        // shown.
        QTest::newRow("no secret at all")
            << QStringList{u"x.test"_s} << int(AutoFillModel::Mode::oneTimeCode)
            << QList<Item>{vault.at(1)} << QStringList{u"Choose a login"_s} << QStringList{}
            << true;
        QTest::newRow("empty vault") << QStringList{u"x.test"_s}
                                     << int(AutoFillModel::Mode::password) << QList<Item>{}
                                     << QStringList{u"Choose a login"_s} << QStringList{} << true;
    }

    void sections()
    {
        QFETCH(QStringList, domains);
        QFETCH(int, mode);
        QFETCH(QList<Item>, items);
        QFETCH(QStringList, headers);
        QFETCH(QStringList, shown);
        QFETCH(bool, switchShown);
        storeProfile(makeProfile());
        AutoFillModel model(m_sandbox.store());
        model.setDomains(domains);
        model.setMode(AutoFillModel::Mode(mode));
        VaultTestAccess::open(model.vault(), items);
        AutoFillList list(model);
        // A phone-sized window, the same size rememberingSites uses.
        list.resize(390, 700);
        list.show();
        QCOMPARE(list.headers(), headers);
        // rows collects only the ids of item rows; texts collects the display text of every entry,
        // including headers and notices, for the notice checks below.
        QStringList rows;
        QAbstractItemModel* entries = list.listView()->model();
        QStringList texts;
        for (int row = 0; row < entries->rowCount(); ++row) {
            const QModelIndex index = entries->index(row, 0);
            if (index.data(AutoFillList::KindRole).toInt() == int(AutoFillList::Kind::row)) {
                rows.append(index.data(AutoFillList::ItemIdRole).toString());
            }
            texts.append(index.data(Qt::DisplayRole).toString());
        }
        QCOMPARE(rows, shown);
        QCOMPARE(list.rememberSwitch() != nullptr, switchShown);
        if (items.isEmpty()) {
            QVERIFY(texts.contains(u"No logins in your vault."_s));
        }
        if (mode == int(AutoFillModel::Mode::oneTimeCode) && shown.isEmpty()) {
            QVERIFY(texts.contains(u"No login has a one-time code."_s));
        }
        // The bar's title is the host, or "Ostrel" when there is none.
        QCOMPARE(list.bar()->title(), model.host().value_or(u"Ostrel"_s));
    }

    void searchNarrowsOnlyTheLastSection()
    {
        storeProfile(makeProfile());
        AutoFillModel model(m_sandbox.store());
        model.setDomains({u"mail.example.com"_s});
        VaultTestAccess::open(model.vault(),
                              {login(u"mail"_s, u"Mail"_s, u"ana"_s, {u"mail.example.com"_s}),
                               login(u"bank"_s, u"Bank"_s, u"ana"_s, {u"bank.test"_s}),
                               login(u"shop"_s, u"Shop"_s, u"Zoe"_s, {u"https://Shop.test"_s}),
                               login(u"news"_s, u"News"_s, u"ana"_s, {u"news.test"_s})});
        AutoFillList list(model);
        list.show();
        // The query is trimmed and compared without regard to case: " \tZOE " finds the username
        // "Zoe" among the remaining logins, and the suggestions stay as they were.
        QTest::keyClicks(list.searchField(), u" \tZOE "_s);
        QCOMPARE(ids(list.lists().suggestions), QStringList{u"mail"_s});
        QCOMPARE(ids(list.lists().remaining), QStringList{u"shop"_s});
        list.searchField()->setText(u"shop.TEST"_s);
        QCOMPARE(ids(list.lists().remaining), QStringList{u"shop"_s});
        list.searchField()->setText(u"nothing"_s);
        // A query with no match empties the remaining list, while the suggestion mail stays.
        QCOMPARE(ids(list.lists().remaining), QStringList{});
        QCOMPARE(ids(list.lists().suggestions), QStringList{u"mail"_s});
    }

    void rememberingSites()
    {
        storeProfile(makeProfile());
        // Pending links are kept in group defaults, so the queue built up by one request is seen
        // by the later ones.
        const QList<Item> items{login(u"mail"_s, u"Mail"_s, u"ana"_s, {u"mail.example.com"_s}, kSecret),
                                login(u"root"_s, u"Root"_s, u"ana"_s, {u"example.com"_s}),
                                login(u"bank"_s, u"Bank"_s, u"ana"_s, {u"bank.test"_s}, kSecret)};
        // Each call makes a fresh Request, opens the vault, and clicks the centre of the chosen
        // row, then expects exactly one answer. A failed QVERIFY here returns only from the
        // lambda.
        const auto chooseIn = [&](const QString& site, AutoFillModel::Mode mode, const QString& id,
                                  bool switchOff) {
            Request request(m_sandbox.store());
            request.controller.prepareCredentialList({url(site)});
            // prepareCredentialList sets password mode, so the one-time-code case switches the
            // mode afterwards.
            request.model().setMode(mode);
            // The fixed clock lets a one-time-code fill compute its code.
            request.model().setClock([] { return kNow; });
            VaultTestAccess::open(request.model().vault(), items);
            auto* list = qobject_cast<AutoFillList*>(request.root()->current());
            QVERIFY(list);
            request.controller.view()->resize(390, 700);
            request.controller.view()->show();
            // Turning the switch off must show up in remember() before a row is chosen.
            if (switchOff) {
                QVERIFY(list->rememberSwitch());
                QTest::mouseClick(list->rememberSwitch(), Qt::LeftButton);
                QVERIFY(!list->remember());
            }
            const QModelIndex index = rowOf(*list, id);
            QVERIFY(index.isValid());
            // Scrolling first makes sure the row's visual rectangle lies inside the viewport for
            // the click.
            list->listView()->scrollTo(index);
            QTest::mouseClick(list->listView()->viewport(), Qt::LeftButton, {},
                              list->listView()->visualRect(index).center());
            QCOMPARE(request.lines.size(), 1);
        };

        // A site no login matches: queued once per pair.
        chooseIn(u"https://new.site/login"_s, AutoFillModel::Mode::password, u"bank"_s, false);
        QCOMPARE(pendingLinks(), (QList<QStringList>{{u"bank"_s, u"new.site"_s}}));
        // The same pair, given as a bare host, is not queued again.
        chooseIn(u"new.site"_s, AutoFillModel::Mode::password, u"bank"_s, false);
        QCOMPARE(pendingLinks(), (QList<QStringList>{{u"bank"_s, u"new.site"_s}}));
        // Switched off, or filling a one-time code: nothing.
        chooseIn(u"other.site"_s, AutoFillModel::Mode::password, u"root"_s, true);
        chooseIn(u"third.site"_s, AutoFillModel::Mode::oneTimeCode, u"bank"_s, false);
        QCOMPARE(pendingLinks().size(), 1);
        // A suggestion, or any row when the site has a match: nothing.
        chooseIn(u"mail.example.com"_s, AutoFillModel::Mode::password, u"mail"_s, false);
        chooseIn(u"mail.example.com"_s, AutoFillModel::Mode::password, u"bank"_s, false);
        QCOMPARE(pendingLinks().size(), 1);
    }

    // Checks that choosing by keyboard fills the same way a click does.
    void chooseByKeyboard()
    {
        storeProfile(makeProfile());
        Request request(m_sandbox.store());
        request.controller.prepareCredentialList({url(u"bank.test"_s)});
        VaultTestAccess::open(request.model().vault(),
                              {login(u"bank"_s, u"Bank"_s, u"ana"_s, {u"bank.test"_s}),
                               login(u"mail"_s, u"Mail"_s, u"zoe"_s, {u"mail.test"_s})});
        request.controller.view()->show();
        // Keys reach widgets only once the window is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(request.controller.view()));
        auto* list = qobject_cast<AutoFillList*>(request.root()->current());
        QVERIFY(list);
        list->searchField()->setFocus();
        // Down from the search field, then Return on the list, chooses the first row: the bank
        // login, which matches the site.
        QTest::keyClick(list->searchField(), Qt::Key_Down);
        QTest::keyClick(list->listView(), Qt::Key_Return);
        QCOMPARE(request.lines.size(), 1);
        // "pw-bank" shows that the bank row was filled.
        QCOMPARE(request.lines.first().value(u"password"_s).toString(), u"pw-bank"_s);
    }
};

// Creates the application object that the widget tests need and runs every slot of TestAutoFill.
QTEST_MAIN(TestAutoFill)
#include "tst_autofill.moc"
