#include "components/Confirmation.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>

namespace ostrel::Confirmation {

namespace {

// The close, minimise and maximise buttons and the bar's own margins of the usual desktops.
constexpr int titleBarReserve = 160;

} // namespace

Question ask(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
             const QString& detail, const QString& action, const QString& cancel)
{
    auto* dialog = new QMessageBox(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setIcon(icon);
    dialog->setWindowTitle(title);
    dialog->setText(text);
    if (!detail.isEmpty()) {
        dialog->setInformativeText(detail);
    }
    QPushButton* act = dialog->addButton(action, QMessageBox::DestructiveRole);
    QPushButton* out = dialog->addButton(cancel, QMessageBox::RejectRole);
    act->setAccessibleName(act->text());
    out->setAccessibleName(out->text());
    dialog->setDefaultButton(out);
    dialog->setEscapeButton(out);
    // Last: the message box lays itself out again whenever its texts or buttons change.
    fitTitle(dialog);
    return {dialog, act};
}

int titleWidth(const QMessageBox* dialog)
{
    // The title bar's font is the desktop's; Qt's stand-in for it is the sub-window bar's, in
    // bold as most desktops draw it.
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(dialog->windowTitle()) + titleBarReserve;
}

void fitTitle(QMessageBox* dialog)
{
    auto* grid = qobject_cast<QGridLayout*>(dialog->layout());
    if (!grid) {
        return;
    }
    int width = titleWidth(dialog);
    // Never wider than most of the screen: a title longer than that is cut, not the screen.
    if (const QScreen* screen = dialog->screen()) {
        width = qMin(width, screen->availableGeometry().width() * 9 / 10);
    }
    // The message box takes the width its layout asks for; an empty row asks for this much.
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

} // namespace ostrel::Confirmation
