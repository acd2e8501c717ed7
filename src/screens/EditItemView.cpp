/*
 * Builds and runs the sheet that edits an existing vault item or creates a new one. The
 * constructor copies the item's values into member state: name, login data, websites, typed and
 * custom fields, location and favourite. buildForm throws the form widgets away and rebuilds them
 * whenever folders, collections, the language or the set of rows change, and each widget writes
 * its edits straight back into that state. save checks the name, merges the state into the item's
 * JSON and stores it through the vault asynchronously. Cancel, Escape and closing the window ask
 * before discarding whenever changed() reports edits.
 */
#include "screens/EditItemView.h"

#include "components/Busy.h"
#include "components/Confirmation.h"
#include "components/ErrorText.h"
#include "components/Palette.h"
#include "components/StrengthMeter.h"
#include "components/TextButton.h"
#include "core/crypto/PasswordGenerator.h"
#include "core/l10n/L10n.h"
#include "core/storage/Store.h"
#include "screens/FolderTree.h"
#include "screens/GroupedList.h"
#include "screens/ItemTypes.h"
#include "screens/SecretField.h"
#include "screens/TypeFields.h"
#include "session/Vault.h"
#include "ui/Spinner.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QShortcut>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <vector>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

// Websites that start with this prefix are labelled as applications instead of websites.
const QString appLinkPrefix = u"androidapp://"_s;

// Spaces (any space separator) and tabs at both ends go; line breaks stay.
QString trimmedBlanks(const QString& text)
{
    const auto blank = [](QChar c) {
        return c == u'\t' || c.category() == QChar::Separator_Space;
    };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text[start])) {
        ++start;
    }
    // end never drops below start, so an all-blank text comes back empty.
    while (end > start && blank(text[end - 1])) {
        --end;
    }
    return text.mid(start, end - start);
}

// Where each character of a document's raw text came from in the text it was loaded from: the
// document keeps every character but turns each line break (LF, CR, CRLF, a paragraph separator)
// into a paragraph separator of its own. offsets[i] is the loaded position of raw character i,
// offsets[raw.size()] the loaded text's length; none when the two do not line up.
std::optional<QList<qsizetype>> loadedOffsets(const QString& loaded, const QString& raw)
{
    // One entry per raw character plus the closing end position, hence size + 1.
    QList<qsizetype> offsets;
    offsets.reserve(raw.size() + 1);
    qsizetype at = 0;
    for (const QChar c : raw) {
        if (at >= loaded.size()) {
            return std::nullopt;
        }
        offsets.append(at);
        // A raw paragraph separator that differs from the loaded character stands for a line break
        // the document rewrote.
        if (c == QChar::ParagraphSeparator && loaded[at] != c) {
            const QChar was = loaded[at];
            if (was == u'\r' && at + 1 < loaded.size() && loaded[at + 1] == u'\n') {
                at += 2;
                continue;
            }
            // A lone LF or CR, or either of the two code points listed, counts as a single
            // rewritten break; any other character means the texts do not line up.
            if (was != u'\n' && was != u'\r' && was.unicode() != 0xfdd0 &&
                was.unicode() != 0xfdd1) {
                return std::nullopt;
            }
        } else if (loaded[at] != c) {
            // Outside line breaks the document must keep each character as it was; any difference
            // gives up the mapping.
            return std::nullopt;
        }
        ++at;
    }
    // Loaded characters left over after the raw text has been walked also break the mapping.
    if (at != loaded.size()) {
        return std::nullopt;
    }
    offsets.append(at);
    return offsets;
}

// A text field for several lines that grows with its text between two heights. It gives back
// the text it was loaded with exactly wherever the user did not edit: its document would write
// every line break as LF, and its plain-text view also turns no-break spaces into spaces and
// line separators into LF, which would rewrite untouched parts of a note on save.
class GrowingText final : public QPlainTextEdit
{
public:
    void setVerbatimText(const QString& text)
    {
        // The loaded text, the document's raw text read back after setPlainText, and the offsets
        // between them are set together; verbatimText relies on all three.
        m_loaded = text;
        setPlainText(text);
        m_loadedRaw = document()->toRawText();
        m_offsets = loadedOffsets(m_loaded, m_loadedRaw);
    }

