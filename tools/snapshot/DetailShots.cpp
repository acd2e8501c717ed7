// The item detail screen of each type and the item editor of each type, light and dark, in a
// narrow and a wide window.

#include "components/VaultTheme.h"
#include "core/l10n/L10n.h"
#include "core/storage/Store.h"
#include "screens/DetailValue.h"
#include "screens/EditItemView.h"
#include "screens/GroupedList.h"
#include "screens/ItemDetailView.h"
#include "session/Vault.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

#include "Shots.h"

#include <memory>

using namespace ostrel;
using namespace Qt::StringLiterals;

namespace ostrel {
// Publishes a made-up vault without a server, as a sync would.
class VaultTestAccess
{
public:
    // Sets folders, collections and items directly on the vault. Folder f-clients sits under
    // f-work. Collection c-team is marked "write" and c-board "read", and both get a 32-byte key
    // of 'k' bytes. One item is made of each type from 1 to 4.
    static void fill(Vault& vault)
    {
        vault.setFolders({Folder{u"f-work"_s, u"Travail"_s, {}, {}, {}},
                          Folder{u"f-clients"_s, u"Clients"_s, u"f-work"_s, {}, {}}});
        vault.setCollections({Collection{u"c-team"_s, u"Équipe"_s, u"write"_s,
                                          QByteArray(32, 'k')},
                              Collection{u"c-board"_s, u"Direction"_s, u"read"_s,
                                         QByteArray(32, 'k')}});
        QList<Item> items;
        Item login;
        login.id = u"login"_s;
        login.type = 1;
        login.folderId = u"f-work"_s;
        login.favorite = true;
        // Fixed dates keep the pictures the same from run to run.
        login.updatedAt = u"2026-12-14T09:41:27.512Z"_s;
        // Three URIs, plus three custom fields: one with an empty name and a hidden PIN "4711",
        // which detail() reveals.
        login.data = JSON::parse(QByteArray(R"({
            "name": "Messagerie Proton",
            "username": "elodie.martin@proton.example",
            "password": "hunter2-is-not-a-password",
            "totp": "JBSWY3DPEHPK3PXP",
            "uris": ["https://account.proton.example/login", "proton.example",
                     "androidapp://ch.protonmail.android"],
            "fields": [{"name": "Question secrète", "value": "Lyon", "type": "text"},
                       {"name": "", "value": "sans nom", "type": "text"},
                       {"name": "PIN", "value": "4711", "type": "hidden"}],
            "notes": "Compte principal, récupération par SMS."
        })"));
        // Two attachments of 48213 and 1250000 bytes.
        login.attachments = {Attachment{u"a1"_s, u"codes-de-secours.pdf"_s, u"application/pdf"_s,
                                        48213, {}},
                             Attachment{u"a2"_s, u"contrat.png"_s, u"image/png"_s, 1250000, {}}};
        items.append(login);

        Item note;
        note.id = u"note"_s;
        note.type = 2;
        // The note sits in the "read" collection, while the card below sits in the "write" one.
        note.collectionId = u"c-board"_s;
        note.updatedAt = u"2026-11-02T17:05:00Z"_s;
        note.data = JSON::parse(QByteArray(
            R"({"name": "Code de la porte", "notes": "Bâtiment B : 4711A\nParking : 0815"})"));
        items.append(note);

        Item card;
        card.id = u"card"_s;
        card.type = 3;
        card.collectionId = u"c-team"_s;
        card.data = JSON::parse(QByteArray(R"({
            "name": "Visa professionnelle", "cardholderName": "Élodie Martin", "brand": "Visa",
            "number": 4111111111111111, "expMonth": "04", "expYear": "2029", "code": "123"
        })"));
        items.append(card);

        Item identity;
        identity.id = u"identity"_s;
        identity.type = 4;
        identity.data = JSON::parse(QByteArray(R"({
            "name": "Moi", "firstName": "Élodie", "lastName": "Martin",
            "email": "elodie@example.com", "phone": "+33 6 12 34 56 78",
            "address": "12 rue des Lilas\nBâtiment B", "postalCode": "69003", "city": "Lyon",
            "country": "France"
        })"));
        items.append(identity);
        vault.setItems(items);
    }
};
} // namespace ostrel

