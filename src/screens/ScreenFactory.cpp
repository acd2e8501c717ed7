#include "screens/ScreenFactory.h"

#include "screens/EditItemView.h"
#include "screens/GeneratorView.h"
#include "screens/ItemDetailView.h"
#include "screens/SettingsView.h"
#include "session/Vault.h"


namespace ostrel {

QWidget* ScreenFactory::makeDetail(Vault& vault, const QString& id, SheetBinding sheet)
{
    return new ItemDetailView(vault, id, std::move(sheet));
}

QWidget* ScreenFactory::makeSheetContent(Vault& vault, const VaultSheet& sheet,
                                         std::function<void(std::optional<QString>)> onSaved)
{
    if (std::holds_alternative<VaultSheet::Generator>(sheet.value)) {
        return new GeneratorView(vault);
    }
    if (std::holds_alternative<VaultSheet::Settings>(sheet.value)) {
        return new SettingsView(vault);
    }
    const auto& edit = std::get<VaultSheet::Edit>(sheet.value);
    return new EditItemView(vault, edit.item, edit.type, edit.folderId, edit.collectionId,
                            std::move(onSaved));
}

} // namespace ostrel