    // The loaded text with the user's edit applied: the part between the longest unchanged
    // beginning and end is what the user typed; line breaks typed are LF.
    QString verbatimText() const
    {
        const QString now = document()->toRawText();
        // An untouched text comes back exactly as loaded, CRLFs and special spaces included.
        if (now == m_loadedRaw && m_offsets) {
            return m_loaded;
        }
        const auto typed = [](QString text) {
            text.replace(QChar::ParagraphSeparator, u'\n');
            return text;
        };
        // Without a mapping, the document text is returned with every paragraph separator written
        // as LF.
        if (!m_offsets) {
            return typed(now);
        }
        const qsizetype shorter = qMin(now.size(), m_loadedRaw.size());
        qsizetype head = 0;
        // head counts the unchanged leading characters; tail counts the unchanged trailing ones
        // and is capped so that the two never overlap within the shorter text.
        while (head < shorter && now[head] == m_loadedRaw[head]) {
            ++head;
        }
        qsizetype tail = 0;
        while (tail < shorter - head &&
               now[now.size() - 1 - tail] == m_loadedRaw[m_loadedRaw.size() - 1 - tail]) {
            ++tail;
        }
        const QList<qsizetype>& offsets = *m_offsets;
        return m_loaded.left(offsets[head]) + typed(now.mid(head, now.size() - head - tail)) +
               m_loaded.mid(offsets[m_loadedRaw.size() - tail]);
    }

    // minLines and maxLines bound the visible height, counted in wrapped lines.
    GrowingText(const QString& placeholder, int minLines, int maxLines)
        : m_minLines(minLines), m_maxLines(maxLines)
    {
        setFrameShape(QFrame::NoFrame);
        setFont(ui::font(ui::TextStyle::Body));
        setPlaceholderText(placeholder);
        setAccessibleName(placeholder);
        // Tab moves focus to the next field instead of inserting a tab character.
        setTabChangesFocus(true);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // A zero margin lets the height that fit computes cover only the text lines plus its fixed
        // 6 pixels.
        document()->setDocumentMargin(0);
        // Both signals refit: new blocks, and edits that rewrap an existing line.
        connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { fit(); });
        connect(this, &QPlainTextEdit::textChanged, this, [this] { fit(); });
        fit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QPlainTextEdit::resizeEvent(event);
        // A width change rewraps the lines, so the height is worked out again.
        fit();
    }

private:
    void fit()
    {
        int lines = 0;
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
            // Wrapped lines are counted, not blocks; a block without a layout yet counts as one
            // line.
            lines += qMax(1, block.layout() ? block.layout()->lineCount() : 1);
        }
        // For example, with bounds 3 and 12, one line still shows 3 lines, while 20 lines show 12
        // and turn the scroll bar on.
        const int shown = qBound(m_minLines, lines, m_maxLines);
        const int height = fontMetrics().lineSpacing() * shown + 6;
        // The height is set only when it changes, which avoids a resize that would call fit again
        // for nothing.
        if (height != this->height()) {
            setFixedHeight(height);
        }
        setVerticalScrollBarPolicy(lines > m_maxLines ? Qt::ScrollBarAsNeeded
                                                      : Qt::ScrollBarAlwaysOff);
    }

    int m_minLines;
    int m_maxLines;
    QString m_loaded;
    QString m_loadedRaw;
    // Starts as the mapping of an empty text, so verbatimText works before setVerbatimText is ever
    // called.
    std::optional<QList<qsizetype>> m_offsets = QList<qsizetype>{0};
};

ui::SymbolButton* removeButton(QWidget* parent)
{
    auto* button = new ui::SymbolButton(u"xmark.circle.fill"_s, 18, parent);
    button->setColor(Palette::secondaryText());
    // The platform leaves it unnamed; a screen reader needs to know what it does.
    button->setAccessibleName(L10n::string(u"remove"_s));
    return button;
}

} // namespace

