// The item detail screen over a vault unlocked against the local server: what each item type
// shows, copying, the live one-time code, the breach check, the toolbar's writes, and the files
// of opened attachments.

#include "components/Busy.h"
#include "components/ErrorText.h"
#include "components/Palette.h"
#include "components/TextButton.h"
#include "components/Toast.h"
#include "core/l10n/L10n.h"
#include "core/records/ServerConfig.h"
#include "core/storage/Store.h"
#include "platform/Pasteboard.h"
#include "screens/AttachmentFiles.h"
#include "screens/AttachmentPreview.h"
#include "screens/DetailValue.h"
#include "screens/GroupedList.h"
#include "screens/ItemDetailView.h"
#include "screens/TotpView.h"
#include "session/Vault.h"
#include "support/ClipboardExpiry.h"
#include "support/UnlockedVault.h"
#include "ui/Appearance.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QUrl>
#include <sys/stat.h>

using namespace ostrel;
using namespace ostrel::test;
using namespace Qt::StringLiterals;

namespace ostrel {
// Publishes lists behind the vault's back, as a later sync could.
class VaultTestAccess
{
public:
    // Swaps the vault's published item list without a server round trip; screens that are already
    // open redraw from it, which is how later tests change dates, sizes, names and websites.
    static void setItems(Vault& vault, QList<Item> items) { vault.setItems(std::move(items)); }
};
} // namespace ostrel

namespace {

// alice's credentials in seed(); initTestCase opens the vault with them.
const QString kEmail = u"alice@example.test"_s;
const QString kPassword = u"correct horse battery"_s;
// RFC 6238's SHA-1 secret "12345678901234567890" in base32.
const QString kTotpSecret = u"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"_s;
// seed() lists kBreached in its breach range with a count of 3, and gives kClean a range whose
// body lacks its suffix, so the checks report 3 and 0.
const QString kBreached = u"breached-thrice"_s;
const QString kClean = u"never-breached-anywhere"_s;

// Returns the whole SHA-1 of the UTF-8 password as uppercase hex; seed() splits it into the
// five-character prefix the server is asked about and the suffix it answers with.
QString prefixOf(const QString& password)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha1).toHex().toUpper());
}

// Starts from more and adds ref and type. The data object is used only when more has no data of
// its own, so the broken items can carry a raw, unopenable string as their data.
QJsonObject item(const char* ref, int type, const QJsonObject& data, const QJsonObject& more = {})
{
    QJsonObject out = more;
    out[u"ref"_s] = QString::fromLatin1(ref);
    out[u"type"_s] = type;
    if (!out.contains(u"data"_s)) {
        out[u"data"_s] = data;
    }
    return out;
}

QJsonObject seed()
{
    // The login carries every kind of line the screen draws: a code secret, four uris of different
    // forms, a custom field with an empty name, a hidden one with an empty value, notes and a
    // folder. Types in the seed are 1 login, 2 note, 3 card and 4 identity.
    const QJsonArray items{
        item("login", 1,
             {{u"name"_s, u"Mail"_s},
              {u"username"_s, u"ana@mail.example"_s},
              {u"password"_s, kBreached},
              {u"totp"_s, kTotpSecret},
              {u"uris"_s, QJsonArray{u"androidapp://com.example.mail"_s, u"mail.example"_s,
                                     u"ftp://files.example/in"_s, u"not a host"_s}},
              {u"fields"_s, QJsonArray{QJsonObject{{u"name"_s, u""_s}, {u"value"_s, u"v1"_s}},
                                       QJsonObject{{u"name"_s, u"PIN"_s},
                                                   {u"value"_s, u""_s},
                                                   {u"type"_s, u"hidden"_s}}}},
              {u"notes"_s, u"Second account"_s}},
             {{u"folder"_s, u"work"_s}}),
        item("clean", 1, {{u"name"_s, u"Clean"_s}, {u"password"_s, kClean}}),
        item("bare", 1, {{u"name"_s, u"Bare"_s}}),
        item("card", 3,
             {{u"name"_s, u"Visa"_s},
              {u"cardholderName"_s, u"Ana Lima"_s},
              {u"brand"_s, u""_s},
              {u"number"_s, 4111111111111111.0},
              {u"expMonth"_s, u"04"_s},
              {u"code"_s, u"123"_s}}),
        item("identity", 4,
             {{u"name"_s, u"Me"_s},
              {u"firstName"_s, u"Ana"_s},
              {u"email"_s, u"ana@example.org"_s},
              {u"address"_s, u"1 rue de la Paix\n75002 Paris"_s}}),
        item("note", 2, {{u"name"_s, u"Door code"_s}, {u"notes"_s, u"4711"_s}}),
        item("star", 2, {{u"name"_s, u"Starred"_s}}),
        item("doomed", 2, {{u"name"_s, u"Doomed"_s}}),
        item("loose", 2, {{u"name"_s, u"Loose"_s}}),
        item("doomedToo", 2, {{u"name"_s, u"Doomed too"_s}}),
        item("broken", 2, {}, {{u"data"_s, u"v1.not-a-sealed-text"_s}}),
        item("files", 2, {{u"name"_s, u"Scans"_s}},
             {{u"attachments"_s, QJsonArray{QJsonObject{{u"ref"_s, u"scan"_s},
                                                        {u"name"_s, u"a/b:c?.pdf"_s},
                                                        {u"type"_s, u"text/plain"_s},
                                                        {u"content"_s, u"first page"_s}},
                                            QJsonObject{{u"ref"_s, u"second"_s},
                                                        {u"name"_s, u"notes.txt"_s},
                                                        {u"content"_s, u"second file"_s}}}}}),
    };
    // alice is the only account, and her one folder, work, is both where the login sits and the
    // name the location line shows.
    const QJsonObject alice{{u"ref"_s, u"alice"_s},
                            {u"email"_s, kEmail},
                            {u"masterPassword"_s, kPassword},
                            {u"iterations"_s, 100000},
                            {u"folders"_s, QJsonArray{QJsonObject{{u"ref"_s, u"work"_s},
                                                                  {u"name"_s, u"Work"_s}}}},
                            {u"items"_s, items}};
    // Each collection has a single member, alice, with the permission given.
    const auto collection = [](const char* ref, const char* name, const char* permission,
                               const QJsonArray& items) {
        return QJsonObject{{u"ref"_s, QString::fromLatin1(ref)},
                           {u"name"_s, QString::fromLatin1(name)},
                           {u"members"_s, QJsonArray{QJsonObject{
                                              {u"email"_s, kEmail},
                                              {u"permission"_s, QString::fromLatin1(permission)}}}},
                           {u"items"_s, items}};
    };
    // Each entry answers one five-character prefix with a body of suffix:count lines.
    const QJsonArray breaches{
        QJsonObject{{u"prefix"_s, prefixOf(kBreached).left(5)},
                    {u"body"_s, prefixOf(kBreached).mid(5) + u":3\r\n"_s}},
        QJsonObject{{u"prefix"_s, prefixOf(kClean).left(5)},
                    {u"body"_s, u"0000000000000000000000000000000000A:9\r\n"_s}}};
    // board is read-only for alice and team is writable, and each holds one item, so the toolbar
    // rules can be checked under both permissions.
    return {{u"accounts"_s, QJsonArray{alice}},
            {u"collections"_s,
             QJsonArray{collection("board", "Board", "read",
                                   {item("minutes", 2, {{u"name"_s, u"Minutes"_s}})}),
                        collection("team", "Team", "write",
                                   {item("teamBroken", 2, {},
                                         {{u"data"_s, u"v1.not-a-sealed-text"_s}})})}},
            {u"breachRanges"_s, breaches}};
}

