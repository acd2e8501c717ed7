/*
 * Builds the screen of the item list: a toolbar, an always-visible search field, and the list with
 * a placeholder drawn over it, plus the offline banner and the error line handed to the list as
 * status rows. Vault signals reload the model or refresh the status. Search text and filter go
 * into the model, and refreshRows then updates the title and placeholder and marks the selection
 * again. The selection is held as an item id, and markSelection maps it back to a row after each
 * model reset, with m_marking silencing the currentChanged handler while it does. Copy buttons and
 * the row menu act only on items of type 1, copying through the secure clipboard and confirming
 * with a toast.
 */
#include "screens/ItemListView.h"

#include "components/Avatar.h"
#include "components/Busy.h"
#include "components/ErrorText.h"
#include "components/OfflineBanner.h"
#include "components/Palette.h"
#include "components/Toast.h"
#include "core/l10n/L10n.h"
#include "core/storage/SecureClipboard.h"
#include "core/storage/Store.h"
#include "screens/ContentUnavailable.h"
#include "screens/ItemList.h"
#include "screens/ItemListModel.h"
#include "screens/ItemSearch.h"
#include "screens/ItemTypes.h"
#include "session/Vault.h"
#include "ui/Appearance.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/TextStyle.h"

#include <QAction>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

// The avatar button is six pixels larger than this, leaving a three-pixel margin on each side for
// the avatar placed at (3, 3).
constexpr int kAvatarSize = 30;

// The button is created without a parent; the layout it is added to gives it one.
QToolButton* symbolButton(const QString& objectName)
{
    auto* button = new QToolButton;
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setIconSize({20, 20});
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    return button;
}

} // namespace

