#pragma once

#include "core/records/Item.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLineEdit;
#include <QMessageBox>

namespace ostrel {

class Busy;
class GroupedList;
class GroupSection;
class TextButton;
class Vault;

namespace ui {
class Spinner;
class Text;
} // namespace ui

// The sheet that creates an item or edits one: a form by the item's type, a change test against
// the item it started from, and a save that writes back the item's content with every key the
// form does not edit left as it was.
class EditItemView final : public QWidget
{
    Q_OBJECT
public:
    // One custom-field row of the form.
    struct FieldState
    {
        QUuid id = QUuid::createUuid();
        QString name;
        QString value;
        bool hidden = false;
    };

    // Where the item goes: a folder (or none) of the personal vault, or a shared vault.
    struct Location
    {
        bool collection = false;
        std::optional<QString> id;

        static Location folder(std::optional<QString> id) { return {false, std::move(id)}; }
        static Location inCollection(QString id) { return {true, std::move(id)}; }
        bool operator==(const Location&) const = default;
    };

    // `type`, `folderId` and `collectionId` matter only for a new item (no `original`).
    EditItemView(Vault& vault, std::optional<Item> original, int type,
                 std::optional<QString> folderId, std::optional<QString> collectionId,
                 std::function<void(std::optional<QString>)> onSaved, QWidget* parent = nullptr);

    // Whether the form differs from the item it started from.
    bool changed() const;
    // Checks the name and starts the save.
    void save();
    // The cancel button: asks first when something changed, else dismisses.
    void cancel();

    const Item& base() const { return m_base; }
    Location location() const { return m_location; }
    void setLocation(const Location& location);
    const QList<FieldState>& fields() const { return m_fields; }
    const QList<QString>& uris() const { return m_uris; }
    Busy* busy() const { return m_busy; }
    GroupedList* form() const { return m_form; }
    QMessageBox* discardConfirmation() const { return m_confirmDiscard; }
    TextButton* saveButton() const { return m_save; }
    TextButton* cancelButton() const { return m_cancel; }
    // The picker's choices, in order, as shown.
    QList<std::pair<QString, Location>> locationChoices() const;

    // Adds rows as the form's buttons do.
    void addWebsite();
    void addField(bool hidden);
    void regeneratePassword();

Q_SIGNALS:
    // The sheet is done (saved, cancelled or discarded).
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildForm();
    void buildLogin();
    void buildWebsites();
    void buildTyped();
    void buildCustomFields();
    void buildLocation();
    void retranslate();
    void dismiss();
    QLineEdit* textField(const QString& placeholder, const QString& text,
                         std::function<void(const QString&)> onChange);

    Vault& m_vault;
    std::optional<Item> m_original;
    std::function<void(std::optional<QString>)> m_onSaved;
    Item m_base;
    Busy* m_busy = nullptr;

    // The form's state.
    QString m_name;
    QString m_username;
    QString m_password;
    QString m_totp;
    QString m_notes;
    bool m_favorite = false;
    Location m_location;
    QList<QString> m_uris;
    QHash<QString, QString> m_typed;
    QList<FieldState> m_fields;

    ui::Text* m_title = nullptr;
    TextButton* m_cancel = nullptr;
    TextButton* m_save = nullptr;
    ui::Spinner* m_spinner = nullptr;
    GroupedList* m_form = nullptr;
    QPointer<QMessageBox> m_confirmDiscard;
    // The row that the next build gives the keyboard: a row just added goes on from its first
    // field, and a new item starts in its name.
    enum class Added { None, Website, Field };
    Added m_added = Added::None;
    bool m_startInName = false;
    QPointer<QWidget> m_focusAfterBuild;
    bool m_dismissing = false;
    QPointer<QWidget> m_watchedWindow;
};

} // namespace ostrel