EditItemView::EditItemView(Vault& vault, std::optional<Item> original, int type,
                           std::optional<QString> folderId, std::optional<QString> collectionId,
                           std::function<void(std::optional<QString>)> onSaved, QWidget* parent)
    : QWidget(parent)
    , m_vault(vault)
    , m_original(std::move(original))
    , m_onSaved(std::move(onSaved))
    , m_busy(new Busy(this))
{
    // The item the form starts from: the original, or a new item of the type asked for.
    if (m_original) {
        m_base = *m_original;
    } else {
        m_base = Item{};
        m_base.type = type;
        m_base.folderId = std::move(folderId);
        m_base.collectionId = std::move(collectionId);
        // A new item starts with an automatic icon entry; save keeps keys the form does not edit,
        // so this entry is stored too.
        m_base.data = JSON::object(
            {{u"icon"_s, JSON::object({{u"type"_s, u"auto"_s}, {u"value"_s, u""_s}})}});
    }
    m_name = m_base.name();
    m_username = m_base.username();
    m_password = m_base.password();
    m_totp = m_base.totp();
    m_notes = m_base.notes();
    m_favorite = m_base.favorite;
    // A collection id wins over a folder id when the item has both.
    m_location = m_base.collectionId ? Location::inCollection(*m_base.collectionId)
                                     : Location::folder(m_base.folderId);
    m_uris = m_base.uris();
    if (m_uris.isEmpty()) {
        // A login with no websites starts with one empty row to type into.
        m_uris.append(QString());
    }
    for (const FieldDef& def : typeFields(m_base.type)) {
        // Each typed field of the item's type is read once here; buildTyped, changed and save then
        // work from m_typed.
        m_typed.insert(def.key, m_base.str(def.key));
    }
    for (const CustomField& field : m_base.fields()) {
        // Each custom field gets a fresh id, so its handlers find it again after other rows are
        // removed or the form is rebuilt.
        m_fields.append(FieldState{QUuid::createUuid(), field.name, field.value, field.hidden});
    }

    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* stack = ui::vstack(this, 0);

    // The sheet's bar: cancel, the title, save (a spinner while saving).
    auto* bar = ui::hstack(8, ui::padding(16, 10));
    m_cancel = new TextButton({}, this);
    connect(m_cancel, &QAbstractButton::clicked, this, &EditItemView::cancel);
    bar->addWidget(m_cancel);
    m_title = new ui::Text({}, ui::TextStyle::Headline, this);
    m_title->setAlignment(Qt::AlignCenter);
    bar->addWidget(m_title, 1);
    m_save = new TextButton({}, this);
    m_save->setFont(ui::font(ui::TextStyle::Body, QFont::DemiBold));
    connect(m_save, &QAbstractButton::clicked, this, &EditItemView::save);
    bar->addWidget(m_save);
    m_spinner = new ui::Spinner(this);
    m_spinner->hide();
    bar->addWidget(m_spinner);
    stack->addLayout(bar);
    // The save button and the spinner swap places while a save runs.
    connect(m_busy, &Busy::busyChanged, this, [this](bool busy) {
        m_save->setVisible(!busy);
        m_spinner->setVisible(busy);
    });

    m_form = new GroupedList(this);
    stack->addWidget(m_form, 1);

    auto* saveKey = new QShortcut(QKeySequence::Save, this);
    // Limited to this sheet and its children, so Save and Escape act only while focus is inside
    // it.
    saveKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(saveKey, &QShortcut::activated, this, &EditItemView::save);
    auto* cancelKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    cancelKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(cancelKey, &QShortcut::activated, this, &EditItemView::cancel);

    // Folder and collection changes rebuild the form so that the location picker lists the current
    // choices.
    connect(&m_vault, &Vault::foldersChanged, this, &EditItemView::buildForm);
    connect(&m_vault, &Vault::collectionsChanged, this, &EditItemView::buildForm);
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this,
            &EditItemView::retranslate);
    // Only a new item puts focus on its name after the first build; the deferred step in buildForm
    // clears this flag.
    m_startInName = !m_original;
    // retranslate ends in buildForm, so this call builds the form for the first time.
    retranslate();
}

void EditItemView::retranslate()
{
    m_title->setText(m_original ? L10n::string(u"edit"_s) : L10n::string(u"new_item"_s));
    m_cancel->setTitle(L10n::string(u"cancel"_s));
    m_save->setTitle(L10n::string(u"save"_s));
    m_spinner->setAccessibleName(L10n::string(u"save"_s));
    buildForm();
}

QLineEdit* EditItemView::textField(const QString& placeholder, const QString& text,
                                   std::function<void(const QString&)> onChange)
{
    auto* input = new QLineEdit;
    input->setFrame(false);
    input->setFont(ui::font(ui::TextStyle::Body));
    input->setPlaceholderText(placeholder);
    input->setAccessibleName(placeholder);
    input->setText(text);
    // Long texts show their beginning.
    input->setCursorPosition(0);
    if (onChange) {
        // A null onChange adds no handler; website fields pass none and connect their own.
        connect(input, &QLineEdit::textChanged, this, std::move(onChange));
    }
    // Return in any single-line field saves the item.
    connect(input, &QLineEdit::returnPressed, this, &EditItemView::save);
    return input;
}