ItemListView::ItemListView(Vault& vault, SheetBinding sheet, QWidget* parent)
    : QWidget(parent)
    , m_vault(vault)
    , m_sheet(std::move(sheet))
{
    m_model = new ItemListModel(vault, this);
    m_busy = new Busy(this);

    auto* stack = ui::vstack(this, 0);

    // Toolbar: the account (settings) leading, the title, then refresh, lock and add.
    auto* bar = ui::hstack(6, QMargins(10, 8, 10, 4), Qt::AlignVCenter);
    m_sidebarButton = symbolButton(u"showSidebar"_s);
    // It stays hidden until setShowsSidebarButton shows it.
    m_sidebarButton->hide();
    bar->addWidget(m_sidebarButton);
    m_avatarButton = symbolButton(u"settings"_s);
    m_avatarButton->setFixedSize(kAvatarSize + 6, kAvatarSize + 6);
    m_avatar = new Avatar(vault.profile(), kAvatarSize, m_avatarButton);
    // Clicks go through the avatar to the button beneath it.
    m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_avatar->setGeometry(3, 3, kAvatarSize, kAvatarSize);
    bar->addWidget(m_avatarButton);
    m_title = new QLabel;
    m_title->setObjectName(u"title"_s);
    m_title->setFont(ui::font(ui::TextStyle::Title3, QFont::Bold));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setMinimumWidth(40);
    bar->addWidget(m_title, 1);
    m_refresh = symbolButton(u"refresh"_s);
    bar->addWidget(m_refresh);
    m_lock = symbolButton(u"lock"_s);
    bar->addWidget(m_lock);
    m_add = symbolButton(u"add"_s);
    // A click opens the type menu straight away.
    m_add->setPopupMode(QToolButton::InstantPopup);
    m_addMenu = new QMenu(m_add);
    m_add->setMenu(m_addMenu);
    bar->addWidget(m_add);
    stack->addLayout(bar);

    // The search field, always shown.
    m_search = new QLineEdit;
    m_search->setObjectName(u"search"_s);
    m_search->setClearButtonEnabled(true);
    // The icon is left empty here; retranslate sets it with the current tint.
    m_searchIcon = m_search->addAction(QIcon(), QLineEdit::LeadingPosition);
    m_search->setMinimumHeight(34);
    // The filter catches the Down arrow; see eventFilter.
    m_search->installEventFilter(this);
    auto* searchRow = ui::hstack(0, QMargins(12, 4, 12, 8));
    searchRow->addWidget(m_search);
    stack->addLayout(searchRow);

    // The list with its placeholder centred over it.
    auto* body = new QWidget;
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(0, 0, 0, 0);
    m_list = new ItemList(*m_model);
    grid->addWidget(m_list, 0, 0);
    // The placeholder shares the list's grid cell and lets mouse events through, so the list stays
    // clickable under it.
    m_placeholder = new ContentUnavailable(u"tray"_s, QString());
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    grid->addWidget(m_placeholder, 0, 0);
    stack->addWidget(body, 1);

    // The status rows.
    m_banner = new OfflineBanner([&vault]() -> QCoro::Task<> { return vault.checkServer(); });
    m_list->setStatusWidget(ItemListModel::Status::Banner, m_banner);
    m_errorRow = new QWidget;
    m_errorText = new ErrorText;
    m_errorText->setWordWrap(true);
    ui::vstack(m_errorRow, 0, QMargins(16, 6, 16, 6))->addWidget(m_errorText);
    m_list->setStatusWidget(ItemListModel::Status::ErrorLine, m_errorRow);

    m_toast = new Toast(this);

    connect(m_avatarButton, &QToolButton::clicked, this,
            [this] { m_sheet(VaultSheet::settings()); });
    connect(m_refresh, &QToolButton::clicked, this, &ItemListView::refresh);
    connect(m_lock, &QToolButton::clicked, this, [this] { m_vault.lock(); });
    connect(m_sidebarButton, &QToolButton::clicked, this, &ItemListView::sidebarRequested);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_model->setQuery(text);
        refreshRows();
    });
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // Skipped while markSelection moves the current index itself, so restoring a
                // selection does not look like a user's choice.
                if (m_marking) {
                    return;
                }
                // Status rows and items without an id leave the selection unchanged.
                const Item* item = current.isValid() ? m_model->itemAt(current.row()) : nullptr;
                if (!item || !item->id) {
                    return;
                }
                m_selection = item->id;
                // ClearAndSelect makes the current row the only selected one.
                m_list->selectionModel()->select(current, QItemSelectionModel::ClearAndSelect);
                Q_EMIT selectionChosen(m_selection);
            });
    connect(m_list, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        // A click selects the item and leaves the keyboard in the list (a narrow window then
        // shows its detail).
        const Item* item = m_model->itemAt(index.row());
        if (item && item->id) {
            m_selection = item->id;
            Q_EMIT selectionChosen(m_selection);
            Q_EMIT rowClicked(*item->id);
        }
    });
    connect(m_list, &ItemList::copyRequested, this, &ItemListView::copyFromRow);
    connect(m_list, &ItemList::openRequested, this, [this](int row) {
        const Item* item = m_model->itemAt(row);
        if (item && item->id) {
            m_selection = item->id;
            Q_EMIT selectionChosen(m_selection);
            Q_EMIT openRequested(*item->id);
        }
    });
    connect(m_list, &ItemList::menuRequested, this, [this](int row, const QPoint& global) {
        QMenu* menu = makeRowMenu(row, this);
        // Items other than logins give an empty menu, which is deleted instead of shown.
        // WA_DeleteOnClose frees a shown menu once it closes.
        if (menu->isEmpty()) {
            delete menu;
            return;
        }
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(global);
    });

    // Each of these lists affects the rows or the title, so all three reload.
    connect(&vault, &Vault::itemsChanged, this, &ItemListView::reload);
    connect(&vault, &Vault::foldersChanged, this, &ItemListView::reload);
    connect(&vault, &Vault::collectionsChanged, this, &ItemListView::reload);
    connect(&vault, &Vault::onlineChanged, this, &ItemListView::refreshStatus);
    connect(&vault, &Vault::syncErrorChanged, this, [this] {
        // A sync that worked makes the failure of an earlier check of this list old news too:
        // the error line shows what is current.
        if (!m_vault.syncError() && !m_busy->busy() && m_busy->error()) {
            m_busy->setError(std::nullopt);
        }
        refreshStatus();
    });
    connect(&vault, &Vault::stateChanged, this, &ItemListView::refreshProfile);
    // An error from this view's own check changes the error line too.
    connect(m_busy, &Busy::errorChanged, this, &ItemListView::refreshStatus);
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this,
            &ItemListView::retranslate);
    // Fills texts and icons once at construction; later calls come from language and palette
    // changes.
    retranslate();
}

ItemListView::~ItemListView() = default;

