// snapshot [folder]: renders the shared components, the sign-in card over the waves and every
// registered screen (Shots.h), in light and dark appearance, to PNG files (default folder
// "snapshots"), for a person to look at.

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QStandardPaths>
#include <QTimer>

#include "components/AuthCard.h"
#include "components/Avatar.h"
#include "components/Buttons.h"
#include "components/ErrorText.h"
#include "components/Logo.h"
#include "components/OfflineBanner.h"
#include "components/Palette.h"
#include "components/StrengthMeter.h"
#include "components/Toast.h"
#include "components/VaultField.h"
#include "components/VaultTheme.h"
#include "components/WavesBackground.h"
#include "core/l10n/L10n.h"
#include "core/storage/Store.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include "Shots.h"

#include <cstdio>
#include <memory>

using namespace ostrel;

namespace {

// A 96×96 gradient with two translucent discs. The second is centred at y 100 with a vertical
// radius of 30, so it spans 70 to 130 and only its top 26 px fall inside the image.
QString pictureDataUrl()
{
    QImage img(96, 96, QImage::Format_ARGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 96, 96);
    g.setColorAt(0, QColor(0xF5, 0x9E, 0x0B));
    g.setColorAt(1, QColor(0xDB, 0x27, 0x77));
    p.fillRect(img.rect(), g);
    p.setBrush(QColor(255, 255, 255, 200));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(48, 38), 18, 18);
    p.drawEllipse(QPointF(48, 100), 36, 30);
    p.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

// Profile with the given name and email; the avatar picture is empty unless one is passed.
Profile account(const QString& name, const QString& email, std::optional<QString> avatar = {})
{
    Profile p;
    p.id = QStringLiteral("demo");
    p.name = name;
    p.email = email;
    p.avatar = std::move(avatar);
    return p;
}

// A themed page on the app's background colour.
std::unique_ptr<QWidget> page(const QString& scheme, QVBoxLayout*& stack, int width)
{
    // stack is an out-parameter, set to the padded vertical layout (spacing 14, padding 20) that
    // callers fill. Only the width is fixed; save sets the height.
    auto root = std::make_unique<QWidget>();
    root->setAutoFillBackground(true);
    auto* theme = new VaultTheme(root.get());
    theme->setPreferences(scheme, std::nullopt);
    root->setBackgroundRole(QPalette::Window);
    stack = ui::vstack(root.get(), 14, ui::padding(20));
    root->setFixedWidth(width);
    return root;
}

// secure chooses password content, otherwise email. revealed only clicks the reveal button when
// the field has one, so it has no effect on a field without it.
VaultField* field(const QString& label, const QString& text, bool secure, bool revealed = false,
                  const QString& placeholder = {})
{
    VaultField::Options o;
    o.secure = secure;
    o.placeholder = placeholder;
    o.content = secure ? VaultField::Content::Password : VaultField::Content::Email;
    auto* f = new VaultField(label, o);
    f->setText(text);
    if (revealed && f->revealButton()) {
        f->revealButton()->click();
    }
    return f;
}

// Expects a widget with a layout, as page gives. Shown first so layouts are live before the height
// is measured.
bool save(QWidget* widget, const QString& path)
{
    widget->show();
    // Wrapped texts need the height that goes with the page's width.
    widget->resize(widget->width(), qMax(widget->heightForWidth(widget->width()),
                                         widget->layout()->totalMinimumSize().height()));
    QApplication::processEvents();
    const bool ok = widget->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

bool controls(const QString& scheme, const QString& dir)
{
    QVBoxLayout* s = nullptr;
    auto root = page(scheme, s, 390);
    s->addWidget(new PrimaryButton(QStringLiteral("Déverrouiller")));
    auto* busy = new PrimaryButton(QStringLiteral("Déverrouiller"));
    busy->setBusy(true);
    s->addWidget(busy);
    auto* blocked = new PrimaryButton(QStringLiteral("Continuer"));
    blocked->setAllowed(false);
    s->addWidget(blocked);
    s->addWidget(new SecondaryButton(QStringLiteral("Authentification unique"),
                                     QStringLiteral("key")));
    s->addWidget(field(QStringLiteral("E-mail"), {}, false, false,
                       QStringLiteral("vous@exemple.fr")));
    s->addWidget(field(QStringLiteral("Mot de passe principal"), QStringLiteral("hunter2hunter2"),
                       true));
    s->addWidget(field(QStringLiteral("Mot de passe principal"), QStringLiteral("hunter2hunter2"),
                       true, true));
    auto* error = new ErrorText;
    error->setError(QStringLiteral("Mot de passe principal incorrect."));
    s->addWidget(error);
    // One meter for each score from 0 to 4, five in all.
    for (int score = 0; score <= 4; ++score) {
        auto* meter = new StrengthMeter;
        meter->setScore(score);
        s->addWidget(meter);
    }
    return save(root.get(), dir + QStringLiteral("/controls-%1.png").arg(scheme));
}

bool marks(const QString& scheme, const QString& dir)
{
    QVBoxLayout* s = nullptr;
    auto root = page(scheme, s, 560);
    auto* row = ui::hstack(16);
    row->addWidget(new Logo(56));
    row->addWidget(new Logo(96));
    // Avatars cover a name only, an email only, no profile at all and a picture, at sizes 56 and
    // 40.
    row->addWidget(new Avatar(account(QStringLiteral("élodie"), {}), 56));
    row->addWidget(new Avatar(account({}, QStringLiteral("zoe@example.com")), 40));
    row->addWidget(new Avatar(std::nullopt, 40));
    row->addWidget(new Avatar(account(QStringLiteral("Ana"), {}, pictureDataUrl()), 56));
    ui::addSpacer(row);
    s->addLayout(row);
    auto* symbols = ui::hstack(10);
    for (const char* name :
         {"eye", "eye.slash", "water.waves", "water.waves.slash", "lock.shield.fill", "key",
          "note.text", "creditcard", "person.text.rectangle", "wifi.slash", "arrow.clockwise"}) {
        // Each symbol is named by string and drawn at 24 px in the text colour, so the row shows
        // whether each name resolves.
        auto* mark = new ui::SymbolView(QString::fromLatin1(name), 24);
        mark->setColor(Palette::text());
        symbols->addWidget(mark);
    }
    ui::addSpacer(symbols);
    s->addLayout(symbols);
    return save(root.get(), dir + QStringLiteral("/marks-%1.png").arg(scheme));
}

bool feedback(const QString& scheme, const QString& dir)
{
    QVBoxLayout* s = nullptr;
    auto root = page(scheme, s, 390);
    // Three banners: setSyncState with (false, none), (true, none) and (true, a fixed time), each
    // then set offline.
    for (const auto& state : {std::pair(false, std::optional<QDateTime>()),
                              std::pair(true, std::optional<QDateTime>()),
                              std::pair(true, std::optional<QDateTime>(QDateTime(
                                                  QDate(2026, 3, 3), QTime(14, 5))))}) {
        // The coroutine passed in does nothing, so pressing the banner's action has no effect in
        // the picture.
        auto* banner = new OfflineBanner([]() -> QCoro::Task<> { co_return; });
        banner->setSyncState(state.first, state.second);
        banner->setOnline(false);
        s->addWidget(banner);
    }
    // A 120 px host gives the toast an area of its own within the page.
    auto* screen = new QWidget;
    screen->setFixedHeight(120);
    auto* toast = new Toast(screen);
    s->addWidget(screen);
    // The page is shown before the message is set, so the toast starts inside a visible window.
    root->show();
    toast->setMessage(QStringLiteral("Mot de passe copié"));
    // Let the toast finish sliding in.
    QTimer wait;
    wait.setSingleShot(true);
    wait.start(300);
    // Each pass waits up to 20 ms for events. The single-shot timer's timeout is delivered through
    // these passes, and after it fires isActive turns false and the loop ends.
    while (wait.isActive()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return save(root.get(), dir + QStringLiteral("/feedback-%1.png").arg(scheme));
}

// Lays the card out at a fixed window size rather than as a page, so it saves directly instead of
// through save, which would resize the height.
bool signIn(const QString& scheme, const QString& dir, QSize size, const QString& name)
{
    auto root = std::make_unique<QWidget>();
    auto* theme = new VaultTheme(root.get());
    theme->setPreferences(scheme, std::nullopt);
    auto* stack = ui::vstack(root.get(), 0);
    auto* card = new AuthCard(QStringLiteral("Déverrouiller"),
                              QStringLiteral("Votre coffre est verrouillé."),
                              new Avatar(account(QStringLiteral("Élodie Martin"),
                                                 QStringLiteral("elodie@example.com")),
                                         56));
    auto* banner = new OfflineBanner([]() -> QCoro::Task<> { co_return; });
    banner->setSyncState(true, QDateTime(QDate(2026, 3, 3), QTime(14, 5)));
    card->addContent(banner);
    card->addContent(field(QStringLiteral("Mot de passe principal"), QStringLiteral("secret"),
                           true));
    auto* error = new ErrorText;
    error->setError(QStringLiteral("Mot de passe principal incorrect."));
    card->addContent(error);
    card->addContent(new PrimaryButton(QStringLiteral("Déverrouiller")));
    card->addContent(new SecondaryButton(QStringLiteral("Se déconnecter")));
    stack->addWidget(card);
    root->setFixedSize(size);
    // Set offline after the sync state, as in feedback.
    banner->setOnline(false);
    root->show();
    QApplication::processEvents();
    const QString path = dir + QStringLiteral("/signin-%1-%2.png").arg(name, scheme);
    const bool ok = root->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Draws the waves once, at 390×844 on black, at a fixed time value rather than the clock, and
// writes waves.png.
bool waves(const QString& dir)
{
    QImage frame(390, 844, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::black);
    QPainter p(&frame);
    WavesBackground::draw(p, frame.size(), 1234.5);
    p.end();
    const QString path = dir + QStringLiteral("/waves.png");
    const bool ok = frame.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    // Without a platform set by the caller, Qt uses the offscreen one, so no display is needed; an
    // existing choice is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // The card reads the waves switch from the settings: use a scratch copy, never the user's.
    QStandardPaths::setTestModeEnabled(true);
    Store::shared().defaults().set(Store::Key::showWaves, true);
    // The default folder is relative to the working directory. mkpath also succeeds when the
    // folder already exists.
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("snapshots");
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "snapshot: cannot create %s\n", qPrintable(dir));
        return 1;
    }
    // The waves are drawn once; the remaining pictures are drawn in each scheme.
    bool ok = waves(dir);
    for (const QString scheme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        ok = controls(scheme, dir) && ok;
        ok = marks(scheme, dir) && ok;
        ok = feedback(scheme, dir) && ok;
        ok = signIn(scheme, dir, {390, 844}, QStringLiteral("phone")) && ok;
        ok = signIn(scheme, dir, {1280, 800}, QStringLiteral("desktop")) && ok;
    }
    // Registered groups run after the built-in pictures. Any failed file makes the exit code 1,
    // but every picture is still attempted.
    ok = snapshot::renderAll(dir) && ok;
    return ok ? 0 : 1;
}
