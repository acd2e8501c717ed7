#pragma once

#include "screens/VaultSheet.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace ostrel {

class Vault;

// Builds the screens that the unlocked vault shows in its detail column and in its sheet, so
// that each one is constructed in this one place.
namespace ScreenFactory {

// The detail of the item with that id.
QWidget* makeDetail(Vault& vault, const QString& id, SheetBinding sheet);

// The content of a sheet: a widget with a closeRequested() signal, which dismisses the sheet.
// onSaved receives the id of an item the editor saved (or none).
QWidget* makeSheetContent(Vault& vault, const VaultSheet& sheet,
                          std::function<void(std::optional<QString>)> onSaved);

} // namespace ScreenFactory

} // namespace ostrel
