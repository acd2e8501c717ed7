#include "screens/SheetHost.h"

#include "screens/ScreenFactory.h"

#include <QDialog>
#include <QVBoxLayout>

namespace ostrel {

namespace {

QSize sheetSize(const VaultSheet& sheet)
{
    if (std::holds_alternative<VaultSheet::Generator>(sheet.value)) {
        return {460, 560};
    }
    return {540, 680};
}

} // namespace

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
        dialog->setObjectName(m_sheet->id());
        dialog->resize(sheetSize(*m_sheet));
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
        dialog->show();
    }
    Q_EMIT sheetChanged();
}

} // namespace ostrel
