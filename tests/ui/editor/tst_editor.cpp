// The item editor over a vault unlocked against the local server: the form each type starts
// with, the change test, the name check, the content written on save (unknown keys kept,
// multi-line texts as typed), the location rules, generated passwords, where the keyboard goes
// and the discard confirmation.

#include "components/Busy.h"
#include "components/StrengthMeter.h"
#include "components/TextButton.h"
#include "core/l10n/L10n.h"
#include "core/records/GeneratorOptions.h"
#include "core/storage/Store.h"
#include "screens/EditItemView.h"
#include "screens/GroupedList.h"
#include "screens/SecretField.h"
#include "screens/TypeFields.h"
#include "session/Vault.h"
#include "support/UnlockedVault.h"
#include "ui/Symbol.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace ostrel;
using namespace ostrel::test;
using namespace Qt::StringLiterals;

namespace {

// The account's login, used to seed the account, to unlock it in initTestCase and as the only
// member of both collections.
const QString kEmail = u"alice@example.test"_s;
// The master password given to the seed and to the unlock in initTestCase; each must match the
// other for open() to succeed.
const QString kPassword = u"correct horse battery"_s;
// Texts a multi-line field's document would not give back as they are: no-break spaces, CRLF,
// a lone CR and a line separator.
const QString kFrenchNote = u"Code\u00a0: 1234\r\nligne 2\u2028ligne 3"_s;
// Holds the same four kinds of characters as kFrenchNote, for the identity items' address field,
// so the single-line and multi-line paths are both checked.
const QString kAddress = u"1\u00a0rue de la Paix\r\n75002 Paris\rFrance\u2028(FR)"_s;

// The stored value under key, none when the content lacks it.
std::optional<JSON> member(const Item& item, const QString& key)
{
    // find gives a pointer that is null when the key is absent; copying into an optional lets
    // QCOMPARE check a saved key against a JSON value or against its absence.
    const JSON* value = item.data.find(key);
    return value ? std::optional<JSON>(*value) : std::nullopt;
}

// Builds one seed item: keys in more (folder, attachments) go on the item's top level, ref and
// type always overwrite whatever more holds, and data is only set when more carries no data of its
// own.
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

// One account with a folder tree (Clients under Work), ten items that the tests look up by ref,
// and two collections on which Alice may read Board but write Team.
QJsonObject seed()
{
    // The card's number is seeded as a JSON double, its brand as an empty string, and extra and
    // otherClient are keys the card form has no row for; the multi-line items repeat one text so
    // that an edited and an untouched copy can be compared.
    const QJsonArray items{
        item("login", 1,
             {{u"name"_s, u"Mail"_s},
              {u"username"_s, u"ana"_s},
              {u"uris"_s, QJsonArray{u"https://mail.example"_s}},
              {u"fields"_s, QJsonArray{QJsonObject{{u"name"_s, u"PIN"_s}, {u"value"_s, u"1"_s}}}}},
             {{u"folder"_s, u"work"_s}}),
        item("card", 3,
             {{u"name"_s, u"Visa"_s},
              {u"number"_s, 4111111111111111.0},
              {u"brand"_s, u""_s},
              {u"icon"_s, QJsonObject{{u"type"_s, u"emoji"_s}, {u"value"_s, u"💳"_s}}},
              {u"extra"_s, QJsonObject{{u"nested"_s, QJsonArray{1, QJsonObject{{u"a"_s, true}}}}}},
              {u"otherClient"_s, u"kept"_s}}),
        item("files", 2, {{u"name"_s, u"Scans"_s}},
             {{u"attachments"_s, QJsonArray{QJsonObject{{u"ref"_s, u"scan"_s},
                                                        {u"name"_s, u"scan.txt"_s},
                                                        {u"content"_s, u"page"_s}}}}}),
        item("mover", 2, {{u"name"_s, u"Mover"_s}}),
        item("frenchNote", 2, {{u"name"_s, u"Code"_s}, {u"notes"_s, kFrenchNote}}),
        item("untouchedNote", 2, {{u"name"_s, u"Untouched"_s}, {u"notes"_s, kFrenchNote}}),
        item("newLineNote", 2, {{u"name"_s, u"Lines"_s}, {u"notes"_s, u"a\r\nb"_s}}),
        item("joinedNote", 2, {{u"name"_s, u"Joined"_s}, {u"notes"_s, u"a\u00a0b\r\n"_s}}),
        item("address", 4, {{u"name"_s, u"Home"_s}, {u"address"_s, kAddress}}),
        item("untouchedAddress", 4, {{u"name"_s, u"Office"_s}, {u"address"_s, kAddress}}),
    };
    // Clients names Work as its parent, which is what makes the location picker indent it under
    // Work.
    const QJsonObject alice{
        {u"ref"_s, u"alice"_s},
        {u"email"_s, kEmail},
        {u"masterPassword"_s, kPassword},
        {u"iterations"_s, 100000},
        {u"folders"_s,
         QJsonArray{QJsonObject{{u"ref"_s, u"work"_s}, {u"name"_s, u"Work"_s}},
                    QJsonObject{{u"ref"_s, u"clients"_s}, {u"name"_s, u"Clients"_s},
                                {u"parent"_s, u"work"_s}}}},
        {u"items"_s, items}};
    // Each collection gets Alice as its sole member with the given permission; the test for the
    // location picker shows only the write one is offered.
    const auto collection = [](const char* ref, const char* name, const char* permission) {
        return QJsonObject{{u"ref"_s, QString::fromLatin1(ref)},
                           {u"name"_s, QString::fromLatin1(name)},
                           {u"members"_s, QJsonArray{QJsonObject{
                                              {u"email"_s, kEmail},
                                              {u"permission"_s, QString::fromLatin1(permission)}}}}};
    };
    // The server seed: accounts plus collections, both read by UnlockedVault::open.
    return {{u"accounts"_s, QJsonArray{alice}},
            {u"collections"_s,
             QJsonArray{collection("board", "Board", "read"), collection("team", "Team", "write")}}};
}

// Returns the nth visible child of type T with this object name, or nullptr when there are fewer;
// nth is only decremented on visible children, so nth = 1 means the second visible match, skipping
// any hidden ones. An empty name matches every child of type T.
template <class T> T* field(const QWidget* in, const QString& name, int nth = 0)
{
    for (T* child : in->findChildren<T*>(name)) {
        if (child->isVisibleTo(in) && nth-- == 0) {
            return child;
        }
    }
    return nullptr;
}

// Counts only the children visible within the view, matching field's notion of which rows exist.
template <class T> int count(const QWidget* in, const QString& name)
{
    int n = 0;
    for (T* child : in->findChildren<T*>(name)) {
        n += child->isVisibleTo(in) ? 1 : 0;
    }
    return n;
}

// Selecting all first makes the typed text replace a line edit's content; other widgets, such as a
// plain text edit, receive it at their cursor. Real key events go through the editor's own change
// handling.
void type(QWidget* input, const QString& text)
{
    if (auto* line = qobject_cast<QLineEdit*>(input)) {
        line->selectAll();
    }
    QTest::keyClicks(input, text);
}

} // namespace

