/*
 * Shows one vault item, found by id, as a top bar with its name and favorite, edit and trash tools
 * over a grouped list built fresh from the item's data. Every change to the vault's items, folders
 * or collections calls rebuild(), which looks the item up again and rebuilds only when the item or
 * its location text differs; retranslate() forces a rebuild. The reveal states of hidden values
 * are kept across rebuilds by build order, and the breach count by password. Operations run
 * through m_busy, whose errors show in the header's ErrorText. Their results reach the view only
 * through the vault's signals.
 */
#include "screens/ItemDetailView.h"

#include "components/Busy.h"
#include "components/Confirmation.h"
#include "components/ErrorText.h"
#include "components/Palette.h"
#include "components/TextButton.h"
#include "components/Toast.h"
#include "core/l10n/L10n.h"
#include "core/storage/SecureClipboard.h"
#include "core/storage/Store.h"
#include "screens/AttachmentFiles.h"
#include "screens/AttachmentPreview.h"
#include "screens/ByteCount.h"
#include "screens/DetailValue.h"
#include "screens/GroupedList.h"
#include "screens/ItemIcon.h"
#include "screens/ItemTypes.h"
#include "screens/TotpView.h"
#include "screens/TypeFields.h"
#include "session/HostOf.h"
#include "session/Vault.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextCursor>
#include <QTextLayout>
#include <QUrl>
#include <QWheelEvent>
#include <QtMath>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

constexpr int iconSize = 48;
// URIs with this prefix are shown as an application field with the prefix removed, never as a
// website.
const QString appLinkPrefix = u"androidapp://"_s;

ui::SymbolButton* toolButton(const QString& symbol, const QString& name, QWidget* parent)
{
    auto* button = new ui::SymbolButton(symbol, 22, parent);
    button->setAccessibleName(name);
    button->setToolTip(name);
    return button;
}

// A website: selectable, wrapped anywhere (an address has few places to break at, and the two
// lines hold most of it that way), on at most two lines, so that a narrow column never cuts it
// mid-letter. A longer address ends in an ellipsis; copying a selection that reaches the
// ellipsis copies the address to its real end.
class WebsiteText final : public QPlainTextEdit
{
public:
    static constexpr int maxLines = 2;

    // fit() runs here and again on every resize, because where the address breaks depends on the
    // width.
    explicit WebsiteText(const QString& uri) : m_uri(uri)
    {
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFrameShape(QFrame::NoFrame);
        setFont(ui::font(ui::TextStyle::Body));
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAnywhere);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // An ignored width lets the row decide the width instead of the address's length. The
        // fixed height is set by fit().
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // With no document margin, the text sits where lineHeights() measures it.
        document()->setDocumentMargin(0);
        viewport()->setAutoFillBackground(false);
        setAccessibleDescription(uri);
        fit();
    }

    QString uri() const { return m_uri; }
    // Whether the address is too long for its two lines and ends in an ellipsis.
    bool elided() const { return m_shownLength < m_uri.size(); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QPlainTextEdit::resizeEvent(event);
        fit();
    }
    void wheelEvent(QWheelEvent* event) override
    {
        // The list scrolls, not the two lines of one address.
        event->ignore();
    }
    QMimeData* createMimeDataFromSelection() const override
    {
        const QTextCursor cursor = textCursor();
        auto* data = new QMimeData;
        // For example, take an 80-character address shown as its first 50 characters plus the
        // ellipsis. A selection from 40 to 51 ends past 50, so the copy is characters 40 to 79. A
        // selection from 10 to 20 copies exactly those 10 characters.
        const qsizetype from = qMin<qsizetype>(cursor.selectionStart(), m_shownLength);
        const qsizetype to = cursor.selectionEnd();
        data->setText(to > m_shownLength ? m_uri.mid(from) : m_uri.mid(from, to - from));
        return data;
    }