void EditItemView::buildForm()
{
    // The scroll offset is read before clear() and restored on the next turn, once the rebuilt
    // form is laid out.
    const int scroll = m_form->verticalScrollBar()->value();
    // The form is rebuilt while the user works in it (a sync publishes folders, a row comes or
    // goes): the field that has the keyboard is found again by its name and its place among the
    // fields of that name, with its cursor.
    QString keptName;
    QByteArray keptClass;
    qsizetype keptIndex = -1;
    int keptCursor = -1;
    if (QWidget* focused = QApplication::focusWidget(); focused && m_form->isAncestorOf(focused)) {
        QWidget* field = focused;
        // Walks up to the nearest widget with a name, since a focused inner input may have none of
        // its own.
        while (field && field != m_form && field->objectName().isEmpty()) {
            field = field->parentWidget();
        }
        if (field && field != m_form) {
            keptName = field->objectName();
            keptClass = focused->metaObject()->className();
            // The place among the form's widgets of that name; for example, the second of three
            // website fields keeps index 1.
            keptIndex = m_form->findChildren<QWidget*>(keptName).indexOf(field);
            if (const auto* line = qobject_cast<QLineEdit*>(focused)) {
                keptCursor = line->cursorPosition();
            } else if (const auto* text = qobject_cast<QPlainTextEdit*>(focused)) {
                keptCursor = text->textCursor().position();
            }
        }
    }
    // Painting is paused while rows are removed and re-added, so a half-built form is never drawn.
    m_form->setUpdatesEnabled(false);
    m_form->clear();

    // 1. The error of the last save, or of the name check.
    GroupSection* errors = m_form->addSection();
    auto* error = new ErrorText;
    error->follow(m_busy);
    errors->addRow(error);
    // Hidden unless Busy holds an error; the connection keeps it in step and ends with the section
    // on the next rebuild.
    errors->setVisible(m_busy->error().has_value());
    connect(m_busy, &Busy::errorChanged, errors,
            [errors](const std::optional<QString>& e) { errors->setVisible(e.has_value()); });

    // 2. The type and the name.
    GroupSection* identity = m_form->addSection();
    auto* typeRow = ui::hstack(8);
    auto* typeMark = new ui::SymbolView(typeSymbol(m_base.type), 18);
    typeMark->setColor(Palette::secondaryText());
    typeRow->addWidget(typeMark);
    auto* typeLabel = new ui::Text(L10n::string(typeLabelKey(m_base.type)));
    typeLabel->setColor(Palette::secondaryText());
    typeRow->addWidget(typeLabel, 1);
    identity->addRow(typeRow);
    QLineEdit* name = textField(L10n::string(u"name"_s), m_name,
                                [this](const QString& text) { m_name = text; });
    name->setObjectName(u"name"_s);
    identity->addRow(name);

    // 3. Login data and websites.
    if (m_base.type == 1) {
        // Type 1 is the only type that gets login and website rows, and save writes those keys
        // only for it.
        buildLogin();
        buildWebsites();
    }
    // 4. Typed fields of cards and identities.
    buildTyped();

    // 5. Notes.
    GroupSection* notesSection = m_form->addSection(L10n::string(u"notes"_s));
    auto* notes = new GrowingText(L10n::string(u"notes"_s), 3, 12);
    notes->setObjectName(u"notes"_s);
    notes->setVerbatimText(m_notes);
    // Edits store verbatimText, so m_notes keeps the original line breaks wherever the user made
    // no change.
    connect(notes, &QPlainTextEdit::textChanged, this,
            [this, notes] { m_notes = notes->verbatimText(); });
    notesSection->addRow(notes);

    // 6. Custom fields.
    buildCustomFields();
    // 7. Location and favourite.
    buildLocation();

    m_form->setUpdatesEnabled(true);
    int cursor = -1;
    // Order of choice: a row just added (already set while building), then the name of a new item,
    // then the field that had focus before the rebuild.
    if (m_added == Added::None && m_startInName) {
        // A new item is typed from its name on.
        m_focusAfterBuild = name;
    } else if (m_added == Added::None && !m_focusAfterBuild && keptIndex >= 0) {
        const QList<QWidget*> named = m_form->findChildren<QWidget*>(keptName);
        if (keptIndex < named.size()) {
            // The input inside a composite field (the secret fields) rather than its frame.
            QWidget* target = named[keptIndex];
            // A secret field's named frame is not the class that had focus, so the first child of
            // the focused class is used instead.
            if (keptClass != target->metaObject()->className()) {
                for (QWidget* inside : target->findChildren<QWidget*>()) {
                    if (keptClass == inside->metaObject()->className()) {
                        target = inside;
                        break;
                    }
                }
            }
            m_focusAfterBuild = target;
            cursor = keptCursor;
        }
    }
    // Reset so that the next rebuild restores the previous focus instead of jumping to the added
    // row again.
    m_added = Added::None;
    // Deferred to the next turn so the new widgets are laid out before scrolling and focusing.
    QTimer::singleShot(0, this, [this, scroll, cursor] {
        m_form->verticalScrollBar()->setValue(scroll);
        if (!m_focusAfterBuild) {
            return;
        }
        m_focusAfterBuild->setFocus(Qt::OtherFocusReason);
        QWidget* input = m_focusAfterBuild;
        // Follows focus proxies down to the widget that holds the cursor.
        while (input->focusProxy()) {
            input = input->focusProxy();
        }
        if (cursor >= 0) {
            if (auto* line = qobject_cast<QLineEdit*>(input)) {
                line->setCursorPosition(cursor);
            } else if (auto* text = qobject_cast<QPlainTextEdit*>(input)) {
                QTextCursor moved = text->textCursor();
                // Clamped because the text may now be shorter; characterCount includes the
                // document's final paragraph separator, hence the minus one.
                moved.setPosition(qMin(cursor, text->document()->characterCount() - 1));
                text->setTextCursor(moved);
            }
        }
        m_form->ensureWidgetVisible(m_focusAfterBuild);
        m_focusAfterBuild.clear();
        // Cleared after the first focus, so later rebuilds restore focus instead of jumping back
        // to the name.
        m_startInName = false;
    });
}

