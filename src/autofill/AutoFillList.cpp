/*
 * Shows the autofill login chooser as one flat list model whose entries are headers, item rows, a
 * note, a remember switch and an empty message. refresh is the only builder: it asks AutoFillLists
 * for the suggestions, same-domain and remaining items, lays them out as entries and resets the
 * model. It then lays a fresh RememberSwitch over the switch row. Delegate sizes and paints each
 * entry by its kind. Activation goes through activate and choose, which may queue a site link in
 * the vault before asking the model to fill. Search edits, vault item changes, domain, mode and
 * language changes all rebuild the list.
 */
#include "autofill/AutoFillList.h"

#include "autofill/AutoFillBar.h"
#include "autofill/AutoFillModel.h"
#include "components/Palette.h"
#include "core/l10n/L10n.h"
#include "screens/ItemIcon.h"
#include "session/Vault.h"
#include "ui/Appearance.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/TextStyle.h"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

// Item-row height, icon side and the horizontal inset shared by every entry kind.
constexpr int kRowHeight = 56;
constexpr int kIconSize = 36;
constexpr int kInset = 16;

// kind decides which fields matter. link is set on same-domain and remaining rows, the only ones
// whose choice may queue a site link.
struct Entry
{
    AutoFillList::Kind kind = AutoFillList::Kind::row;
    QString text; // header, note and empty texts
    Item item;    // rows
    bool link = false;
};

// The site-remembering switch: its title on the left, a track on the right.
class RememberSwitch final : public QAbstractButton
{
public:
    // Checkable and keyboard-focusable, so Space toggles it like any QAbstractButton.
    explicit RememberSwitch(QWidget* parent = nullptr) : QAbstractButton(parent)
    {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFont(ui::font(ui::TextStyle::Footnote));
        setObjectName(u"autofill.remember"_s);
    }

    QSize sizeHint() const override { return {240, 44}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A 46×28 track at the right inset, vertically centred.
        const QRectF track(width() - kInset - 46, (height() - 28) / 2.0, 46, 28);
        p.setPen(Palette::text().in(this));
        p.setFont(font());
        // The label runs from the left inset to 8 px before the track and wraps if needed.
        const QRect textRect(kInset, 0, int(track.left()) - kInset - 8, height());
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, text());
        QPainterPath path;
        path.addRoundedRect(track, 14, 14);
        p.fillPath(path, isChecked() ? ui::tintOf(this) : Palette::outline().in(this));
        const qreal knob = 24;
        // The 24 px knob sits 2 px inside the track: at the right end when on, the left when off.
        const qreal x = isChecked() ? track.right() - knob - 2 : track.left() + 2;
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
        // The focus ring is drawn 3 px outside the track.
        if (hasFocus()) {
            QPen ring(ui::tintOf(this), 2);
            p.setPen(ring);
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(track.adjusted(-3, -3, 3, 3), 17, 17);
        }
    }
};

} // namespace

class AutoFillList::Entries final : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    void setEntries(std::vector<Entry> entries)
    {
        // A reset removes the view's index widgets, so refresh must lay a new switch over the
        // switch row after every call.
        beginResetModel();
        m_entries = std::move(entries);
        endResetModel();
    }
    const std::vector<Entry>& entries() const { return m_entries; }
    // vector::at throws on a row outside the list.
    const Entry& at(int row) const { return m_entries.at(std::size_t(row)); }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_entries.size());
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        if (!index.isValid()) {
            return Qt::NoItemFlags;
        }
        // Only item rows can be selected; headers, notes, the switch row and the empty message
        // take no selection or hover wash.
        return at(index.row()).kind == Kind::row ? Qt::ItemIsEnabled | Qt::ItemIsSelectable
                                                 : Qt::NoItemFlags;
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid()) {
            return {};
        }
        const Entry& entry = at(index.row());
        switch (role) {
        case KindRole:
            return int(entry.kind);
        case ItemIdRole:
            // An item without an id yields a null QVariant.
            return entry.item.id ? QVariant(*entry.item.id) : QVariant();
        case LinkRole:
            return entry.link;
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            if (entry.kind == Kind::row) {
                // Rows read as "title, subtitle" to screen readers and keyboard search.
                return rowTitle(entry.item) + u", "_s + rowSubtitle(entry.item);
            }
            return entry.text;
        default:
            return {};
        }
    }

    static QString rowTitle(const Item& item)
    {
        // An unnamed item shows an em dash.
        return item.name().isEmpty() ? u"—"_s : item.name();
    }

    // The username first, else the first URI, else nothing.
    static QString rowSubtitle(const Item& item)
    {
        if (!item.username().isEmpty()) {
            return item.username();
        }
        const QList<QString> uris = item.uris();
        return uris.isEmpty() ? QString() : uris.first();
    }

