// The unlocked vault's browsing screens over a real vault, signed in and unlocked against the
// local server: placeholders, search, filters, row actions, the add menu, selection upkeep,
// sheets, the appearance check, the status rows, item icons and the keyboard.

#include "components/Busy.h"
#include "components/ErrorText.h"
#include "components/OfflineBanner.h"
#include "components/Toast.h"
#include "core/l10n/L10n.h"
#include "core/storage/Store.h"
#include "platform/Pasteboard.h"
#include "screens/ContentUnavailable.h"
#include "screens/IconCache.h"
#include "screens/ItemDetailView.h"
#include "screens/ItemIcon.h"
#include "screens/ItemList.h"
#include "screens/ItemListModel.h"
#include "screens/ItemListView.h"
#include "screens/SheetHost.h"
#include "screens/Sidebar.h"
#include "screens/UnlockedView.h"
#include "session/Vault.h"
#include "support/ClipboardExpiry.h"
#include "support/DevServer.h"
#include "support/Tasks.h"
#include "support/VaultSandbox.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace ostrel;
using namespace ostrel::test;
using namespace Qt::StringLiterals;

namespace ostrel {
// Changes the published lists as a later sync could.
class VaultTestAccess
{
public:
    // Takes the list by value and moves it into the vault, replacing the published items without
    // any server round trip; the caller's list is left untouched.
    static void setItems(Vault& vault, QList<Item> items) { vault.setItems(std::move(items)); }
};
} // namespace ostrel

namespace {

const QString kAlice = u"alice@example.test"_s;
const QString kBob = u"bob@example.test"_s;
// One password serves both the sign-in and the vault unlock in unlocked(), for either account.
const QString kPassword = u"correct horse battery"_s;

// Alice: nested folders, a shared vault, one item of each type and logins with and without
// their values. Bob: nothing.
QJsonObject seedFile()
{
    // The path is fixed when the test is compiled from OSTREL_SOURCE_DIR, so the seed is read from
    // the source tree whatever the working directory.
    QFile file(QStringLiteral(OSTREL_SOURCE_DIR "/tests/ui/browse/seed.json"));
    // A file that cannot be opened, or JSON that does not parse, gives an empty object, and that
    // is handed to the server's seeding as it is.
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                          : QJsonObject();
}

// Keeps the list's order, so a QCOMPARE against a literal list checks order as well as membership
// unless the caller sorts first.
QStringList names(const QList<Item>& items)
{
    QStringList result;
    for (const Item& item : items) {
        result.append(item.name());
    }
    return result;
}

// Action texts in menu order; a separator action would appear as an empty string.
QStringList actionTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* action : menu->actions()) {
        texts.append(action->text());
    }
    return texts;
}

// Builds a login-shaped item whose id is also its name. The uris are spliced into the JSON
// unescaped, so callers pass plain values without quote or backslash characters.
Item login(const QString& id, const QStringList& uris, const QString& iconType = u"auto"_s)
{
    Item item;
    item.id = id;
    // The type value these tests give logins; the notes they build use 2.
    item.type = 1;
    QStringList quoted;
    for (const QString& uri : uris) {
        quoted.append(u'"' + uri + u'"');
    }
    item.data = JSON::parse(
        QString::fromUtf8(R"({"name": "%1", "icon": {"type": "%2"}, "uris": [%3]})").arg(id, iconType,
                                                                          quoted.join(u',')));
    return item;
}

} // namespace

// One server is started and seeded for the whole case, while the sandbox is reset before each
// slot. Each slot builds its vault with unlocked() and its screen with show(), and cleanup tears
// the screen down again.
class TestBrowseUi : public QObject
{
    Q_OBJECT

private:
    // Reset in init() before each slot and stopped once at the end of the case.
    VaultSandbox m_sandbox;
    // Started and seeded once; its faults and request log are cleared before each slot.
    DevServer m_server;
    // Only checked for being non-empty after seeding.
    QJsonObject m_seeded;
    // Held here so cleanup() can dismiss the open sheet before the screen is destroyed.
    std::unique_ptr<UnlockedView> m_view;

    // Maps a name used in the seed file to the id the server gave that object, so ref("bank") is
    // the id the Bank row carries.
    QString ref(const char* name) const { return m_server.id(QString::fromLatin1(name)); }

    // A vault of that account, unlocked with its password, whose first sync has finished.
    Vault* unlocked(const QString& email)
    {
        // On failure the sandbox's error is logged and null returned; each caller's QVERIFY(vault)
        // then fails the slot.
        if (!m_sandbox.signIn(m_server, email, kPassword)) {
            qWarning("%s", qPrintable(m_sandbox.lastError()));
            return nullptr;
        }
        // The log position before the unlock, so only requests made from here on are counted
        // below.
        const int since = m_server.lastSeq();
        Vault* vault = &m_sandbox.newVault();
        // finish() runs the returned task to its end; the same helper hands back results
        // elsewhere, such as a saved item's id.
        finish(vault->unlockWithPassword(kPassword));
        // Waits up to 20 s for exactly one sync request since the mark. If the unlock made two,
        // the count would pass 1 and never equal it again, and the wait would time out.
        if (!QTest::qWaitFor(
                [&] {
                    return m_server.log(u"GET"_s, u"/api/sync"_s, since).size() == 1 &&
                           VaultSandbox::settled(m_server);
                },
                20000)) {
            qWarning("the unlock's sync did not finish");
            return nullptr;
        }
        // One more sync, awaited to its end, leaves the server's lists published.
        finish(vault->sync());
        // A sync that never settles also gives null, without a warning.
        if (!QTest::qWaitFor([&] { return VaultSandbox::settled(m_server); }, 20000)) {
            return nullptr;
        }
        return vault;
    }

    // A new screen replaces the one from any earlier call. The default size gives the wide layout;
    // the narrow tests pass 390×844 to get the compact one.
    UnlockedView& show(Vault& vault, QSize size = {1280, 800})
    {
        m_view = std::make_unique<UnlockedView>(vault);
        m_view->resize(size);
        m_view->show();
        return *m_view;
    }

    // Valid only after show(), since it dereferences the current screen.
    ItemListView& list() { return *m_view->list(); }
    // An empty string stands for no selection, so the result compares directly with item ids.
    QString selected() const { return m_view->selection().value_or(QString()); }

    // The field is cleared first, so each call replaces the search rather than extending it.
    void search(const QString& text)
    {
        QLineEdit* field = list().searchField();
        field->clear();
        // Typed key by key; the key simulation knows only Latin-1, so other letters are inserted.
        for (const QChar c : text) {
            // Only code points below 0x80 are typed as keys. In "•••• 4242" the four bullets are
            // inserted, while the space and digits go through key clicks, so each keystroke still
            // updates the list.
            if (c.unicode() < 0x80) {
                QTest::keyClick(field, c.toLatin1());
            } else {
                field->insert(QString(c));
            }
        }
    }

