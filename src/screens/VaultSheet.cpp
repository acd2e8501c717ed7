/*
 * Builds the three kinds of vault sheet and derives the id that decides whether a newly presented
 * sheet replaces the one shown.
 */
#include "screens/VaultSheet.h"

using namespace Qt::StringLiterals;

namespace ostrel {

VaultSheet VaultSheet::edit(std::optional<Item> item, int type, std::optional<QString> folderId,
                            std::optional<QString> collectionId)
{
    return VaultSheet{Edit{std::move(item), type, std::move(folderId), std::move(collectionId)}};
}

VaultSheet VaultSheet::generator()
{
    return VaultSheet{Generator{}};
}

VaultSheet VaultSheet::settings()
{
    return VaultSheet{Settings{}};
}

QString VaultSheet::id() const
{
    if (std::holds_alternative<Generator>(value)) {
        return u"generator"_s;
    }
    if (std::holds_alternative<Settings>(value)) {
        return u"settings"_s;
    }
    const Edit& edit = std::get<Edit>(value);
    if (edit.item && edit.item->id) {
        return u"edit-"_s + *edit.item->id;
    }
    // A new item, or one without id, is named by its type alone: two new items of type 1 both give
    // "edit-new-1".
    return u"edit-new-"_s + QString::number(edit.type);
}

} // namespace ostrel