void EditItemView::buildLogin()
{
    GroupSection* login = m_form->addSection();
    QLineEdit* username = textField(L10n::string(u"username"_s), m_username,
                                    [this](const QString& text) { m_username = text; });
    username->setObjectName(u"username"_s);
    // Hints for on-screen keyboards: email characters, with no automatic capitals or word
    // prediction.
    username->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase
                                  | Qt::ImhNoPredictiveText);
    login->addRow(username);

    auto* passwordRow = ui::hstack(8);
    auto* password = new SecretField(L10n::string(u"password"_s));
    password->setObjectName(u"password"_s);
    password->setText(m_password);
    passwordRow->addWidget(password, 1);
    auto* regenerate = new ui::SymbolButton(u"arrow.triangle.2.circlepath"_s, 20);
    regenerate->setObjectName(u"regenerate"_s);
    regenerate->setAccessibleName(L10n::string(u"regenerate"_s));
    regenerate->setToolTip(regenerate->accessibleName());
    passwordRow->addWidget(regenerate);
    login->addRow(passwordRow);
    auto* meter = new StrengthMeter;
    meter->setPassword(m_password);
    login->addRow(meter);
    // The meter is shown only while the password is not empty.
    meter->setVisible(!m_password.isEmpty());
    connect(password, &SecretField::textChanged, this, [this, meter](const QString& text) {
        m_password = text;
        meter->setPassword(text);
        meter->setVisible(!text.isEmpty());
    });
    connect(password, &SecretField::submitted, this, &EditItemView::save);
    // regeneratePassword writes m_password, and setText then puts it in the field.
    connect(regenerate, &QAbstractButton::clicked, this, [password, this] {
        regeneratePassword();
        password->setText(m_password);
    });

    QLineEdit* totp = textField(L10n::string(u"totp_secret"_s), m_totp,
                                [this](const QString& text) { m_totp = text; });
    totp->setObjectName(u"totp"_s);
    totp->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    login->addRow(totp);
}

void EditItemView::buildWebsites()
{
    GroupSection* websites = m_form->addSection(L10n::string(u"website"_s));
    // Each row captures its index i by value; the bound checks below guard handlers that run after
    // m_uris has shrunk.
    for (qsizetype i = 0; i < m_uris.size(); ++i) {
        auto* row = ui::hstack(8);
        const auto placeholder = [](const QString& text) {
            return text.startsWith(appLinkPrefix) ? L10n::string(u"application"_s)
                                                  : L10n::string(u"website"_s);
        };
        QLineEdit* input = textField(placeholder(m_uris[i]), m_uris[i], {});
        input->setObjectName(u"website"_s);
        input->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase
                                   | Qt::ImhNoPredictiveText);
        connect(input, &QLineEdit::textChanged, this,
                [this, i, input, placeholder](const QString& text) {
                    // i may be past the end if a removal shrank the list before this row was
                    // rebuilt.
                    if (i < m_uris.size()) {
                        m_uris[i] = text;
                    }
                    // The placeholder follows the text, so typing the application prefix relabels
                    // the row as an application.
                    input->setPlaceholderText(placeholder(text));
                    input->setAccessibleName(placeholder(text));
                });
        row->addWidget(input, 1);
        // Remove buttons appear only with two or more rows, so the last remaining row cannot be
        // removed.
        if (m_uris.size() >= 2) {
            auto* remove = removeButton(nullptr);
            connect(remove, &QAbstractButton::clicked, this, [this, i] {
                if (i < m_uris.size()) {
                    m_uris.removeAt(i);
                    buildForm();
                }
            });
            row->addWidget(remove);
        }
        websites->addRow(row);
        // After addWebsite, the new last row takes focus.
        if (i == m_uris.size() - 1 && m_added == Added::Website) {
            m_focusAfterBuild = input;
        }
    }
    auto* add = new TextButton(u"+ "_s + L10n::string(u"add_website"_s));
    add->setObjectName(u"add_website"_s);
    connect(add, &QAbstractButton::clicked, this, &EditItemView::addWebsite);
    auto* addRow = ui::hstack(0);
    addRow->addWidget(add);
    ui::addSpacer(addRow);
    websites->addRow(addRow);
}