private:
    std::vector<Entry> m_entries;
};

class AutoFillList::Delegate final : public QStyledItemDelegate
{
public:
    Delegate(Entries* entries, QWidget* view) : QStyledItemDelegate(view), m_entries(entries), m_view(view) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const Entry& entry = m_entries->at(index.row());
        // Before layout option.rect may have no width, so the view's width is used.
        const int width = option.rect.width() > 0 ? option.rect.width() : m_view->width();
        switch (entry.kind) {
        case Kind::row:
            return {width, kRowHeight};
        case Kind::header:
            return {width, 40};
        case Kind::rememberSwitch:
            return {width, 48};
        case Kind::note:
        case Kind::empty: {
            const QFontMetrics metrics(
                ui::font(entry.kind == Kind::note ? ui::TextStyle::Footnote : ui::TextStyle::Body));
            // Note and empty heights follow the word-wrapped text in the width less both insets
            // (at least 1 px), plus 20 px for the 10 px margins used in paint; e.g. two 16 px
            // lines give 52.
            const QRect bounds = metrics.boundingRect(QRect(0, 0, qMax(1, width - 2 * kInset), 10000),
                                                      Qt::TextWordWrap, entry.text);
            return {width, bounds.height() + 20};
        }
        }
        // Reached only if kind holds a value outside the enum.
        return {width, kRowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        const Entry& entry = m_entries->at(index.row());
        const QRect r = option.rect;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QColor secondary = Palette::secondaryText().in(m_view);
        switch (entry.kind) {
        case Kind::header:
            painter->setFont(ui::font(ui::TextStyle::Footnote, QFont::DemiBold));
            painter->setPen(secondary);
            // Headers sit on the bottom of their 40 px band, 4 px above the rows, on one elided
            // line.
            painter->drawText(r.adjusted(kInset, 14, -kInset, -4),
                              Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                              painter->fontMetrics().elidedText(entry.text, Qt::ElideRight,
                                                                r.width() - 2 * kInset));
            break;
        case Kind::note:
        case Kind::empty:
            painter->setFont(
                ui::font(entry.kind == Kind::note ? ui::TextStyle::Footnote : ui::TextStyle::Body));
            painter->setPen(secondary);
            painter->drawText(r.adjusted(kInset, 10, -kInset, -10),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, entry.text);
            break;
        case Kind::rememberSwitch:
            // Nothing to paint here, because the RememberSwitch index widget covers this row.
            break; // the switch widget lies over it
        case Kind::row:
            paintRow(*painter, option, entry.item);
            break;
        }
        painter->restore();
    }

private:
    void paintRow(QPainter& p, const QStyleOptionViewItem& option, const Item& item) const
    {
        const QRect r = option.rect;
        const bool selected = option.state.testFlag(QStyle::State_Selected);
        const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
        if (selected || hovered) {
            QColor wash = ui::tintOf(m_view);
            // A selected row gets a stronger wash (16 %) than a hovered one (7 %).
            wash.setAlphaF(selected ? 0.16 : 0.07);
            p.fillRect(r, wash);
        }
        const QRect icon(r.left() + kInset, r.top() + (r.height() - kIconSize) / 2, kIconSize,
                         kIconSize);
        // The provider holds no server address: no site icon is ever fetched or shown.
        ItemIcon::paint(p, QRectF(icon), item, ItemIcon::picture(item), std::nullopt, m_view);

        int right = r.right() - kInset;
        // A one-time-code item gets an 18 px clock mark at the right, and the text loses 30 px of
        // width to it.
        if (!item.totp().isEmpty()) {
            const QRectF mark(right - 18, r.top() + (r.height() - 18) / 2.0, 18, 18);
            ui::Symbol::paint(p, mark, u"clock.badge.checkmark"_s,
                              Palette::secondaryText().in(m_view));
            right -= 18 + 12;
        }
        const int left = icon.right() + 1 + 12;
        const int width = qMax(0, right - left);
        const QFont titleFont = ui::font(ui::TextStyle::Body);
        const QFont subtitleFont = ui::font(ui::TextStyle::Footnote);
        const QFontMetrics titleMetrics(titleFont);
        const QFontMetrics subtitleMetrics(subtitleFont);
        // Title, a 2 px gap and subtitle form one block centred vertically in the row.
        const int block = titleMetrics.height() + 2 + subtitleMetrics.height();
        const int top = r.top() + (r.height() - block) / 2;
        p.setFont(titleFont);
        p.setPen(Palette::text().in(m_view));
        p.drawText(QRect(left, top, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   titleMetrics.elidedText(Entries::rowTitle(item), Qt::ElideRight, width));
        p.setFont(subtitleFont);
        p.setPen(Palette::secondaryText().in(m_view));
        p.drawText(QRect(left, top + titleMetrics.height() + 2, width, subtitleMetrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   subtitleMetrics.elidedText(Entries::rowSubtitle(item), Qt::ElideRight, width));
        p.setPen(Palette::outline().in(m_view));
        // The separator starts at the text, not the row edge, so it is indented past the icon.
        p.drawLine(left, r.bottom(), r.right(), r.bottom());
    }

    Entries* m_entries;
    QWidget* m_view;
};

AutoFillList::AutoFillList(AutoFillModel& model, QWidget* parent)
    : QWidget(parent), m_model(model)
{
    setObjectName(u"autofill.chooser"_s);
    auto* stack = ui::vstack(this, 0);

    m_bar = new AutoFillBar;
    // Cancel from the bar, by button or Escape, ends the request through the model.
    connect(m_bar, &AutoFillBar::cancelled, this, [this] { m_model.cancel(); });
    stack->addWidget(m_bar);

    // The search field, always displayed under the bar.
    auto* drawer = new QWidget;
    auto* drawerStack = ui::vstack(drawer, 0, ui::padding(12, 8));
    m_search = new QLineEdit;
    m_search->setObjectName(u"autofill.search"_s);
    m_search->setClearButtonEnabled(true);
    m_search->setFont(ui::font(ui::TextStyle::Body));
    m_search->setMinimumHeight(36);
    m_search->setTextMargins(8, 0, 8, 0);
    // The filter sends Down from the search field into the list; see eventFilter.
    m_search->installEventFilter(this);
    drawerStack->addWidget(m_search);
    stack->addWidget(drawer);

    m_entries = new Entries(this);
    m_view = new QListView;
    m_view->setObjectName(u"autofill.list"_s);
    m_view->setModel(m_entries);
    m_view->setItemDelegate(new Delegate(m_entries, m_view));
    m_view->setFrameShape(QFrame::NoFrame);
    // Entry kinds have different heights, so every size hint must be asked for.
    m_view->setUniformItemSizes(false);
    // Mouse tracking is needed for State_MouseOver, which drives the hover wash.
    m_view->setMouseTracking(true);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->viewport()->setAutoFillBackground(false);
    m_view->setAutoFillBackground(false);
    stack->addWidget(m_view, 1);

    connect(m_view, &QAbstractItemView::activated, this, &AutoFillList::activate);
    // Where the style does not activate on a single click, a click activates here; where it does,
    // activated already handles it, so a row is never chosen twice.
    connect(m_view, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (!m_view->style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr,
                                        m_view)) {
            activate(index);
        }
    });
    connect(m_search, &QLineEdit::textChanged, this, &AutoFillList::refresh);
    connect(&m_model.vault(), &Vault::itemsChanged, this, &AutoFillList::refresh);
    connect(&m_model, &AutoFillModel::domainsChanged, this, &AutoFillList::refresh);
    connect(&m_model, &AutoFillModel::modeChanged, this, &AutoFillList::refresh);
    // retranslate also calls refresh, since the header, note and switch texts are localised.
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &AutoFillList::retranslate);

    setTabOrder(m_bar->cancelButton(), m_search);
    setTabOrder(m_search, m_view);
    retranslate();
    // Focusing the chooser puts the cursor in the search field.
    setFocusProxy(m_search);
}

