/*
 * Returns placeholder screens for the detail column and the sheet: the detail shows the item's
 * name, the sheet shows the generator, settings or editor title. The sheet binding, vault and
 * onSaved callback are taken but not used by these builders.
 */
#include "screens/ScreenFactory.h"

#include "core/L10n.h"
#include "screens/ItemTypes.h"
#include "screens/PlaceholderScreen.h"
#include "session/Vault.h"

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

QString itemName(const Vault& vault, const QString& id)
{
    // Linear search through the vault's items; an unknown id gives an empty title.
    for (const Item& item : vault.items()) {
        if (item.id == id) {
            return item.name();
        }
    }
    return {};
}

} // namespace

QWidget* ScreenFactory::makeDetail(Vault& vault, const QString& id, SheetBinding sheet)
{
    Q_UNUSED(sheet);
    return new PlaceholderScreen(itemName(vault, id), false);
}

QWidget* ScreenFactory::makeSheetContent(Vault& vault, const VaultSheet& sheet,
                                         std::function<void(std::optional<QString>)> onSaved)
{
    Q_UNUSED(vault);
    Q_UNUSED(onSaved);
    if (std::holds_alternative<VaultSheet::Generator>(sheet.value)) {
        return new PlaceholderScreen(L10n::string(u"generator"_s), true);
    }
    if (std::holds_alternative<VaultSheet::Settings>(sheet.value)) {
        return new PlaceholderScreen(L10n::string(u"settings"_s), true);
    }
    // Any sheet that is neither generator nor settings is read as an edit; std::get throws
    // bad_variant_access if the variant holds another case.
    const auto& edit = std::get<VaultSheet::Edit>(sheet.value);
    // The editor's title is the localised label of the edited type.
    return new PlaceholderScreen(L10n::string(typeLabelKey(edit.type)), true);
}

} // namespace ostrel