void EditItemView::buildTyped()
{
    const QList<FieldDef>& defs = typeFields(m_base.type);
    if (defs.isEmpty()) {
        return;
    }
    GroupSection* typed = m_form->addSection();
    for (const FieldDef& def : defs) {
        const QString label = L10n::string(def.label);
        const QString value = m_typed.value(def.key);
        // Each field stores its text into m_typed under its own key, captured by value.
        const auto store = [this, key = def.key](const QString& text) { m_typed[key] = text; };
        QWidget* field = nullptr;
        if (def.hidden) {
            auto* secret = new SecretField(label);
            secret->setText(value);
            connect(secret, &SecretField::textChanged, this, store);
            connect(secret, &SecretField::submitted, this, &EditItemView::save);
            if (def.keyboard == FieldDef::Keyboard::NumberPad) {
                // The digits hint is added to the secret input's existing hints instead of
                // replacing them.
                secret->input()->setInputMethodHints(secret->input()->inputMethodHints()
                                                     | Qt::ImhDigitsOnly);
            }
            field = secret;
        } else if (def.multiline) {
            auto* text = new GrowingText(label, 2, 5);
            text->setVerbatimText(value);
            connect(text, &QPlainTextEdit::textChanged, this,
                    [store, text] { store(text->verbatimText()); });
            field = text;
        } else {
            QLineEdit* input = textField(label, value, store);
            switch (def.keyboard) {
            case FieldDef::Keyboard::NumberPad:
                input->setInputMethodHints(Qt::ImhDigitsOnly);
                break;
            case FieldDef::Keyboard::PhonePad:
                input->setInputMethodHints(Qt::ImhDialableCharactersOnly);
                break;
            case FieldDef::Keyboard::Email:
                input->setInputMethodHints(Qt::ImhEmailCharactersOnly);
                break;
            case FieldDef::Keyboard::Default:
                break;
            }
            field = input;
        }
        // The key names the widget, so buildForm can find it again to restore focus after a
        // rebuild.
        field->setObjectName(def.key);
        typed->addRow(field);
    }
}

void EditItemView::buildCustomFields()
{
    GroupSection* section = m_form->addSection(L10n::string(u"custom_fields"_s));
    for (const FieldState& state : m_fields) {
        const QUuid id = state.id;
        // Looks the field up by id on every call, since rows may have been removed since this one
        // was built; a field already removed gives null and the edit is dropped.
        const auto find = [this, id]() -> FieldState* {
            for (FieldState& field : m_fields) {
                if (field.id == id) {
                    return &field;
                }
            }
            return nullptr;
        };
        auto* stack = ui::vstack(8);
        auto* nameRow = ui::hstack(8);
        QLineEdit* name = textField(L10n::string(u"field_name"_s), state.name,
                                    [find](const QString& text) {
                                        if (FieldState* field = find()) {
                                            field->name = text;
                                        }
                                    });
        name->setObjectName(u"field_name"_s);
        nameRow->addWidget(name, 1);
        auto* remove = removeButton(nullptr);
        remove->setObjectName(u"remove_field"_s);
        connect(remove, &QAbstractButton::clicked, this, [this, id] {
            // The field is removed by id, then the form is rebuilt for the new list of rows.
            m_fields.removeIf([id](const FieldState& field) { return field.id == id; });
            buildForm();
        });
        nameRow->addWidget(remove);
        stack->addLayout(nameRow);

        const auto storeValue = [find](const QString& text) {
            if (FieldState* field = find()) {
                field->value = text;
            }
        };
        if (state.hidden) {
            auto* value = new SecretField(L10n::string(u"field_value"_s));
            value->setObjectName(u"field_value"_s);
            value->setText(state.value);
            connect(value, &SecretField::textChanged, this, storeValue);
            stack->addWidget(value);
        } else {
            QLineEdit* value = textField(L10n::string(u"field_value"_s), state.value, storeValue);
            value->setObjectName(u"field_value"_s);
            stack->addWidget(value);
        }
        auto* hidden = new QCheckBox(L10n::string(u"field_hidden"_s));
        hidden->setObjectName(u"field_hidden"_s);
        hidden->setAccessibleName(hidden->text());
        hidden->setFont(ui::font(ui::TextStyle::Footnote));
        hidden->setChecked(state.hidden);
        connect(hidden, &QCheckBox::toggled, this, [this, find, hidden](bool on) {
            if (FieldState* field = find()) {
                field->hidden = on;
                // Cleared so that the rebuild restores the focused field rather than an older
                // target.
                m_focusAfterBuild.clear();
                // The value's field changes kind; rebuild once this click is over.
                QTimer::singleShot(0, this, [this] { buildForm(); });
            }
            Q_UNUSED(hidden);
        });
        stack->addWidget(hidden);
        auto* row = new QWidget;
        row->setLayout(stack);
        section->addRow(row);
        // After addField, the name of the new last field takes focus; the row's element is
        // compared with the last one by address.
        if (m_added == Added::Field && &state == &m_fields.last()) {
            m_focusAfterBuild = name;
        }
    }
    auto* add = new TextButton(u"+ "_s + L10n::string(u"custom_field"_s));
    add->setObjectName(u"custom_field"_s);
    auto* menu = new QMenu(add);
    QAction* text = menu->addAction(L10n::string(u"field_type_text"_s));
    QAction* secret = menu->addAction(L10n::string(u"field_type_hidden"_s));
    connect(text, &QAction::triggered, this, [this] { addField(false); });
    connect(secret, &QAction::triggered, this, [this] { addField(true); });
    // The menu pops up under the button, at its lower-left corner.
    connect(add, &QAbstractButton::clicked, add,
            [add, menu] { menu->popup(add->mapToGlobal(QPoint(0, add->height()))); });
    auto* addRow = ui::hstack(0);
    addRow->addWidget(add);
    ui::addSpacer(addRow);
    section->addRow(addRow);
}