void AutoFillList::retranslate()
{
    m_search->setPlaceholderText(L10n::string(u"autofill_search"_s));
    m_search->setAccessibleName(L10n::string(u"autofill_search"_s));
    refresh();
}

QAbstractButton* AutoFillList::rememberSwitch() const
{
    // Found by object name among the view's descendants; null while no no-match section is shown.
    return m_view->findChild<QAbstractButton*>(u"autofill.remember"_s);
}

QStringList AutoFillList::headers() const
{
    QStringList texts;
    for (const Entry& entry : m_entries->entries()) {
        if (entry.kind == Kind::header) {
            texts.append(entry.text);
        }
    }
    return texts;
}

void AutoFillList::refresh()
{
    const std::optional<QString> host = m_model.host();
    // The bar shows the host, or the app name when there is none.
    m_bar->setTitle(host.value_or(u"Ostrel"_s));
    m_lists = AutoFillLists::of(m_model.vault(), m_model.mode(), host, m_search->text(), m_prepared);

    std::vector<Entry> entries;
    // Room for every item plus up to six other entries: three headers, the note, the switch and
    // the empty message.
    entries.reserve(std::size_t(m_lists.suggestions.size() + m_lists.sameDomain.size() +
                                m_lists.remaining.size()) + 6);
    if (!m_lists.suggestions.isEmpty()) {
        entries.push_back({Kind::header,
                           L10n::format(L10n::string(u"autofill_for_target"_s), {host.value_or(QString())}),
                           {}, false});
        for (const Item& item : std::as_const(m_lists.suggestions)) {
            // Suggestion rows carry no link, so choosing one never queues a site link.
            entries.push_back({Kind::row, {}, item, false});
        }
    }
    if (!m_lists.sameDomain.isEmpty()) {
        entries.push_back({Kind::header, L10n::string(u"autofill_same_domain"_s), {}, false});
        for (const Item& item : std::as_const(m_lists.sameDomain)) {
            entries.push_back({Kind::row, {}, item, true});
        }
    }
    // The no-match section appears only when a host is known and nothing matches it.
    const bool noMatchSection = m_lists.suggestions.isEmpty() && host.has_value();
    if (noMatchSection) {
        entries.push_back(
            {Kind::note, L10n::format(L10n::string(u"autofill_no_match_for"_s), {*host}), {}, false});
        entries.push_back({Kind::rememberSwitch, {}, {}, false});
    }
    // The last header is always added: "choose login" when both earlier sections are empty, else
    // "others".
    entries.push_back({Kind::header,
                       m_lists.suggestions.isEmpty() && m_lists.sameDomain.isEmpty()
                           ? L10n::string(u"autofill_choose_login"_s)
                           : L10n::string(u"autofill_others"_s),
                       {}, false});
    for (const Item& item : std::as_const(m_lists.remaining)) {
        entries.push_back({Kind::row, {}, item, true});
    }
    // With no candidates at all, the message names one-time codes or logins by mode.
    if (m_lists.candidates == 0) {
        entries.push_back({Kind::empty,
                           m_model.mode() == AutoFillModel::Mode::oneTimeCode
                               ? L10n::string(u"autofill_no_totp"_s)
                               : L10n::string(u"autofill_no_logins"_s),
                           {}, false});
    }
    m_entries->setEntries(std::move(entries));

    // A fresh switch is seeded from m_remember and writes its toggles back, so the choice survives
    // rebuilds caused by typing in the search.
    if (noMatchSection) {
        for (int row = 0; row < m_entries->rowCount(); ++row) {
            if (m_entries->at(row).kind != Kind::rememberSwitch) {
                continue;
            }
            auto* toggle = new RememberSwitch;
            toggle->setText(L10n::format(L10n::string(u"autofill_remember"_s), {*host}));
            toggle->setAccessibleName(toggle->text());
            toggle->setChecked(m_remember);
            connect(toggle, &QAbstractButton::toggled, this, [this](bool on) { m_remember = on; });
            m_view->setIndexWidget(m_entries->index(row), toggle);
        }
    }
}