// Every test shares one unlocked vault, so an item saved by one test is read in that saved state
// by any later test that looks it up.
class TestEditor : public QObject
{
    Q_OBJECT

private:
    // Started and opened once in initTestCase, then used by every test.
    UnlockedVault m_vault;
    // Each id handed to the editor's save callback, in order; init clears it so each test sees
    // only its own saves.
    QList<std::optional<QString>> m_saved;

    // Builds an editor for original (nullopt for a new item) of the given type, preset to a folder
    // or collection, whose save callback records into m_saved. The tall size keeps every row laid
    // out, and processing events lets the form settle before the test inspects it.
    std::unique_ptr<EditItemView> editor(std::optional<Item> original, int type = 1,
                                         std::optional<QString> folderId = std::nullopt,
                                         std::optional<QString> collectionId = std::nullopt)
    {
        auto view = std::make_unique<EditItemView>(
            m_vault.vault(), std::move(original), type, std::move(folderId),
            std::move(collectionId), [this](std::optional<QString> id) { m_saved.append(id); });
        view->resize(500, 1400);
        view->show();
        QCoreApplication::processEvents();
        return view;
    }

    // Looks up a seed item by its ref and dereferences it without a check, so the item has to be
    // present in the vault.
    Item stored(const char* ref) { return *m_vault.item(m_vault.id(ref)); }

    // The first vault item with this name, or nullptr when none has it.
    const Item* named(const QString& name)
    {
        for (const Item& each : m_vault.vault().items()) {
            if (each.name() == name) {
                return &each;
            }
        }
        return nullptr;
    }

private Q_SLOTS:
    // Starts the local server and unlocks the seeded account; on failure the server's last error
    // is printed with the check.
    void initTestCase()
    {
        QVERIFY(m_vault.start());
        QVERIFY2(m_vault.open(seed(), kEmail, kPassword), qPrintable(m_vault.server().lastError()));
    }