void ItemListView::retranslate()
{
    // The symbols are drawn in the widget's current tint, so a palette change calls this again.
    const QColor tint = ui::tintOf(this);
    const auto label = [&](QToolButton* button, const QString& text, const QString& symbol) {
        button->setAccessibleName(text);
        button->setToolTip(text);
        if (!symbol.isEmpty()) {
            button->setIcon(ui::Symbol::icon(symbol, tint, 20));
        }
    };
    label(m_sidebarButton, L10n::string(u"folders"_s), u"sidebar.left"_s);
    // No symbol for this button: the avatar is its face.
    label(m_avatarButton, L10n::string(u"settings"_s), QString());
    label(m_refresh, L10n::string(u"sync"_s), u"arrow.clockwise"_s);
    label(m_lock, L10n::string(u"lock"_s), u"lock"_s);
    label(m_add, L10n::string(u"add_item"_s), u"plus"_s);
    // The type menu is rebuilt on each call. Clearing it deletes the old actions that the menu
    // owns, together with their connections.
    m_addMenu->clear();
    for (const int code : itemTypes) {
        QAction* action = m_addMenu->addAction(ui::Symbol::icon(typeSymbol(code), tint, 18),
                                               L10n::string(typeLabelKey(code)));
        connect(action, &QAction::triggered, this, [this, code] {
            // A new item starts in the folder or collection the list is showing.
            const ListFilter& filter = m_model->filter();
            std::optional<QString> folderId;
            std::optional<QString> collectionId;
            if (const auto* folder = filter.as<ListFilter::Folder>()) {
                folderId = folder->id;
            }
            if (const auto* collection = filter.as<ListFilter::Collection>()) {
                collectionId = collection->id;
            }
            m_sheet(VaultSheet::edit(std::nullopt, code, folderId, collectionId));
        });
    }
    m_search->setPlaceholderText(L10n::string(u"search"_s));
    m_searchIcon->setIcon(
        ui::Symbol::icon(u"magnifyingglass"_s, Palette::secondaryText().in(this), 18));
    m_search->setAccessibleName(L10n::string(u"search"_s));
    refreshStatus();
    refreshRows();
}

void ItemListView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each appearance asks the server whether the vault changed. A window coming back from
    // the background (restored after being minimised) is no new appearance of the list.
    if (!event->spontaneous()) {
        // Errors from the check land in m_busy, whose errorChanged refreshes the status.
        m_busy->run([&vault = m_vault]() { return vault.syncIfChanged(); });
    }
}

void ItemListView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        retranslate(); // the symbols take the new tint
    }
}