    // Scans the model top to bottom and returns the first match. Rows whose itemAt() is null,
    // which these tests see for status rows, are skipped. Gives -1 when no item has that name.
    int rowOfName(const QString& name)
    {
        ItemListModel& model = list().model();
        for (int row = 0; row < model.rowCount(); ++row) {
            if (const Item* item = model.itemAt(row); item && item->name() == name) {
                return row;
            }
        }
        return -1;
    }

private Q_SLOTS:
    // The order matters: the sandbox and then the server must be running before the seed is sent,
    // and an empty seed result counts as failure.
    void initTestCase()
    {
        QVERIFY(m_sandbox.start());
        QVERIFY2(m_server.start(), qPrintable(m_server.lastError()));
        m_seeded = m_server.seed(seedFile());
        QVERIFY2(!m_seeded.isEmpty(), qPrintable(m_server.lastError()));
    }

    // Every slot starts in English, with no server faults and an empty request log, so per-test
    // log counts start from zero.
    void init()
    {
        m_sandbox.reset();
        L10n::use(u"en"_s);
        QVERIFY(m_server.clearFaults());
        QVERIFY(m_server.clearLog());
    }

    // The open sheet is dismissed before the screen is freed. Waiting for the server to settle
    // keeps this slot's late requests out of the next slot's log.
    void cleanup()
    {
        if (m_view) {
            m_view->sheets().present(std::nullopt);
        }
        m_view.reset();
        QTRY_VERIFY(VaultSandbox::settled(m_server));
    }

    void cleanupTestCase() { m_sandbox.stop(); }

    // --- placeholders and search ---

    void emptyVaultAndNoResultsPlaceholders()
    {
        // Bob's account has no items, so the empty-vault placeholder is shown rather than the
        // no-results one.
        Vault* vault = unlocked(kBob);
        QVERIFY(vault);
        UnlockedView& view = show(*vault);
        // The list's placeholder and the detail column's placeholder are separate: one concerns
        // the items, the other the missing selection.
        QCOMPARE(list().placeholderTitle(), L10n::string(u"empty_vault"_s));
        QCOMPARE(view.placeholder()->title(), L10n::string(u"nothing_selected"_s));
        QVERIFY(!view.placeholder()->isHidden());
        // Any text, even only spaces, narrows the list.
        search(u"  "_s);
        QCOMPARE(list().placeholderTitle(), L10n::string(u"no_results"_s));
        search(QString());
        QCOMPARE(list().placeholderTitle(), L10n::string(u"empty_vault"_s));
        // The search field is empty again here, yet a filter with no matches gives no_results
        // rather than empty_vault.
        view.setFilter(ListFilter::favorites());
        QCOMPARE(list().placeholderTitle(), L10n::string(u"no_results"_s));
    }

