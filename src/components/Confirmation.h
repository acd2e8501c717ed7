#pragma once

class QMessageBox;

namespace ostrel::Confirmation {

// Widens a confirmation so that its window title shows whole in the title bar. A message box
// sizes itself to its text and leaves the title a small margin, so the desktop cuts a question
// longer than the message ("Move this item to the trash?") to "Move this item to…".
void fitTitle(QMessageBox* dialog);

// The width a title needs in the title bar: the text in the title bar's font, with room for the
// window's buttons and the bar's margins.
int titleWidth(const QMessageBox* dialog);

} // namespace ostrel::Confirmation
