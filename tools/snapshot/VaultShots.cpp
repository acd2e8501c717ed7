// The unlocked vault over a seeded vault (a folder tree, a shared vault, favourites,
// attachments, all four types, an emoji, a picture and site icons from a local server), in
// light and dark, at a phone's width and at a desktop window's.

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>

#include "components/VaultTheme.h"
#include "core/storage/Keychain.h"
#include "core/storage/Store.h"
#include "platform/KeychainBackend.h"
#include "screens/IconCache.h"
#include "screens/ItemListView.h"
#include "screens/UnlockedView.h"
#include "session/Vault.h"
#include "ui/Stack.h"

#include "Shots.h"

#include <memory>

using namespace Qt::StringLiterals;

namespace ostrel {
// Publishes a vault's lists as a sync would.
class VaultTestAccess
{
public:
    // Sets folders, then collections, then items on the vault, in that order.
    static void publish(Vault& vault, QList<Item> items, QList<Folder> folders,
                        QList<Collection> collections)
    {
        vault.setFolders(std::move(folders));
        vault.setCollections(std::move(collections));
        vault.setItems(std::move(items));
    }
};
} // namespace ostrel

namespace ostrel {

namespace {

// Draws a 64×64 diagonal gradient with a translucent white disc of radius 14 at the centre. It
// encodes the image as PNG into memory and returns it as a base64 data URL, which the seeded note
// uses as its image icon.
QString pictureUrl()
{
    QImage image(64, 64, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 64, 64);
    g.setColorAt(0, QColor(0x22, 0xC5, 0x5E));
    g.setColorAt(1, QColor(0x0E, 0x74, 0x90));
    p.fillRect(image.rect(), g);
    p.setBrush(QColor(255, 255, 255, 210));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(32, 32), 14, 14);
    p.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return u"data:image/png;base64,"_s + QString::fromLatin1(png.toBase64());
}

// Builds an item from its id, its numeric type and data parsed from JSON text. Every other field
// keeps its default.
Item item(const QString& id, qint64 type, const QString& json)
{
    Item result;
    result.id = id;
    result.type = type;
    result.data = JSON::parse(json);
    return result;
}

// Builds five folders, with "archive" under "clients" under "work" for a three-level path. It adds
// two collections with different permissions and ten items. Items are sorted by name with a
// locale-aware comparison before they are published.
void seed(Vault& vault)
{
    // icon and color default to empty, so a folder is built with neither, one or both; names are
    // read as UTF-8.
    const auto folder = [](const char* id, const char* name, std::optional<QString> parent,
                           std::optional<QString> icon = {}, std::optional<QString> color = {}) {
        return Folder{QString::fromLatin1(id), QString::fromUtf8(name), std::move(parent),
                      std::move(icon), std::move(color)};
    };
    const QList<Folder> folders{
        folder("finance", "Finances", std::nullopt, u"💶"_s),
        folder("home", "Maison", std::nullopt, std::nullopt, u"#E11D48"_s),
        folder("work", "Travail", std::nullopt),
        folder("clients", "Clients", u"work"_s),
        folder("archive", "Archives 2024", u"clients"_s, u"📁"_s, u"#0EA5E9"_s),
    };
    const QList<Collection> collections{{u"team"_s, u"Équipe produit"_s, u"write"_s, {}},
                                        {u"family"_s, u"Famille"_s, u"read"_s, {}}};
    QList<Item> items;
    Item bank = item(u"bank"_s, 1, QString::fromUtf8(R"({"name": "Banque Postale", "username": "e.martin",
        "password": "x", "uris": ["https://www.labanquepostale.fr"]})"));
    bank.folderId = u"finance"_s;
    bank.favorite = true;
    items.append(bank);
    Item github = item(u"github"_s, 1, QString::fromUtf8(R"({"name": "GitHub", "username": "elodie-dev",
        "password": "x", "uris": ["androidapp://com.github.android", "github.com"]})"));
    github.folderId = u"work"_s;
    github.favorite = true;
    items.append(github);
    Item passport = item(u"passport"_s, 4, QString::fromUtf8(R"({"name": "Identité", "firstName": "Élodie",
        "lastName": "Martin", "icon": {"type": "emoji", "value": "🛂"}})"));
    passport.attachments.append(Attachment{u"a1"_s, u"passeport.pdf"_s, u"application/pdf"_s,
                                           120000, u"v1.x"_s});
    items.append(passport);
    Item wifi = item(u"wifi"_s, 1, QString::fromUtf8(R"({"name": "Wi-Fi bureau", "password": "x"})"));
    wifi.collectionId = u"team"_s;
    items.append(wifi);
    Item visa = item(u"visa"_s, 3, QString::fromUtf8(R"({"name": "Visa Premier", "number": "4970101234564242"})"));
    visa.folderId = u"finance"_s;
    items.append(visa);
    // The %1 in the JSON is replaced by the data URL. Base64 uses only letters, digits, '+', '/'
    // and '=', so the string needs no JSON escaping.
    Item note = item(u"note"_s, 2, QString::fromUtf8(R"({"name": "Codes alarme", "notes": "…",
        "icon": {"type": "image", "value": "%1"}})").arg(pictureUrl()));
    note.folderId = u"home"_s;
    note.attachments.append(Attachment{u"a2"_s, u"plan.png"_s, u"image/png"_s, 4000, u"v1.x"_s});
    items.append(note);
    Item mail = item(u"mail"_s, 1, QString::fromUtf8(R"({"name": "Messagerie", "username": "elodie@example.com",
        "password": "x", "uris": ["https://mail.example.com"]})"));
    items.append(mail);
    Item router = item(u"router"_s, 1, QString::fromUtf8(R"({"name": "Routeur", "username": "admin",
        "password": "x", "uris": ["http://192.168.1.1"]})"));
    router.folderId = u"home"_s;
    items.append(router);
    Item shop = item(u"shop"_s, 1, QString::fromUtf8(R"({"name": "Une boutique au nom vraiment très long pour voir",
        "username": "elodie.martin.achats@example.com", "password": "x",
        "uris": ["https://boutique.example.org"]})"));
    shop.collectionId = u"family"_s;
    items.append(shop);
    // Empty JSON gives an item with no name or fields at all.
    Item blank = item(u"blank"_s, 2, QString::fromUtf8(R"({})"));
    items.append(blank);
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return a.name().localeAwareCompare(b.name()) < 0;
    });
    VaultTestAccess::publish(vault, items, folders, collections);
}

