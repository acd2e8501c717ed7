/*
 * Builds the sidebar's list from the vault: fixed filter rows, a folder tree, shared vaults when
 * there are any, and a bar of four tool buttons below. Each selectable row stores its position in
 * m_rowFilters under kFilterRole, and header rows store -1 and cannot be selected. rebuild clears
 * the list and m_rowFilters together, then adds every row again. It runs on folder, collection,
 * language and palette changes, and ends by reselecting the remembered filter through setFilter.
 * m_rebuilding makes the currentItemChanged handler ignore changes made in code, so filterChosen
 * is emitted only for a row the user picks.
 */
#include "screens/Sidebar.h"

#include "components/Palette.h"
#include "core/l10n/L10n.h"
#include "screens/FolderTree.h"
#include "screens/ItemTypes.h"
#include "session/Vault.h"
#include "ui/Appearance.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"
#include "ui/TextStyle.h"

#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolButton>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

constexpr int kFilterRole = Qt::UserRole + 1; // index into the sidebar's filters, -1 for headers
// Tree depth of a folder row; paint indents by it, so a depth of 2 starts the icon at left + 16 +
// 2 × 14 = left + 44.
constexpr int kDepthRole = Qt::UserRole + 2;
constexpr int kIndentPerLevel = 14;
// One size shared by the list's icon size, the painted icon rectangle, the symbol icons and the
// emoji pixmap, so all of them line up.
constexpr int kIconPixels = 18;

// Indents folder rows by their depth in the tree.
class SidebarDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Draws the whole row itself. A selected row gets a tint wash, and a hovered non-header row
    // gets a faint text-colour wash. A header is drawn as uppercase footnote text with no icon.
    // Any other row draws its icon and then its name, elided to fit.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        const QWidget* widget = option.widget;
        const bool header = index.data(kFilterRole).toInt() < 0;
        QPainter& p = *painter;
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        // The 8 px side inset and 1 px vertical inset make each wash a rounded pill with a small
        // gap between adjacent rows.
        const QRectF row = QRectF(option.rect).adjusted(8, 1, -8, -1);
        if (option.state & QStyle::State_Selected) {
            QColor wash = ui::tintOf(widget);
            // A stronger alpha on dark schemes (0.32 against 0.16) keeps the selection visible
            // against a dark background.
            wash.setAlphaF(ui::schemeOf(widget) == ui::ColorScheme::Dark ? 0.32 : 0.16);
            p.setPen(Qt::NoPen);
            p.setBrush(wash);
            p.drawRoundedRect(row, 8, 8);
        } else if (option.state & QStyle::State_MouseOver && !header) {
            QColor wash = Palette::text().in(widget);
            wash.setAlphaF(0.05);
            p.setPen(Qt::NoPen);
            p.setBrush(wash);
            p.drawRoundedRect(row, 8, 8);
        }
        int x = option.rect.left() + 16 + index.data(kDepthRole).toInt() * kIndentPerLevel;
        if (header) {
            // Headers ignore depth and always start at the base indent.
            x = option.rect.left() + 16;
            p.setFont(ui::font(ui::TextStyle::Footnote, QFont::DemiBold));
            p.setPen(Palette::secondaryText().in(widget));
            // Starting 6 px below the row top pushes the header label down, leaving space above it
            // to separate it from the rows before.
            p.drawText(QRect(x, option.rect.top() + 6, option.rect.right() - x, option.rect.height() - 6),
                       Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString().toUpper());
            // The painter is restored on this early return too, so the save on entry is always
            // paired.
            p.restore();
            return;
        }
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        // Centred vertically on the row, with 1 px nudged down.
        const QRect iconRect(x, option.rect.center().y() - kIconPixels / 2 + 1, kIconPixels,
                             kIconPixels);
        icon.paint(&p, iconRect);
        x += kIconPixels + 8;
        p.setFont(ui::font(ui::TextStyle::Body));
        p.setPen(Palette::text().in(widget));
        // The text box runs from 8 px after the icon to 12 px short of the right edge, and the
        // name is elided to that width.
        const QRect text(x, option.rect.top(), option.rect.right() - 12 - x, option.rect.height());
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(p.font()).elidedText(index.data(Qt::DisplayRole).toString(),
                                                     Qt::ElideRight, text.width()));
        p.restore();
    }

    // Keeps the base width but fixes the height: 34 px for headers and 36 px for filter rows.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(index.data(kFilterRole).toInt() < 0 ? 34 : 36);
        return size;
    }
};

// Renders an emoji into an icon. The pixmap is 36 × 36 device pixels at a ratio of 2, so drawing
// into the 18 × 18 logical rectangle fills it at double resolution. The font is 85% of the icon
// size, about 15.3 px.
QIcon emojiIcon(const QString& emoji)
{
    QPixmap pixmap(kIconPixels * 2, kIconPixels * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setFont(ui::systemFont(kIconPixels * 0.85));
    p.drawText(QRectF(0, 0, kIconPixels, kIconPixels), Qt::AlignCenter, emoji);
    return QIcon(pixmap);
}

} // namespace