private:
    // The heights of the lines that text takes at the current width.
    QList<qreal> lineHeights(const QString& text) const
    {
        QTextLayout layout(text, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAnywhere);
        layout.setTextOption(option);
        // The document lays its text out a little narrower than its viewport (the cursor's
        // width); measure the same way, so that the count never comes out short.
        const qreal width = qMax(1, viewport()->width() - 1 - cursorWidth());
        QList<qreal> heights;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            heights.append(line.height());
        }
        layout.endLayout();
        if (heights.isEmpty()) {
            // When no line was made, one line of the font's height counts, so the box never
            // measures zero.
            heights.append(fontMetrics().height());
        }
        return heights;
    }

    void fit()
    {
        // The longest beginning of the address that, with an ellipsis, keeps to two lines.
        qsizetype shown = m_uri.size();
        // Binary search over prefix lengths: low is always a length that fits with the ellipsis,
        // and no length above high does. Rounding middle up guarantees progress when high is low +
        // 1. If even one character does not fit, low stays 0 and only the ellipsis is shown.
        if (lineHeights(m_uri).size() > maxLines) {
            qsizetype low = 0;
            qsizetype high = m_uri.size() - 1;
            while (low < high) {
                const qsizetype middle = (low + high + 1) / 2;
                if (lineHeights(m_uri.left(middle) + u"…"_s).size() <= maxLines) {
                    low = middle;
                } else {
                    high = middle - 1;
                }
            }
            // Never split a surrogate pair.
            if (low > 0 && m_uri[low - 1].isHighSurrogate()) {
                --low;
            }
            shown = low;
        }
        const QString text = shown < m_uri.size() ? m_uri.left(shown) + u"…"_s : m_uri;
        // setPlainText resets the selection, so skipping it when the text is unchanged keeps a
        // selection through resizes. The length is set first so that anything reading it during
        // the change sees the new text's value.
        if (text != toPlainText()) {
            m_shownLength = shown;
            setPlainText(text);
        }
        m_shownLength = shown;
        // Tall enough for the lines shown and a pixel more, so that none of them scrolls away.
        const QList<qreal> heights = lineHeights(text);
        qreal total = 0;
        for (qsizetype i = 0; i < qMin<qsizetype>(heights.size(), maxLines); ++i) {
            total += heights[i];
        }
        // Only the first two lines count. For example, two lines of 17.3 each sum to 34.6, which
        // rounds up to 35, plus 2 makes 37.
        const int height = qCeil(total) + 2;
        // Setting the height causes a resize, which calls fit() again; this check stops that
        // second call from setting the height once more.
        if (height != this->height()) {
            setFixedHeight(height);
        }
    }

    QString m_uri;
    qsizetype m_shownLength = 0;
};

// One line of text that ends in an ellipsis when the row is too narrow for it.
class ElidedText final : public ui::Text
{
public:
    // The label starts empty and m_full keeps the whole name; the tooltip and accessible name
    // always carry the full text.
    ElidedText(const QString& text, ui::TextStyle style) : ui::Text({}, style), m_full(text)
    {
        setTextFormat(Qt::PlainText);
        // The ignored width keeps a long name from widening the row; it is elided to whatever
        // width the row gives it.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setToolTip(text);
        setAccessibleName(text);
        elide();
    }

    QString fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        ui::Text::resizeEvent(event);
        elide();
    }
    void changeEvent(QEvent* event) override
    {
        ui::Text::changeEvent(event);
        // A new font changes the metrics, so the elided text is measured again.
        if (event->type() == QEvent::FontChange) {
            elide();
        }
    }

private:
    void elide()
    {
        // The middle goes, so that the name's end (its extension) stays readable.
        setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, qMax(0, contentsRect().width())));
    }

    QString m_full;
};

// Unlike toolButton, this has no tooltip and a smaller symbol.
ui::SymbolButton* rowButton(const QString& symbol, const QString& name)
{
    auto* button = new ui::SymbolButton(symbol, 20);
    button->setAccessibleName(name);
    return button;
}

} // namespace