    // Clears what a previous test left behind: recorded saves, injected server faults (the
    // failed-save test adds one) and the request log that several tests expect to be empty.
    void init()
    {
        m_saved.clear();
        m_vault.server().clearFaults();
        m_vault.server().clearLog();
    }

    // Waits, retrying, until the vault reports settled, so a save still in flight does not spill
    // into the next test.
    void cleanup() { QTRY_VERIFY(m_vault.settled()); }

    // Per type: how many visible website inputs a new item shows (a login starts with one empty
    // row) and how many of the type's defined fields have a widget named after their key.
    void newItemStartsUnchangedForEachType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("websites");
        QTest::addColumn<int>("typed");
        QTest::newRow("login") << 1 << 1 << 0;
        QTest::newRow("note") << 2 << 0 << 0;
        QTest::newRow("card") << 3 << 0 << 6;
        QTest::newRow("identity") << 4 << 0 << 9;
    }
    void newItemStartsUnchangedForEachType()
    {
        QFETCH(int, type);
        QFETCH(int, websites);
        QFETCH(int, typed);
        const QString work = m_vault.id("work");
        auto view = editor(std::nullopt, type, work);
        QCOMPARE(view->location(), EditItemView::Location::folder(work));
        QCOMPARE(count<QLineEdit>(view.get(), u"website"_s), websites);
        int typedRows = 0;
        // findChild does not check visibility, so this counts every defined key that has a widget
        // in the form.
        for (const FieldDef& def : typeFields(type)) {
            typedRows += view->findChild<QWidget*>(def.key) ? 1 : 0;
        }
        QCOMPARE(typedRows, typed);
        QCOMPARE(field<QLineEdit>(view.get(), u"name"_s)->text(), QString());
        QVERIFY(!view->changed());
        QCOMPARE(view->base().iconType(), u"auto"_s);
        // Cancel closes at once.
        QSignalSpy closed(view.get(), &EditItemView::closeRequested);
        // An unchanged form closes on cancel at once, emitting closeRequested once and opening no
        // confirmation.
        view->cancelButton()->click();
        QCOMPARE(closed.size(), 1);
        QVERIFY(!view->discardConfirmation());
    }

    void changeTestFollowsItsRules()
    {
        auto view = editor(stored("login"));
        QVERIFY(!view->changed());
        // The location and a custom field's text are not compared.
        view->setLocation(EditItemView::Location::folder(std::nullopt));
        type(field<QLineEdit>(view.get(), u"field_value"_s), u"2"_s);
        QVERIFY(!view->changed());
        // Adding a custom field is.
        view->addField(false);
        QVERIFY(view->changed());
        // Index 1 is the row just added; index 0 is the stored PIN field. Removal is checked with
        // QTRY because the form may not update at once.
        field<ui::SymbolButton>(view.get(), u"remove_field"_s, 1)->click();
        QTRY_VERIFY(!view->changed());
        // So is a website, even one of spaces, but not an empty one.
        view->addWebsite();
        QVERIFY(!view->changed());
        type(field<QLineEdit>(view.get(), u"website"_s, 1), u" "_s);
        QVERIFY(view->changed());
    }

    void websiteRowsHaveRemoveButtonsFromTwoOn()
    {
        auto view = editor(std::nullopt, 1);
        // An empty name counts all visible symbol buttons; with the regenerate button taken off, a
        // new login with one website row has a single one left.
        QCOMPARE(count<ui::SymbolButton>(view.get(), QString()) -
                     count<ui::SymbolButton>(view.get(), u"regenerate"_s),
                 1); // the password's eye only
        view->addWebsite();
        QCOMPARE(count<QLineEdit>(view.get(), u"website"_s), 2);
        int removes = 0;
        // With two website rows each gets its remove button, counted by the symbol the buttons
        // show.
        for (ui::SymbolButton* b : view->findChildren<ui::SymbolButton*>()) {
            removes += b->isVisibleTo(view.get()) && b->name() == u"xmark.circle.fill"_s ? 1 : 0;
        }
        QCOMPARE(removes, 2);
        QLineEdit* second = field<QLineEdit>(view.get(), u"website"_s, 1);
        type(second, u"androidapp://com.example"_s);
        // The placeholder follows the scheme of what was typed, here the one used for apps.
        QCOMPARE(second->placeholderText(), L10n::string(u"application"_s));
    }

    void hidingACustomFieldMasksItsValue()
    {
        auto view = editor(stored("login"));
        QVERIFY(field<QLineEdit>(view.get(), u"field_value"_s));
        QVERIFY(!field<SecretField>(view.get(), u"field_value"_s));
        // Ticking hidden swaps the value's line edit for a secret field that keeps the text "1"
        // and marks the field hidden in fields().
        field<QCheckBox>(view.get(), u"field_hidden"_s)->click();
        QTRY_VERIFY(field<SecretField>(view.get(), u"field_value"_s));
        QCOMPARE(field<SecretField>(view.get(), u"field_value"_s)->text(), u"1"_s);
        QCOMPARE(view->fields().first().hidden, true);
        // The hidden flag of an existing field is not a change.
        QVERIFY(!view->changed());
    }

    // A name of spaces and a tab counts as blank; Ctrl+S tries to save, which stops before any
    // request and reports name_required without leaving the form busy.
    void blankNameIsRefusedWithoutSending()
    {
        auto view = editor(std::nullopt, 2);
        type(field<QLineEdit>(view.get(), u"name"_s), u"  \t "_s);
        QTest::keyClick(view.get(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(view->busy()->error(), std::optional<QString>(L10n::string(u"name_required"_s)));
        QVERIFY(!view->busy()->busy());
        QVERIFY(m_vault.server().log(u"POST"_s, u"/api/items"_s).isEmpty());
        QVERIFY(m_saved.isEmpty());
    }

    // What a new login writes: name, username and TOTP trimmed; password and notes kept as typed;
    // blank website rows dropped and the rest trimmed; a custom field with an empty name kept with
    // name "", a field with a blank name and no value dropped; the icon defaulted.
    void newLoginIsSavedWithItsContentAssembled()
    {
        auto view = editor(std::nullopt, 1, m_vault.id("work"));
        type(field<QLineEdit>(view.get(), u"name"_s), u"  Shop  "_s);
        type(field<QLineEdit>(view.get(), u"username"_s), u" ana "_s);
        type(field<SecretField>(view.get(), u"password"_s)->input(), u"pw "_s);
        type(field<QLineEdit>(view.get(), u"totp"_s), u" JBSWY3DPEHPK3PXP "_s);
        view->addWebsite();
        view->addWebsite();
        type(field<QLineEdit>(view.get(), u"website"_s, 1), u" "_s);
        type(field<QLineEdit>(view.get(), u"website"_s, 2), u"  shop.example  "_s);
        // Notes are typed directly rather than through type(), which would only select all in a
        // line edit; focus is set first so the keys reach the text.
        auto* notes = field<QPlainTextEdit>(view.get(), u"notes"_s);
        notes->setFocus();
        QTest::keyClicks(notes, u" a note "_s);
        view->addField(false);
        view->addField(false);
        view->addField(true);
        // Field rows in order: 0 is a text field that gets only a value, 1 a text field that gets
        // only a blank name, 2 the hidden field that gets " PIN " and, through the only visible
        // secret field_value, 1234.
        type(field<QLineEdit>(view.get(), u"field_value"_s, 0), u"anonymous value"_s);
        type(field<QLineEdit>(view.get(), u"field_name"_s, 1), u"  "_s);
        type(field<QLineEdit>(view.get(), u"field_name"_s, 2), u" PIN "_s);
        type(field<SecretField>(view.get(), u"field_value"_s)->input(), u"1234"_s);
        QSignalSpy closed(view.get(), &EditItemView::closeRequested);
        view->saveButton()->click();
        // The 20-second timeout covers the round trip to the local server.
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 20000);

        QCOMPARE(m_saved.size(), 1);
        QVERIFY(m_saved.first());
        // The new item can reach the vault after the editor closes, so its arrival is awaited.
        QTRY_VERIFY_WITH_TIMEOUT(m_vault.item(*m_saved.first()), 20000);
        const Item saved = *m_vault.item(*m_saved.first());
        QCOMPARE(saved.name(), u"Shop"_s);
        QCOMPARE(saved.username(), u"ana"_s);
        QCOMPARE(saved.password(), u"pw "_s);
        QCOMPARE(saved.totp(), u"JBSWY3DPEHPK3PXP"_s);
        QCOMPARE(saved.notes(), u" a note "_s);
        QCOMPARE(saved.uris(), QList<QString>{u"shop.example"_s});
        QCOMPARE(saved.folderId, std::optional<QString>(m_vault.id("work")));
        QCOMPARE(member(saved, u"fields"_s),
                 JSON::array({JSON::object({{u"name"_s, u""_s},
                                            {u"value"_s, u"anonymous value"_s},
                                            {u"type"_s, u"text"_s}}),
                              JSON::object({{u"name"_s, u"PIN"_s},
                                            {u"value"_s, u"1234"_s},
                                            {u"type"_s, u"hidden"_s}})}));
        QCOMPARE(member(saved, u"icon"_s),
                 JSON::object({{u"type"_s, u"auto"_s}, {u"value"_s, u""_s}}));
    }

    // A new login whose only website row is empty and that has no custom fields still writes both
    // keys, each as an empty array rather than leaving it out.
    void loginWithOnlyEmptyWebsitesIsSavedWithAnEmptyList()
    {
        auto view = editor(std::nullopt, 1);
        type(field<QLineEdit>(view.get(), u"name"_s), u"No sites"_s);
        QSignalSpy closed(view.get(), &EditItemView::closeRequested);
        view->save();
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(m_vault.item(*m_saved.first()), 20000);
        const Item saved = *m_vault.item(*m_saved.first());
        QCOMPARE(member(saved, u"uris"_s), JSON(JSON::Array{}));
        QCOMPARE(member(saved, u"fields"_s), JSON(JSON::Array{}));
    }

    // The number seeded as a double shows as the digits "4111111111111111" and is written back as
    // that string; saving an existing item passes its own id to the callback.
    void editingACardKeepsWhatTheFormDoesNotKnow()
    {
        const Item card = stored("card");
        auto view = editor(card);
        auto* number = field<SecretField>(view.get(), u"number"_s);
        QVERIFY(number);
        QCOMPARE(number->text(), u"4111111111111111"_s);
        QVERIFY(!view->changed());
        type(field<QLineEdit>(view.get(), u"cardholderName"_s), u"Ana Lima"_s);
        QVERIFY(view->changed());
        QSignalSpy closed(view.get(), &EditItemView::closeRequested);
        view->save();
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 20000);
        QCOMPARE(m_saved, (QList<std::optional<QString>>{card.id}));
        // The store updates after the editor closes; waiting for the new cardholder name makes the
        // reads that follow see the saved version.
        QTRY_VERIFY_WITH_TIMEOUT(stored("card").str(u"cardholderName"_s) == u"Ana Lima"_s, 20000);
        const Item saved = stored("card");
        QCOMPARE(member(saved, u"number"_s), JSON(u"4111111111111111"_s));
        QCOMPARE(member(saved, u"brand"_s), JSON(u""_s));
        // Keys the form does not know come back as they were, nested values included.
        QVERIFY(member(card, u"extra"_s));
        QCOMPARE(member(saved, u"extra"_s), member(card, u"extra"_s));
        QCOMPARE(member(saved, u"otherClient"_s), JSON(u"kept"_s));
        QVERIFY(member(card, u"icon"_s));
        QCOMPARE(member(saved, u"icon"_s), member(card, u"icon"_s));
        // A card writes no login keys.
        QVERIFY(!saved.data.find(u"uris"_s));
        QVERIFY(!saved.data.find(u"username"_s));
    }

    // Choices run "no folder", then folders depth-first with children indented by three spaces,
    // then only collections Alice may write, so Board is left out.
    void locationOffersWritableSharedVaultsAndMovesTheItem()
    {
        auto view = editor(stored("mover"));
        const QList<std::pair<QString, EditItemView::Location>> choices = view->locationChoices();
        QStringList titles;
        for (const auto& choice : choices) {
            titles.append(choice.first);
        }
        // Folders depth-first, indented; only the collection Alice may write.
        QCOMPARE(titles,
                 (QStringList{L10n::string(u"no_folder"_s), u"Work"_s, u"   Clients"_s, u"Team"_s}));
        auto* picker = field<QComboBox>(view.get(), u"location"_s);
        QVERIFY(picker->isEnabled());
        QCOMPARE(picker->currentIndex(), 0);
        // setCurrentIndex alone does not emit activated, so the signal is sent by hand as a user's
        // pick would.
        picker->setCurrentIndex(3);
        Q_EMIT picker->activated(3);
        QCOMPARE(view->location(), EditItemView::Location::inCollection(m_vault.id("team")));
        // Moving is not a change to the content, yet saving carries the move: afterwards the item
        // is in Team and has no folder.
        QVERIFY(!view->changed());
        QSignalSpy closed(view.get(), &EditItemView::closeRequested);
        view->save();
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(m_vault.item(m_vault.id("mover")) &&
                                     m_vault.item(m_vault.id("mover"))->collectionId ==
                                         m_vault.id("team"),
                                 20000);
        QVERIFY(!m_vault.item(m_vault.id("mover"))->folderId);

        // An item with attachments never moves from here.
        auto files = editor(stored("files"));
        // The files item has an attachment, and its picker is disabled.
        QVERIFY(!field<QComboBox>(files.get(), u"location"_s)->isEnabled());
    }

    // Stored options of length 32 without symbols or upper case must shape the generated password;
    // the meter stays hidden until a password exists, and the defaults are stored back at the end
    // so later tests generate normally.
    void regenerateFollowsTheStoredOptions()
    {
        VaultCrypto::GeneratorOptions options;
        options.length = 32;
        options.symbols = false;
        options.upper = false;
        m_vault.vault().store().setGeneratorOptions(options);
        auto view = editor(std::nullopt, 1);
        auto* meter = view->findChild<StrengthMeter*>();
        QVERIFY(!meter->isVisibleTo(view.get()));
        field<ui::SymbolButton>(view.get(), u"regenerate"_s)->click();
        const QString password = field<SecretField>(view.get(), u"password"_s)->text();
        QCOMPARE(password.size(), 32);
        for (const QChar c : password) {
            QVERIFY2(c.isLower() || c.isDigit(), qPrintable(password));
        }
        QVERIFY(meter->isVisibleTo(view.get()));
        QVERIFY(view->changed());
        m_vault.vault().store().setGeneratorOptions({});
    }

    // Escape in a field of a changed form opens the confirmation instead of closing; keep_editing
    // (RejectRole) leaves the form open with its text, and discard (DestructiveRole) on the second
    // prompt closes it once without sending any PUT.
    void discardAsksWhenChangedAndEscapeToo()
    {
        auto view = editor(stored("login"));
        type(field<QLineEdit>(view.get(), u"name"_s), u"Renamed"_s);
        QSignalSpy closed(view.get(), &EditItemView::closeRequested);
        QTest::keyClick(field<QLineEdit>(view.get(), u"name"_s), Qt::Key_Escape);
        QTRY_VERIFY(view->discardConfirmation());
        QCOMPARE(view->discardConfirmation()->text(), L10n::string(u"discard_title"_s));
        QMessageBox* dialog = view->discardConfirmation();
        for (QAbstractButton* b : dialog->buttons()) {
            if (dialog->buttonRole(b) == QMessageBox::RejectRole) {
                QCOMPARE(b->text(), L10n::string(u"keep_editing"_s));
                b->click();
            }
        }
        QTRY_VERIFY(!view->discardConfirmation());
        QCOMPARE(closed.size(), 0);
        QCOMPARE(field<QLineEdit>(view.get(), u"name"_s)->text(), u"Renamed"_s);

        // Closing the window asks too.
        view->close();
        QTRY_VERIFY(view->discardConfirmation());
        dialog = view->discardConfirmation();
        for (QAbstractButton* b : dialog->buttons()) {
            if (dialog->buttonRole(b) == QMessageBox::DestructiveRole) {
                QCOMPARE(b->text(), L10n::string(u"discard"_s));
                b->click();
            }
        }
        QCOMPARE(closed.size(), 1);
        QVERIFY(m_vault.server().log(u"PUT"_s).isEmpty());
    }

    void multiLineFieldsKeepTheirTextAsTyped_data()
    {
        QTest::addColumn<QString>("ref");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("atEnd");
        QTest::addColumn<QString>("expected");
        QTest::newRow("note, a mark typed at its end")
            << u"frenchNote"_s << u"notes"_s << u"!"_s << true << kFrenchNote + u"!"_s;
        QTest::newRow("note left alone while the name changes")
            << u"untouchedNote"_s << u"notes"_s << QString() << true << kFrenchNote;
        QTest::newRow("note, a new line typed at its end")
            << u"newLineNote"_s << u"notes"_s << u"\nc"_s << true << u"a\r\nb\nc"_s;
        QTest::newRow("note, its last line break taken back")
            << u"joinedNote"_s << u"notes"_s << u"\b"_s << true << u"a\u00a0b"_s;
        QTest::newRow("address, a letter typed at its start")
            << u"address"_s << u"address"_s << u"N"_s << false << u"N"_s + kAddress;
        QTest::newRow("address left alone while the name changes")
            << u"untouchedAddress"_s << u"address"_s << QString() << true << kAddress;
    }
    void multiLineFieldsKeepTheirTextAsTyped()
    {
        QFETCH(QString, ref);
        QFETCH(QString, key);
        QFETCH(QString, typed);
        QFETCH(bool, atEnd);
        QFETCH(QString, expected);
        // stored takes a const char*, and the Latin-1 temporary lives until the end of this
        // statement.
        const Item before = stored(ref.toLatin1().constData());
        auto view = editor(before);
        auto* text = field<QPlainTextEdit>(view.get(), key);
        QVERIFY(text);
        text->setFocus();
        // atEnd decides where the typed keys land: after the last character, or before the first
        // as in the address row.
        text->moveCursor(atEnd ? QTextCursor::End : QTextCursor::Start);
        for (const QChar c : typed) {
            if (c == u'\n') {
                QTest::keyClick(text, Qt::Key_Return);
            } else if (c == u'\b') {
                QTest::keyClick(text, Qt::Key_Backspace);
            } else {
                QTest::keyClicks(text, QString(c));
            }
        }
        // The name changes in every case, so that each one is saved and its save awaited.
        QLineEdit* name = field<QLineEdit>(view.get(), u"name"_s);
        // Moving to the end without selecting makes " 2" append to the name; type() would have
        // replaced it.
        name->end(false);
        QTest::keyClicks(name, u" 2"_s);
        const QString renamed = before.name() + u" 2"_s;
        QSignalSpy closed(view.get(), &EditItemView::closeRequested);
        view->save();
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 20000);
        // Waiting for the new name proves this save reached the store before the multi-line key is
        // compared.
        QTRY_VERIFY_WITH_TIMEOUT(stored(ref.toLatin1().constData()).name() == renamed, 20000);
        QCOMPARE(member(stored(ref.toLatin1().constData()), key), JSON(expected));
    }

    // add is the L10n key of the custom-field menu action, or add_website for the website button;
    // focused is the object name of the input expected to take the keyboard.
    void newRowsTakeTheKeyboard_data()
    {
        QTest::addColumn<QString>("add");
        QTest::addColumn<QString>("focused");
        QTest::newRow("custom text field") << u"field_type_text"_s << u"field_name"_s;
        QTest::newRow("hidden custom field") << u"field_type_hidden"_s << u"field_name"_s;
        QTest::newRow("website") << u"add_website"_s << u"website"_s;
    }
    void newRowsTakeTheKeyboard()
    {
        QFETCH(QString, add);
        QFETCH(QString, focused);
        const Item login = stored("login");
        auto view = editor(login);
        // The window has to be active for QApplication::focusWidget to report the editor's focus.
        QApplication::setActiveWindow(view.get());
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        if (add == u"add_website"_s) {
            field<TextButton>(view.get(), u"add_website"_s)->click();
        } else {
            // The custom-field button carries a menu; the action whose localized text matches add
            // is triggered.
            auto* menu = field<TextButton>(view.get(), u"custom_field"_s)->findChild<QMenu*>();
            QVERIFY(menu);
            for (QAction* action : menu->actions()) {
                if (action->text() == L10n::string(add)) {
                    action->trigger();
                }
            }
        }
        // The new row is the second of its kind; the keyboard goes to its first field.
        QTRY_COMPARE(QApplication::focusWidget(), field<QLineEdit>(view.get(), focused, 1));
        // The typed Q has to land only in the new row: the stored website, the stored field's name
        // and the item name stay as seeded.
        QTest::keyClicks(QApplication::focusWidget(), u"Q"_s);
        QCOMPARE(field<QLineEdit>(view.get(), focused, 1)->text(), u"Q"_s);
        QCOMPARE(field<QLineEdit>(view.get(), u"website"_s)->text(), u"https://mail.example"_s);
        QCOMPARE(field<QLineEdit>(view.get(), u"field_name"_s)->text(), u"PIN"_s);
        QCOMPARE(field<QLineEdit>(view.get(), u"name"_s)->text(), u"Mail"_s);
    }

    // A new login and a new card both start with the keyboard in the name field.
    void newItemStartsInItsName_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("login") << 1;
        QTest::newRow("card") << 3;
    }
    void newItemStartsInItsName()
    {
        QFETCH(int, type);
        auto view = editor(std::nullopt, type);
        QApplication::setActiveWindow(view.get());
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        QTRY_COMPARE(QApplication::focusWidget(), field<QLineEdit>(view.get(), u"name"_s));
        QTest::keyClicks(QApplication::focusWidget(), u"Shop"_s);
        QCOMPARE(field<QLineEdit>(view.get(), u"name"_s)->text(), u"Shop"_s);
    }

    void rebuildingTheFormKeepsTheKeyboard_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("name") << u"name"_s;
        QTest::newRow("password, a secret field") << u"password"_s;
        QTest::newRow("notes, several lines") << u"notes"_s;
    }
    void rebuildingTheFormKeepsTheKeyboard()
    {
        QFETCH(QString, key);
        auto view = editor(std::nullopt, 1);
        QApplication::setActiveWindow(view.get());
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        // Waits for the initial focus on the name before moving it, so the later check does not
        // see that focus instead.
        QTRY_VERIFY(QApplication::focusWidget() == field<QLineEdit>(view.get(), u"name"_s));
        QWidget* input = view->findChild<QWidget*>(key);
        // A secret field is focused through its inner input, which is what receives the keys.
        if (auto* secret = qobject_cast<SecretField*>(input)) {
            input = secret->input();
        }
        input->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), input);
        QTest::keyClicks(input, u"ab"_s);
        // The guarded pointer becomes null when the old widget is deleted, which proves the form
        // was rebuilt rather than updated in place.
        const QPointer<QWidget> before = view->findChild<QWidget*>(key);
        // A sync that publishes the folders rebuilds the form under the user's fingers.
        view->setLocation(EditItemView::Location::folder(std::nullopt));
        QWidget* rebuilt = nullptr;
        // Passes once the old widget is gone, its replacement exists, and the keyboard is on it or
        // inside it, as with a secret field's input.
        QTRY_VERIFY(!before && (rebuilt = view->findChild<QWidget*>(key)) &&
                    (QApplication::focusWidget() == rebuilt ||
                     rebuilt->isAncestorOf(QApplication::focusWidget())));
        // "c" must land after the "ab" typed before the rebuild, so the text and the cursor both
        // carried over.
        QTest::keyClicks(QApplication::focusWidget(), u"c"_s);
        const QString text = qobject_cast<SecretField*>(rebuilt)
                                 ? qobject_cast<SecretField*>(rebuilt)->text()
                             : qobject_cast<QPlainTextEdit*>(rebuilt)
                                 ? qobject_cast<QPlainTextEdit*>(rebuilt)->toPlainText()
                                 : qobject_cast<QLineEdit*>(rebuilt)->text();
        QCOMPARE(text, u"abc"_s);
    }

    void failedSaveKeepsTheSheetAndItsValues()
    {
        // Every POST to /api/items now fails with status 500 and a JSON body whose message the
        // editor is expected to show.
        QVERIFY(m_vault.server().addFault(
            Fault::withStatus(u"/api/items"_s, 500,
                              QByteArray("{\"error\":\"boom\",\"message\":\"Write refused\"}"))
                .on(u"POST"_s)));
        auto view = editor(std::nullopt, 2);
        type(field<QLineEdit>(view.get(), u"name"_s), u"Kept"_s);
        QSignalSpy closed(view.get(), &EditItemView::closeRequested);
        // Return in the name field starts the save.
        QTest::keyClick(field<QLineEdit>(view.get(), u"name"_s), Qt::Key_Return);
        QTRY_VERIFY(view->busy()->error().has_value());
        QTRY_VERIFY(!view->busy()->busy());
        // The error shown is the server's message, and the sheet stays open with its name and save
        // button, calling no save callback.
        QCOMPARE(*view->busy()->error(), u"Write refused"_s);
        QCOMPARE(closed.size(), 0);
        QVERIFY(m_saved.isEmpty());
        QCOMPARE(field<QLineEdit>(view.get(), u"name"_s)->text(), u"Kept"_s);
        QVERIFY(view->saveButton()->isVisibleTo(view.get()));
    }
};

// Creates the application object, runs each private slot as a test, and the moc include supplies
// the Q_OBJECT code for the class defined in this file.
QTEST_MAIN(TestEditor)
#include "tst_editor.moc"