void EditItemView::buildLocation()
{
    GroupSection* section = m_form->addSection();
    auto* row = ui::hstack(8);
    auto* label = new ui::Text(L10n::string(u"location"_s));
    row->addWidget(label, 1);
    auto* picker = new QComboBox;
    picker->setFont(ui::font(ui::TextStyle::Body));
    picker->setObjectName(u"location"_s);
    picker->setAccessibleName(L10n::string(u"location"_s));
    const QList<std::pair<QString, Location>> choices = locationChoices();
    int current = -1;
    for (qsizetype i = 0; i < choices.size(); ++i) {
        const auto& [title, where] = choices[i];
        if (where.collection) {
            picker->addItem(ui::Symbol::icon(u"person.2"_s, Palette::secondaryText().in(this), 16),
                            title);
        } else {
            picker->addItem(title);
        }
        // The matching choice is selected; when the item's folder or collection is not listed,
        // current stays -1 and nothing is selected.
        if (where == m_location) {
            current = int(i);
        }
    }
    picker->setCurrentIndex(current);
    // An item with attachments never moves from here.
    picker->setEnabled(!(m_original && !m_original->attachments.isEmpty()));
    // activated fires only on the user's choice, so setCurrentIndex above never writes m_location.
    connect(picker, &QComboBox::activated, this, [this, choices](int index) {
        if (index >= 0 && index < choices.size()) {
            m_location = choices[index].second;
        }
    });
    row->addWidget(picker);
    section->addRow(row);

    auto* favorite = new QCheckBox(L10n::string(u"favorite"_s));
    favorite->setFont(ui::font(ui::TextStyle::Body));
    favorite->setObjectName(u"favorite"_s);
    favorite->setAccessibleName(favorite->text());
    favorite->setChecked(m_favorite);
    connect(favorite, &QCheckBox::toggled, this, [this](bool on) { m_favorite = on; });
    section->addRow(favorite);
}

// "No folder" comes first, then the folder tree in its order, then the collections that can be
// written.
QList<std::pair<QString, EditItemView::Location>> EditItemView::locationChoices() const
{
    QList<std::pair<QString, Location>> out;
    out.append({L10n::string(u"no_folder"_s), Location::folder(std::nullopt)});
    for (const FolderEntry& entry : folderTree(m_vault.folders())) {
        // Folders are indented by three spaces per level of depth.
        out.append({QString(entry.depth * 3, u' ') + entry.folder.name,
                     Location::folder(entry.folder.id)});
    }
    for (const Collection& collection : m_vault.collections()) {
        // Only collections the user can write to are offered.
        if (collection.canWrite()) {
            out.append({collection.name, Location::inCollection(collection.id)});
        }
    }
    return out;
}

void EditItemView::setLocation(const Location& location)
{
    m_location = location;
    // Rebuilds so that the picker shows the new location.
    buildForm();
}

void EditItemView::addWebsite()
{
    m_uris.append(QString());
    // Marks the new row to take focus during the rebuild.
    m_added = Added::Website;
    buildForm();
}

void EditItemView::addField(bool hidden)
{
    m_fields.append(FieldState{QUuid::createUuid(), {}, {}, hidden});
    m_added = Added::Field;
    buildForm();
}

void EditItemView::regeneratePassword()
{
    // Uses the generator options kept in the vault's store.
    m_password = VaultCrypto::generatePassword(m_vault.store().generatorOptions());
}