ItemDetailView::ItemDetailView(Vault& vault, const QString& id, SheetBinding sheet,
                               QWidget* parent)
    : QWidget(parent), m_vault(vault), m_id(id), m_sheet(std::move(sheet)), m_busy(new Busy(this))
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* stack = ui::vstack(this, 0);

    // The top bar: the item's name, inline, and the tool buttons at its trailing end.
    m_bar = new QWidget(this);
    // Ignored horizontally so that a long item name cannot widen the bar.
    auto* bar = ui::hstack(m_bar, 6, ui::padding(16, 8));
    m_title = new ui::Text({}, ui::TextStyle::Headline, m_bar);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(m_title, 1);
    // The names start empty; retranslate() fills in the accessible names and tooltips.
    m_favorite = toolButton(u"star"_s, {}, m_bar);
    m_edit = toolButton(u"pencil"_s, {}, m_bar);
    m_trash = toolButton(u"trash"_s, {}, m_bar);
    m_trash->setColor(Palette::error());
    bar->addWidget(m_favorite);
    bar->addWidget(m_edit);
    bar->addWidget(m_trash);
    connect(m_favorite, &QAbstractButton::clicked, this, &ItemDetailView::toggleFavorite);
    connect(m_edit, &QAbstractButton::clicked, this, &ItemDetailView::edit);
    connect(m_trash, &QAbstractButton::clicked, this, &ItemDetailView::askTrash);
    stack->addWidget(m_bar);

    m_list = new GroupedList(this);
    stack->addWidget(m_list, 1);
    m_toast = new Toast(this);

    auto* editKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), this);
    // Both keys work only while focus is inside this view. Delete only opens the confirmation
    // question.
    editKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(editKey, &QShortcut::activated, this, &ItemDetailView::edit);
    auto* trashKey = new QShortcut(QKeySequence::Delete, this);
    trashKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(trashKey, &QShortcut::activated, this, &ItemDetailView::askTrash);

    // Folder and collection changes matter because they can change the location text even when the
    // item itself is unchanged.
    connect(&m_vault, &Vault::itemsChanged, this, &ItemDetailView::rebuild);
    connect(&m_vault, &Vault::foldersChanged, this, &ItemDetailView::rebuild);
    connect(&m_vault, &Vault::collectionsChanged, this, &ItemDetailView::rebuild);
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this,
            &ItemDetailView::retranslate);
    // The first build happens here, through retranslate().
    retranslate();
}

bool ItemDetailView::editable() const
{
    // Every tool action checks this: there must be a shown item, the vault must allow writing it,
    // and it must not be marked broken.
    return m_shown && m_vault.canWrite(*m_shown) && !m_shown->broken;
}

void ItemDetailView::retranslate()
{
    m_favorite->setAccessibleName(L10n::string(u"favorite"_s));
    m_favorite->setToolTip(m_favorite->accessibleName());
    m_edit->setAccessibleName(L10n::string(u"edit"_s));
    m_edit->setToolTip(m_edit->accessibleName());
    m_trash->setAccessibleName(L10n::string(u"trash"_s));
    m_trash->setToolTip(m_trash->accessibleName());
    // Every text of the list is looked up as it is built.
    m_shown.reset();
    rebuild();
}

void ItemDetailView::rebuild()
{
    std::optional<Item> found;
    for (const Item& item : m_vault.items()) {
        // Items without an id never match.
        if (item.id && *item.id == m_id) {
            found = item;
            break;
        }
    }
    if (!found) {
        // Gone (trashed, deleted, or the list was replaced): an empty column.
        m_shown.reset();
        m_list->clear();
        m_list->hide();
        m_bar->hide();
        m_toast->setMessage(std::nullopt);
        return;
    }
    const QString where = location(*found);
    // The location is compared as well, because renaming the item's folder or collection changes
    // only the location.
    if (m_shown && *m_shown == *found && m_shownLocation == where) {
        return;
    }
    // A changed password invalidates the kept breach count; an unchanged one carries over to the
    // next BreachCheck.
    if (m_shown && m_shown->password() != found->password()) {
        m_breachCount.reset();
    }
    m_shown = found;
    m_shownLocation = where;
    buildContent(*found);
}

