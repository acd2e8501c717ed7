// The AutoFill provider's screens: the sign-in notice, the offline unlock with and without a
// site, and the chooser with suggestions and same-domain logins, with the no-match note and its
// switch, and listing one-time codes; light and dark, narrow and wide.

#include "autofill/AutoFillModel.h"
#include "autofill/AutoFillView.h"
#include "components/Palette.h"
#include "components/VaultTheme.h"
#include "core/crypto/VaultCrypto.h"
#include "core/l10n/L10n.h"
#include "core/records/SyncResponse.h"
#include "core/storage/Store.h"
#include "session/Vault.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <qcoro/qcorotask.h>

#include "Shots.h"

using namespace ostrel;

namespace {

// One demo login. An empty emoji means no icon is stored, totp adds a fixed TOTP secret, and the
// fields take aggregate order after uris.
struct Login
{
    const char* name;
    const char* user;
    QStringList uris;
    bool totp = false;
    bool favorite = false;
    const char* emoji = nullptr;
};

// Only the theme varies between calls. Name, email, KDF settings, protected key and French
// language are fixed.
Profile account(const QString& theme)
{
    Profile profile;
    profile.id = QStringLiteral("demo");
    profile.name = QStringLiteral("Élodie Martin");
    profile.email = QStringLiteral("elodie@example.com");
    profile.kdf.iterations = 600000;
    profile.kdf.salt = QStringLiteral("c2FsdHNhbHRzYWx0c2FsdA==");
    profile.protectedUserKey = QStringLiteral("v1.AAAA");
    profile.preferences.theme = theme;
    profile.preferences.language = QStringLiteral("fr");
    return profile;
}

// Opens the model's vault on the given logins, as an unlock of the app's cache would.
void open(AutoFillModel& model, const Profile& profile, const QList<Login>& logins)
{
    // A fresh 32-byte key each call: the items are encrypted with it and the same key unlocks
    // them, so it never needs to be stored.
    const QByteArray key = VaultCrypto::randomBytes(32);
    SyncResponse sync;
    sync.profile = profile;
    sync.revisionDate = QStringLiteral("2026-12-15T08:00:00Z");
    QList<RawItem> items;
    // Gives ids in list order: item-1 for the first GitHub login, item-7 for Netflix.
    int n = 0;
    for (const Login& login : logins) {
        QJsonObject data{{QStringLiteral("name"), QString::fromUtf8(login.name)},
                         {QStringLiteral("username"), QString::fromUtf8(login.user)},
                         {QStringLiteral("password"), QStringLiteral("secret")},
                         {QStringLiteral("uris"), QJsonArray::fromStringList(login.uris)}};
        if (login.totp) {
            data.insert(QStringLiteral("totp"), QStringLiteral("JBSWY3DPEHPK3PXP"));
        }
        if (login.emoji) {
            data.insert(QStringLiteral("icon"),
                        QJsonObject{{QStringLiteral("type"), QStringLiteral("emoji")},
                                    {QStringLiteral("value"), QString::fromUtf8(login.emoji)}});
        }
        RawItem item;
        item.id = QStringLiteral("item-%1").arg(++n);
        // Every demo entry is stored as type 1.
        item.type = 1;
        item.favorite = login.favorite;
        item.data =
            VaultCrypto::encrypt(key, QJsonDocument(data).toJson(QJsonDocument::Compact)).toUtf8();
        items.append(item);
    }
    sync.items = items;
    // Writes the encrypted sync as vault.json so the unlock reads it like the app's cache. The
    // file is cleared right after, so the next picture starts without it.
    Store::writeFile(QStringLiteral("vault.json"), QString::fromUtf8(sync.encoded()));
    // Blocks until the unlock coroutine finishes, so the view built afterwards shows the opened
    // vault.
    QCoro::waitFor(model.vault().unlock(key, profile, false));
    Store::writeFile(QStringLiteral("vault.json"), std::nullopt);
}

// Built once and shared by every chooser picture. Three entries carry github.com addresses for the
// GitHub site, three have TOTP, and one name and user are long enough to wrap.
const QList<Login>& vault()
{
    static const QList<Login> logins{
        {"GitHub", "elodie", {QStringLiteral("https://github.com/login")}, true, true},
        {"GitHub (travail)", "e.martin", {QStringLiteral("github.com")}, true},
        {"GitHub Gist", "", {QStringLiteral("https://gist.github.com")}},
        {"Banque Populaire", "elodie.m", {QStringLiteral("https://www.banquepopulaire.fr")}, true,
         false, "🏦"},
        {"Mail", "elodie@example.com", {QStringLiteral("https://mail.example.com")}},
        {"Un identifiant au nom vraiment très long pour voir comment il se coupe",
         "quelqu.un.avec.un.nom.tres.long@example.com", {QStringLiteral("long.example")}},
        {"Netflix", "elodie@example.com", {QStringLiteral("netflix.com")}},
    };
    return logins;
}

enum class Screen { signIn, unlock, chooser };

// Writes autofill-<name>-<theme>-<wide|narrow>.png. Width decides the suffix: 1280 gives "wide",
// 390 gives "narrow" (threshold 600).
bool shot(const QString& dir, const QString& name, const QString& theme, QSize size,
          const QStringList& domains, AutoFillModel::Mode mode, Screen screen)
{
    // Each request is a process of its own on the platform; here each picture has its model.
    Store::writeFile(QStringLiteral("profile.json"), std::nullopt);
    AutoFillModel model;
    // The sign-in picture is the one built with no profile at all. The unlock and chooser pictures
    // get the themed profile.
    if (screen != Screen::signIn) {
        model.vault().setProfile(account(theme));
    }
    model.setDomains(domains);
    model.setMode(mode);
    // Only the chooser opens the vault; the unlock pictures keep a profile with a locked vault.
    if (screen == Screen::chooser) {
        open(model, account(theme), vault());
    }
    // Without a profile the system's appearance decides: the dark picture asks for a dark one.
    const QPalette system = QApplication::palette();
    if (screen == Screen::signIn && theme == QStringLiteral("dark")) {
        QApplication::setPalette(VaultTheme::palette(ui::ColorScheme::Dark, Palette::defaultDark()));
    }
    AutoFillView view(model);
    view.resize(size);
    view.show();
    // Lets the view lay out and paint before it is grabbed.
    QApplication::processEvents();
    const bool ok = snapshot::write(
        view.grab(), dir + QStringLiteral("/autofill-%1-%2-%3.png")
                               .arg(name, theme, size.width() > 600 ? QStringLiteral("wide")
                                                                    : QStringLiteral("narrow")));
    // Clears the profile again after the picture, whichever screen it was.
    Store::writeFile(QStringLiteral("profile.json"), std::nullopt);
    QApplication::setPalette(system);
    return ok;
}

// Registers 24 pictures: 2 themes × 2 sizes × 6 screens. Writing `shot(...) && ok` runs every shot
// even after one fails, while still keeping any failure.
const snapshot::Shots shots("autofill", [](const QString& dir) {
    bool ok = true;
    const QStringList site{QStringLiteral("https://github.com/login")};
    for (const QString theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        for (const QSize size : {QSize(390, 760), QSize(1280, 800)}) {
            ok = shot(dir, QStringLiteral("signin"), theme, size, site,
                      AutoFillModel::Mode::password, Screen::signIn) && ok;
            ok = shot(dir, QStringLiteral("unlock-site"), theme, size, site,
                      AutoFillModel::Mode::password, Screen::unlock) && ok;
            ok = shot(dir, QStringLiteral("unlock-nosite"), theme, size,
                      {QStringLiteral("iosapp://com.example.app")},
                      AutoFillModel::Mode::password, Screen::unlock) && ok;
            ok = shot(dir, QStringLiteral("chooser"), theme, size, site,
                      AutoFillModel::Mode::password, Screen::chooser) && ok;
            ok = shot(dir, QStringLiteral("chooser-nomatch"), theme, size,
                      {QStringLiteral("https://shop.example.org")},
                      AutoFillModel::Mode::password, Screen::chooser) && ok;
            ok = shot(dir, QStringLiteral("chooser-codes"), theme, size, site,
                      AutoFillModel::Mode::oneTimeCode, Screen::chooser) && ok;
        }
    }
    // Leaves French selected once all pictures are written.
    L10n::use(QStringLiteral("fr"));
    return ok;
});

} // namespace