QStringList headers(const ItemDetailView& view)
{
    // Section headers in display order; unnamed sections give empty strings.
    QStringList out;
    for (GroupSection* section : view.list()->sections()) {
        out.append(section->header());
    }
    return out;
}

GroupSection* section(const ItemDetailView& view, const QString& header, int nth = 0)
{
    for (GroupSection* section : view.list()->sections()) {
        // nth only counts down on matching headers, so with nth 1 the first website section is
        // skipped and the second is returned; nullptr if there are too few.
        if (section->header() == header && nth-- == 0) {
            return section;
        }
    }
    return nullptr;
}

template <class T> QList<T*> visible(const QWidget* in)
{
    QList<T*> out;
    for (T* child : in->findChildren<T*>()) {
        // Visible to the window counts a child whose only hidden ancestor is the window itself, so
        // the helpers also work on a screen that has not been shown; children hidden on their own
        // or through a parent are left out.
        if (child->isVisibleTo(in->window())) {
            out.append(child);
        }
    }
    return out;
}

// The symbol buttons of a section by accessible name.
ui::SymbolButton* button(const QWidget* in, const QString& name)
{
    // Returns the first visible match, or nullptr, which the tests use to prove that a button is
    // absent.
    for (ui::SymbolButton* b : visible<ui::SymbolButton>(in)) {
        if (b->accessibleName() == name) {
            return b;
        }
    }
    return nullptr;
}

QStringList texts(const QWidget* in)
{
    QStringList out;
    for (ui::Text* text : visible<ui::Text>(in)) {
        // Empty labels are skipped, so the list holds only what can be read on screen.
        if (!text->text().isEmpty()) {
            out.append(text->text());
        }
    }
    return out;
}

int mode(const QString& path)
{
    struct stat info {};
    // lstat does not follow links; masking with 0777 keeps the permission bits alone, and -1 means
    // the path does not exist.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777)
                                                                    : -1;
}

// Records the addresses the desktop is asked to open.
class UrlSink final : public QObject
{
    Q_OBJECT
public:
    // Addresses in the order they were passed to open.
    QList<QUrl> opened;
public Q_SLOTS:
    // Must be a slot, because QDesktopServices::setUrlHandler calls it by name with the URL.
    void open(const QUrl& url) { opened.append(url); }
};

} // namespace

class TestDetail : public QObject
{
    Q_OBJECT

private:
    // A single server and unlocked vault serve every test in the class; init clears server faults
    // and unlocks again, but items changed by one test stay changed for the next.
    UnlockedVault m_vault;
    // Serves as XDG_RUNTIME_DIR, so opened attachments are written inside it.
    QTemporaryDir m_runtime;
    // The sheet most recently presented by a screen, captured through the callback that view()
    // gives it.
    std::optional<VaultSheet> m_sheet;

    std::unique_ptr<ItemDetailView> view(const char* ref)
    {
        // Looks the item up by its seed ref and presents sheets into m_sheet; the size and show()
        // give it a real layout, for checks that depend on widths and visibility.
        auto view = std::make_unique<ItemDetailView>(
            m_vault.vault(), m_vault.id(ref),
            [this](std::optional<VaultSheet> sheet) { m_sheet = std::move(sheet); });
        view->resize(600, 900);
        view->show();
        return view;
    }