void AutoFillList::activate(const QModelIndex& index)
{
    if (!index.isValid()) {
        return;
    }
    const Entry& entry = m_entries->at(index.row());
    if (entry.kind != Kind::row) {
        return;
    }
    const Item item = entry.item; // the list may be rebuilt while the request ends
    choose(item, entry.link);
}

void AutoFillList::choose(const Item& item, bool link)
{
    const std::optional<QString> host = m_model.host();
    // A link is queued only for a link row with the switch on, in password mode, when the vault
    // finds no best match for the host; e.g. an "others" row chosen for an unmatched host is
    // queued, then filled.
    if (link && m_remember && m_model.mode() == AutoFillModel::Mode::password &&
        m_model.vault().siteMatches(host).best.isEmpty()) {
        m_model.vault().queueLink(item, host);
    }
    // The item is filled whether or not a link was queued.
    m_model.fill(item);
}

bool AutoFillList::eventFilter(QObject* watched, QEvent* event)
{
    // From the search field the arrow keys go on into the list.
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Down) {
            m_view->setFocus(Qt::TabFocusReason);
            // The first item row becomes current; when there is none, focus still moves to the
            // list.
            for (int row = 0; row < m_entries->rowCount(); ++row) {
                if (m_entries->at(row).kind == Kind::row) {
                    m_view->setCurrentIndex(m_entries->index(row));
                    break;
                }
            }
            // Down is consumed so the line edit never sees it; other keys reach the field as
            // usual.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace ostrel