// The list is filled by the retranslate call at the end, after every button and connection exists.
Sidebar::Sidebar(Vault& vault, SheetBinding sheet, QWidget* parent)
    : QWidget(parent)
    , m_vault(vault)
    , m_sheet(std::move(sheet))
{
    auto* stack = ui::vstack(this, 0);

    // The title stays untranslated, so retranslate does not touch it.
    auto* title = new ui::Text(u"Ostrel"_s, ui::TextStyle::Title2); // the product's name
    title->setStyle(ui::TextStyle::Title2, QFont::Bold);
    title->setContentsMargins(16, 14, 16, 8);
    stack->addWidget(title);

    m_list = new QListWidget;
    m_list->setObjectName(u"sidebar"_s);
    m_list->setFrameShape(QFrame::NoFrame);
    // The delegate is parented to the list, so it is destroyed with it.
    m_list->setItemDelegate(new SidebarDelegate(m_list));
    m_list->setIconSize({kIconPixels, kIconPixels});
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setTextElideMode(Qt::ElideRight);
    stack->addWidget(m_list, 1);
    // Header rows, out-of-range indices and the null item that clear() produces are all ignored
    // here, so only a real filter row updates m_filter and emits filterChosen.
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* current) {
        if (m_rebuilding || !current) {
            return;
        }
        const int index = current->data(kFilterRole).toInt();
        if (index < 0 || index >= m_rowFilters.size()) {
            return;
        }
        m_filter = m_rowFilters[index];
        Q_EMIT filterChosen(m_filter);
    });

    // The bottom bar: four labelled buttons spread over the width.
    auto* bar = ui::hstack(0, ui::padding(8, 6));
    // The key is used three ways: as the button's object name, as its localization key in
    // retranslate, and as the lookup key for button(). The symbol name is kept as a property so
    // retranslate can redraw the icon in the current tint.
    const struct
    {
        QString key;
        QString symbol;
    } buttons[] = {{u"sync"_s, u"arrow.clockwise"_s},
                   {u"generator"_s, u"wand.and.stars"_s},
                   {u"settings"_s, u"gearshape"_s},
                   {u"lock"_s, u"lock"_s}};
    for (const auto& b : buttons) {
        // A spacer goes before every button except the first: four buttons get three spacers,
        // which spreads them across the bar.
        if (!m_buttons.isEmpty()) {
            ui::addSpacer(bar);
        }
        auto* button = new QToolButton;
        button->setObjectName(b.key);
        button->setProperty("symbol", b.symbol);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setAutoRaise(true);
        button->setIconSize({22, 22});
        button->setMinimumSize(40, 36);
        bar->addWidget(button);
        m_buttons.append(button);
    }
    stack->addLayout(bar);
    // The coroutine starts at once and is not awaited, so the click returns immediately. Catching
    // everything keeps a failed sync from escaping the coroutine.
    connect(button(u"sync"_s), &QToolButton::clicked, this, [this] {
        // A failed sync shows in the list through the vault's sync error.
        [](Vault& vault) -> QCoro::Task<> {
            try {
                co_await vault.sync();
            } catch (...) {
            }
        }(m_vault);
    });
    connect(button(u"generator"_s), &QToolButton::clicked, this,
            [this] { m_sheet(VaultSheet::generator()); });
    connect(button(u"settings"_s), &QToolButton::clicked, this,
            [this] { m_sheet(VaultSheet::settings()); });
    connect(button(u"lock"_s), &QToolButton::clicked, this, [this] { m_vault.lock(); });

    // Folder or collection changes rebuild every row, and the current filter is selected again
    // afterwards.
    connect(&m_vault, &Vault::foldersChanged, this, &Sidebar::rebuild);
    connect(&m_vault, &Vault::collectionsChanged, this, &Sidebar::rebuild);
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &Sidebar::retranslate);
    retranslate();
}

// An emoji other than the plain folder one is shown as is. An empty or absent icon, or the folder
// emoji itself, falls back to the folder symbol, coloured by the folder's own colour or else by
// the accent passed in.
Sidebar::FolderIcon Sidebar::folderIcon(const Folder& folder, const QColor& accent)
{
    if (folder.icon && !folder.icon->isEmpty() && *folder.icon != u"📁"_s) {
        return {*folder.icon, {}};
    }
    return {{}, folder.color ? Palette::accent(folder.color, false) : accent};
}

// A linear search over the four buttons by object name; an unknown key gives nullptr.
QToolButton* Sidebar::button(const QString& labelKey) const
{
    for (QToolButton* button : m_buttons) {
        if (button->objectName() == labelKey) {
            return button;
        }
    }
    return nullptr;
}

