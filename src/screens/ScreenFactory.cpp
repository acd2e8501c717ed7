#include "screens/ScreenFactory.h"

#include "core/L10n.h"
#include "screens/EditItemView.h"
#include "screens/ItemDetailView.h"
#include "screens/PlaceholderScreen.h"
#include "session/Vault.h"

using namespace Qt::StringLiterals;

namespace ostrel {

QWidget* ScreenFactory::makeDetail(Vault& vault, const QString& id, SheetBinding sheet)
{
    return new ItemDetailView(vault, id, std::move(sheet));
}

QWidget* ScreenFactory::makeSheetContent(Vault& vault, const VaultSheet& sheet,
                                         std::function<void(std::optional<QString>)> onSaved)
{
    if (std::holds_alternative<VaultSheet::Generator>(sheet.value)) {
        return new PlaceholderScreen(L10n::string(u"generator"_s), true);
    }
    if (std::holds_alternative<VaultSheet::Settings>(sheet.value)) {
        return new PlaceholderScreen(L10n::string(u"settings"_s), true);
    }
    const auto& edit = std::get<VaultSheet::Edit>(sheet.value);
    return new EditItemView(vault, edit.item, edit.type, edit.folderId, edit.collectionId,
                            std::move(onSaved));
}

} // namespace ostrel
