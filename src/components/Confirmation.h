#pragma once

#include <QMessageBox>

class QPushButton;
class QString;
class QWidget;

namespace ostrel::Confirmation {

// A question with one action and a way out, as the app's screens ask before a step that cannot
// be taken back: the way out is the default and Escape's, each button is named by its title for
// assistive technology, the title shows whole, and the box is deleted once closed. An empty
// `detail` adds no informative text.
struct Question
{
    QMessageBox* dialog;
    QPushButton* action;
};
Question ask(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
             const QString& detail, const QString& action, const QString& cancel);

// Widens a confirmation so that its window title shows whole in the title bar. A message box
// sizes itself to its text and leaves the title a small margin, so the desktop cuts a question
// longer than the message ("Move this item to the trash?") to "Move this item to…".
void fitTitle(QMessageBox* dialog);

// The width a title needs in the title bar: the text in the title bar's font, with room for the
// window's buttons and the bar's margins.
int titleWidth(const QMessageBox* dialog);

} // namespace ostrel::Confirmation
