#pragma once

#include <QString>

#include <functional>

class QPixmap;
class QWidget;

namespace ostrel::snapshot {

// Renders one group of pictures into a folder; false when a file could not be written.
using Render = std::function<bool(const QString& dir)>;

// Registers a group from a file-scope object, so each screen's pictures live in a file of their
// own:  const snapshot::Shots shots("signin", [](const QString& dir) { ... });
struct Shots
{
    Shots(const char* name, Render render);
};

// Every registered group in name order.
bool renderAll(const QString& dir);

// Saves a picture as a PNG and says so on standard output.
bool write(const QPixmap& picture, const QString& path);
// Shows the widget at its current size, lets it lay out and saves it.
bool grab(QWidget* widget, const QString& path);

} // namespace ostrel::snapshot
