#pragma once

#include "core/Item.h"

class QPainter;
class QRect;
class QWidget;

namespace ostrel {

// The square mark of a chooser row: the item's emoji, else its type symbol, on a wash of the
// tint. The provider downloads no site icons.
namespace AutoFillIcon {
void paint(QPainter& painter, const QRect& rect, const Item& item, const QWidget* on);
}

} // namespace ostrel
