// The sign-in screens as the app shows them: setup, login in its three layouts, unlock, the
// recovery form and its result card, and the first master password, in light and dark, on a
// phone-sized and a desktop-sized window.

#include <QApplication>
#include <QStackedLayout>

#include "app/LoginScreen.h"
#include "app/RecoverScreen.h"
#include "app/SetMasterPasswordScreen.h"
#include "app/SetupScreen.h"
#include "app/UnlockScreen.h"
#include "components/VaultField.h"
#include "components/VaultTheme.h"
#include "core/records/ServerConfig.h"
#include "core/storage/Store.h"
#include "session/Vault.h"
#include "session/VaultRecovery.h"

#include "Shots.h"

#include <functional>
#include <memory>

using namespace ostrel;
using namespace Qt::StringLiterals;

namespace {

// Profile with a master password; recoveryKey sets hasRecoveryKey, true for the unlock screen and
// false for the first master password.
Profile account(bool recoveryKey)
{
    Profile p;
    p.id = u"demo"_s;
    p.name = u"Élodie Martin"_s;
    p.email = u"elodie@example.com"_s;
    p.hasMasterPassword = true;
    p.hasRecoveryKey = recoveryKey;
    return p;
}

// A vault whose stored server and configuration are the given ones. Vaults live as long as the
// process, as the app's own does.
Vault& vaultWith(std::optional<QString> server, std::optional<ServerConfig> config)
{
    // Each Vault sits behind its own unique_ptr, so the reference handed back stays valid when the
    // vector grows. None is ever freed.
    static std::vector<std::unique_ptr<Vault>> vaults;
    // The defaults are shared by every call, so each value is either set or removed. Otherwise one
    // screen's server or configuration would carry into the next.
    const platform::Defaults& defaults = Store::shared().defaults();
    if (server) {
        defaults.set(Store::Key::serverUrl, *server);
    } else {
        defaults.remove(Store::Key::serverUrl);
    }
    if (config) {
        defaults.set(Store::Key::serverConfig, QString::fromUtf8(config->encoded()));
    } else {
        defaults.remove(Store::Key::serverConfig);
    }
    // The Vault is built only after both stored values are in place.
    vaults.push_back(std::make_unique<Vault>(Store::shared()));
    return *vaults.back();
}

// local sets whether password login is offered and sso whether single sign-on is. The three login
// pictures use (true,false), (true,true) and (false,true).
ServerConfig configOf(bool local, bool sso)
{
    ServerConfig config;
    config.localLoginEnabled = local;
    config.sso.enabled = sso;
    config.sso.displayName = u"Entreprise"_s;
    return config;
}

using Build = std::function<QWidget*()>;

// Takes four pictures per screen: light and dark, each at 390×844 and 1280×800. For example, name
// "login-sso" at phone size in dark becomes screen-login-sso-phone-dark.png.
bool shoot(const QString& dir, const QString& name, const Build& build)
{
    bool ok = true;
    for (const QString& scheme : {u"light"_s, u"dark"_s}) {
        for (const auto& [size, form] : {std::pair(QSize(390, 844), u"phone"_s),
                                         std::pair(QSize(1280, 800), u"desktop"_s)}) {
            // The root owns the theme, the layout and the built screen through parenting, so all
            // of them are destroyed at the end of each pass.
            auto root = std::make_unique<QWidget>();
            auto* theme = new VaultTheme(root.get());
            theme->setPreferences(scheme, std::nullopt);
            auto* stack = new QStackedLayout(root.get());
            // build() runs once per picture, so each picture gets a fresh screen and, through
            // vaultWith, a fresh vault.
            stack->addWidget(build());
            root->setFixedSize(size);
            // Calls grab before reading ok, so a failed file never skips the remaining sizes or
            // schemes.
            ok = snapshot::grab(root.get(),
                                dir + u"/screen-%1-%2-%3.png"_s.arg(name, form, scheme)) &&
                 ok;
        }
    }
    return ok;
}

bool render(const QString& dir)
{
    // server is captured by reference in the lambdas below. shoot calls them before render
    // returns, so the reference stays valid.
    const QString server = u"https://vault.example.com"_s;
    bool ok = true;
    ok = shoot(dir, u"setup"_s, [] { return new SetupScreen(vaultWith(std::nullopt, std::nullopt)); }) && ok;
    ok = shoot(dir, u"login-password"_s, [&] {
        return new LoginScreen(vaultWith(server, configOf(true, false)));
    }) && ok;
    ok = shoot(dir, u"login-both"_s, [&] {
        auto* login = new LoginScreen(vaultWith(server, configOf(true, true)));
        login->emailField()->setText(u"elodie@example.com"_s);
        return login;
    }) && ok;
    ok = shoot(dir, u"login-sso"_s, [&] {
        return new LoginScreen(vaultWith(server, configOf(false, true)));
    }) && ok;
    ok = shoot(dir, u"unlock"_s, [&] {
        auto* unlock = new UnlockScreen(vaultWith(std::nullopt, std::nullopt), account(true), false);
        unlock->passwordField()->setText(u"secret"_s);
        return unlock;
    }) && ok;
    ok = shoot(dir, u"recover"_s, [&] {
        auto* recover = new RecoverScreen(vaultWith(std::nullopt, std::nullopt),
                                          u"elodie@example.com"_s, [] {});
        recover->passwordField()->setText(u"correct horse battery"_s);
        return recover;
    }) && ok;
    ok = shoot(dir, u"recovered"_s, [&] {
        Vault& vault = vaultWith(std::nullopt, std::nullopt);
        auto* recover = new RecoverScreen(vault, u"elodie@example.com"_s, [] {});
        // Fills the result card directly from a literal key string rather than running a recovery.
        recover->showResult(Vault::Recovery(
            u"ABCDE-FGHIJ-KLMNO-PQRST-UVWXY-Z2345-67ABC-DEFGH"_s, false, &vault, {}, {}));
        return recover;
    }) && ok;
    ok = shoot(dir, u"set-master"_s, [&] {
        auto* screen = new SetMasterPasswordScreen(vaultWith(std::nullopt, std::nullopt),
                                                   account(false));
        screen->passwordField()->setText(u"correct horse"_s);
        return screen;
    }) && ok;
    return ok;
}

// Registered as "signin-screens", which sorts before "vault", so renderAll draws these screens
// first.
const snapshot::Shots shots("signin-screens", render);

} // namespace
