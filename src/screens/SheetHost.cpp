#include "screens/SheetHost.h"

#include "screens/ScreenFactory.h"

#include <QDialog>
#include <QEvent>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel {

namespace {

// The widest a sheet gets, on a wide window.
int widestSheet(const VaultSheet& sheet)
{
    return std::holds_alternative<VaultSheet::Generator>(sheet.value) ? 460 : 540;
}

// What a sheet keeps free of the window around it, on each side.
constexpr int windowMargin = 12;

// The room a sheet has: the window it lies over, or the screen when there is none.
QSize roomFor(const QWidget* over, const QWidget* dialog)
{
    if (over) {
        return over->window()->size();
    }
    const QScreen* screen = dialog->screen();
    return screen ? screen->availableGeometry().size() : QSize(1280, 800);
}

// The height the content asks for at a width: everything outside its scrolling form, plus the
// whole of the form's content, so that a sheet with room shows all of it without scrolling.
int contentHeight(QWidget* content, int width)
{
    content->ensurePolished();
    auto* form = content->findChild<QScrollArea*>();
    if (!form || !form->widget()) {
        if (content->layout()) {
            content->layout()->activate();
        }
        return content->hasHeightForWidth() ? content->heightForWidth(width)
                                            : content->sizeHint().height();
    }
    QWidget* inner = form->widget();
    if (inner->layout()) {
        inner->layout()->activate();
    }
    if (content->layout()) {
        content->layout()->activate();
    }
    // Wrapped texts may ask for more than their height at this width; the form's content is
    // never made shorter than that, so neither is the sheet.
    const int innerHeight =
        std::max({inner->hasHeightForWidth() ? inner->heightForWidth(width) : 0,
                  inner->sizeHint().height(), inner->minimumSizeHint().height()});
    // The rest of the content (the sheet's bar, a footer): as laid out once shown, else at its
    // natural height.
    const int around = content->isVisible()
                           ? content->height() - form->height()
                           : content->sizeHint().height() - form->sizeHint().height();
    return qMax(0, around) + innerHeight + 2 * form->frameWidth();
}

} // namespace

QSize SheetHost::fittedSize(const VaultSheet& sheet, QWidget* content, QSize room)
{
    const int width = qMax(1, qMin(widestSheet(sheet), room.width() - 2 * windowMargin));
    const int height =
        qMax(1, qMin(contentHeight(content, width), room.height() - 2 * windowMargin));
    return {width, height};
}

void SheetHost::fit()
{
    if (!m_dialog || !m_sheet || !m_content) {
        return;
    }
    m_dialog->resize(fittedSize(*m_sheet, m_content, roomFor(m_over, m_dialog)));
}

bool SheetHost::eventFilter(QObject* watched, QEvent* event)
{
    // The window under the sheet changed its size: the sheet fits itself to it again. And once
    // the sheet is shown, its rows are too, with their real sizes (hidden rows weigh nothing
    // before).
    if (event->type() == QEvent::Resize && m_over && watched == m_over->window()) {
        fit();
    } else if (event->type() == QEvent::Show && watched == m_dialog) {
        // After the layouts have taken in the rows just shown.
        QTimer::singleShot(0, this, &SheetHost::fit);
    }
    return QObject::eventFilter(watched, event);
}

SheetHost::SheetHost(Vault& vault, QWidget* over, Saved onSaved)
    : QObject(over)
    , m_vault(vault)
    , m_over(over)
    , m_onSaved(std::move(onSaved))
{
}

SheetHost::~SheetHost()
{
    if (m_dialog) {
        m_dialog->disconnect(this);
        delete m_dialog.data();
    }
}

SheetBinding SheetHost::binding()
{
    return [host = QPointer<SheetHost>(this)](std::optional<VaultSheet> sheet) {
        if (host) {
            host->present(std::move(sheet));
        }
    };
}

void SheetHost::dismissShown()
{
    if (!m_dialog) {
        return;
    }
    QDialog* shown = m_dialog;
    m_dialog = nullptr;
    shown->disconnect(this);
    shown->close();
    shown->deleteLater();
}

void SheetHost::present(std::optional<VaultSheet> sheet)
{
    if (sheet && m_sheet && sheet->id() == m_sheet->id() && m_dialog) {
        return;
    }
    dismissShown();
    m_sheet = std::move(sheet);
    if (m_sheet) {
        auto* dialog = new QDialog(m_over ? m_over->window() : nullptr);
        dialog->setWindowModality(Qt::WindowModal);
        // The sheet is drawn in the window's theme, and follows it when the theme changes.
        dialog->setAttribute(Qt::WA_WindowPropagation);
        dialog->setObjectName(m_sheet->id());
        auto* layout = new QVBoxLayout(dialog);
        layout->setContentsMargins(0, 0, 0, 0);
        const VaultSheet shown = *m_sheet;
        QPointer<SheetHost> self(this);
        QWidget* content = ScreenFactory::makeSheetContent(
            m_vault, shown, [self, shown](std::optional<QString> id) {
                if (self && self->m_onSaved) {
                    self->m_onSaved(shown, std::move(id));
                }
            });
        layout->addWidget(content);
        dialog->setWindowTitle(content->accessibleName());
        // Every sheet's content asks to be dismissed through the same signal.
        QObject::connect(content, SIGNAL(closeRequested()), dialog, SLOT(reject()));
        connect(dialog, &QDialog::finished, this, [this, dialog] {
            if (m_dialog == dialog) {
                m_dialog = nullptr;
                m_sheet.reset();
                dialog->deleteLater();
                Q_EMIT sheetChanged();
            }
        });
        m_dialog = dialog;
        m_content = content;
        dialog->installEventFilter(this);
        if (m_over) {
            m_over->window()->installEventFilter(this);
        }
        // Content wider than a narrow window gives way: the sheet's width is what decides, and
        // what does not fit its height scrolls in the sheet's form.
        layout->setSizeConstraint(QLayout::SetNoConstraint);
        dialog->setMinimumSize(0, 0);
        fit();
        dialog->show();
    }
    Q_EMIT sheetChanged();
}

} // namespace ostrel