    // Each row gives the typed text and the item names expected, in list order.
    void searchFindsEachFieldOnEveryKeystroke_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("name") << u"bank"_s << QStringList{u"Bank"_s};
        // Leading and trailing spaces and letter case are ignored; GitHub's user name is copied as
        // "Octo.Cat" in the clipboard tests.
        QTest::newRow("user name with spaces and capitals") << u"  OCTO.cat "_s
                                                              << QStringList{u"GitHub"_s};
        QTest::newRow("only the host of an address") << u"bank.example"_s
                                                      << QStringList{u"Bank"_s};
        QTest::newRow("a card's masked number") << u"•••• 4242"_s << QStringList{u"Visa"_s};
        QTest::newRow("an identity's name") << u"lovelace"_s << QStringList{u"Ada"_s};
        // "gh-pass" is GitHub's password, as the copy tests show, yet searching it finds nothing.
        QTest::newRow("never a password") << u"gh-pass"_s << QStringList{};
    }

    void searchFindsEachFieldOnEveryKeystroke()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, expected);
        Vault* vault = unlocked(kAlice);
        QVERIFY(vault);
        show(*vault);
        // Typed key by key through search(), so the list is checked after the last of several
        // updates.
        search(typed);
        QCOMPARE(names(list().items()), expected);
        // The list placeholder title is empty exactly when there are results.
        QCOMPARE(list().placeholderTitle().isEmpty(), !expected.isEmpty());
    }

    // --- filters ---

    void filtersChooseTheirItems()
    {
        Vault* vault = unlocked(kAlice);
        QVERIFY(vault);
        // A shared item carrying a personal folder's id, and an item of a folder that is gone.
        QList<Item> items = vault->items();
        // Built from the first seeded item so that every field not set below keeps a real value.
        Item stray = items.first();
        stray.id = u"stray"_s;
        stray.data = JSON::parse(QByteArray(R"({"name": "Stray"})"));
        // A shared item that also names a personal folder; the folder filter below shows that this
        // folder id is ignored.
        stray.collectionId = ref("team");
        stray.folderId = ref("work");
        stray.favorite = false;
        Item lost = stray;
        lost.id = u"lost"_s;
        lost.data = JSON::parse(QByteArray(R"({"name": "Lost"})"));
        // Lost has no collection, a folder id no folder has, type 2 and the favourite flag.
        lost.collectionId.reset();
        lost.folderId = u"no-such-folder"_s;
        lost.type = 2;
        lost.favorite = true;
        items.append(stray);
        items.append(lost);
        VaultTestAccess::setItems(*vault, items);

        UnlockedView& view = show(*vault);
        // Sets a filter and returns the shown names sorted, so these checks ignore list order.
        const auto shown = [&](const ListFilter& filter) {
            view.setFilter(filter);
            QStringList got = names(list().items());
            got.sort();
            return got;
        };
        // Seven seeded items plus Stray and Lost make 9.
        QCOMPARE(shown(ListFilter::all()).size(), 9);
        // Bank lies in the nested subsub folder yet shows under work, so a folder's filter takes
        // in its subfolders; Stray does not show despite its work folder id.
        QCOMPARE(shown(ListFilter::folder(ref("work"))),
                 (QStringList{u"Bank"_s, u"GitHub"_s}));
        QCOMPARE(shown(ListFilter::folder(ref("subsub"))), QStringList{u"Bank"_s});
        // Lost is not counted as folderless, since it carries a folder id; Wi-Fi and Stray belong
        // to a collection.
        QCOMPARE(shown(ListFilter::noFolder()),
                 (QStringList{u"Bare"_s, u"Recipe"_s, u"Visa"_s}));
        QCOMPARE(shown(ListFilter::collection(ref("team"))),
                 (QStringList{u"Stray"_s, u"Wi-Fi"_s}));
        QCOMPARE(shown(ListFilter::favorites()), (QStringList{u"GitHub"_s, u"Lost"_s}));
        QCOMPARE(shown(ListFilter::type(2)), (QStringList{u"Lost"_s, u"Recipe"_s}));
        // A folder id with no folder behind it still matches the items that carry it.
        QCOMPARE(shown(ListFilter::folder(u"no-such-folder"_s)), QStringList{u"Lost"_s});
        // The last filter set was the unknown folder, whose title falls back to the generic
        // folders string; a known folder such as sub is titled with its own name.
        QCOMPARE(list().title(), L10n::string(u"folders"_s));
        view.setFilter(ListFilter::folder(ref("sub")));
        QCOMPARE(list().title(), u"Projects"_s);
        // No filter shows everything again, under the all-items title.
        view.setFilter(std::nullopt);
        QCOMPARE(list().title(), L10n::string(u"all_items"_s));
        QCOMPARE(list().items().size(), 9);
    }

    void sidebarListsFiltersFoldersAndSharedVaults()
    {
        Vault* vault = unlocked(kAlice);
        QVERIFY(vault);
        UnlockedView& view = show(*vault);
        // Rows in order: all, favourites, the four types, no folder, each folder, then each shared
        // collection.
        const QList<ListFilter> rows = view.sidebar()->rowFilters();
        const QList<ListFilter> expected{
            ListFilter::all(),           ListFilter::favorites(),
            ListFilter::type(1),         ListFilter::type(2),
            ListFilter::type(3),         ListFilter::type(4),
            ListFilter::noFolder(),      ListFilter::folder(ref("home")),
            ListFilter::folder(ref("work")), ListFilter::folder(ref("sub")),
            ListFilter::folder(ref("subsub")), ListFilter::collection(ref("team"))};
        QVERIFY(rows == expected);
        // Choosing a row filters the list.
        QListWidget* sidebar = view.sidebar()->list();
        // Picks the row by its visible text; setting the current row is what applies the filter.
        for (int row = 0; row < sidebar->count(); ++row) {
            if (sidebar->item(row)->text() == u"Team"_s) {
                sidebar->setCurrentRow(row);
            }
        }
        QVERIFY(view.filter() == ListFilter::collection(ref("team")));
        // This vault is fresh from the server, so no Stray item is in the collection here.
        QCOMPARE(names(list().items()), QStringList{u"Wi-Fi"_s});

        Vault* bob = unlocked(kBob);
        QVERIFY(bob);
        // Built directly on Bob's vault, with a present callback that does nothing.
        Sidebar alone(*bob, [](std::optional<VaultSheet>) {});
        // For an account with no collections there is no collection row and no shared-vaults
        // heading.
        QVERIFY(!alone.rowFilters().contains(ListFilter::collection(ref("team"))));
        for (int row = 0; row < alone.list()->count(); ++row) {
            QVERIFY(alone.list()->item(row)->text() !=
                    L10n::string(u"shared_vaults"_s));
        }
    }

    void folderIconsFollowIconAndColour_data()
    {
        // "-" leaves the folder's icon unset, while an empty string sets it to an empty value.
        QTest::addColumn<QString>("icon"); // "-" for none
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("emoji");
        QTest::addColumn<QColor>("expected");
        // Passed as the fallback colour to folderIcon() in the test below.
        const QColor accent(0x12, 0x34, 0x56);
        // The folder emoji gives no emoji face, and the folder's own colour is used instead.
        QTest::newRow("folder emoji with a colour") << u"📁"_s << u"#AA3355"_s << QString()
                                                    << QColor(0xAA, 0x33, 0x55);
        // Any other emoji is shown as the emoji itself, and the colour is not compared.
        QTest::newRow("other emoji, no symbol") << u"💼"_s << u"#AA3355"_s << u"💼"_s << QColor();
        QTest::newRow("neither: the accent") << u"-"_s << QString() << QString() << accent;
        // An icon that is set but empty falls back to the accent, just as an unset one does.
        QTest::newRow("empty icon") << QString() << QString() << QString() << accent;
    }

    void folderIconsFollowIconAndColour()
    {
        QFETCH(QString, icon);
        QFETCH(QString, color);
        QFETCH(QString, emoji);
        QFETCH(QColor, expected);
        // The fields follow Folder's declaration order: id, name, a third one left unset, then
        // icon and colour.
        Folder folder{u"f"_s, u"F"_s, std::nullopt,
                      icon == u"-" ? std::nullopt : std::optional<QString>(icon),
                      color.isEmpty() ? std::nullopt : std::optional<QString>(color)};
        const Sidebar::FolderIcon look = Sidebar::folderIcon(folder, QColor(0x12, 0x34, 0x56));
        QCOMPARE(look.emoji, emoji);
        // The colour is compared only when the face is not an emoji.
        if (emoji.isEmpty()) {
            QCOMPARE(look.color, expected);
        }
    }

    void languageSwitchRetitlesTheScreens()
    {
        Vault* vault = unlocked(kAlice);
        QVERIFY(vault);
        UnlockedView& view = show(*vault);
        view.setFilter(ListFilter::favorites());
        // Switching language while the screen is shown retitles it in place, with no new screen or
        // filter.
        L10n::use(u"de"_s);
        QCOMPARE(list().title(), L10n::string(u"favorites"_s));
        // The widget found by the object name "title" is the label the user sees.
        QCOMPARE(list().findChild<QLabel*>(u"title"_s)->text(), u"Favoriten"_s);
        QCOMPARE(list().searchField()->placeholderText(), u"Suchen"_s);
        QCOMPARE(view.sidebar()->button(u"lock"_s)->accessibleName(), u"Sperren"_s);
        QCOMPARE(view.placeholder()->title(), u"Kein Eintrag ausgewählt"_s);
        // Switching back restores the English texts on the same widgets.
        L10n::use(u"en"_s);
        QCOMPARE(list().searchField()->placeholderText(), u"Search"_s);
    }

    // --- rows ---

    void rowsOfferTheirCopyButtonsAndMenu_data()
    {
        // L10n keys of the expected menu entries, in order; "opens" is the address the last entry
        // carries, empty when there is none.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("menu");
        QTest::addColumn<QString>("opens");
        QTest::newRow("user name, password, app id then bare host")
            << u"GitHub"_s << QStringList{u"username"_s, u"password"_s, u"open"_s}
            << u"https://github.com"_s;
        QTest::newRow("password only") << u"Bank"_s << QStringList{u"password"_s, u"open"_s}
                                       << u"https://bank.example.test/login"_s;
        QTest::newRow("neither") << u"Bare"_s << QStringList{} << QString();
        // A note row offers neither copy buttons nor a menu.
        QTest::newRow("a note has no menu") << u"Recipe"_s << QStringList{} << QString();
    }

    void rowsOfferTheirCopyButtonsAndMenu()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, menu);
        QFETCH(QString, opens);
        Vault* vault = unlocked(kAlice);
        QVERIFY(vault);
        show(*vault);
        const int row = rowOfName(name);
        QVERIFY(row >= 0);
        // Built for the row with no parent and owned here, so it is freed when the slot ends.
        std::unique_ptr<QMenu> rowMenu(list().makeRowMenu(row, nullptr));
        QStringList expected;
        for (const QString& key : menu) {
            expected.append(L10n::string(key));
        }
        QCOMPARE(actionTexts(rowMenu.get()), expected);
        const QList<QAction*> actions = rowMenu->actions();
        // The open entry is last, and its data holds the address as a URL.
        QCOMPARE(actions.isEmpty() ? QString() : actions.last()->data().toUrl().toString(),
                 opens);
        const Item* item = list().model().itemAt(row);
        // Every menu entry but the open one has a copy button: GitHub's three entries give two
        // buttons, Bank's two give one, and Bare's none give none.
        QCOMPARE(ItemRowDelegate::buttons(*item).size(),
                 qsizetype(menu.size() - (opens.isEmpty() ? 0 : 1)));
    }

    void copyButtonCopiesWithTheClipboardSetting_data()
    {
        // Clipboard expiry in seconds; 0 means the copied text does not expire.
        QTest::addColumn<int>("seconds");
        QTest::newRow("without expiry") << 0;
        QTest::newRow("expiring after 30 s") << 30;
    }
    void copyButtonCopiesWithTheClipboardSetting()
    {
        QFETCH(int, seconds);
        Vault* vault = unlocked(kAlice);
        QVERIFY(vault);
        // Set before show(), so the screen reads the setting when it copies.
        vault->store().defaults().set(Store::Key::clipboardSeconds, seconds);
        show(*vault);
        // Taken before the click, so the expiry check has a lower bound for when the copy
        // happened.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const int row = rowOfName(u"GitHub"_s);
        ItemList* view = list().list();
        const QRect rect = view->visualRect(list().model().index(row));
        const Item* item = list().model().itemAt(row);
        // The button's rectangle within the row's visual rectangle; an empty one would mean the
        // row has no password button.
        const QRect password =
            ItemRowDelegate::buttonRect(rect, *item, ItemRowDelegate::Button::Password);
        QVERIFY(!password.isEmpty());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, password.center());
        QCOMPARE(QGuiApplication::clipboard()->text(), u"gh-pass"_s);
        // The expiry is the one the settings hold.
        const QString expiry = clipboardExpiryMismatch(before, seconds);
        QVERIFY2(expiry.isEmpty(), qPrintable(expiry));
        // The toast names what was copied, formatted from the copied string with the password's
        // label.
        QCOMPARE(list().toast()->message(),
                 L10n::format(L10n::string(u"copied"_s), {L10n::string(u"password"_s)}));
        // The button copies without selecting its row.
        QVERIFY(!m_view->selection());
        const QRect user =
            ItemRowDelegate::buttonRect(rect, *item, ItemRowDelegate::Button::Username);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, user.center());
        QCOMPARE(QGuiApplication::clipboard()->text(), u"Octo.Cat"_s);
    }

    // Covers the shortcuts: Ctrl+F searches, Down leaves the search for the list, Ctrl+C and
    // Ctrl+B copy, Return opens and Ctrl+L locks.
    void keyboardMovesOpensCopiesAndLocks()
    {
        Vault* vault = unlocked(kAlice);
        QVERIFY(vault);
        UnlockedView& view = show(*vault);
        // Shortcuts reach only an active window, so the test waits until the screen is one.
        QApplication::setActiveWindow(&view);
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(list().searchField()->hasFocus());
        QTest::keyClicks(list().searchField(), u"git"_s);
        // Down in the search field hands the focus to the list and selects the first match,
        // GitHub.
        QTest::keyClick(list().searchField(), Qt::Key_Down);
        QVERIFY(list().list()->hasFocus());
        QCOMPARE(selected(), ref("github"));
        QVERIFY(view.detail());
        // Ctrl+C copies the selected login's password and Ctrl+B its user name.
        QTest::keyClick(list().list(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"gh-pass"_s);
        QTest::keyClick(list().list(), Qt::Key_B, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"Octo.Cat"_s);
        // The full list again, with the focus back in it, so Down can move one row.
        search(QString());
        list().list()->setFocus();
        const int before = list().list()->currentIndex().row();
        QTest::keyClick(list().list(), Qt::Key_Down);
        QCOMPARE(list().list()->currentIndex().row(), before + 1);
        // Return emits openRequested once, carrying the id of the item that is selected.
        QSignalSpy opened(view.list(), &ItemListView::openRequested);
        QTest::keyClick(list().list(), Qt::Key_Return);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(selected(), opened.first().first().toString());
        // Ctrl+L on the window locks the vault itself.
        QTest::keyClick(&view, Qt::Key_L, Qt::ControlModifier);
        QVERIFY(!vault->isUnlocked());
    }

    void copyButtonsAreThereForAssistiveTechnology()
    {
        Vault* vault = unlocked(kAlice);
        QVERIFY(vault);
        show(*vault);
        // The accessibility tree is list, then one child per model row, then one child per copy
        // button.
        QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(list().list());
        QVERIFY(rows);
        QCOMPARE(rows->role(), QAccessible::List);
        // One accessible child for each model row.
        QCOMPARE(rows->childCount(), list().model().rowCount());
        const auto rowNamed = [&](const QString& name) -> QAccessibleInterface* {
            for (int i = 0; i < rows->childCount(); ++i) {
                if (rows->child(i)->text(QAccessible::Name) == name) {
                    return rows->child(i);
                }
            }
            return nullptr;
        };
        QAccessibleInterface* github = rowNamed(u"GitHub"_s);
        QVERIFY(github);
        QCOMPARE(github->role(), QAccessible::ListItem);
        QCOMPARE(github->parent(), rows);
        QCOMPARE(rows->indexOfChild(github), rowOfName(u"GitHub"_s));
        // Each button's accessible name is the copy string, a space and the field's label.
        const QString copy = L10n::string(u"copy"_s) + u' ';
        QStringList names;
        for (int i = 0; i < github->childCount(); ++i) {
            QAccessibleInterface* button = github->child(i);
            QCOMPARE(button->role(), QAccessible::Button);
            QCOMPARE(button->parent(), github);
            QVERIFY(github->rect().contains(button->rect()));
            names.append(button->text(QAccessible::Name));
        }
        QCOMPARE(names, (QStringList{copy + L10n::string(u"username"_s),
                                     copy + L10n::string(u"password"_s)}));
        // Pressing one copies as a click does.
        QAccessibleActionInterface* press = github->child(1)->actionInterface();
        QVERIFY(press);
        QVERIFY(press->actionNames().contains(QAccessibleActionInterface::pressAction()));
        press->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(QGuiApplication::clipboard()->text(), u"gh-pass"_s);
        QCOMPARE(list().toast()->message(),
                 L10n::format(L10n::string(u"copied"_s), {L10n::string(u"password"_s)}));
        // A login with only a password has one button; a note has none.
        QCOMPARE(rowNamed(u"Bank"_s)->childCount(), 1);
        QCOMPARE(rowNamed(u"Bank"_s)->child(0)->text(QAccessible::Name),
                 copy + L10n::string(u"password"_s));
        QCOMPARE(rowNamed(u"Recipe"_s)->childCount(), 0);
        // After the list changes, the rows describe what they show now.
        search(u"bank"_s);
        // Retried, since the accessible children follow the model only once it has changed.
        QTRY_COMPARE(rows->childCount(), list().model().rowCount());
        // Row indices in the accessible tree match the model's, so the Bank row is found by its
        // model row.
        QCOMPARE(rows->child(rowOfName(u"Bank"_s))->text(QAccessible::Name), u"Bank"_s);
    }

    void clickingARowKeepsTheKeyboardInTheList()
    {
        Vault* vault = unlocked(kAlice);
        QVERIFY(vault);
        UnlockedView& view = show(*vault);
        QApplication::setActiveWindow(&view);
        QVERIFY(QTest::qWaitForWindowActive(&view));
        // A click on another row, then on the row already shown.
        const QRect bank = list().list()->visualRect(list().model().index(rowOfName(u"Bank"_s)));
        QTest::mouseClick(list().list()->viewport(), Qt::LeftButton, {}, bank.center());
        QCOMPARE(selected(), ref("bank"));
        QTRY_VERIFY(view.detail() && view.detail()->isVisible());
        // After the click the keyboard stays in the list, not in the detail just shown.
        QVERIFY(list().list()->hasFocus());
        const int row = rowOfName(u"GitHub"_s);
        const QRect rect = list().list()->visualRect(list().model().index(row));
        QTest::mouseClick(list().list()->viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(selected(), ref("github"));
        QTRY_VERIFY(view.detail() && view.detail()->isVisible());
        // A second click on the row already shown keeps both the selection and the list's focus.
        QTest::mouseClick(list().list()->viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(selected(), ref("github"));
        QTRY_VERIFY(list().list()->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"gh-pass"_s);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_B, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"Octo.Cat"_s);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        // Down moves the current row and the selection with it.
        QCOMPARE(list().list()->currentIndex().row(), row + 1);
        QCOMPARE(selected(), *list().model().itemAt(row + 1)->id);
        // Return takes the keyboard on to the detail.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // The focus may be the detail itself or a widget inside it.
        QTRY_VERIFY(view.detail() && view.detail()->isAncestorOf(QApplication::focusWidget()) ||
                    QApplication::focusWidget() == view.detail());
    }

    void narrowWindowGivesTheKeyboardToTheDetailItShows_data()
    {
        QTest::addColumn<bool>("trash");
        QTest::newRow("Ctrl+E edits") << false;
        QTest::newRow("Delete asks to trash") << true;
    }
    void narrowWindowGivesTheKeyboardToTheDetailItShows()
    {
        QFETCH(bool, trash);
        Vault* vault = unlocked(kAlice);
        QVERIFY(vault);
        // A phone-sized window, which makes the screen switch to its compact one-column layout.
        UnlockedView& view = show(*vault, {390, 844});
        QTRY_VERIFY(view.compact());
        QApplication::setActiveWindow(&view);
        QVERIFY(QTest::qWaitForWindowActive(&view));
        const QRect row = list().list()->visualRect(list().model().index(rowOfName(u"Bank"_s)));
        QTest::mouseClick(list().list()->viewport(), Qt::LeftButton, {}, row.center());
        // In the compact layout a click opens the detail column.
        QCOMPARE(view.column(), UnlockedView::Column::Detail);
        QVERIFY(view.detail());
        // The detail has the keyboard, so its own keys work without a further click.
        QTRY_VERIFY(QApplication::focusWidget() == view.detail() ||
                    view.detail()->isAncestorOf(QApplication::focusWidget()));
        if (trash) {
            auto* detail = qobject_cast<ItemDetailView*>(view.detail());
            QVERIFY(detail);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
            // Delete only asks; rejecting the question removes the dialog, and the item is not
            // trashed.
            QTRY_VERIFY(detail->trashConfirmation());
            detail->trashConfirmation()->reject();
            QTRY_VERIFY(!detail->trashConfirmation());
        } else {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_E, Qt::ControlModifier);
            QVERIFY(view.sheet());
            // Ctrl+E presents the edit sheet, whose id is "edit-" followed by the item's id.
            QCOMPARE(view.sheet()->id(), u"edit-"_s + ref("bank"));
        }
    }

    void restoringTheWindowIsNoNewAppearance()
    {
        Vault* vault = unlocked(kAlice);
        QVERIFY(vault);
        // Cleared after the unlock, so only the screen's own requests are counted.
        QVERIFY(m_server.clearLog());
        UnlockedView& view = show(*vault);
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTRY_VERIFY(!list().busy().busy());
        QTRY_VERIFY(VaultSandbox::settled(m_server));
        // Showing the screen asks the server once whether the vault changed.
        QCOMPARE(m_server.log(u"GET"_s, u"/api/sync/revision"_s).size(), 1);
        // Minimising and restoring the window adds no check: the count is still 1 after it.
        view.setWindowState(Qt::WindowMinimized);
        QCoreApplication::processEvents();
        view.setWindowState(Qt::WindowNoState);
        view.showNormal();
        QCoreApplication::processEvents();
        QTRY_VERIFY(!list().busy().busy());
        QTRY_VERIFY(VaultSandbox::settled(m_server));
        QCOMPARE(m_server.log(u"GET"_s, u"/api/sync/revision"_s).size(), 1);
        // Showing the list again, as a narrow window does on the way back, asks again.
        list().hide();
        list().show();
        // Hiding and showing the list widget counts as a new appearance and asks a second time.
        QTRY_COMPARE(m_server.log(u"GET"_s, u"/api/sync/revision"_s).size(), 2);
        QTRY_VERIFY(!list().busy().busy());
    }

    // --- add menu, sheets and selection ---

    void addMenuPlacesTheNewItem_data()
    {
        // The list of the filter to set: 2 picks type(4), 3 picks folder sub, and any other value
        // the team collection.
        QTest::addColumn<int>("filterCase"); // 2 type, 3 folder, 5 collection
        // The type the new item should get; it picks the add menu's action at index chosen − 1.
        QTest::addColumn<int>("chosen");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("collection");
        // Under a type filter the chosen action sets the type, 3 here rather than the filter's 4,
        // and no folder or collection is preset.
        QTest::newRow("type filter") << 2 << 3 << QString() << QString();
        // Under folder sub the new item is placed in that folder, whatever type is chosen.
        QTest::newRow("folder filter") << 3 << 2 << u"sub"_s << QString();
        QTest::newRow("shared vault filter") << 5 << 1 << QString() << u"team"_s;
    }

    void addMenuPlacesTheNewItem()
    {
        QFETCH(int, filterCase);
        QFETCH(int, chosen);
        QFETCH(QString, folder);
        QFETCH(QString, collection);
        Vault* vault = unlocked(kAlice);
        QVERIFY(vault);
        UnlockedView& view = show(*vault);
        view.setFilter(filterCase == 2   ? ListFilter::type(4)
                       : filterCase == 3 ? ListFilter::folder(ref("sub"))
                                         : ListFilter::collection(ref("team")));
        QList<QAction*> actions = list().addMenu()->actions();
        // One action per item type.
        QCOMPARE(actions.size(), 4);
        actions[chosen - 1]->trigger();
        QVERIFY(view.sheet());
        // The sheet's value holds an Edit; std::get would throw if it held another kind of sheet.
        const auto& edit = std::get<VaultSheet::Edit>(view.sheet()->value);
        // No item means a new one rather than an edit of an existing one.
        QVERIFY(!edit.item);
        QCOMPARE(edit.type, chosen);
        QCOMPARE(edit.folderId.value_or(QString()),
                 folder.isEmpty() ? QString() : m_server.id(folder));
        QCOMPARE(edit.collectionId.value_or(QString()),
                 collection.isEmpty() ? QString() : m_server.id(collection));
        QVERIFY(view.sheets().dialog());
        QVERIFY(view.sheets().dialog()->isVisible());
        // The new item is typed from its name on.
        QTRY_VERIFY(QApplication::focusWidget() &&
                    QApplication::focusWidget()->objectName() == u"name"_s &&
                    view.sheets().dialog()->isAncestorOf(QApplication::focusWidget()));
    }

    void sheetsReplaceAndDismiss()
    {
        Vault* vault = unlocked(kAlice);
        QVERIFY(vault);
        UnlockedView& view = show(*vault);
        view.sidebar()->button(u"generator"_s)->click();
        QCOMPARE(view.sheet()->id(), u"generator"_s);
        // A QPointer turns null once the dialog is destroyed, which the replacement check below
        // relies on.
        QPointer<QDialog> generator = view.sheets().dialog();
        QVERIFY(generator && generator->windowModality() == Qt::WindowModal);
        // The same id keeps the sheet; another one replaces it.
        view.present(VaultSheet::generator());
        // Presenting a sheet with the same id keeps the very same dialog.
        QCOMPARE(view.sheets().dialog(), generator.data());
        list().avatarButton()->click();
        QCOMPARE(view.sheet()->id(), u"settings"_s);
        // Retried, as the old dialog may be destroyed only after the event loop runs.
        QTRY_VERIFY(!generator);
        // Escape dismisses it.
        QDialog* settings = view.sheets().dialog();
        // Escape closes the dialog and leaves no sheet presented.
        QTest::keyClick(settings, Qt::Key_Escape);
        QVERIFY(!view.sheet());
    }

    void savingANewItemSelectsIt()
    {
        Vault* vault = unlocked(kAlice);
        QVERIFY(vault);
        UnlockedView& view = show(*vault);
        view.setSelection(ref("bank"));
        // An edit of an existing item keeps the selection.
        const Item github = *list().model().itemAt(rowOfName(u"GitHub"_s));
        // A save from the edit of an existing item leaves the current selection alone.
        view.sheetSaved(VaultSheet::edit(github, 1), github.id);
        QCOMPARE(selected(), ref("bank"));

        Item note;
        note.type = 2;
        note.data = JSON::parse(QByteArray(R"({"name": "Fresh note"})"));
        // Saved through the vault, not the sheet; finish() gives the new item's id.
        const QString id = finish(vault->save(note));
        // Waits for the list to pick up the saved note before it is selected.
        QTRY_VERIFY(rowOfName(u"Fresh note"_s) >= 0);
        // A save from a new-item sheet selects what was saved, shows its detail and moves the
        // current row to it.
        view.sheetSaved(VaultSheet::edit(std::nullopt, 2), id);
        QCOMPARE(selected(), id);
        QVERIFY(view.detail());
        QVERIFY(view.placeholder()->isHidden());
        QCOMPARE(list().list()->currentIndex().row(), rowOfName(u"Fresh note"_s));
        // The server is seeded once for the whole case, so the note is trashed before the slot
        // ends.
        finish(vault->trash(*list().model().itemAt(rowOfName(u"Fresh note"_s))));
    }

    void selectionIsClearedWhenTheItemGoesAway()
    {
        Vault* vault = unlocked(kAlice);
        QVERIFY(vault);
        UnlockedView& view = show(*vault);
        Item note;
        note.type = 2;
        note.data = JSON::parse(QByteArray(R"({"name": "Doomed"})"));
        const QString id = finish(vault->save(note));
        QTRY_VERIFY(rowOfName(u"Doomed"_s) >= 0);
        // Setting the current index is enough to make the row the selection.
        list().list()->setCurrentIndex(list().model().index(rowOfName(u"Doomed"_s)));
        QCOMPARE(selected(), id);
        // A QPointer, so the detail's destruction can be seen below.
        QPointer<QWidget> detail = view.detail();
        QVERIFY(detail);
        // Another item builds a fresh detail.
        view.setSelection(ref("bank"));
        // Selecting another item destroys the old detail rather than reusing it.
        QTRY_VERIFY(!detail);
        view.setSelection(id);
        const Item doomed = *list().model().itemAt(rowOfName(u"Doomed"_s));
        finish(vault->trash(doomed));
        // Trashing the selected item takes it out of the list, and the selection, the detail and
        // its placeholder follow.
        QTRY_VERIFY(!view.selection());
        QVERIFY(!view.detail());
        QVERIFY(!view.placeholder()->isHidden());
        QCOMPARE(view.placeholder()->title(), L10n::string(u"nothing_selected"_s));
    }

    void narrowWindowShowsOneColumn()
    {
        Vault* vault = unlocked(kAlice);
        QVERIFY(vault);
        UnlockedView& view = show(*vault, {390, 844});
        QTRY_VERIFY(view.compact());
        QVERIFY(list().isVisible());
        // The compact layout shows only the list, with the sidebar hidden.
        QVERIFY(!view.sidebar()->isVisible());
        // Moving in the list stays in it; a click opens the item.
        list().list()->setCurrentIndex(list().model().index(rowOfName(u"Bank"_s)));
        // Changing the current row alone stays in the list column.
        QCOMPARE(view.column(), UnlockedView::Column::Content);
        const QRect row = list().list()->visualRect(list().model().index(rowOfName(u"Bank"_s)));
        QTest::mouseClick(list().list()->viewport(), Qt::LeftButton, {}, row.center());
        // A click opens the item's detail column, hiding the list.
        QCOMPARE(view.column(), UnlockedView::Column::Detail);
        QCOMPARE(selected(), ref("bank"));
        QVERIFY(!list().isVisible());
        list().sidebarButton()->click(); // hidden, still wired
        QCOMPARE(view.column(), UnlockedView::Column::Sidebar);
        QVERIFY(view.sidebar()->isVisible());
    }

    // --- appearance check and status rows ---

    void appearanceAsksWhetherTheVaultChanged()
    {
        Vault* vault = unlocked(kAlice);
        QVERIFY(vault);
        QVERIFY(m_server.clearLog());
        // Every revision check answers 500; the error shown is the body's message, "Boom".
        QVERIFY(m_server.addFault(Fault::withStatus(u"/api/sync/revision"_s, 500,
                                                    R"({"error": "boom", "message": "Boom"})")));
        show(*vault);
        QTRY_VERIFY(!list().busy().busy());
        // One check on appearance, which fails, with no retry before the busy state ends.
        QCOMPARE(m_server.log(u"GET"_s, u"/api/sync/revision"_s).size(), 1);
        QCOMPARE(list().busy().error(), u"Boom"_s);
        // The error line is the first row while the vault is online.
        QVERIFY(list().model().statusAt(0) == ItemListModel::Status::ErrorLine);
        QCOMPARE(list().errorLine()->text(),
                 L10n::format(L10n::string(u"offline_error"_s), {u"Boom"_s}));
        // Retried, as the line's container may become visible only after layout.
        QTRY_VERIFY(list().errorLine()->parentWidget()->isVisible());
    }

    // The error line shows what is current: a sync that works after a failed check (the
    // list's own, or a sync's) takes its error away.
    void aSyncThatWorksClearsTheErrorLine_data()
    {
        // The path of the one request that fails; the fault is set for GET only.
        QTest::addColumn<QString>("failing"); // the path whose failure is shown
        QTest::newRow("the list's check") << u"/api/sync/revision"_s;
        QTest::newRow("a sync") << u"/api/sync"_s;
    }

    void aSyncThatWorksClearsTheErrorLine()
    {
        QFETCH(QString, failing);
        Vault* vault = unlocked(kAlice);
        QVERIFY(vault);
        QVERIFY(m_server.addFault(Fault::withStatus(failing, 500,
                                                    R"({"error": "boom", "message": "Boom"})")
                                      .on(u"GET"_s)));
        show(*vault);
        QTRY_VERIFY(!list().busy().busy());
        // With the sync path failing, the screen's own check still works, so a failing sync is
        // started with the refresh button.
        if (failing == u"/api/sync"_s) {
            list().refreshButton()->click();
            QTRY_COMPARE(vault->syncError(), std::optional(u"Boom"_s));
        }
        // Retried: the error line's row appears after the failure is reported.
        QTRY_VERIFY(list().model().rowOfStatus(ItemListModel::Status::ErrorLine) >= 0);
        QCOMPARE(list().errorLine()->text(),
                 L10n::format(L10n::string(u"offline_error"_s), {u"Boom"_s}));

        // The server is back; the sync button's sync works.
        QVERIFY(m_server.clearFaults());
        // Counted before the click, so the wait below sees the new sync and not an earlier one.
        const int syncs = int(m_server.log(u"GET"_s, u"/api/sync"_s).size());
        list().refreshButton()->click();
        // Waits for a newer sync whose last answer is 200.
        QTRY_VERIFY(m_server.log(u"GET"_s, u"/api/sync"_s).size() > syncs &&
                    m_server.log(u"GET"_s, u"/api/sync"_s).last().status == 200);
        // A sync that works removes the error line, clears the vault's sync error and the busy
        // state's error.
        QTRY_COMPARE(list().model().rowOfStatus(ItemListModel::Status::ErrorLine), -1);
        QVERIFY(!vault->syncError());
        QVERIFY(!list().busy().error());
        QTRY_VERIFY(VaultSandbox::settled(m_server));
    }

    void offlineShowsTheBannerFirstAndNoErrorLine()
    {
        Vault* vault = unlocked(kAlice);
        QVERIFY(vault);
        // The revision check's connection is dropped, which leaves the vault offline; that can
        // take up to 20 s.
        QVERIFY(m_server.addFault(Fault::dropped(u"/api/sync/revision"_s)));
        show(*vault);
        QTRY_VERIFY_WITH_TIMEOUT(vault->online() == false, 20000);
        QTRY_VERIFY(!list().busy().busy());
        // Offline there is one status row only, the banner, and no error line.
        QCOMPARE(list().model().statusRowCount(), 1);
        QVERIFY(list().model().statusAt(0) == ItemListModel::Status::Banner);
        QTRY_VERIFY(list().banner()->isVisible());
        // The items stay listed while offline: at least the seven seeded.
        QVERIFY(list().items().size() >= 7);
        QVERIFY(m_server.clearFaults());
        // Once the faults are cleared, a server check brings the vault back online and the
        // banner's row goes away.
        finish(vault->checkServer());
        QTRY_VERIFY(vault->online() == true);
        QTRY_COMPARE(list().model().rowOfStatus(ItemListModel::Status::Banner), -1);
    }

    // --- icons ---

    void siteIconIsAskedOncePerHost()
    {
        Vault* vault = unlocked(kAlice);
        QVERIFY(vault);
        // Cleared so the icon requests below are the only ones counted.
        QVERIFY(m_server.clearLog());
        ItemIcon first(*vault, login(u"one"_s, {u"iosapp://x"_s, u"https://www.once.example/a"_s}),
                       40);
        first.show();
        QTRY_VERIFY(first.site().has_value());
        QCOMPARE(first.face(), ItemIcon::Face::Site);
        QCOMPARE(m_server.log(u"GET"_s, u"/api/icons/once.example"_s).size(), 1);
        // The icon request carries no authorization header.
        QVERIFY(m_server.log(u"GET"_s, u"/api/icons/once.example"_s)
                    .first()
                    .header(u"authorization"_s)
                    .isEmpty());
        // A bare host matching the first item's; siteLoaded still fires, but from what is already
        // held.
        ItemIcon second(*vault, login(u"two"_s, {u"once.example"_s}), 40);
        QSignalSpy loaded(&second, &ItemIcon::siteLoaded);
        second.show();
        QTRY_COMPARE(loaded.size(), 1);
        QCOMPARE(second.face(), ItemIcon::Face::Site);
        // Both icons together cost a single request to the icon path.
        QCOMPARE(m_server.logUnder(u"/api/icons/"_s).size(), 1);
    }

    void failedIconIsRemembered()
    {
        Vault* vault = unlocked(kAlice);
        QVERIFY(vault);
        // The icon answers 404; each icon then falls back to the symbol face.
        QVERIFY(m_server.addFault(Fault::withStatus(u"/api/icons/missing.example"_s, 404)));
        QVERIFY(m_server.clearLog());
        // Two icons in turn, each destroyed before the next is made.
        for (int i = 0; i < 2; ++i) {
            ItemIcon icon(*vault, login(u"m"_s, {u"missing.example"_s}), 40);
            QSignalSpy loaded(&icon, &ItemIcon::siteLoaded);
            icon.show();
            QTRY_COMPARE(loaded.size(), 1);
            QCOMPARE(icon.face(), ItemIcon::Face::Symbol);
        }
        // The failure was kept: the second icon made no request.
        QCOMPARE(m_server.logUnder(u"/api/icons/"_s).size(), 1);
    }

    void oversizedIconIsRefused_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QByteArray>("body");
        // Plain PBM pictures: images written as text.
        QTest::newRow("wider than 1024 pixels")
            << u"wide.example"_s << QByteArray("P1\n1500 2\n") + QByteArray("0 ").repeated(3000);
        // A valid 2×2 picture padded with 1100 × 1024 = 1,126,400 spaces, above 1 MiB's 1,048,576
        // bytes.
        QTest::newRow("answer over 1 MiB")
            << u"heavy.example"_s
            << QByteArray("P1\n2 2\n0 1 1 0") + QByteArray(" ").repeated(1100 * 1024);
    }

    void oversizedIconIsRefused()
    {
        QFETCH(QString, host);
        QFETCH(QByteArray, body);
        Vault* vault = unlocked(kAlice);
        QVERIFY(vault);
        QVERIFY(m_server.addFault(Fault::withStatus(u"/api/icons/"_s + host, 200, body)));
        ItemIcon icon(*vault, login(u"h"_s, {host}), 40);
        QSignalSpy loaded(&icon, &ItemIcon::siteLoaded);
        icon.show();
        // Up to 20 s, for the large answer to arrive and be refused.
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 20000);
        QCOMPARE(icon.face(), ItemIcon::Face::Symbol);
        // An entry exists for the host but holds no picture, so the refusal is held like a
        // failure.
        const auto kept = IconCache::shared().cached(host);
        QVERIFY(kept && !*kept);
    }

    void smallPbmIconIsShown()
    {
        Vault* vault = unlocked(kAlice);
        QVERIFY(vault);
        // A plain PBM of 2×2 pixels within the limits, answered with 200.
        QVERIFY(m_server.addFault(Fault::withStatus(u"/api/icons/pbm.example"_s, 200,
                                                    QByteArray("P1\n2 2\n0 1 1 0\n"))));
        ItemIcon icon(*vault, login(u"p"_s, {u"pbm.example"_s}), 40);
        QSignalSpy loaded(&icon, &ItemIcon::siteLoaded);
        icon.show();
        QTRY_COMPARE(loaded.size(), 1);
        // A small picture that decodes gives the site face.
        QCOMPARE(icon.face(), ItemIcon::Face::Site);
    }

    void noIconRequestWhereTheRulesSayNo_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("dotless host") << u"dotless"_s;
        QTest::newRow("numeric host") << u"numeric"_s;
        QTest::newRow("only an app identifier") << u"app"_s;
        QTest::newRow("a note") << u"note"_s;
        QTest::newRow("emoji icon") << u"emoji"_s;
        QTest::newRow("icons off in the configuration") << u"off"_s;
        QTest::newRow("no server address") << u"noserver"_s;
    }

    void noIconRequestWhereTheRulesSayNo()
    {
        QFETCH(QString, kind);
        Vault* vault = unlocked(kAlice);
        QVERIFY(vault);
        // The default for most kinds: an https address with a dotted host, which the kinds below
        // replace or keep.
        Item item = login(u"n"_s, {u"https://rules-"_s + kind + u".example"_s});
        if (kind == u"dotless") {
            item = login(u"n"_s, {u"https://intranet"_s});
        } else if (kind == u"numeric") {
            item = login(u"n"_s, {u"https://10.0.0.1/admin"_s});
        } else if (kind == u"app") {
            item = login(u"n"_s, {u"androidapp://com.rules.example"_s});
        } else if (kind == u"note") {
            // A note keeping the login's address still asks for no icon.
            item.type = 2;
        } else if (kind == u"emoji") {
            // The item's icon type says emoji instead of auto.
            item = login(u"n"_s, {u"https://rules-emoji.example"_s}, u"emoji"_s);
        } else if (kind == u"off") {
            // Icons are switched off in the server's configuration, and the vault reads it again
            // before the check.
            QVERIFY(m_server.setOptions(QJsonObject{
                {u"config"_s,
                 QJsonObject{{u"features"_s, QJsonObject{{u"icons"_s, false},
                                                          {u"breachCheck"_s, true},
                                                          {u"passkeys"_s, false}}}}}}));
            finish(vault->refreshConfig());
            QVERIFY(vault->config() && !vault->config()->features.icons);
        } else if (kind == u"noserver") {
            // Without a server address in the settings there is no place to ask.
            vault->store().defaults().remove(Store::Key::serverUrl);
        }
        QVERIFY(m_server.clearLog());
        // siteHost() gives no host for every kind, and the icon shown makes no request.
        QVERIFY(!ItemIcon::siteHost(*vault, item));
        ItemIcon icon(*vault, item, 40);
        icon.show();
        QCOMPARE(m_server.logUnder(u"/api/icons/"_s).size(), 0);
        QVERIFY(icon.face() != ItemIcon::Face::Site);
        // Gives the server back an empty configuration, so later slots see no changed features.
        QVERIFY(m_server.setOptions(QJsonObject{{u"config"_s, QJsonObject{}}}));
    }

    void withoutConfigurationIconsAreAsked()
    {
        Vault* vault = unlocked(kAlice);
        QVERIFY(vault);
        // Either there is no configuration or it has icons on; in both cases the host is given.
        QVERIFY(vault->config() == std::nullopt || vault->config()->features.icons);
        const Item item = login(u"c"_s, {u"https://noconfig.example"_s});
        QCOMPARE(ItemIcon::siteHost(*vault, item).value_or(QString()), u"noconfig.example"_s);
    }

    void pictureAndEmojiFaces()
    {
        Vault* vault = unlocked(kAlice);
        QVERIFY(vault);
        // A 4×4 blue picture, written as PNG into the byte array through the buffer.
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // Builds a type-2 item with no addresses, so only the icon field can decide the face.
        const auto withIcon = [](const QString& type, const QString& value) {
            Item item;
            item.id = u"p"_s;
            item.type = 2;
            item.data = JSON::parse(QString::fromUtf8(R"({"icon": {"type": "%1", "value": "%2"}})").arg(type, value));
            return item;
        };
        // A base64 data URL of that PNG gives the picture face.
        const QString dataUrl = u"data:image/png;base64,"_s + QString::fromLatin1(png.toBase64());
        QCOMPARE(ItemIcon(*vault, withIcon(u"image"_s, dataUrl), 40).face(),
                 ItemIcon::Face::Picture);
        // Base64 that does not decode, like a picture given by a remote address, falls back to the
        // symbol face.
        QCOMPARE(ItemIcon(*vault, withIcon(u"image"_s, u"data:image/png;base64,@@"_s), 40).face(),
                 ItemIcon::Face::Symbol);
        QCOMPARE(ItemIcon(*vault, withIcon(u"image"_s, u"https://x.test/a.png"_s), 40).face(),
                 ItemIcon::Face::Symbol);
        // An emoji icon with a value gives the emoji face; an empty value falls back to the symbol
        // face.
        QCOMPARE(ItemIcon(*vault, withIcon(u"emoji"_s, u"🔑"_s), 40).face(),
                 ItemIcon::Face::Emoji);
        QCOMPARE(ItemIcon(*vault, withIcon(u"emoji"_s, QString()), 40).face(),
                 ItemIcon::Face::Symbol);
    }
};

// QTEST_MAIN creates the QApplication that the widgets, clipboard and accessibility need before
// the slots run.
QTEST_MAIN(TestBrowseUi)
#include "tst_browse_ui.moc"
