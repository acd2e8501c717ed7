// The password generator and the settings sheet, in light and dark appearance: the settings with
// AutoFill on and off, with and without usable biometry, at phone and desktop widths.

#include "components/VaultTheme.h"
#include "core/records/Profile.h"
#include "core/storage/Store.h"
#include "platform/CredentialIdentityStore.h"
#include "platform/LocalAuth.h"
#include "screens/GeneratorView.h"
#include "screens/SettingsView.h"
#include "session/Vault.h"

#include "Shots.h"

#include <QApplication>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

using namespace ostrel;

namespace {

// Built once for the whole run. The server address goes into the shared store's defaults before
// the Vault is made. The profile's teal accent is passed to every picture's theme.
Vault& demoVault()
{
    // Kept for the whole run, like the app's one vault.
    static Vault* vault = [] {
        Store::shared().defaults().set(Store::Key::serverUrl,
                                       QStringLiteral("https://vault.example.org"));
        auto* v = new Vault(Store::shared());
        Profile p;
        p.id = QStringLiteral("demo");
        p.name = QStringLiteral("Élodie Martin");
        p.email = QStringLiteral("elodie@example.org");
        p.preferences.accent = QStringLiteral("#14B8A6");
        p.preferences.language = QStringLiteral("fr");
        v->setProfile(p);
        return v;
    }();
    return *vault;
}

// The sheet in a themed window; tall enough to show the whole form when `full`.
template <typename View>
bool shoot(const QString& scheme, int width, int height, bool full, const QString& path)
{
    auto root = std::make_unique<QWidget>();
    auto* theme = new VaultTheme(root.get());
    theme->setPreferences(scheme, demoVault().profile()->preferences.accent);
    auto* layout = new QVBoxLayout(root.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new View(demoVault());
    layout->addWidget(view);
    root->resize(width, height);
    root->show();
    QApplication::processEvents();
    if (full) {
        // Every section at once: the form's whole content plus the sheet's bar.
        auto* form = view->template findChild<QScrollArea*>();
        QWidget* content = form->widget();
        // Takes the larger of the size hint and the height at the viewport's width. A widget
        // without height-for-width answers -1, so the size hint wins.
        const int tall = qMax(content->sizeHint().height(), content->heightForWidth(form->viewport()->width()));
        // Adds the chrome around the form back on. For example, a view of 844 with a form of 780
        // leaves 64, so content of 1500 gives a 1564-high window.
        root->resize(width, tall + (view->height() - form->height()));
        QApplication::processEvents();
    }
    return snapshot::grab(root.get(), path);
}

// Each scheme writes two generator and three settings pictures. The settings views show whatever
// AutoFill and biometry state was set just before them, so the order of these lines matters.
const snapshot::Shots shots("settings", [](const QString& dir) {
    bool ok = true;
    auto scripted = std::make_shared<platform::ScriptedEvaluator>();
    for (const QString& scheme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        ok = shoot<GeneratorView>(scheme, 390, 700, false,
                                  dir + QStringLiteral("/generator-phone-%1.png").arg(scheme)) &&
             ok;
        ok = shoot<GeneratorView>(scheme, 1280, 800, false,
                                  dir + QStringLiteral("/generator-desktop-%1.png").arg(scheme)) &&
             ok;

        // AutoFill off with the scripted evaluator, which the file name calls usable biometry.
        platform::CredentialIdentityStore::shared().setEnabled(false);
        platform::LocalAuth::setEvaluator(scripted);
        ok = shoot<SettingsView>(
                 scheme, 390, 844, true,
                 dir + QStringLiteral("/settings-autofill-off-biometry-%1.png").arg(scheme)) &&
             ok;
        platform::CredentialIdentityStore::shared().setEnabled(true);
        // AutoFill on, and the evaluator swapped for one without biometrics.
        platform::LocalAuth::setEvaluator(std::make_shared<platform::NoBiometrics>());
        ok = shoot<SettingsView>(
                 scheme, 390, 844, true,
                 dir + QStringLiteral("/settings-autofill-on-no-biometry-%1.png").arg(scheme)) &&
             ok;
        // The desktop picture inherits the state from just above: AutoFill on and no biometrics.
        ok = shoot<SettingsView>(scheme, 1280, 800, false,
                                 dir + QStringLiteral("/settings-desktop-%1.png").arg(scheme)) &&
             ok;
    }
    // AutoFill is left off after the run. The evaluator stays the no-biometrics one.
    platform::CredentialIdentityStore::shared().setEnabled(false);
    return ok;
});

} // namespace