// The local server that answers the site icons.
struct IconServer
{
    // Runs the development server; its first output line gives the port.
    QProcess process;
    QString base;

    // Waits up to 5 s for the process to start and up to 5 s more for its first output. Only the
    // first space-separated word of the first line is used. value(0) yields an empty array when
    // the line is empty, so start then returns false.
    bool start()
    {
        process.start(QStringLiteral(OSTREL_DEVSERVER_PATH), {u"--stdin-lifeline"_s});
        if (!process.waitForStarted(5000) || !process.waitForReadyRead(5000)) {
            return false;
        }
        const QList<QByteArray> ports = process.readLine().trimmed().split(' ');
        base = u"http://127.0.0.1:"_s + QString::fromLatin1(ports.value(0));
        return !ports.value(0).isEmpty();
    }
    // Closing the write channel ends the server's standard input. The destructor then waits up to
    // 2 s for the process to exit.
    ~IconServer()
    {
        process.closeWriteChannel();
        process.waitForFinished(2000);
    }
};

// Processes events in slices of up to 20 ms until every listed host has a cached icon, or until 5
// s have passed. On timeout the picture is still taken, with whatever icons have arrived. The
// hosts are those of the seeded items with web addresses, leaving out the bare IP address.
void waitForIcons()
{
    QElapsedTimer timer;
    timer.start();
    const QStringList hosts{u"labanquepostale.fr"_s, u"github.com"_s, u"mail.example.com"_s,
                            u"boutique.example.org"_s};
    while (timer.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (std::all_of(hosts.begin(), hosts.end(), [](const QString& host) {
                return IconCache::shared().cached(host).has_value();
            })) {
            break;
        }
    }
    // One more pass, so widgets repaint with icons that arrived in the last slice.
    QApplication::processEvents();
}