void ItemDetailView::buildContent(const Item& item)
{
    // Painting is paused while the list is cleared and refilled, so the half-built list is not
    // drawn.
    m_list->setUpdatesEnabled(false);
    m_list->clear();
    // Hidden values are numbered afresh in build order, so the same layout restores the same
    // reveal states.
    m_revealIndex = 0;
    m_title->setText(item.name());
    m_bar->show();
    const bool canEdit = editable();
    // A read-only item shows no tools at all.
    for (ui::SymbolButton* button : {m_favorite, m_edit, m_trash}) {
        button->setVisible(canEdit);
    }
    m_favorite->setName(item.favorite ? u"star.fill"_s : u"star"_s);

    // 1. The header: icon, name and location; the read-only note; the operation's error.
    GroupSection* header = m_list->addSection();
    auto* heading = ui::hstack(14);
    heading->addWidget(new ItemIcon(m_vault, item, iconSize));
    auto* names = ui::vstack(2);
    auto* name = new ui::Text(item.name(), ui::TextStyle::Title3);
    name->setStyle(ui::TextStyle::Title3, QFont::DemiBold);
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    names->addWidget(name);
    auto* where = new ui::Text(location(item), ui::TextStyle::Footnote);
    where->setTextFormat(Qt::PlainText);
    where->setColor(Palette::secondaryText());
    where->setWordWrap(true);
    names->addWidget(where);
    heading->addLayout(names, 1);
    header->addRow(heading);
    // The read-only note appears only for items that belong to a collection and cannot be edited.
    if (!canEdit && item.collectionId) {
        auto* readOnly = new ui::Text(L10n::string(u"read_only"_s), ui::TextStyle::Footnote);
        readOnly->setColor(Palette::secondaryText());
        readOnly->setWordWrap(true);
        header->addRow(readOnly);
    }
    auto* error = new ErrorText;
    error->follow(m_busy);
    header->addRow(error);

    // 2. Login data.
    if (item.type == 1) {
        addLoginSections(item);
    }

    // 3. Typed fields, secrets masked and monospaced.
    for (const FieldDef& def : typeFields(item.type)) {
        const QString value = item.str(def.key);
        if (!value.isEmpty()) {
            // def.hidden is passed twice: hidden typed values are also monospaced.
            addField(L10n::string(def.label), value, def.hidden, def.hidden);
        }
    }

    // 4. Custom fields, also when empty.
    for (const CustomField& field : item.fields()) {
        // An unnamed custom field shows a dash as its label, and empty values are still listed.
        addField(field.name.isEmpty() ? u"—"_s : field.name, field.value, field.hidden, false);
    }

    // 5. Notes.
    if (!item.notes().isEmpty()) {
        addField(L10n::string(u"notes"_s), item.notes(), false, false);
    }

    // 6. Attachments.
    if (!item.attachments.isEmpty()) {
        addAttachments(item);
    }

    // 7. The last update.
    if (item.updatedAt) {
        // A stamp of the form YYYY-MM-DDTHH:MM:SS… becomes YYYY-MM-DD HH:MM, dropping the seconds
        // and everything after them.
        QString stamp = item.updatedAt->left(16);
        stamp.replace(u'T', u' ');
        auto* updated = new ui::Text(L10n::format(L10n::string(u"updated_at"_s), {stamp}),
                                     ui::TextStyle::Caption);
        updated->setColor(Palette::secondaryText());
        updated->setWordWrap(true);
        m_list->addSection()->addRow(updated);
    }
    m_list->show();
    m_list->setUpdatesEnabled(true);
}

