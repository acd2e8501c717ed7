#pragma once

#include "core/records/Item.h"

#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace ostrel {

// The one modal sheet over the unlocked vault: the item editor, the password generator or the
// settings. Presenting a sheet whose id differs from the one shown replaces it.
struct VaultSheet
{
    struct Edit
    {
        std::optional<Item> item; // none: a new item
        int type = 1;
        std::optional<QString> folderId;
        std::optional<QString> collectionId;

        bool operator==(const Edit&) const = default;
    };
    struct Generator
    {
        bool operator==(const Generator&) const = default;
    };
    struct Settings
    {
        bool operator==(const Settings&) const = default;
    };

    std::variant<Edit, Generator, Settings> value;

    static VaultSheet edit(std::optional<Item> item, int type,
                           std::optional<QString> folderId = std::nullopt,
                           std::optional<QString> collectionId = std::nullopt);
    static VaultSheet generator();
    static VaultSheet settings();

    // "generator", "settings", "edit-<item id>", or "edit-new-<type>" for an item without id.
    QString id() const;

    bool operator==(const VaultSheet&) const = default;
};

// The screens' hold on the sheet: a value presents that sheet, none dismisses the one shown.
using SheetBinding = std::function<void(std::optional<VaultSheet>)>;

} // namespace ostrel
