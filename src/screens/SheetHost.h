#pragma once

#include "screens/VaultSheet.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

#include <QDialog>
class QWidget;

namespace ostrel {

class Vault;

// The one modal sheet over a screen: a window-modal dialog showing the content of a VaultSheet.
// Presenting a sheet with the id of the one shown keeps it; another id replaces it; none, the
// content's closeRequested(), Escape or closing the dialog dismiss it.
class SheetHost final : public QObject
{
    Q_OBJECT
public:
    using Saved = std::function<void(const VaultSheet& sheet, std::optional<QString> id)>;

    SheetHost(Vault& vault, QWidget* over, Saved onSaved);
    ~SheetHost() override;

    void present(std::optional<VaultSheet> sheet);
    const std::optional<VaultSheet>& sheet() const { return m_sheet; }
    // The dialog shown, or none.
    QDialog* dialog() const { return m_dialog; }
    // The binding handed to the screens under this host.
    SheetBinding binding();

    // A sheet's size in a window of that size: its content's height (all of it when there is
    // room), never wider than the sheet's own width, and within the window; what does not fit
    // scrolls.
    static QSize fittedSize(const VaultSheet& sheet, QWidget* content, QSize room);

Q_SIGNALS:
    void sheetChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void dismissShown();
    void fit();

    Vault& m_vault;
    QPointer<QWidget> m_over;
    Saved m_onSaved;
    std::optional<VaultSheet> m_sheet;
    QPointer<QDialog> m_dialog;
    QPointer<QWidget> m_content;
};

} // namespace ostrel