namespace {

// Created on first use and never deleted, so every detail and editor picture reads the same filled
// vault.
Vault& demoVault()
{
    static Vault* vault = [] {
        auto* v = new Vault(Store::shared());
        VaultTestAccess::fill(*v);
        return v;
    }();
    return *vault;
}

// A themed window holding the screen, tall enough to show its whole list.
bool render(QWidget* screen, GroupedList* list, const QString& scheme, int width,
            const QString& path)
{
    auto root = std::make_unique<QWidget>();
    auto* theme = new VaultTheme(root.get());
    theme->setPreferences(scheme, std::nullopt);
    screen->setParent(root.get());
    root->resize(width, 800);
    screen->resize(root->size());
    root->show();
    QApplication::processEvents();
    QWidget* column = list->widget();
    // Prefers the content's height at the viewport's current width, which accounts for wrapped
    // text. Otherwise it uses the size hint.
    const int content = column->hasHeightForWidth()
                            ? column->heightForWidth(list->viewport()->width())
                            : column->sizeHint().height();
    // The +2 is added on top of the measured content before the window is grown.
    const int height = qMax(800, screen->height() - list->height() + content + 2);
    root->resize(width, height);
    screen->resize(root->size());
    QApplication::processEvents();
    // No focus ring on the first button in a picture.
    if (QWidget* focused = QApplication::focusWidget()) {
        focused->clearFocus();
    }
    QApplication::processEvents();
    return snapshot::write(root->grab(), path);
}

// Writes detail-<id>-<width>-<scheme>.png. The view is handed to render, whose root window takes
// ownership of it.
bool detail(const QString& id, const QString& scheme, int width, const QString& dir)
{
    auto* view = new ItemDetailView(demoVault(), id, [](std::optional<VaultSheet>) {});
    // Where the view has a breach check, it shows a count of 3.
    if (auto* breach = view->findChild<BreachCheck*>()) {
        breach->setCount(3);
    }
    for (DetailValue* line : view->findChildren<DetailValue*>()) {
        // One revealed secret per picture, to show the monospaced face.
        if (line->revealButton() && line->value() == u"4711"_s) {
            line->setRevealed(true);
        }
    }
    return render(view, view->list(), scheme, width,
                  dir + u"/detail-%1-%2-%3.png"_s.arg(id, QString::number(width), scheme));
}

// With an id, the matching demo item is loaded and type 0 is passed. With no id there is no
// original, so a new item of the given type is edited, in folder f-work. The file name is
// new-<type> for a new item.
bool editor(const std::optional<QString>& id, int type, const QString& scheme, int width,
            const QString& dir)
{
    std::optional<Item> original;
    for (const Item& item : demoVault().items()) {
        // The optional id compares to the string only when set, so a missing id matches nothing.
        if (id && item.id == id) {
            original = item;
        }
    }
    auto* view = new EditItemView(demoVault(), original, type, u"f-work"_s, std::nullopt,
                                  [](std::optional<QString>) {});
    const QString name = id ? *id : u"new-"_s + QString::number(type);
    return render(view, view->form(), scheme, width,
                  dir + u"/editor-%1-%2-%3.png"_s.arg(name, QString::number(width), scheme));
}

// Selects French first, so every picture shows French strings. Each scheme writes 8 detail
// pictures (2 widths × 4 items) and 6 editor pictures, 28 in all.
const snapshot::Shots shots("detail", [](const QString& dir) {
    L10n::use(u"fr"_s);
    bool ok = true;
    for (const QString& scheme : {u"light"_s, u"dark"_s}) {
        for (const int width : {390, 1280}) {
            for (const QString& id : {u"login"_s, u"note"_s, u"card"_s, u"identity"_s}) {
                ok = detail(id, scheme, width, dir) && ok;
            }
        }
        for (const QString& id : {u"login"_s, u"card"_s, u"identity"_s}) {
            ok = editor(id, 0, scheme, 390, dir) && ok;
        }
        ok = editor(std::nullopt, 1, scheme, 390, dir) && ok;
        ok = editor(std::nullopt, 2, scheme, 390, dir) && ok;
        ok = editor(u"login"_s, 0, scheme, 1280, dir) && ok;
    }
    return ok;
});

} // namespace
