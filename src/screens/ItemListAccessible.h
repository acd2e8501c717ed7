#pragma once

class QAccessibleInterface;
class QObject;
class QString;

namespace ostrel {

// What assistive technology sees of the item list. Its rows are painted, not widgets, so the
// list describes them itself: one list item per row (the status rows as text) and, inside each
// login row, its copy buttons ("copy" and the value's name), which can be pressed.
QAccessibleInterface* itemListAccessible(const QString& className, QObject* object);

} // namespace ostrel
