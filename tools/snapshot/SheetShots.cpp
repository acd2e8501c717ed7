// The three sheets (generator, settings, a new login's editor) as the vault presents them over a
// phone-sized and a desktop-sized window, in light and dark appearance: each picture is the
// window, dimmed, with the sheet where it opens, so its fit to the window shows.

#include "components/Buttons.h"
#include "components/Confirmation.h"
#include "components/VaultTheme.h"
#include "core/l10n/L10n.h"
#include "core/records/Profile.h"
#include "core/storage/Store.h"
#include "screens/SheetHost.h"
#include "screens/VaultSheet.h"
#include "session/Vault.h"

#include "Shots.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <QDialog>
#include <QPainter>
#include <QPixmap>

#include <memory>

using namespace ostrel;
using namespace Qt::StringLiterals;

namespace {

// The sheets get their own vault, built once, with a profile that has no accent.
Vault& sheetVault()
{
    static Vault* vault = [] {
        auto* v = new Vault(Store::shared());
        Profile p;
        p.id = u"demo-sheets"_s;
        p.name = u"Élodie Martin"_s;
        p.email = u"elodie@example.org"_s;
        p.preferences.language = u"fr"_s;
        v->setProfile(p);
        return v;
    }();
    return *vault;
}

// Returns false, writing nothing, if the host opened no dialog. The host is declared after root,
// so it is destroyed before the window it was given.
bool shoot(const VaultSheet& sheet, const QString& scheme, QSize window, const QString& path)
{
    auto root = std::make_unique<QWidget>();
    auto* theme = new VaultTheme(root.get());
    theme->setPreferences(scheme, std::nullopt);
    root->setAutoFillBackground(true);
    root->resize(window);
    root->show();
    SheetHost host(sheetVault(), root.get(), {});
    host.present(sheet);
    QApplication::processEvents();
    QDialog* dialog = host.dialog();
    if (!dialog) {
        return false;
    }
    QApplication::processEvents();
    if (QWidget* focused = QApplication::focusWidget()) {
        focused->clearFocus();
    }
    // The dialog is grabbed separately and painted over the dimmed window. The black fill's alpha
    // of 90 out of 255 is what dims the window.
    QPixmap picture = root->grab();
    {
        QPainter p(&picture);
        p.fillRect(picture.rect(), QColor(0, 0, 0, 90));
        const QPixmap shown = dialog->grab();
        // Centers the sheet. For example, a 390-wide window and a 350-wide dialog place it at x
        // 20.
        const QPoint at((window.width() - shown.width()) / 2,
                        (window.height() - shown.height()) / 2);
        p.drawPixmap(at, shown);
        p.setPen(QColor(128, 128, 128));
        // Shrinking by one pixel makes the 1-pixel outline trace exactly the dialog's box.
        p.drawRect(QRect(at, shown.size()).adjusted(0, 0, -1, -1));
    }
    // Dismisses the sheet before the host and window are torn down.
    host.present(std::nullopt);
    return snapshot::write(picture, path);
}

// The windows a screen opens besides its sheets: a confirmation over a window with a combo box
// whose pop-up is open, check boxes on and off and a disabled primary button.
bool shootWindows(const QString& scheme, const QString& path)
{
    auto root = std::make_unique<QWidget>();
    auto* theme = new VaultTheme(root.get());
    theme->setPreferences(scheme, u"#14B8A6"_s);
    root->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(root.get());
    column->setContentsMargins(24, 24, 24, 24);
    auto* combo = new QComboBox;
    combo->addItems({u"Immédiatement"_s, u"1 min"_s, u"5 min"_s, u"Jamais"_s});
    column->addWidget(combo);
    auto* off = new QCheckBox(L10n::string(u"recovery_saved"_s));
    column->addWidget(off);
    auto* on = new QCheckBox(L10n::string(u"favorite"_s));
    on->setChecked(true);
    column->addWidget(on);
    auto* disabled = new PrimaryButton(L10n::string(u"continue_"_s));
    disabled->setAllowed(false);
    column->addWidget(disabled);
    column->addWidget(new PrimaryButton(L10n::string(u"unlock"_s)));
    column->addStretch();
    root->resize(390, 844);
    root->show();
    QApplication::processEvents();

    // Opens the confirmation for trashing the demo login by name, with Trash and Cancel buttons,
    // and keeps its dialog to grab.
    QMessageBox* dialog =
        Confirmation::ask(
            root.get(), QMessageBox::Warning, L10n::string(u"trash_confirm_title"_s),
            L10n::string(u"trash_confirm_title"_s),
            L10n::format(L10n::string(u"trash_confirm_text"_s), {u"Messagerie Proton"_s}),
            L10n::string(u"trash"_s), L10n::string(u"cancel"_s))
            .dialog;
    // open() does not block, so the combo pop-up can be opened and both grabbed while the dialog
    // is up.
    dialog->open();
    combo->showPopup();
    QApplication::processEvents();
    if (QWidget* focused = QApplication::focusWidget()) {
        focused->clearFocus();
    }
    // The pop-up and the dialog are separate windows, so the grab of root leaves them out. They
    // are painted in afterwards at fixed spots: the pop-up at (24, 330), and the dialog centered
    // across at y 480.
    QPixmap picture = root->grab();
    {
        QPainter p(&picture);
        QWidget* popup = combo->view()->window();
        p.drawPixmap(QPoint(24, 330), popup->grab());
        const QPixmap shown = dialog->grab();
        const QPoint at((picture.width() - shown.width()) / 2, 480);
        p.drawPixmap(at, shown);
        p.setPen(QColor(128, 128, 128));
        p.drawRect(QRect(at, shown.size()).adjusted(0, 0, -1, -1));
    }
    combo->hidePopup();
    dialog->close();
    // Deleted here, after closing, before root and its widgets go away.
    delete dialog;
    return snapshot::write(picture, path);
}

// Each scheme writes one windows picture plus 3 sheets at 2 sizes, 14 pictures in all. The editor
// sheet edits a new item of type 1.
const snapshot::Shots shots("sheets", [](const QString& dir) {
    bool ok = true;
    const QList<std::pair<QString, VaultSheet>> sheets{
        {u"generator"_s, VaultSheet::generator()},
        {u"settings"_s, VaultSheet::settings()},
        {u"editor"_s, VaultSheet::edit(std::nullopt, 1)},
    };
    for (const QString& scheme : {u"light"_s, u"dark"_s}) {
        ok = shootWindows(scheme, dir + u"/windows-phone-%1.png"_s.arg(scheme)) && ok;
        for (const auto& [name, sheet] : sheets) {
            ok = shoot(sheet, scheme, {390, 844},
                       dir + u"/sheet-%1-phone-%2.png"_s.arg(name, scheme)) && ok;
            ok = shoot(sheet, scheme, {1280, 800},
                       dir + u"/sheet-%1-desktop-%2.png"_s.arg(name, scheme)) && ok;
        }
    }
    return ok;
});

} // namespace