// Walks the list in row order and skips header rows (index -1), so the result matches the order
// the rows appear on screen.
QList<ListFilter> Sidebar::rowFilters() const
{
    QList<ListFilter> filters;
    for (int row = 0; row < m_list->count(); ++row) {
        const int index = m_list->item(row)->data(kFilterRole).toInt();
        if (index >= 0) {
            filters.append(m_rowFilters[index]);
        }
    }
    return filters;
}

// Sets each button's text, accessible name and tooltip from its key, and redraws its icon in the
// current tint. It then rebuilds the list, because every row label also comes from L10n.
void Sidebar::retranslate()
{
    const QColor tint = ui::tintOf(this);
    for (QToolButton* button : m_buttons) {
        const QString text = L10n::string(button->objectName());
        button->setText(text);
        button->setAccessibleName(text);
        button->setToolTip(text);
        button->setIcon(ui::Symbol::icon(button->property("symbol").toString(), tint, 22));
    }
    m_list->setAccessibleName(L10n::string(u"folders"_s));
    rebuild();
}

void Sidebar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        retranslate(); // the symbols take the new tint
    }
}

// m_rebuilding is held across the reselection so the programmatic current-item change emits
// nothing. Clearing first means a filter with no matching row, such as a deleted folder's, leaves
// no row selected. m_filter keeps the filter anyway, so a later rebuild can select it again if the
// row returns.
void Sidebar::setFilter(const std::optional<ListFilter>& filter)
{
    m_filter = filter;
    m_rebuilding = true;
    m_list->setCurrentItem(nullptr);
    m_list->clearSelection();
    if (filter) {
        for (int row = 0; row < m_list->count(); ++row) {
            const int index = m_list->item(row)->data(kFilterRole).toInt();
            // The first row whose filter compares equal wins.
            if (index >= 0 && m_rowFilters[index] == *filter) {
                m_list->setCurrentRow(row);
                break;
            }
        }
    }
    m_rebuilding = false;
}

void Sidebar::addHeader(const QString& text)
{
    auto* item = new QListWidgetItem(text, m_list);
    // No item flags means the row cannot be selected, focused or hovered into a current item.
    item->setFlags(Qt::NoItemFlags);
    item->setData(kFilterRole, -1);
    item->setData(kDepthRole, 0);
}

QListWidgetItem* Sidebar::addRow(const QString& text, const QIcon& icon, const ListFilter& filter,
                                 int depth)
{
    auto* item = new QListWidgetItem(icon, text, m_list);
    // The index is taken before the append, so it is exactly this filter's position: the first row
    // gets 0, the second 1, and so on.
    item->setData(kFilterRole, int(m_rowFilters.size()));
    item->setData(kDepthRole, depth);
    item->setData(Qt::AccessibleTextRole, text);
    m_rowFilters.append(filter);
    return item;
}

// Row order: all items, favourites, one row per item type, the Folders header, no folder, the
// folder tree with its depths, and then the shared vaults section only when the vault has
// collections.
void Sidebar::rebuild()
{
    // Set before clear(), because clearing changes the current item and would otherwise run the
    // selection handler on stale indices.
    m_rebuilding = true;
    m_list->clear();
    // The list and m_rowFilters are emptied together so that every stored index keeps pointing at
    // its own filter.
    m_rowFilters.clear();
    const QColor tint = ui::tintOf(this);
    const auto symbol = [&](const QString& name) {
        return ui::Symbol::icon(name, tint, kIconPixels);
    };

    addRow(L10n::string(u"all_items"_s), symbol(u"square.grid.2x2"_s), ListFilter::all());
    addRow(L10n::string(u"favorites"_s), symbol(u"star"_s), ListFilter::favorites());
    for (const int code : itemTypes) {
        addRow(L10n::string(typeLabelKey(code)), symbol(typeSymbol(code)), ListFilter::type(code));
    }

    addHeader(L10n::string(u"folders"_s));
    addRow(L10n::string(u"no_folder"_s), symbol(u"folder"_s), ListFilter::noFolder());
    for (const FolderEntry& entry : folderTree(m_vault.folders())) {
        const Folder& folder = entry.folder;
        const FolderIcon look = folderIcon(folder, tint);
        // An empty emoji means the folder symbol in the colour folderIcon chose; otherwise the
        // emoji is drawn as the icon.
        const QIcon icon = look.emoji.isEmpty()
                               ? ui::Symbol::icon(u"folder"_s, look.color, kIconPixels)
                               : emojiIcon(look.emoji);
        addRow(folder.name, icon, ListFilter::folder(folder.id), entry.depth);
    }

    if (!m_vault.collections().isEmpty()) {
        addHeader(L10n::string(u"shared_vaults"_s));
        for (const Collection& collection : m_vault.collections()) {
            addRow(collection.name, symbol(u"person.2"_s), ListFilter::collection(collection.id));
        }
    }
    // Cleared before setFilter, which sets and clears it again around the reselection.
    m_rebuilding = false;
    setFilter(m_filter);
}

} // namespace ostrel