    // Keys go to the focused control inside the screen's active window.
    static void focusIn(ItemDetailView& screen)
    {
        // Keys sent to QApplication::focusWidget reach the screen's shortcuts only once its window
        // is active and a control inside it has focus.
        screen.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&screen));
        screen.favoriteButton()->setFocus();
        QTRY_VERIFY(screen.favoriteButton()->hasFocus());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A private runtime directory, as the session manager gives one.
        QVERIFY(m_runtime.isValid());
        // Owner-only permissions as on a real runtime directory; the variable is set before the
        // vault starts, and the attachment test checks that the folder lands under this path.
        QFile::setPermissions(m_runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        QVERIFY(m_vault.start());
        // On failure the message carries the server's last error.
        QVERIFY2(m_vault.open(seed(), kEmail, kPassword), qPrintable(m_vault.server().lastError()));
        // Confirms that the seed decrypted, using its richest item.
        QVERIFY(m_vault.item(m_vault.id("login")));
    }

    void init()
    {
        // Cleared so that a test looking for a sheet sees only its own.
        m_sheet.reset();
        // Drops faults added by earlier tests, such as the failing breach lookup.
        m_vault.server().clearFaults();
        // The attachment test locks the vault, and every later test needs it unlocked.
        if (!m_vault.vault().isUnlocked()) {
            QVERIFY(m_vault.unlock());
        }
    }

    // Waits for every pending operation to finish, so none of them runs on into the next test.
    void cleanup() { QTRY_VERIFY(m_vault.settled()); }

    // ---- value lines ---------------------------------------------------------------------

    void hiddenValueShowsEightBulletsAndCopiesTheRealValue_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("empty") << QString();
        QTest::newRow("short") << u"ab"_s;
        QTest::newRow("long") << u"a much longer secret than eight characters"_s;
    }
    void hiddenValueShowsEightBulletsAndCopiesTheRealValue()
    {
        QFETCH(QString, value);
        // The arguments are the value, whether it is hidden and whether it is monospaced. The mask
        // is eight bullets for every length, the empty value included, so it gives away no length.
        DetailValue line(value, true, false);
        QCOMPARE(line.shownText(), u"••••••••"_s);
        QSignalSpy copies(&line, &DetailValue::copyRequested);
        // Copy works while masked, and the line only reports the request through copyRequested.
        line.copyButton()->click();
        QCOMPARE(copies.size(), 1);
        // Revealing shows the exact value and switches the symbol to eye.slash.
        line.revealButton()->click();
        QCOMPARE(line.shownText(), value);
        QCOMPARE(line.revealButton()->name(), u"eye.slash"_s);
    }

    void revealedMonospacedValueSwitchesFont()
    {
        // Hidden and monospaced: the monospaced family applies only while the value is revealed,
        // and the bullets keep the body font.
        DetailValue line(u"4111"_s, true, true);
        const QString body = line.shownFont().family();
        line.setRevealed(true);
        const QString monospaced = line.shownFont().family();
        QVERIFY(monospaced != body);
        line.setRevealed(false);
        QCOMPARE(line.shownFont().family(), body);
        // A value that is not secret is monospaced as soon as it is shown.
        QCOMPARE(DetailValue(u"4111"_s, false, true).shownFont().family(), monospaced);
        QCOMPARE(DetailValue(u"4111"_s, false, false).shownFont().family(), body);
    }

    void copyingPutsTheRealValueOnTheClipboardAndToasts_data()
    {
        // Per the row names, 0 means the clipboard is never cleared and 30 means it is cleared
        // after 30 seconds.
        QTest::addColumn<int>("seconds");
        QTest::newRow("without expiry") << 0;
        QTest::newRow("expiring after 30 s") << 30;
    }
    void copyingPutsTheRealValueOnTheClipboardAndToasts()
    {
        QFETCH(int, seconds);
        // Written before the screen is built, so the copy reads this row's value.
        m_vault.vault().store().defaults().set(Store::Key::clipboardSeconds, seconds);
        const QDateTime before = QDateTime::currentDateTimeUtc();
        auto screen = view("login");
        GroupSection* password = section(*screen, L10n::string(u"password"_s));
        QVERIFY(password);
        auto* line = password->findChild<DetailValue*>();
        QCOMPARE(line->shownText(), u"••••••••"_s);
        // Reachable by keyboard: focus the copy button and press space.
        line->copyButton()->setFocus();
        QTest::keyClick(line->copyButton(), Qt::Key_Space);
        // The line is masked, yet the clipboard gets the real password, kBreached.
        QCOMPARE(QGuiApplication::clipboard()->text(), kBreached);
        // The expiry is the one the settings hold.
        const QString expiry = clipboardExpiryMismatch(before, seconds);
        QVERIFY2(expiry.isEmpty(), qPrintable(expiry));
        // Puts the setting back to 30, so that every row and the tests after it start from the
        // same value.
        m_vault.vault().store().defaults().set(Store::Key::clipboardSeconds, 30);
        // The toast names the field that was copied.
        QCOMPARE(*screen->toast()->message(),
                 L10n::format(L10n::string(u"copied"_s), {L10n::string(u"password"_s)}));
        // Both buttons take tab focus, so the line can be used without a mouse.
        QVERIFY(line->revealButton()->focusPolicy() & Qt::TabFocus);
        QVERIFY(line->copyButton()->focusPolicy() & Qt::TabFocus);
    }

    // ---- one-time codes -------------------------------------------------------------------

    void totpGroupsSixDigitsAndCopiesTheRawCode_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("raw");
        // A bare secret gives six digits shown as two groups of three; an otpauth URI asking for
        // eight digits is shown without grouping. Either way the copy carries the raw digits.
        QTest::newRow("6 digits") << kTotpSecret << u"081 804"_s << u"081804"_s;
        QTest::newRow("8 digits") << u"otpauth://totp/x?secret="_s + kTotpSecret + u"&digits=8"_s
                                  << u"07081804"_s << u"07081804"_s;
    }
    void totpGroupsSixDigitsAndCopiesTheRawCode()
    {
        QFETCH(QString, secret);
        QFETCH(QString, shown);
        QFETCH(QString, raw);
        TotpView totp(secret);
        // A fixed clock makes the code the same on every run.
        totp.setClock([] { return QDateTime::fromSecsSinceEpoch(1111111109, Qt::UTC); });
        QCOMPARE(totp.shownCode(), shown);
        QSignalSpy copies(&totp, &TotpView::copyRequested);
        totp.copyButton()->click();
        QCOMPARE(copies.size(), 1);
        QCOMPARE(copies.first().first().toString(), raw);
    }

    void totpRingTurnsToTheErrorColourAtFiveSeconds_data()
    {
        QTest::addColumn<qint64>("time");
        QTest::addColumn<qint64>("remaining");
        QTest::addColumn<bool>("warning");
        // Times are seconds in 30-second steps: 30024 is 24 s into its step (30024 − 30000), which
        // leaves 6; 30025 leaves 5, the first value that turns the ring red; 30000 begins a step,
        // so all 30 remain.
        QTest::newRow("6 s left") << qint64(30 * 1000 + 24) << qint64(6) << false;
        QTest::newRow("5 s left") << qint64(30 * 1000 + 25) << qint64(5) << true;
        QTest::newRow("full step") << qint64(30 * 1000) << qint64(30) << false;
    }
    void totpRingTurnsToTheErrorColourAtFiveSeconds()
    {
        QFETCH(qint64, time);
        QFETCH(qint64, remaining);
        QFETCH(bool, warning);
        TotpView totp(kTotpSecret);
        totp.setClock([time] { return QDateTime::fromSecsSinceEpoch(time, Qt::UTC); });
        QCOMPARE(totp.remaining(), remaining);
        // The ring is the share of the step that is left: 6 s gives 6 / 30 = 0.2.
        QCOMPARE(totp.ringFraction(), qreal(remaining) / 30.0);
        // Outside the warning the ring takes the widget's tint.
        QCOMPARE(totp.ringColor(), warning ? Palette::error().in(&totp) : ui::tintOf(&totp));
    }

    void totpFollowsTheClockEverySecond()
    {
        // 30020 is 20 s into its step, so 10 remain and one more second must show 9; QTRY polls,
        // so the view may pick up the new time on its own timer.
        qint64 now = 30 * 1000 + 20;
        TotpView totp(kTotpSecret);
        totp.setClock([&now] { return QDateTime::fromSecsSinceEpoch(now, Qt::UTC); });
        QCOMPARE(totp.remaining(), qint64(10));
        now += 1;
        QTRY_COMPARE(totp.remaining(), qint64(9));
    }

    void invalidSecretShowsOnlyTheInvalidText()
    {
        TotpView totp(u"not base32 !"_s);
        totp.show();
        // A secret that is not base32 gives no code at all: the copy button is hidden and the
        // invalid text is the only text shown.
        QVERIFY(!totp.valid());
        QCOMPARE(totp.invalidText(), L10n::string(u"totp_invalid"_s));
        QVERIFY(!totp.copyButton()->isVisibleTo(&totp));
        QCOMPARE(texts(&totp), QStringList{L10n::string(u"totp_invalid"_s)});
    }

    // ---- breach check ---------------------------------------------------------------------

    void breachCheckFollowsTheServerFeatureAndShowsCounts()
    {
        Vault& vault = m_vault.vault();
        // Without a cached configuration the check is offered.
        QVERIFY(!vault.config());
        {
            // Each check sits in its own scope so that it is gone before the configuration
            // changes.
            BreachCheck check(vault, kBreached);
            QVERIFY(check.offered());
        }
        // A server known to have it off: the strength meter alone.
        QVERIFY(m_vault.server().setOptions(
            {{u"config"_s, QJsonObject{{u"features"_s, QJsonObject{{u"breachCheck"_s, false}}}}}}));
        // After refreshConfig, config() holds the server's answer with the feature turned off.
        finish(vault.refreshConfig());
        QVERIFY(vault.config() && !vault.config()->features.breachCheck);
        {
            BreachCheck check(vault, kBreached);
            QVERIFY(!check.offered());
            // With the check not offered, the strength meter is still there.
            QVERIFY(check.meter());
        }
        // An empty config object turns the check back on, so a missing feature flag counts as
        // enabled.
        QVERIFY(m_vault.server().setOptions({{u"config"_s, QJsonObject{}}}));
        finish(vault.refreshConfig());
        QVERIFY(vault.config()->features.breachCheck);

        // Three breaches.
        auto screen = view("login");
        // The login's password is kBreached, which its range lists with a count of 3.
        auto* found = screen->findChild<BreachCheck*>();
        QVERIFY(found && found->offered());
        QTest::mouseClick(found->checkButton(), Qt::LeftButton);
        QTRY_VERIFY(found->count().has_value());
        QCOMPARE(*found->count(), qint64(3));
        // After a result the check button goes away, leaving only the result.
        QVERIFY(!found->checkButton()->isVisibleTo(screen.get()));
        QCOMPARE(found->resultText(), L10n::format(L10n::string(u"breach_found"_s), {3}));
        QCOMPARE(found->resultSymbol(), u"exclamationmark.triangle"_s);
        QCOMPARE(found->resultColor(), Palette::error().in(found));

        // None.
        auto other = view("clean");
        auto* clean = other->findChild<BreachCheck*>();
        QTest::mouseClick(clean->checkButton(), Qt::LeftButton);
        QTRY_VERIFY(clean->count().has_value());
        // The range for kClean holds a different suffix, so the count is 0, and the result uses
        // the none text and a checkmark.
        QCOMPARE(*clean->count(), qint64(0));
        QCOMPARE(clean->resultText(), L10n::string(u"breach_none"_s));
        QCOMPARE(clean->resultSymbol(), u"checkmark.circle"_s);
    }

    void failedBreachLookupKeepsTheButtonAndShowsTheError()
    {
        // Every request under the breach range path fails with 500 and a JSON body; init clears
        // this fault before the next test.
        QVERIFY(m_vault.server().addFault(
            Fault::withStatus(u"/api/breach/range/"_s, 500,
                              QByteArray("{\"error\":\"boom\",\"message\":\"Breach service down\"}"))
                .underPrefix()));
        auto screen = view("login");
        auto* check = screen->findChild<BreachCheck*>();
        QTest::mouseClick(check->checkButton(), Qt::LeftButton);
        // Waits until the lookup has ended, in failure.
        QTRY_VERIFY(!check->busy()->busy());
        QVERIFY(!check->count());
        // The row shows the message field of the body, not its error code.
        QCOMPARE(check->errorRow()->text(), u"Breach service down"_s);
        QVERIFY(check->errorRow()->isVisibleTo(screen.get()));
        // The button stays visible and enabled, so the check can be run again.
        QVERIFY(check->checkButton()->isVisibleTo(screen.get()));
        QVERIFY(check->checkButton()->isEnabled());
    }

    // ---- what each type shows ---------------------------------------------------------------

    void loginShowsItsSectionsInOrder()
    {
        auto screen = view("login");
        // The order is the unnamed header section, username, password, code, the androidapp uri as
        // an application, the other three uris as websites in seed order, the unnamed custom field
        // shown as a dash, PIN, notes, and the unnamed section that holds the last-update line.
        QCOMPARE(headers(*screen),
                 (QStringList{QString(), L10n::string(u"username"_s), L10n::string(u"password"_s),
                              L10n::string(u"totp"_s), L10n::string(u"application"_s),
                              L10n::string(u"website"_s), L10n::string(u"website"_s),
                              L10n::string(u"website"_s), u"—"_s, u"PIN"_s,
                              L10n::string(u"notes"_s), QString()}));
        // The app link shows the identifier alone and copies it; no open button.
        auto* app = qobject_cast<DetailField*>(section(*screen, L10n::string(u"application"_s)));
        QVERIFY(app);
        QCOMPARE(app->line()->shownText(), u"com.example.mail"_s);
        QVERIFY(!button(app, L10n::string(u"open"_s)));
        // An empty custom-field value still has its line, masked as it is hidden.
        auto* pin = qobject_cast<DetailField*>(section(*screen, u"PIN"_s));
        // An empty value still shows the eight bullets.
        QCOMPARE(pin->line()->shownText(), u"••••••••"_s);
        // The location line names the folder.
        QVERIFY(texts(screen->list()->sections().first())
                    .contains(L10n::string(u"type_login"_s) + u" · Work"_s));
    }

    void websitesOpenWithTheirTarget()
    {
        UrlSink sink;
        // Sends https and ftp addresses to the sink instead of the desktop.
        QDesktopServices::setUrlHandler(u"https"_s, &sink, "open");
        QDesktopServices::setUrlHandler(u"ftp"_s, &sink, "open");
        auto screen = view("login");
        const QString website = L10n::string(u"website"_s);
        // A bare host opens as https://; an address with a scheme as it is.
        button(section(*screen, website, 0), L10n::string(u"open"_s))->click();
        // The second website keeps its ftp scheme.
        button(section(*screen, website, 1), L10n::string(u"open"_s))->click();
        QCOMPARE(sink.opened,
                 (QList<QUrl>{QUrl(u"https://mail.example"_s), QUrl(u"ftp://files.example/in"_s)}));
        // No host: copy only.
        GroupSection* hostless = section(*screen, website, 2);
        // A value that has no host can only be copied, and the copy is its raw text.
        QVERIFY(!button(hostless, L10n::string(u"open"_s)));
        button(hostless, L10n::string(u"copy"_s))->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), u"not a host"_s);
        // Unset so that no handler still points at the sink once it goes out of scope.
        QDesktopServices::unsetUrlHandler(u"https"_s);
        QDesktopServices::unsetUrlHandler(u"ftp"_s);
    }

    void emptyLoginShowsOnlyItsHeader()
    {
        auto screen = view("bare");
        // With only a name, just the header section and the last-update section are left.
        QCOMPARE(headers(*screen), (QStringList{QString(), QString()}));
    }

    void cardShowsItsNumberMaskedAndSkipsEmptyFields()
    {
        auto screen = view("card");
        // The empty brand is left out, while the month and code are shown even though there is no
        // year.
        QCOMPARE(headers(*screen),
                 (QStringList{QString(), L10n::string(u"f_cardholder"_s),
                              L10n::string(u"f_number"_s), L10n::string(u"f_exp_month"_s),
                              L10n::string(u"f_code"_s), QString()}));
        auto* number = qobject_cast<DetailField*>(section(*screen, L10n::string(u"f_number"_s)));
        // The number came from the server as a JSON number; revealed, it shows as plain digits.
        QCOMPARE(number->line()->shownText(), u"••••••••"_s);
        number->line()->setRevealed(true);
        QCOMPARE(number->line()->shownText(), u"4111111111111111"_s);
        // The number is monospaced and the cardholder line is not.
        QVERIFY(number->line()->shownFont().family() !=
                qobject_cast<DetailField*>(section(*screen, L10n::string(u"f_cardholder"_s)))
                    ->line()
                    ->shownFont()
                    .family());
    }

    void identityShowsItsTypedFields()
    {
        auto screen = view("identity");
        // Only the fields the seed fills are shown, each under its typed label.
        QCOMPARE(headers(*screen),
                 (QStringList{QString(), L10n::string(u"f_first_name"_s),
                              L10n::string(u"email"_s), L10n::string(u"f_address"_s), QString()}));
    }

    void readOnlyAndBrokenItemsHaveNoToolbar_data()
    {
        QTest::addColumn<QString>("ref");
        QTest::addColumn<bool>("toolbar");
        QTest::addColumn<bool>("note");
        // A personal note gets the full toolbar. An item in a read-only collection gets none, plus
        // the read_only note. An item whose data cannot be opened gets none, and it shows the note
        // only when it sits in a collection, even a writable one.
        QTest::newRow("personal") << u"note"_s << true << false;
        QTest::newRow("read-only collection") << u"minutes"_s << false << true;
        QTest::newRow("broken personal") << u"broken"_s << false << false;
        QTest::newRow("broken in a writable collection") << u"teamBroken"_s << false << true;
    }
    void readOnlyAndBrokenItemsHaveNoToolbar()
    {
        QFETCH(QString, ref);
        QFETCH(bool, toolbar);
        QFETCH(bool, note);
        auto screen = view(ref.toLatin1().constData());
        // Broken items still resolve to an item, so the missing toolbar is not the empty screen of
        // an unknown id.
        QVERIFY(screen->item());
        QCOMPARE(screen->favoriteButton()->isVisibleTo(screen.get()), toolbar);
        QCOMPARE(screen->editButton()->isVisibleTo(screen.get()), toolbar);
        QCOMPARE(screen->trashButton()->isVisibleTo(screen.get()), toolbar);
        QCOMPARE(texts(screen->list()).contains(L10n::string(u"read_only"_s)), note);
    }

    void locationFallsBackToTheFolderAndUpdateLineIsShort()
    {
        auto screen = view("note");
        Item item = *screen->item();
        // A note with no folder and no collection shows its type alone.
        QCOMPARE(screen->location(item), L10n::string(u"type_note"_s));
        // An unknown collection falls back to the folder's name.
        item.collectionId = u"no-such-collection"_s;
        item.folderId = m_vault.id("work");
        QCOMPARE(screen->location(item), L10n::string(u"type_note"_s) + u" · Work"_s);
        // An unknown type is labelled as a login.
        item.type = 99;
        item.folderId.reset();
        QCOMPARE(screen->location(item), L10n::string(u"type_login"_s));

        // The last-update line: the first 16 characters, "T" as a space.
        QList<Item> items = m_vault.vault().items();
        for (Item& each : items) {
            if (each.id == screen->id()) {
                // The open screen redraws from the republished list without being rebuilt.
                each.updatedAt = u"2024-05-01T12:34:56.789Z"_s;
            }
        }
        VaultTestAccess::setItems(m_vault.vault(), items);
        QVERIFY(texts(screen->list())
                    .contains(L10n::format(L10n::string(u"updated_at"_s), {u"2024-05-01 12:34"_s})));
        items.last().updatedAt.reset();
        for (Item& each : items) {
            if (each.id == screen->id()) {
                each.updatedAt.reset();
            }
        }
        VaultTestAccess::setItems(m_vault.vault(), items);
        // Without an update time the trailing section is gone, leaving the header and notes.
        QCOMPARE(headers(*screen), (QStringList{QString(), L10n::string(u"notes"_s)}));
        // A sync brings back the server's own list, so later tests see its real dates.
        finish(m_vault.vault().sync());
    }

    void languageSwitchRedrawsTheScreen()
    {
        auto screen = view("login");
        // Labels follow L10n::use at once on a screen that is already built; French is put back
        // for the tests that follow.
        QVERIFY(section(*screen, u"Mot de passe"_s));
        L10n::use(u"en"_s);
        QVERIFY(section(*screen, u"Password"_s));
        QCOMPARE(screen->editButton()->accessibleName(), u"Edit"_s);
        L10n::use(u"fr"_s);
        QVERIFY(section(*screen, u"Mot de passe"_s));
    }

    void unknownIdShowsAnEmptyColumn()
    {
        // An empty presenter is enough, since the screen has nothing to edit.
        ItemDetailView screen(m_vault.vault(), u"no-such-item"_s, {});
        screen.show();
        QVERIFY(!screen.item());
        // The list is hidden and holds no sections.
        QVERIFY(!screen.list()->isVisibleTo(&screen));
        QVERIFY(screen.list()->sections().isEmpty());
    }

    // ---- writes ----------------------------------------------------------------------------

    void favouriteToggleIsSavedOnTheServer()
    {
        auto screen = view("star");
        // The symbol shows the state: star while off, star.fill once set.
        QCOMPARE(screen->favoriteButton()->name(), u"star"_s);
        screen->favoriteButton()->click();
        // The 20 s timeout covers the server write and the republished item.
        QTRY_VERIFY_WITH_TIMEOUT(m_vault.item(m_vault.id("star"))->favorite, 20000);
        QTRY_COMPARE(screen->favoriteButton()->name(), u"star.fill"_s);
        screen->favoriteButton()->click();
        // A second click clears the flag on the server again.
        QTRY_VERIFY_WITH_TIMEOUT(!m_vault.item(m_vault.id("star"))->favorite, 20000);
    }

    void editShortcutPresentsTheEditSheet()
    {
        auto screen = view("note");
        // Without focus inside the active window, the shortcut would not reach the screen.
        focusIn(*screen);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_E, Qt::ControlModifier);
        QVERIFY(m_sheet);
        // The sheet id is edit- followed by the item id.
        QCOMPARE(m_sheet->id(), u"edit-"_s + m_vault.id("note"));
        // std::get throws if the sheet holds another kind of value, which fails the test.
        const auto& edit = std::get<VaultSheet::Edit>(m_sheet->value);
        QCOMPARE(edit.type, 2);
        // The edit sheet carries an item equal to the one shown.
        QCOMPARE(*edit.item, *screen->item());
    }

    void trashAsksFirstThenMovesTheItemToTheTrash()
    {
        auto screen = view("doomed");
        focusIn(*screen);
        // Delete asks before anything is sent.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
        QTRY_VERIFY(screen->trashConfirmation());
        QMessageBox* dialog = screen->trashConfirmation();
        QCOMPARE(dialog->text(), L10n::string(u"trash_confirm_title"_s));
        QCOMPARE(dialog->informativeText(),
                 L10n::format(L10n::string(u"trash_confirm_text"_s), {u"Doomed"_s}));
        // Cancel does nothing.
        for (QAbstractButton* b : dialog->buttons()) {
            // RejectRole is the cancel button.
            if (dialog->buttonRole(b) == QMessageBox::RejectRole) {
                b->click();
            }
        }
        QTRY_VERIFY(!screen->trashConfirmation());
        // Nothing was deleted on the server.
        QVERIFY(m_server().log(u"DELETE"_s).isEmpty());

        // The toolbar button takes the same route through the confirmation.
        screen->trashButton()->click();
        QTRY_VERIFY(screen->trashConfirmation());
        for (QAbstractButton* b : screen->trashConfirmation()->buttons()) {
            if (screen->trashConfirmation()->buttonRole(b) == QMessageBox::DestructiveRole) {
                b->click();
                break;
            }
        }
        // Once the destructive button is pressed the item disappears from the vault, and the
        // screen that showed it empties.
        QTRY_VERIFY_WITH_TIMEOUT(!m_vault.item(m_vault.id("doomed")), 20000);
        QVERIFY(!screen->item());
        QVERIFY(!screen->list()->isVisibleTo(screen.get()));
        // Exactly one DELETE went to the item's own path.
        QCOMPARE(m_server().log(u"DELETE"_s, u"/api/items/"_s + m_vault.id("doomed")).size(), 1);
    }

    // ---- operations that outlive their screen ---------------------------------------------

    void operationGoesOnWhenItsScreenIsGone_data()
    {
        QTest::addColumn<QString>("ref");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("request");
        // Each row names an item, the operation to start on its screen, and the request path
        // prefix that proves the work reached the server; the attachment row accepts any /api/
        // request.
        QTest::newRow("breach check") << u"clean"_s << u"breach"_s << u"/api/breach/range/"_s;
        QTest::newRow("favourite") << u"loose"_s << u"favorite"_s << u"/api/items/"_s;
        QTest::newRow("trash") << u"doomedToo"_s << u"trash"_s << u"/api/items/"_s;
        QTest::newRow("attachment") << u"files"_s << u"open"_s << u"/api/"_s;
    }
    void operationGoesOnWhenItsScreenIsGone()
    {
        QFETCH(QString, ref);
        QFETCH(QString, operation);
        QFETCH(QString, request);
        // Waits for earlier work to finish first, so that the starting point below counts only
        // this row's requests.
        QTRY_VERIFY(m_vault.settled());
        // Requests logged after this sequence number are the only ones that count.
        const int since = m_server().lastSeq();
        auto screen = view(ref.toLatin1().constData());
        QVERIFY(screen->item());
        if (operation == u"breach"_s) {
            auto* check = screen->findChild<BreachCheck*>();
            QVERIFY(check && check->offered());
            check->check();
        } else if (operation == u"favorite"_s) {
            screen->toggleFavorite();
        } else if (operation == u"trash"_s) {
            screen->askTrash();
            QMessageBox* dialog = screen->trashConfirmation();
            QVERIFY(dialog);
            for (QAbstractButton* b : dialog->buttons()) {
                if (dialog->buttonRole(b) == QMessageBox::DestructiveRole) {
                    b->click();
                    break;
                }
            }
        } else {
            // Opens the first attachment directly, without going through its button.
            screen->open(*screen->item(), screen->item()->attachments.first());
        }
        // The screen goes before its operation has even started (another item was chosen).
        screen.reset();
        // The request still reaches the server after the screen is gone.
        QTRY_VERIFY_WITH_TIMEOUT(!m_server().logUnder(request, since).isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(m_vault.settled(), 20000);
        if (operation == u"favorite"_s) {
            // The write lands even though no screen is left to show it.
            QTRY_VERIFY_WITH_TIMEOUT(m_vault.item(m_vault.id("loose"))->favorite, 20000);
        } else if (operation == u"trash"_s) {
            QTRY_VERIFY_WITH_TIMEOUT(!m_vault.item(m_vault.id("doomedToo")), 20000);
        }
        // Nothing was left half done: no preview, and the next screen starts afresh.
        QVERIFY(!QApplication::activeModalWidget());
    }

    // ---- narrow column and sizes ------------------------------------------------------------

    void attachmentSizeIsWrittenInTheFileStyle_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("French, one decimal for megabytes")
            << u"fr"_s << qint64(1500000) << u"1,5 Mo"_s;
        // 1500000 bytes in French gives 1,5 Mo with a decimal comma; 1500 in English rounds to a
        // whole 2 KB; 10 bytes stays in bytes.
        QTest::newRow("English, kilobytes whole") << u"en"_s << qint64(1500) << u"2 KB"_s;
        QTest::newRow("English, bytes") << u"en"_s << qint64(10) << u"10 bytes"_s;
    }
    void attachmentSizeIsWrittenInTheFileStyle()
    {
        QFETCH(QString, language);
        QFETCH(qint64, bytes);
        QFETCH(QString, shown);
        const QList<Item> published = m_vault.vault().items();
        // Brings back the published list however the test ends.
        const auto restore =
            qScopeGuard([&] { VaultTestAccess::setItems(m_vault.vault(), published); });
        QList<Item> items = published;
        for (Item& each : items) {
            if (each.id == m_vault.id("files")) {
                each.attachments.first().size = bytes;
            }
        }
        VaultTestAccess::setItems(m_vault.vault(), items);
        L10n::use(language);
        // Guards run in reverse order: French returns first, then the list; the screen is declared
        // later, so it is destroyed before either guard runs.
        const auto french = qScopeGuard([] { L10n::use(u"fr"_s); });
        auto screen = view("files");
        // Found by object name, so the check needs no knowledge of the layout.
        auto* size = screen->findChild<ui::Text*>(u"attachment_size"_s);
        QVERIFY(size);
        QCOMPARE(size->text(), shown);
    }

    void narrowColumnWrapsWebsitesAndElidesAttachmentNames()
    {
        const QString longName =
            u"contrat-de-location-appartement-rue-de-la-paix-2024-signe-par-les-deux-parties.pdf"_s;
        const QList<Item> published = m_vault.vault().items();
        const auto restore =
            qScopeGuard([&] { VaultTestAccess::setItems(m_vault.vault(), published); });
        QList<Item> items = published;
        // Gives the files item the long attachment name and the login a single website, then
        // republishes.
        const auto publish = [&](const QString& website) {
            for (Item& each : items) {
                if (each.id == m_vault.id("files")) {
                    each.attachments.first().name = longName;
                }
                if (each.id == m_vault.id("login")) {
                    each.data.set(u"uris"_s, JSON::array({JSON(website)}));
                }
            }
            VaultTestAccess::setItems(m_vault.vault(), items);
        };
        const auto websiteOf = [](const ItemDetailView& screen) {
            // Fetched again each time, because a republish rebuilds the widget.
            return screen.findChild<QPlainTextEdit*>(u"website"_s);
        };
        publish(u"mail.example"_s);
        auto screen = view("login");
        screen->resize(390, 900);
        // Waits for the layout at the narrow width before measuring.
        QTRY_VERIFY(websiteOf(*screen) && websiteOf(*screen)->width() < 390);
        QPlainTextEdit* website = websiteOf(*screen);
        const int line = website->fontMetrics().lineSpacing();
        // Height divided by line spacing counts the lines a field takes up.
        QCOMPARE(website->height() / line, 1);
        // An address one and a half times as wide as its place takes two whole lines.
        QString wide = u"https://accounts.example.org/"_s;
        // Grows the address one character at a time until it is at least 1.5 times the field's
        // width, so it needs a second line but fits in two.
        while (website->fontMetrics().horizontalAdvance(wide) < website->width() * 3 / 2) {
            wide += u"x"_s;
        }
        publish(wide);
        // A new widget appears once the list is republished.
        QTRY_VERIFY(websiteOf(*screen) && websiteOf(*screen) != website);
        website = websiteOf(*screen);
        QTRY_COMPARE(website->height() / line, 2);
        QCOMPARE(website->toPlainText(), wide);
        // Exactly two laid-out lines, and nothing left to scroll.
        QCOMPARE(website->document()->firstBlock().layout()->lineCount(), 2);
        QCOMPARE(website->verticalScrollBar()->maximum(), 0);
        // A far longer one never takes more than two, and ends in an ellipsis; a copy of the
        // selection still gives the whole address.
        const QString longer = wide.repeated(4);
        publish(longer);
        // The tooltip holding the full address shows that this widget was built for the longer
        // one.
        QTRY_VERIFY(websiteOf(*screen) && websiteOf(*screen)->toolTip() == longer);
        website = websiteOf(*screen);
        QTRY_COMPARE(website->height() / line, 2);
        QTRY_COMPARE(website->document()->firstBlock().layout()->lineCount(), 2);
        const QString shown = website->toPlainText();
        QVERIFY2(shown.endsWith(u"…"_s), qPrintable(shown));
        // What is shown is the start of the address followed by the ellipsis.
        QVERIFY(longer.startsWith(shown.chopped(1)));
        // It shows more than the two-line address did, so both lines are filled.
        QVERIFY(shown.size() > wide.size());
        QCOMPARE(website->verticalScrollBar()->maximum(), 0);
        website->selectAll();
        website->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), longer);

        // The attachment's name ends in an ellipsis within its place.
        auto files = view("files");
        files->resize(390, 900);
        ui::Text* name = nullptr;
        // Polls until the narrow layout has elided the name.
        QTRY_VERIFY((name = files->findChild<ui::Text*>(u"attachment_name"_s)) &&
                    name->width() < 390 && name->text().contains(u"…"_s));
        // The elided name fits inside its contents rectangle.
        QVERIFY(name->fontMetrics().horizontalAdvance(name->text()) <=
                name->contentsRect().width());
        // The .pdf ending is kept, so the ellipsis falls inside the name.
        QVERIFY(name->text().endsWith(u".pdf"_s));
        // The full name stays available in the tooltip.
        QCOMPARE(name->toolTip(), longName);
    }

    // ---- attachments -----------------------------------------------------------------------

    void attachmentFileNamesFollowTheRule_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        QTest::newRow("nine characters") << u"a/b:c?.pdf"_s << u"a_b_c_.pdf"_s;
        QTest::newRow("all of them") << u"/\\:*?\"<>|"_s << u"_________"_s;
        QTest::newRow("empty") << QString() << u"fichier"_s;
        QTest::newRow("dot") << u"."_s << u"fichier"_s;
        QTest::newRow("dot dot") << u".."_s << u"fichier"_s;
        QTest::newRow("plain") << u"scan 1.png"_s << u"scan 1.png"_s;
    }
    void attachmentFileNamesFollowTheRule()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        QCOMPARE(AttachmentFiles::fileName(name), file);
    }

    void openedAttachmentIsPrivateAloneAndGoneAfterLock()
    {
        auto screen = view("files");
        GroupSection* files = section(*screen, L10n::string(u"attachments"_s));
        QVERIFY(files);
        QList<TextButton*> opens = visible<TextButton>(files);
        // One open button for each of the two attachments.
        QCOMPARE(opens.size(), 2);
        const QString folder = *AttachmentFiles::folder();
        // The folder sits under the runtime directory set up in initTestCase.
        QVERIFY(folder.startsWith(m_runtime.path()));

        opens[0]->click();
        QTRY_VERIFY(screen->preview());
        // Only the opened file is in the folder, under its rewritten name.
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{u"a_b_c_.pdf"_s});
        // The folder and the file are readable by their owner alone.
        QCOMPARE(mode(folder), 0700);
        QCOMPARE(mode(folder + u"/a_b_c_.pdf"_s), 0600);
        // The text/plain type gives a text preview.
        QCOMPARE(screen->preview()->kind(), AttachmentPreview::Kind::Text);
        screen->preview()->reject();
        QTRY_VERIFY(!screen->preview());

        // One opened file at a time.
        opens[1]->click();
        QTRY_VERIFY(screen->preview());
        // Opening the second attachment removed the first file.
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{u"notes.txt"_s});
        QFile second(folder + u"/notes.txt"_s);
        QVERIFY(second.open(QIODevice::ReadOnly));
        QCOMPARE(second.readAll(), QByteArray("second file"));
        screen->preview()->reject();

        // Locking removes it.
        m_vault.vault().lock();
        // The folder itself is removed, not just its files; init unlocks the vault again before
        // the next test.
        QVERIFY(!QFileInfo::exists(folder));
    }

    void attachmentThatCannotBeWrittenFailsClearly()
    {
        auto screen = view("files");
        // Something that is not a folder stands where the attachments folder goes.
        const QString parent = m_runtime.path() + u"/Ostrel"_s;
        // Clears any folder left by the earlier test, so that a plain file can take its place.
        QDir(parent).removeRecursively();
        QFile blocker(parent);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Opens the first attachment through its button.
        visible<TextButton>(section(*screen, L10n::string(u"attachments"_s)))[0]->click();
        QTRY_VERIFY(!screen->busy()->busy());
        // The failure reaches the screen's Busy as the localized message.
        QCOMPARE(screen->busy()->error(),
                 std::optional<QString>(L10n::string(u"attachment_write_failed"_s)));
        QVERIFY(!screen->preview());
        // The blocking file is left as it was and not replaced.
        QVERIFY(QFileInfo(parent).isFile());
        // Removed so that the folder can be created again afterwards.
        QVERIFY(QFile::remove(parent));
    }

private:
    // A shortcut to the shared vault's server.
    DevServer& m_server() { return m_vault.server(); }
};

QTEST_MAIN(TestDetail)
#include "tst_detail.moc"