bool ItemListView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The key is handled only when there are item rows to move into.
        if (key->key() == Qt::Key_Down && m_model->itemCount() > 0) {
            // From the search field, the arrow goes on into the list.
            m_list->setFocus();
            const int row = m_selection ? m_model->rowOf(*m_selection) : -1;
            // Goes to the selected item's row, or else to the first item row. With the banner
            // showing and nothing selected, that is row 1.
            m_list->setCurrentIndex(
                m_model->index(row >= 0 ? row : m_model->statusRowCount()));
            // Returning true consumes the key, so the line edit does not also handle it.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ItemListView::refresh()
{
    // The task is not awaited by anyone. Its failure is swallowed here and surfaces through the
    // vault's sync error.
    [](Vault& vault) -> QCoro::Task<> {
        try {
            co_await vault.sync();
        } catch (...) {
            // Shown through the vault's sync error.
        }
    }(m_vault);
}

void ItemListView::setFilter(const ListFilter& filter)
{
    m_model->setFilter(filter);
    refreshRows();
}

const ListFilter& ItemListView::filter() const
{
    return m_model->filter();
}

void ItemListView::setSelection(const std::optional<QString>& id)
{
    m_selection = id;
    markSelection();
}

void ItemListView::setShowsSidebarButton(bool shows)
{
    m_sidebarButton->setVisible(shows);
}

QString ItemListView::title() const
{
    const ListFilter& filter = m_model->filter();
    if (filter.as<ListFilter::Favorites>()) {
        return L10n::string(u"favorites"_s);
    }
    if (const auto* type = filter.as<ListFilter::Type>()) {
        return L10n::string(typeLabelKey(type->code));
    }
    // An id not found among the folders falls back to the generic folders label; collections do
    // the same below.
    if (const auto* folder = filter.as<ListFilter::Folder>()) {
        for (const Folder& f : m_vault.folders()) {
            if (f.id == folder->id) {
                return f.name;
            }
        }
        return L10n::string(u"folders"_s);
    }
    if (filter.as<ListFilter::NoFolder>()) {
        return L10n::string(u"no_folder"_s);
    }
    if (const auto* collection = filter.as<ListFilter::Collection>()) {
        for (const Collection& c : m_vault.collections()) {
            if (c.id == collection->id) {
                return c.name;
            }
        }
        return L10n::string(u"shared_vaults"_s);
    }
    return L10n::string(u"all_items"_s);
}

QList<Item> ItemListView::items() const
{
    return m_model->items();
}

QString ItemListView::placeholderTitle() const
{
    // Gives an empty string while the placeholder is hidden.
    return m_placeholder->isHidden() ? QString() : m_placeholder->title();
}

void ItemListView::reload()
{
    // The model is reloaded first, because the status and row updates read its rows.
    m_model->reload();
    refreshStatus();
    refreshRows();
}

void ItemListView::refreshRows()
{
    m_title->setText(title());
    m_list->setAccessibleName(title());
    const bool empty = m_model->itemCount() == 0;
    if (empty) {
        // A search text or any filter other than All means the vault may hold items the list does
        // not show, so "no_results" is chosen over "empty_vault".
        const bool narrowed = !m_search->text().isEmpty() || !m_model->filter().as<ListFilter::All>();
        m_placeholder->setTitle(L10n::string(narrowed ? u"no_results"_s : u"empty_vault"_s));
    }
    m_placeholder->setVisible(empty);
    markSelection();
}

void ItemListView::markSelection()
{
    // setCurrentIndex below emits currentChanged synchronously; the flag makes that handler
    // return.
    m_marking = true;
    const int row = m_selection ? m_model->rowOf(*m_selection) : -1;
    if (row >= 0) {
        const QModelIndex index = m_model->index(row);
        m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    } else {
        // If the selected item is not listed, the list shows no selection, but m_selection keeps
        // the id so the item is marked again once it reappears.
        m_list->selectionModel()->clearSelection();
    }
    m_marking = false;
}

std::optional<QString> ItemListView::errorMessage() const
{
    // While offline the banner explains the state, so no error line is shown.
    if (m_vault.online() == false) {
        return std::nullopt;
    }
    // This view's own check error takes precedence over the vault's sync error.
    if (m_busy->error()) {
        return m_busy->error();
    }
    return m_vault.syncError();
}

void ItemListView::refreshStatus()
{
    const bool offline = m_vault.online() == false;
    m_banner->setOnline(m_vault.online());
    m_banner->setSyncState(m_vault.profile().has_value(), m_vault.store().vaultSyncedAt());
    const std::optional<QString> message = errorMessage();
    // The message is wrapped in the localised "offline_error" text.
    m_errorText->setError(message ? std::optional<QString>(L10n::format(
                                        L10n::string(u"offline_error"_s), {*message}))
                                  : std::nullopt);
    // Changing the status rows resets the model, which drops the selection, hence markSelection
    // right after.
    m_model->setStatus(offline, message.has_value());
    markSelection();
}

void ItemListView::refreshProfile()
{
    m_avatar->setProfile(m_vault.profile());
}

void ItemListView::copy(const QString& label, const QString& value)
{
    // The value goes to the secure clipboard together with the store's clipboard time.
    SecureClipboard::copy(value, m_vault.store().clipboardSeconds());
    m_toast->setMessage(L10n::format(L10n::string(u"copied"_s), {label}));
}

void ItemListView::copyFromRow(int row, ItemRowDelegate::Button button)
{
    const Item* item = m_model->itemAt(row);
    // Only items of type 1 have copy buttons; an empty value copies nothing.
    if (!item || item->type != 1) {
        return;
    }
    if (button == ItemRowDelegate::Button::Username && !item->username().isEmpty()) {
        copy(L10n::string(u"username"_s), item->username());
    } else if (button == ItemRowDelegate::Button::Password && !item->password().isEmpty()) {
        copy(L10n::string(u"password"_s), item->password());
    }
}

QMenu* ItemListView::makeRowMenu(int row, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const Item* item = m_model->itemAt(row);
    if (!item || item->type != 1) {
        return menu;
    }
    const QColor tint = ui::tintOf(this);
    // The menu's actions keep a copy of the item, because the pointer into the vault's list may be
    // invalid by the time an action is triggered.
    const Item shown = *item;
    if (!shown.username().isEmpty()) {
        QAction* action = menu->addAction(ui::Symbol::icon(u"person"_s, tint, 18),
                                          L10n::string(u"username"_s));
        connect(action, &QAction::triggered, this, [this, shown] {
            copy(L10n::string(u"username"_s), shown.username());
        });
    }
    if (!shown.password().isEmpty()) {
        QAction* action =
            menu->addAction(ui::Symbol::icon(u"key"_s, tint, 18), L10n::string(u"password"_s));
        connect(action, &QAction::triggered, this, [this, shown] {
            copy(L10n::string(u"password"_s), shown.password());
        });
    }
    // The open action appears only when a website can be derived from the item, and opens it
    // through the toast.
    if (const std::optional<QUrl> website = websiteOf(shown)) {
        QAction* action =
            menu->addAction(ui::Symbol::icon(u"safari"_s, tint, 18), L10n::string(u"open"_s));
        action->setData(*website);
        connect(action, &QAction::triggered, this,
                [this, url = *website] { m_toast->openInBrowser(url); });
    }
    return menu;
}

} // namespace ostrel