void ItemDetailView::addLoginSections(const Item& item)
{
    if (!item.username().isEmpty()) {
        addField(L10n::string(u"username"_s), item.username(), false, false);
    }
    if (const QString password = item.password(); !password.isEmpty()) {
        GroupSection* section = m_list->addSection(L10n::string(u"password"_s));
        auto* line = new DetailValue(password, true, true);
        // The password takes the next reveal index, in the same build order as the hidden fields.
        keepReveal(line);
        connect(line, &DetailValue::copyRequested, this,
                [this, password] { copy(L10n::string(u"password"_s), password); });
        section->addRow(line);
        auto* breach = new BreachCheck(m_vault, password);
        if (m_breachCount) {
            // Shows the count from an earlier check of this same password, carried across the
            // rebuild.
            breach->setCount(*m_breachCount);
        }
        connect(breach->busy(), &Busy::busyChanged, this, [this, breach] {
            // Once the check has produced a count, it is kept so that later rebuilds can restore
            // it.
            if (breach->count()) {
                m_breachCount = breach->count();
            }
        });
        section->addRow(breach);
        section->addRow(breach->errorRow());
    }
    if (const QString secret = item.totp(); !secret.isEmpty()) {
        GroupSection* section = m_list->addSection(L10n::string(u"totp"_s));
        auto* totp = new TotpView(secret);
        connect(totp, &TotpView::copyRequested, this,
                [this](const QString& code) { copy(L10n::string(u"totp"_s), code); });
        section->addRow(totp);
    }
    for (const QString& uri : item.uris()) {
        if (uri.startsWith(appLinkPrefix)) {
            // The rest after the prefix is shown as the application's name, in an ordinary field.
            addField(L10n::string(u"application"_s), uri.mid(appLinkPrefix.size()), false, false);
        } else {
            addWebsite(uri);
        }
    }
}

void ItemDetailView::addWebsite(const QString& uri)
{
    GroupSection* section = m_list->addSection(L10n::string(u"website"_s));
    auto* row = ui::hstack(8);
    auto* text = new WebsiteText(uri);
    text->setObjectName(u"website"_s);
    text->setAccessibleName(L10n::string(u"website"_s));
    text->setToolTip(uri);
    row->addWidget(text, 1);
    const QUrl target(uri.contains(u"://"_s) ? uri : u"https://"_s + uri, QUrl::StrictMode);
    if (hostOf(uri) && target.isValid()) {
        auto* open = rowButton(u"safari"_s, L10n::string(u"open"_s));
        connect(open, &QAbstractButton::clicked, this,
                [this, target] { m_toast->openInBrowser(target); });
        row->addWidget(open);
    }
    auto* copyButton = rowButton(u"doc.on.doc"_s, L10n::string(u"copy"_s));
    connect(copyButton, &QAbstractButton::clicked, this,
            [this, uri] { copy(L10n::string(u"website"_s), uri); });
    row->addWidget(copyButton);
    section->addRow(row);
}

void ItemDetailView::addAttachments(const Item& item)
{
    GroupSection* section = m_list->addSection(L10n::string(u"attachments"_s));
    for (const Attachment& attachment : item.attachments) {
        auto* row = ui::hstack(8);
        auto* clip = new ui::SymbolView(u"paperclip"_s, 18);
        clip->setColor(Palette::secondaryText());
        row->addWidget(clip);
        auto* name = new ElidedText(attachment.name, ui::TextStyle::Body);
        name->setObjectName(u"attachment_name"_s);
        row->addWidget(name, 1);
        auto* size =
            new ui::Text(fileByteCount(attachment.size, L10n::language()), ui::TextStyle::Caption);
        size->setObjectName(u"attachment_size"_s);
        size->setColor(Palette::secondaryText());
        row->addWidget(size);
        auto* open = new TextButton(L10n::string(u"open"_s));
        open->setAccessibleName(L10n::string(u"open"_s) + u' ' + attachment.name);
        // Open buttons are disabled while any operation runs, both when built and on each later
        // change, so these buttons start at most one download at a time.
        open->setEnabled(!m_busy->busy());
        connect(m_busy, &Busy::busyChanged, open, [open](bool busy) { open->setEnabled(!busy); });
        connect(open, &QAbstractButton::clicked, this,
                [this, item, attachment] { this->open(item, attachment); });
        row->addWidget(open);
        section->addRow(row);
    }
}

void ItemDetailView::addField(const QString& label, const QString& value, bool hidden,
                              bool monospaced)
{
    // Each field is a section of its own; a hidden one has its reveal state tracked.
    auto* field = new DetailField(label, value, hidden, monospaced);
    if (hidden) {
        keepReveal(field->line());
    }
    connect(field, &DetailField::copyRequested, this, &ItemDetailView::copy);
    m_list->addSection(field);
}