bool EditItemView::changed() const
{
    // Compares the edited state with the values read from the starting item.
    if (m_name != m_base.name() || m_username != m_base.username()
        || m_password != m_base.password() || m_totp != m_base.totp()
        || m_notes != m_base.notes() || m_favorite != m_base.favorite) {
        return true;
    }
    // Empty website rows are ignored, so the blank row given to a new login is not a change.
    QList<QString> typedUris;
    for (const QString& uri : m_uris) {
        if (!uri.isEmpty()) {
            typedUris.append(uri);
        }
    }
    if (typedUris != m_base.uris()) {
        return true;
    }
    for (auto it = m_typed.begin(); it != m_typed.end(); ++it) {
        if (it.value() != m_base.str(it.key())) {
            return true;
        }
    }
    // Custom fields are compared by count only.
    return m_fields.size() != m_base.fields().size();
}

void EditItemView::save()
{
    // A name of blanks only is refused, and the error appears in the form's error section.
    if (trimmedBlanks(m_name).isEmpty()) {
        m_busy->setError(L10n::string(u"name_required"_s));
        return;
    }
    // Everything the form does not edit stays as it was.
    JSON content = m_base.data.isObject() ? m_base.data : JSON(JSON::Object{});
    content.set(u"name"_s, trimmedBlanks(m_name));
    content.set(u"notes"_s, m_notes);
    std::vector<JSON> fields;
    for (const FieldState& field : m_fields) {
        const QString name = trimmedBlanks(field.name);
        // A custom field with neither a name nor a value is left out.
        if (name.isEmpty() && field.value.isEmpty()) {
            continue;
        }
        fields.push_back(JSON::object({{u"name"_s, name},
                                       {u"value"_s, field.value},
                                       {u"type"_s, field.hidden ? u"hidden"_s : u"text"_s}}));
    }
    content.set(u"fields"_s, JSON(JSON::Array(std::move(fields))));
    // Login keys are written only for type 1.
    if (m_base.type == 1) {
        content.set(u"username"_s, trimmedBlanks(m_username));
        content.set(u"password"_s, m_password);
        content.set(u"totp"_s, trimmedBlanks(m_totp));
        std::vector<JSON> uris;
        for (const QString& uri : m_uris) {
            if (const QString trimmed = trimmedBlanks(uri); !trimmed.isEmpty()) {
                uris.emplace_back(trimmed);
            }
        }
        content.set(u"uris"_s, JSON(JSON::Array(std::move(uris))));
    }
    // Typed fields are written last, each under its own key.
    for (auto it = m_typed.begin(); it != m_typed.end(); ++it) {
        content.set(it.key(), it.value());
    }

    Item item = m_base;
    item.data = std::move(content);
    item.favorite = m_favorite;
    // An item is in a collection or in a folder, not both: the other id is cleared.
    if (m_location.collection) {
        item.collectionId = m_location.id;
        item.folderId.reset();
    } else {
        item.folderId = m_location.id;
        item.collectionId.reset();
    }
    // The save starts on the next turn and may end after the sheet is gone: it holds the vault,
    // which outlives every screen, and reaches the sheet only through a guarded pointer.
    m_busy->run([vault = &m_vault, self = QPointer(this), item]() -> QCoro::Task<> {
        const QString id = co_await vault->save(item);
        // The sheet may have been destroyed during the save; nothing more is done then.
        if (!self) {
            co_return;
        }
        if (self->m_onSaved) {
            self->m_onSaved(id);
        }
        // Checked again, because the m_onSaved callback can destroy the sheet.
        if (self) {
            self->dismiss();
        }
    });
}

void EditItemView::cancel()
{
    if (!changed()) {
        dismiss();
        return;
    }
    // While the discard question is open, it is not asked a second time.
    if (m_confirmDiscard) {
        return;
    }
    const Confirmation::Question question =
        Confirmation::ask(this, QMessageBox::Question, L10n::string(u"discard_title"_s),
                          L10n::string(u"discard_title"_s), {}, L10n::string(u"discard"_s),
                          L10n::string(u"keep_editing"_s));
    // Only the discard action closes the sheet; keep editing leaves it open.
    connect(question.action, &QAbstractButton::clicked, this, &EditItemView::dismiss);
    m_confirmDiscard = question.dialog;
    question.dialog->open();
}

void EditItemView::dismiss()
{
    // Set before the signal, so the close filter lets the window close.
    m_dismissing = true;
    Q_EMIT closeRequested();
}

void EditItemView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The sheet's window may not close under unsaved changes: closing it asks first.
    if (window() != m_watchedWindow) {
        // The filter moves with the sheet when it is shown in another window.
        if (m_watchedWindow) {
            m_watchedWindow->removeEventFilter(this);
        }
        m_watchedWindow = window();
        m_watchedWindow->installEventFilter(this);
    }
}

bool EditItemView::eventFilter(QObject* watched, QEvent* event)
{
    // A close with unsaved changes is ignored and turned into the discard question; a close during
    // dismiss, or without changes, goes through.
    if (watched == m_watchedWindow && event->type() == QEvent::Close && !m_dismissing
        && changed()) {
        event->ignore();
        cancel();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace ostrel
