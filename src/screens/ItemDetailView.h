#pragma once

#include "core/records/Item.h"
#include "screens/AttachmentPreview.h"
#include "screens/VaultSheet.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

#include <QMessageBox>

namespace ostrel {


class Busy;
class GroupedList;
class Toast;
class Vault;

namespace ui {
class SymbolButton;
class Text;
} // namespace ui

// The detail column of the unlocked vault: one item, read only, with its login data, live
// one-time code, websites, typed and custom fields, notes and attachments. Every value can be
// copied to the expiring clipboard; an item that may be written also gets the favourite, edit
// and trash buttons. It redraws whenever the vault's lists change, and shows nothing once its
// item is gone.
class ItemDetailView final : public QWidget
{
    Q_OBJECT
public:
    ItemDetailView(Vault& vault, const QString& id, SheetBinding sheet, QWidget* parent = nullptr);

    QString id() const { return m_id; }
    // The item shown, nothing when the vault holds none with this id.
    std::optional<Item> item() const { return m_shown; }
    bool editable() const;

    // The one copy action: the value to the expiring clipboard, then the "copied" toast.
    void copy(const QString& label, const QString& value);
    // The line under the item's name: its type, and the shared vault's or folder's name.
    QString location(const Item& item) const;
    // Downloads, writes and previews one attachment.
    void open(const Item& item, const Attachment& attachment);
    void toggleFavorite();
    // Asks whether to move the item to the trash.
    void askTrash();
    void edit();

    Busy* busy() const { return m_busy; }
    GroupedList* list() const { return m_list; }
    Toast* toast() const { return m_toast; }
    // The tool buttons, nothing for an item that may not be written.
    ui::SymbolButton* favoriteButton() const { return m_favorite; }
    ui::SymbolButton* editButton() const { return m_edit; }
    ui::SymbolButton* trashButton() const { return m_trash; }
    QMessageBox* trashConfirmation() const { return m_confirmTrash; }
    AttachmentPreview* preview() const { return m_preview; }

private:
    void rebuild();
    void retranslate();
    void buildContent(const Item& item);
    void addLoginSections(const Item& item);
    void addWebsite(const QString& uri);
    void addAttachments(const Item& item);
    void addField(const QString& label, const QString& value, bool hidden, bool monospaced);
    // Keeps the reveal toggle of the n-th secret line across redraws of the same item.
    void keepReveal(class DetailValue* line);

    Vault& m_vault;
    QString m_id;
    SheetBinding m_sheet;
    Busy* m_busy = nullptr;
    std::optional<Item> m_shown;
    QString m_shownLocation;

    QWidget* m_bar = nullptr;
    ui::Text* m_title = nullptr;
    ui::SymbolButton* m_favorite = nullptr;
    ui::SymbolButton* m_edit = nullptr;
    ui::SymbolButton* m_trash = nullptr;
    GroupedList* m_list = nullptr;
    Toast* m_toast = nullptr;
    QPointer<QMessageBox> m_confirmTrash;
    QPointer<AttachmentPreview> m_preview;

    // View state that outlives a redraw of the same item.
    QHash<int, bool> m_revealed;
    int m_revealIndex = 0;
    std::optional<qint64> m_breachCount;
};

} // namespace ostrel