void ItemDetailView::keepReveal(DetailValue* line)
{
    const int index = m_revealIndex++;
    // An index seen for the first time starts hidden. The state belongs to a position in build
    // order, not to a particular field.
    line->setRevealed(m_revealed.value(index, false));
    connect(line, &DetailValue::revealedChanged, this,
            [this, index](bool revealed) { m_revealed[index] = revealed; });
}

void ItemDetailView::copy(const QString& label, const QString& value)
{
    // The value goes to the clipboard with the store's clipboard time setting, and the toast names
    // what was copied.
    SecureClipboard::copy(value, m_vault.store().clipboardSeconds());
    m_toast->setMessage(L10n::format(L10n::string(u"copied"_s), {label}));
}

QString ItemDetailView::location(const Item& item) const
{
    std::optional<QString> container;
    // A collection name wins over a folder name. An id that matches nothing leaves just the type
    // label; otherwise the result is the type label, a middle dot and the container name.
    if (item.collectionId) {
        for (const Collection& collection : m_vault.collections()) {
            if (collection.id == *item.collectionId) {
                container = collection.name;
                break;
            }
        }
    }
    if (!container && item.folderId) {
        for (const Folder& folder : m_vault.folders()) {
            if (folder.id == *item.folderId) {
                container = folder.name;
                break;
            }
        }
    }
    const QString type = L10n::string(typeLabelKey(item.type));
    return container ? type + u" · "_s + *container : type;
}

void ItemDetailView::open(const Item& item, const Attachment& attachment)
{
    // Operations start on the next turn and may end after this screen is gone (another item
    // chosen, the vault locked): they hold the vault, which outlives every screen, and reach
    // the screen only through a guarded pointer.
    m_busy->run([vault = &m_vault, self = QPointer(this), item, attachment]() -> QCoro::Task<> {
        const QByteArray bytes = co_await vault->downloadAttachment(item, attachment);
        // If the screen is gone, nothing is written to disk and no preview opens.
        if (!self) {
            co_return;
        }
        AttachmentFiles::clearWhenLocked(*vault);
        const QString path = AttachmentFiles::write(attachment.name, bytes);
        // Only one preview is open at a time: the previous one is closed before the next is made,
        // and each deletes itself when closed.
        if (self->m_preview) {
            self->m_preview->close();
        }
        self->m_preview = new AttachmentPreview(path, attachment.mime, self);
        self->m_preview->setAttribute(Qt::WA_DeleteOnClose);
        self->m_preview->open();
    });
}

void ItemDetailView::toggleFavorite()
{
    if (!editable()) {
        return;
    }
    // A copy of the shown item with the flag flipped is saved; the star changes only when
    // rebuild() sees the changed item from the vault.
    Item changed = *m_shown;
    changed.favorite = !changed.favorite;
    m_busy->run([vault = &m_vault, changed]() -> QCoro::Task<> { co_await vault->save(changed); });
}

void ItemDetailView::askTrash()
{
    // While m_confirmTrash holds a dialog, no second question is opened.
    if (!editable() || m_confirmTrash) {
        return;
    }
    // The item is copied now, so confirming trashes the version that was asked about.
    const Item item = *m_shown;
    const Confirmation::Question question =
        Confirmation::ask(this, QMessageBox::Warning, L10n::string(u"trash_confirm_title"_s),
                          L10n::string(u"trash_confirm_title"_s),
                          L10n::format(L10n::string(u"trash_confirm_text"_s), {item.name()}),
                          L10n::string(u"trash"_s), L10n::string(u"cancel"_s));
    // Only the dialog's action button starts the trash operation; cancelling does nothing.
    connect(question.action, &QAbstractButton::clicked, this, [this, item] {
        m_busy->run([vault = &m_vault, item]() -> QCoro::Task<> { co_await vault->trash(item); });
    });
    m_confirmTrash = question.dialog;
    question.dialog->open();
}

void ItemDetailView::edit()
{
    // Without a sheet binding there is nowhere to open the editor, so nothing happens.
    if (!editable() || !m_sheet) {
        return;
    }
    // The edit sheet gets the shown item together with its type, folder and collection.
    m_sheet(VaultSheet::edit(*m_shown, int(m_shown->type), m_shown->folderId,
                             m_shown->collectionId));
}

} // namespace ostrel