// Builds a new themed root per picture over the same seeded vault and writes
// vault-<name>-<scheme>.png. Events run once before arrange, so arrange acts on a view already
// shown at its size.
bool render(Vault& vault, const QString& scheme, QSize size, const QString& name,
            const std::function<void(UnlockedView&)>& arrange, const QString& dir)
{
    auto root = std::make_unique<QWidget>();
    auto* theme = new VaultTheme(root.get());
    theme->setPreferences(scheme, std::nullopt);
    // Fills the root with the theme's window colour, so the grab has an opaque background.
    root->setAutoFillBackground(true);
    auto* view = new UnlockedView(vault);
    // Adding the view to the root's layout reparents it, so the root's unique_ptr deletes it.
    ui::vstack(root.get(), 0)->addWidget(view);
    root->resize(size);
    root->show();
    QApplication::processEvents();
    arrange(*view);
    waitForIcons();
    return snapshot::grab(root.get(), dir + u"/vault-%1-%2.png"_s.arg(name, scheme));
}

// Starts the icon server first; if it fails the whole group fails before any setting is touched.
// Pictures share one Vault on the stack, so all ten see the same seeded data.
bool shots(const QString& dir)
{
    IconServer server;
    if (!server.start()) {
        std::fprintf(stderr, "snapshot: the local server did not start\n");
        return false;
    }
    // Pictures never touch the desktop's keychain.
    Keychain::setBackend(std::make_shared<platform::MemoryKeychain>(QStringList{}));
    Store& store = Store::shared();
    // Points the server address at the local server before the Vault is built, so site icons are
    // asked of it.
    store.defaults().set(Store::Key::serverUrl, server.base);
    Vault vault(store);
    Profile profile;
    profile.id = u"demo"_s;
    profile.name = u"Élodie Martin"_s;
    profile.email = u"elodie@example.com"_s;
    vault.setProfile(profile);
    seed(vault);

    bool ok = true;
    // Five pictures per scheme: two at desktop size and three at phone size, ten files in all.
    for (const QString& scheme : {u"light"_s, u"dark"_s}) {
        ok = render(vault, scheme, {1280, 800}, u"desktop"_s,
                    [](UnlockedView& view) { view.setSelection(u"github"_s); }, dir) &&
             ok;
        ok = render(vault, scheme, {1280, 800}, u"desktop-folder"_s,
                    [](UnlockedView& view) { view.setFilter(ListFilter::folder(u"finance"_s)); },
                    dir) &&
             ok;
        ok = render(vault, scheme, {390, 844}, u"phone"_s, [](UnlockedView&) {}, dir) && ok;
        ok = render(vault, scheme, {390, 844}, u"phone-sidebar"_s,
                    [](UnlockedView& view) { view.showColumn(UnlockedView::Column::Sidebar); },
                    dir) &&
             ok;
        // A query that no seeded item's name contains.
        ok = render(vault, scheme, {390, 844}, u"phone-search"_s,
                    [](UnlockedView& view) { view.list()->searchField()->setText(u"zzz"_s); },
                    dir) &&
             ok;
    }
    // Clears the address set above, so the defaults no longer point at the server that closes when
    // this function returns.
    store.defaults().remove(Store::Key::serverUrl);
    return ok;
}

// "vault" sorts after "signin-screens", so this group renders last.
const snapshot::Shots registered("vault", shots);

} // namespace

} // namespace ostrel
