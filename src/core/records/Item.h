#pragma once

#include "core/json/JSON.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

// The decrypted vault, alive only while it is unlocked. Built from the server records by the
// vault controller and dropped when it locks.

struct Attachment
{
    QString id;
    QString name; // file name
    QString mime; // media type
    qint64 size = 0;
    QString fileKey; // still encrypted; opened only when the file is downloaded

    bool operator==(const Attachment&) const = default;
};

struct CustomField
{
    QString name;
    QString value;
    bool hidden = false;

    bool operator==(const CustomField&) const = default;
};

struct Folder
{
    QString id;
    QString name;
    std::optional<QString> parentId; // folders form a tree
    std::optional<QString> icon;
    std::optional<QString> color;

    // The name is wiped when its last copy goes.
    ~Folder();

    bool operator==(const Folder&) const = default;
};

struct Collection
{
    QString id;
    QString name;
    QString permission;            // "read" is read only
    std::optional<QByteArray> key; // the unwrapped collection key, when it could be unwrapped

    // The key and the name are wiped when their last copy goes.
    ~Collection();

    bool canWrite() const;
    bool operator==(const Collection&) const = default;
};

// A decrypted vault entry. Its content stays the free-form JSON object it was stored as; the
// accessors below read the well-known keys from it, so keys we do not know survive an edit.
// Every accessor is computed on each call and never fails.
struct Item
{
    std::optional<QString> id; // nothing for an item not yet saved
    qint64 type = 1;           // 1 login, 2 note, 3 card, 4 identity; other codes are kept
    std::optional<QString> folderId;
    std::optional<QString> collectionId; // nothing for a personal item
    bool favorite = false;
    JSON data = JSON(JSON::Object{});
    QList<Attachment> attachments; // in server order
    std::optional<QString> updatedAt;
    bool broken = false; // a placeholder for an item whose content could not be opened

    // The text form of data[key] (numbers and Booleans as text), or the empty text.
    QString str(const QString& key) const;

    QString name() const { return str(QStringLiteral("name")); }
    QString username() const { return str(QStringLiteral("username")); }
    QString password() const { return str(QStringLiteral("password")); }
    QString totp() const { return str(QStringLiteral("totp")); } // a secret or otpauth:// URI
    QString notes() const { return str(QStringLiteral("notes")); }

    // The texts of the "uris" list in order; elements without a text form are skipped.
    QList<QString> uris() const;
    // data["icon"]["type"], "auto" when there is none.
    QString iconType() const;
    // data["icon"]["value"], or the empty text.
    QString iconValue() const;
    // One field per object in the "fields" list; hidden when its "type" is the text "hidden".
    QList<CustomField> fields() const;
    // The second line of a list row: an identity's name, a card's last four characters (or its
    // holder), a login's user name or first address.
    QString subtitle() const;

    bool operator==(const Item&) const = default;
};

size_t qHash(const Attachment& attachment, size_t seed = 0) noexcept;
size_t qHash(const CustomField& field, size_t seed = 0) noexcept;
size_t qHash(const Folder& folder, size_t seed = 0) noexcept;
size_t qHash(const Item& item, size_t seed = 0) noexcept;

} // namespace ostrel
