/*
 * Qt Test cases for the sign-in widgets: the auth card with its waves switch, the avatar and logo
 * tint, the offline banner and strength meter texts, and the waves background. Widget tests build
 * a component, show or render it, and read it back through accessors. Pure tests call
 * WavesBackground's static helpers (grid, time, strandY, hue, bandTop, draw, strokeFrame) with
 * fixed inputs and compare against numbers worked out here. Language and the showWaves setting are
 * shared by every test, so each test that depends on them sets them first. Tests that switch
 * language leave it in French, the language initTestCase starts with.
 */
#include <QBuffer>
#include <QLabel>
#include <QPainter>
#include <QStandardPaths>
#include <QtTest>

#include "components/AuthCard.h"
#include "components/Avatar.h"
#include "components/Logo.h"
#include "components/OfflineBanner.h"
#include "components/Palette.h"
#include "components/StrengthMeter.h"
#include "components/VaultField.h"
#include "components/VaultTheme.h"
#include "components/WavesBackground.h"
#include "core/l10n/L10n.h"
#include "core/storage/Store.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include <cmath>

using namespace ostrel;

using OptProfile = std::optional<Profile>;

namespace {

// Builds a data URL holding a 4x2 solid red PNG in base64. The media type is pasted in verbatim,
// which lets avatarPicture check that the decoder ignores it; the red fill is what
// avatarPaintsPictureClippedToCircle looks for at the centre.
QString pngDataUrl(const QString& mediaType = QStringLiteral("image/png"))
{
    QImage img(4, 2, QImage::Format_ARGB32);
    img.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return QStringLiteral("data:") + mediaType + QStringLiteral(";base64,") +
           QString::fromLatin1(png.toBase64());
}

// Every profile built here has the same id "u1"; the avatar defaults to none, so the avatar falls
// back to the initial.
Profile profile(const QString& name, const QString& email,
                std::optional<QString> avatar = std::nullopt)
{
    Profile p;
    p.id = QStringLiteral("u1");
    p.name = name;
    p.email = email;
    p.avatar = std::move(avatar);
    return p;
}

} // namespace

class TestSignIn : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // French is the starting language; the expected texts below are looked up with L10n::string,
    // so they follow whatever language is current.
    void initTestCase()
    {
        // Settings go to a throw-away location, never the user's own.
        QStandardPaths::setTestModeEnabled(true);
        L10n::use(QStringLiteral("fr"));
    }

    // Builds a card holding a secure field, a strength meter at score 3 and an offline banner,
    // then switches language from French to English, German and back to French. Every visible text
    // must be retranslated in place, with no rebuild.
    void shownCardFollowsALanguageChange()
    {
        // With the waves on, the switch's first accessible name is "hide_animation", as the
        // expected list assumes.
        Store::shared().defaults().set(Store::Key::showWaves, true);
        L10n::use(QStringLiteral("fr"));
        AuthCard card(QStringLiteral("Déverrouiller"), std::nullopt);
        VaultField::Options secret;
        secret.secure = true;
        auto* field = new VaultField(QStringLiteral("Mot de passe principal"), secret);
        card.addContent(field);
        auto* meter = new StrengthMeter;
        meter->setScore(3);
        card.addContent(meter);
        auto* banner = new OfflineBanner({});
        // The same arguments are passed to OfflineBanner::detail in expected(), so both sides
        // format the same sync time.
        banner->setSyncState(true, QDateTime(QDate(2026, 3, 3), QTime(14, 5)));
        card.addContent(banner);
        // The banner goes offline only after it is added to the card, so its title, retry button
        // and detail are live texts inside the shown card.
        banner->setOnline(false);
        card.resize(390, 844);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));

        // What each of the card's own texts says in the current language.
        const auto texts = [&] {
            // The order here must match expected() index by index, because the loop below compares
            // the French and English lists position by position.
            return QStringList{card.wavesButton()->accessibleName(),
                               field->revealButton()->accessibleName(),
                               meter->caption(),
                               banner->titleLabel()->text(),
                               banner->retryButton()->accessibleName(),
                               banner->detailText()};
        };
        const auto expected = [&] {
            return QStringList{
                L10n::string(QStringLiteral("hide_animation")),
                L10n::string(QStringLiteral("password")),
                L10n::string(QStringLiteral("strength_3")),
                L10n::string(QStringLiteral("offline_title")),
                L10n::string(QStringLiteral("retry")),
                OfflineBanner::detail(true, QDateTime(QDate(2026, 3, 3), QTime(14, 5)),
                                      L10n::language())};
        };
        // Kept so the French texts can be compared again after the round trip through English and
        // German.
        const QStringList french = texts();
        QCOMPARE(french, expected());

        L10n::use(QStringLiteral("en"));
        const QStringList english = texts();
        QCOMPARE(english, expected());
        for (qsizetype i = 0; i < english.size(); ++i) {
            // Each text must differ between French and English. Equality with the lookups alone
            // would also pass if a widget kept a stale string that happened to equal the new
            // lookup; on failure the message shows the English text.
            QVERIFY2(english[i] != french[i], qPrintable(english[i]));
        }
        // The date in the detail follows the language too.
        QVERIFY(banner->detailText().contains(QStringLiteral("Mar 3")));

        // The waves switch keeps its own state through the change.
        QTest::mouseClick(card.wavesButton(), Qt::LeftButton);
        // The click turned the waves off, so in German the switch must now offer "show_animation",
        // and the meter caption keeps its score of 3.
        L10n::use(QStringLiteral("de"));
        QCOMPARE(card.wavesButton()->accessibleName(),
                 L10n::string(QStringLiteral("show_animation")));
        QCOMPARE(meter->caption(), L10n::string(QStringLiteral("strength_3")));

        L10n::use(QStringLiteral("fr"));
        // Back in French, all texts but the first match; mid(1) skips the waves switch, which is
        // still off. A second click turns it back on, and then the whole list matches.
        QCOMPARE(texts().mid(1), french.mid(1));
        QTest::mouseClick(card.wavesButton(), Qt::LeftButton);
        QCOMPARE(texts(), french);
    }

    // The switch state must outlive the card: the login card is destroyed in its own scope before
    // the unlock card is built, so the value can only come through the stored settings.
    void wavesSwitchIsRememberedByLaterCards()
    {
        // Forces a known start, since the previous test may have left the waves in either state.
        Store::shared().defaults().set(Store::Key::showWaves, true);
        {
            AuthCard login(QStringLiteral("Connexion"), std::nullopt);
            login.resize(390, 844);
            login.show();
            QVERIFY(login.waves());
            QVERIFY(login.wavesBackground()->isVisible());
            QCOMPARE(login.wavesButton()->accessibleName(),
                     L10n::string(QStringLiteral("hide_animation")));
            QTest::mouseClick(login.wavesButton(), Qt::LeftButton);
            QVERIFY(!login.waves());
            QVERIFY(!login.wavesBackground()->isVisible());
            QCOMPARE(login.wavesButton()->accessibleName(),
                     L10n::string(QStringLiteral("show_animation")));
        }
        // The next card (the unlock screen) starts with the waves off...
        AuthCard unlock(QStringLiteral("Déverrouiller"), std::nullopt);
        QVERIFY(!unlock.waves());
        // ...and so does the next run, which reads the settings afresh.
        QVERIFY(!Store(platform::Defaults::standard()).showWaves());
        // Turning the waves back on also persists, so the setting is checked in both directions.
        QTest::mouseClick(unlock.wavesButton(), Qt::LeftButton);
        QVERIFY(unlock.waves());
        QVERIFY(Store(platform::Defaults::standard()).showWaves());
    }

    // A missing subtitle and an empty one both hide the subtitle line. On a 390-wide window the
    // card is 358, which is 32 narrower. At 1280 it stays at 440.
    void cardLayout_data()
    {
        QTest::addColumn<std::optional<QString>>("subtitle");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("cardWidth");
        QTest::newRow("phone, no subtitle") << std::optional<QString>() << false << 390 << 358;
        QTest::newRow("empty subtitle") << std::optional<QString>(QString()) << false << 390 << 358;
        QTest::newRow("wide window keeps 440")
            << std::optional<QString>(QStringLiteral("Votre coffre est verrouillé")) << true
            << 1280 << 440;
    }

    void cardLayout()
    {
        QFETCH(std::optional<QString>, subtitle);
        QFETCH(bool, shown);
        QFETCH(int, width);
        QFETCH(int, cardWidth);
        AuthCard card(QStringLiteral("Déverrouiller"), subtitle);
        card.addContent(new QLabel(QStringLiteral("contenu")));
        card.resize(width, 844);
        card.show();
        // One event-loop turn lets the layout give the card its geometry before it is measured.
        QTest::qWait(1);
        QCOMPARE(card.subtitleShown(), shown);
        QCOMPARE(card.card()->width(), cardWidth);
        // Centred horizontally, 40 from the top.
        const QPoint topLeft = card.card()->mapTo(&card, QPoint(0, 0));
        // One pixel of slack covers rounding. Example: width 390 and card 358 need left = 16,
        // since 16 + 179 - 195 = 0.
        QVERIFY(qAbs(topLeft.x() + cardWidth / 2 - width / 2) <= 1);
        QCOMPARE(topLeft.y(), 40);
        // The default header is the logo; the switch sits in the bottom-right corner.
        QVERIFY(qobject_cast<Logo*>(card.header()));
        // A 44x44 button leaves 12 pixels to the right and bottom edges. At width 1280 it sits at
        // x = 1224, y = 788.
        QCOMPARE(card.wavesButton()->geometry(), QRect(width - 56, 844 - 56, 44, 44));
    }

    // Renders a 56 logo and a 40 avatar on black under a dark theme with accent #10B981, and
    // checks pixel colours against that accent.
    void logoAndInitialUseTheTint()
    {
        QWidget root;
        VaultTheme theme(&root);
        theme.setPreferences(QStringLiteral("dark"), QStringLiteral("#10B981"));
        auto* logo = new Logo(56, &root);
        auto* avatar = new Avatar(profile(QStringLiteral("Zoé"), QString()), 40, &root);
        root.resize(200, 100);
        avatar->move(100, 0);
        root.show();
        QImage out(200, 100, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::black);
        root.render(&out, {}, {}, QWidget::DrawChildren);
        // The logo's square corner area (inside the rounding) is the accent.
        QCOMPARE(QColor(out.pixel(28, 4)), QColor(0x10, 0xB9, 0x81));
        // The test expects the logo to carry no accessible name.
        QVERIFY(logo->accessibleName().isEmpty());
        // The avatar's wash is the tint at low opacity over black.
        const QColor wash(out.pixel(100 + 6, 20));
        // Green above red but below the accent's 0xB9 shows the tint drawn at partial opacity over
        // black.
        QVERIFY(wash.green() > wash.red());
        QVERIFY(wash.green() < 0xB9);
    }

    // The rows require a strict decoder. A newline or space inserted nine characters after the
    // comma, or padding taken off the end, must each reject the picture, while the media type
    // before ";base64" is not checked.
    void avatarPicture_data()
    {
        QTest::addColumn<std::optional<QString>>("avatar");
        QTest::addColumn<bool>("picture");
        const QString good = pngDataUrl();
        QString withBreak = good;
        withBreak.insert(good.indexOf(',') + 9, QLatin1Char('\n'));
        QString withSpace = good;
        withSpace.insert(good.indexOf(',') + 9, QLatin1Char(' '));
        QTest::newRow("PNG data URL") << std::optional<QString>(good) << true;
        QTest::newRow("media type not looked at")
            << std::optional<QString>(pngDataUrl(QStringLiteral("text/plain"))) << true;
        QTest::newRow("line break in base64") << std::optional<QString>(withBreak) << false;
        QTest::newRow("space in base64") << std::optional<QString>(withSpace) << false;
        QTest::newRow("padding missing")
            << std::optional<QString>(good.left(good.size() - (good.endsWith("==") ? 2 : 1)))
            << false;
        QTest::newRow("no avatar") << std::optional<QString>() << false;
        QTest::newRow("another scheme")
            << std::optional<QString>(QStringLiteral("https://example.com/a.png")) << false;
        QTest::newRow("no comma")
            << std::optional<QString>(QStringLiteral("data:image/png;base64")) << false;
        // Valid base64 that decodes to bytes which are not an image must still give no picture.
        QTest::newRow("not an image")
            << std::optional<QString>(QStringLiteral("data:image/png;base64,aGVsbG8gd29ybGQ="))
            << false;
        // A comma with nothing after it is an empty payload, not a picture.
        QTest::newRow("empty data") << std::optional<QString>(QStringLiteral("data:,")) << false;
    }

    // The widget's showsPicture and the static Avatar::picture must agree for every row.
    void avatarPicture()
    {
        QFETCH(std::optional<QString>, avatar);
        QFETCH(bool, picture);
        Avatar view(profile(QStringLiteral("Ana"), QStringLiteral("ana@example.com"), avatar), 40);
        QCOMPARE(view.showsPicture(), picture);
        // Avatar::picture returns an image, and an image that cannot be shown is null.
        QCOMPARE(!Avatar::picture(avatar).isNull(), picture);
        // A picture that cannot be shown falls back to the initial.
        QCOMPARE(view.shownInitial(), QStringLiteral("A"));
    }

    // The initial is the first character as the user sees it, upper-cased. "é" becomes "É", and
    // "e" plus a combining accent keeps the accent. An empty name falls back to the e-mail
    // address, both empty give an empty string, no profile gives "?", and an emoji is kept whole
    // rather than split into half a surrogate pair.
    void avatarInitial_data()
    {
        QTest::addColumn<OptProfile>("who");
        QTest::addColumn<QString>("initial");
        QTest::newRow("no profile") << OptProfile() << QStringLiteral("?");
        QTest::newRow("name") << OptProfile(profile("marie", "x@example.com")) << "M";
        QTest::newRow("accented lower case keeps accent")
            << OptProfile(profile(QStringLiteral("élodie"), "x@example.com"))
            << QStringLiteral("É");
        QTest::newRow("combining accent stays on its letter")
            << OptProfile(profile(QStringLiteral("e\u0301mile"), "x@example.com"))
            << QStringLiteral("E\u0301");
        QTest::newRow("empty name uses e-mail")
            << OptProfile(profile(QString(), "zoe@example.com")) << "Z";
        QTest::newRow("both empty") << OptProfile(profile(QString(), QString())) << QString();
        QTest::newRow("emoji") << OptProfile(profile(QStringLiteral("🦊 Fox"), QString()))
                               << QStringLiteral("🦊");
    }

    void avatarInitial()
    {
        QFETCH(OptProfile, who);
        QFETCH(QString, initial);
        QCOMPARE(Avatar::initial(who), initial);
    }

    // Renders a 40-pixel avatar holding the red PNG onto a transparent image.
    void avatarPaintsPictureClippedToCircle()
    {
        Avatar view(profile("Ana", "a@example.com", pngDataUrl()), 40);
        QImage out(40, 40, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        view.render(&out, {}, {}, QWidget::RenderFlags());
        QCOMPARE(QColor(out.pixel(20, 20)), QColor(Qt::red));
        // Corners lie outside the circle.
        QCOMPARE(qAlpha(out.pixel(1, 1)), 0);
    }

    // Every row fits step = the larger of 6 and width/64, and n = ceil(width/step) + 2. For
    // example, 100/6 ≈ 16.7 rounds up to 17, plus 2 gives 19; 384/6 = 64, plus 2 gives 66.
    void wavesGrid_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("step");
        QTest::addColumn<int>("n");
        QTest::newRow("narrow uses the minimum step") << 100.0 << 6.0 << 19;
        QTest::newRow("1 point") << 1.0 << 6.0 << 3;
        QTest::newRow("384") << 384.0 << 6.0 << 66;
        QTest::newRow("phone 390") << 390.0 << 390.0 / 64 << 66;
        QTest::newRow("1280") << 1280.0 << 20.0 << 66;
        QTest::newRow("2561") << 2561.0 << 2561.0 / 64 << 66;
    }

    void wavesGrid()
    {
        QFETCH(double, width);
        QFETCH(double, step);
        QFETCH(int, n);
        const WavesBackground::Grid g = WavesBackground::grid(width);
        // QCOMPARE on doubles is fuzzy, so 390.0/64 compares equal despite rounding.
        QCOMPARE(g.step, step);
        QCOMPARE(g.n, n);
        // The last point reaches past the right edge.
        QVERIFY(g.step * n - g.step >= width + g.step - 1e-9);
    }

    // t is seconds since the reference, wrapped modulo one day, and then scaled by 0.4 for reduced
    // motion: 10 s gives 4. In the last row, 86405 s wraps to 5 and then scales to 2. Scaling
    // first would give 34562, which no wrap would bring back to 2.
    void wavesTime_data()
    {
        QTest::addColumn<qint64>("msecs");
        QTest::addColumn<bool>("reduce");
        QTest::addColumn<double>("t");
        const qint64 reference = 978307200000LL; // 1 January 2001 UTC
        QTest::newRow("reference date") << reference << false << 0.0;
        QTest::newRow("ten seconds") << reference + 10000 << false << 10.0;
        QTest::newRow("reduced motion") << reference + 10000 << true << 4.0;
        QTest::newRow("a day later starts over") << reference + 86400000 + 5000 << false << 5.0;
        QTest::newRow("modulo before the factor") << reference + 86400000 + 5000 << true << 2.0;
    }

    void wavesTime()
    {
        QFETCH(qint64, msecs);
        QFETCH(bool, reduce);
        QFETCH(double, t);
        QCOMPARE(WavesBackground::time(msecs, reduce), t);
    }

    // Subtracting height * r.y removes the band's base line and leaves only the swing at each
    // height.
    void wavesAmplitudeStopsAt900()
    {
        const auto& r = WavesBackground::ribbons()[0];
        const double t = 12.5;
        for (const double x : {0.0, 97.0, 200.0}) {
            // Band positions scale with the height; the swing does not beyond 900.
            const double at1000 = WavesBackground::strandY(r, 0.3, x, {390, 1000}, t) - 1000 * r.y;
            const double at2000 = WavesBackground::strandY(r, 0.3, x, {390, 2000}, t) - 2000 * r.y;
            const double at450 = WavesBackground::strandY(r, 0.3, x, {390, 450}, t) - 450 * r.y;
            // Adding 1 keeps qFuzzyCompare meaningful when a swing is near zero. Equal swings at
            // 1000 and 2000 show the amplitude is capped at 900 for both.
            QVERIFY(qFuzzyCompare(1.0 + at1000, 1.0 + at2000));
            // This checks at450 / at1000 = 450 / 900: below the cap the swing is proportional to
            // the height.
            QVERIFY(qFuzzyCompare(at450 * 900, at1000 * 450));
        }
    }

    void wavesStrandFollowsTheFormula_data()
    {
        QTest::addColumn<int>("ribbon");
        QTest::addColumn<double>("X");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("t");
        QTest::newRow("start of time, left edge") << 1 << 0.5 << 0.0 << 0.0;
        // Away from 0 every factor counts: speed and drift through t, the three frequencies
        // through x, the taller middle through u.
        QTest::newRow("ribbon 0, inside") << 0 << -0.3 << 123.4 << 7.3;
        QTest::newRow("ribbon 1, late in the day") << 1 << 0.1 << 301.0 << 50000.25;
        QTest::newRow("ribbon 2, past the right edge") << 2 << 0.5 << 396.5 << 1234.5;
    }

    // Recomputes strandY independently from the band table and the stated formula on a 390x844
    // frame, and requires the result within 1e-9.
    void wavesStrandFollowsTheFormula()
    {
        QFETCH(int, ribbon);
        QFETCH(double, X);
        QFETCH(double, x);
        QFETCH(double, t);
        // The three bands as the design gives them: y, amp, spread, f1, f2, f3, speed, drift,
        // phase.
        const double table[3][9] = {{0.84, 0.09, 0.16, 1.6, 3.1, 2.2, 0.3, 0.012, 0.0},
                                    {0.9, 0.07, 0.12, 2.5, 1.2, 3.3, -0.22, 0.008, 2.1},
                                    {0.95, 0.05, 0.1, 1.1, 2.7, 1.6, 0.16, 0.015, 4.2}};
        const double* r = table[ribbon];
        const double W = 390;
        const double H = 844;
        // Since H is below 900, the swing amplitude A equals H.
        const double A = 844; // min(H, 900)
        // s advances the phase with speed; d shifts the pattern along x with drift.
        const double s = t * r[6];
        const double d = t * r[7];
        const double u = x / W;
        // e is 1.0 at u = 0 and u = 1, and 0.55 at u = 0.5.
        const double e = std::abs(std::cos(M_PI * u)) * 0.45 + 0.55;
        const double w = M_PI * (u - d);
        // The base line H*y, plus A times two parts: the spread term scaled by the strand offset
        // X, and the amp term mixing two sines in a 0.6/0.4 ratio.
        const double expected =
            H * r[0] + A * (X * r[2] * e * std::sin(r[8] + 1.2 * X + 1.7 * s + r[5] * w) +
                            r[1] * e *
                                (0.6 * std::sin(r[8] + 2 * s + r[3] * w) +
                                 0.4 * std::sin(0.5 * r[8] + r[4] * w - 1.3 * s)));
        // ribbons() must list the bands in the same order as the table rows.
        const auto& band = WavesBackground::ribbons()[size_t(ribbon)];
        const double got = WavesBackground::strandY(band, X, x, {W, H}, t);
        // On failure both values are printed with 17 significant digits, enough to tell apart any
        // two doubles.
        QVERIFY2(std::abs(got - expected) < 1e-9,
                 qPrintable(QStringLiteral("%1 != %2").arg(got, 0, 'g', 17).arg(expected, 0, 'g', 17)));
    }

    // Every row fits hue = (25*i - 15*t) mod 360. For example, i = 4 and t = 30 give 100 - 450 =
    // -350, which wraps to 10; i = 3 and t = 0.5 give 75 - 7.5 = 67.5.
    void wavesHueTurnsFifteenDegreesASecond_data()
    {
        QTest::addColumn<int>("i");
        QTest::addColumn<double>("t");
        QTest::addColumn<double>("hue");
        QTest::newRow("first colour at 0") << 0 << 0.0 << 0.0;
        QTest::newRow("colours 25 degrees apart") << 1 << 0.0 << 25.0;
        QTest::newRow("last colour at 300") << 12 << 0.0 << 300.0;
        QTest::newRow("one second back from 0 wraps") << 0 << 1.0 << 345.0;
        QTest::newRow("last colour two seconds on") << 12 << 2.0 << 270.0;
        QTest::newRow("a full turn in 24 s") << 6 << 24.0 << 150.0;
        QTest::newRow("several turns") << 4 << 30.0 << 10.0;
        QTest::newRow("fraction of a second") << 3 << 0.5 << 67.5;
    }

    void wavesHueTurnsFifteenDegreesASecond()
    {
        QFETCH(int, i);
        QFETCH(double, t);
        QFETCH(double, hue);
        QVERIFY2(std::abs(WavesBackground::hue(i, t) - hue) < 1e-9,
                 qPrintable(QString::number(WavesBackground::hue(i, t))));
    }

    void wavesZeroSizeDrawsNothing_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::newRow("zero") << QSizeF(0, 0);
        QTest::newRow("no width") << QSizeF(0, 844);
        QTest::newRow("no height") << QSizeF(390, 0);
        QTest::newRow("negative") << QSizeF(-5, 100);
    }

    // Any pixel that draw touches would break the equality with the untouched copy.
    void wavesZeroSizeDrawsNothing()
    {
        QFETCH(QSizeF, size);
        QImage img(64, 64, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        // The copy shares data until the painter writes to img, which then detaches, so before
        // keeps the original transparent pixels.
        const QImage before = img;
        QPainter p(&img);
        WavesBackground::draw(p, size, 3.0);
        p.end();
        QCOMPARE(img, before);
    }

    void wavesFrameLightsOnlyBelowTheFade()
    {
        QImage img(390, 844, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::black);
        QPainter p(&img);
        WavesBackground::draw(p, img.size(), 42.0);
        p.end();
        // Counts samples brighter than gray 8, every third column, over a range of rows.
        const auto lit = [&](int top, int bottom) {
            int count = 0;
            for (int y = top; y < bottom; ++y) {
                for (int x = 0; x < img.width(); x += 3) {
                    count += qGray(img.pixel(x, y)) > 8 ? 1 : 0;
                }
            }
            return count;
        };
        // Rows 0 to 437 (52% of 844, truncated to 438) must stay fully dark.
        QCOMPARE(lit(0, int(0.52 * 844)), 0);
        // From row 675 (80% of 844) to the bottom, more than 1000 samples must be lit.
        QVERIFY(lit(int(0.8 * 844), 844) > 1000);
    }

    // The frame is drawn from the strands' light added up in a buffer: it must be the picture
    // the painter gives stroking every strand, at any size and time.
    void wavesFrameLooksAsStroked_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("t");
        QTest::newRow("phone") << QSize(390, 844) << 1234.5;
        QTest::newRow("desktop") << QSize(1280, 800) << 42.0;
        QTest::newRow("late in the day") << QSize(1280, 800) << 86000.75;
        QTest::newRow("taller than 900") << QSize(600, 1300) << 7.25;
        QTest::newRow("narrow and short") << QSize(100, 90) << 300.0;
    }

    // Renders the same frame two ways, with draw and with strokeFrame, on black, and compares them
    // per pixel.
    void wavesFrameLooksAsStroked()
    {
        QFETCH(QSize, size);
        QFETCH(double, t);
        const auto frame = [&](auto draw) {
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::black);
            QPainter p(&image);
            draw(p);
            return image;
        };
        const QImage drawn = frame([&](QPainter& p) { WavesBackground::draw(p, size, t); });
        const QImage stroked =
            frame([&](QPainter& p) { WavesBackground::strokeFrame(p, size, t); });
        double difference = 0;
        double drawnLight = 0;
        double strokedLight = 0;
        qint64 lit = 0;
        qint64 apart = 0; // pixels of a visibly different colour
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const QRgb a = drawn.pixel(x, y);
                const QRgb b = stroked.pixel(x, y);
                // worst is the largest difference of the three channels; alpha is ignored because
                // both images are opaque.
                const int worst =
                    std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
                difference += worst;
                // A pixel counts as lit if any channel is non-zero in either image, so light
                // missing from one side still counts.
                lit += (a | b) != qRgb(0, 0, 0) ? 1 : 0;
                apart += worst > 16 ? 1 : 0;
                drawnLight += qRed(a) + qGreen(a) + qBlue(a);
                strokedLight += qRed(b) + qGreen(b) + qBlue(b);
            }
        }
        // Antialiasing may light a pixel a little differently, no more.
        QVERIFY(lit > 0);
        // The mean worst-channel difference over lit pixels stays under 4 of 255. Under 0.5% of
        // lit pixels may differ by more than 16, and the total light must agree within 5%.
        QVERIFY2(difference / double(lit) < 4, qPrintable(QString::number(difference / lit)));
        QVERIFY2(double(apart) / double(lit) < 0.005, qPrintable(QString::number(apart)));
        QVERIFY2(std::abs(drawnLight / strokedLight - 1) < 0.05,
                 qPrintable(QString::number(drawnLight / strokedLight)));
    }

    // Only the band below bandTop() is painted again on each frame: no strand may reach above it.
    void wavesStrandsStayInTheBand_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::newRow("phone") << QSizeF(390, 844);
        QTest::newRow("desktop") << QSizeF(1280, 800);
        QTest::newRow("taller than 900") << QSizeF(600, 1300);
        QTest::newRow("short") << QSizeF(300, 120);
    }

    // Scans times every 1.37 s up to 600 s, every fifth strand and every grid point, and keeps the
    // smallest y, which is the highest point on screen.
    void wavesStrandsStayInTheBand()
    {
        QFETCH(QSizeF, size);
        const int top = WavesBackground::bandTop(size);
        const WavesBackground::Grid g = WavesBackground::grid(size.width());
        double highest = size.height();
        for (double t = 0; t < 600; t += 1.37) {
            for (const auto& r : WavesBackground::ribbons()) {
                for (int k = 0; k < WavesBackground::strands; k += 5) {
                    // Maps strand k evenly from X = -0.5 to X = 0.5.
                    const double X = k / double(WavesBackground::strands - 1) - 0.5;
                    for (int j = 0; j <= g.n; ++j) {
                        highest = std::min(
                            highest, WavesBackground::strandY(r, X, g.step * j - g.step, size, t));
                    }
                }
            }
        }
        // A line lights the pixel above the one it passes through, no more.
        QVERIFY2(highest - 1 >= top,
                 qPrintable(QStringLiteral("%1 above %2").arg(highest).arg(top)));
        // And the band is not the whole frame.
        QVERIFY(top > size.height() / 2);
    }

    // A painter that does not map the frame to its pixels one to one strokes it.
    void wavesScaledPainterStrokes()
    {
        // The painter is scaled by 2, so a 150x200 frame fills the 300x400 image. The two results
        // must be equal pixel for pixel.
        const auto frame = [](auto draw) {
            QImage image(300, 400, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::black);
            QPainter p(&image);
            p.scale(2, 2);
            draw(p);
            return image;
        };
        const QSizeF size(150, 200);
        QCOMPARE(frame([&](QPainter& p) { WavesBackground::draw(p, size, 9.0); }),
                 frame([&](QPainter& p) { WavesBackground::strokeFrame(p, size, 9.0); }));
    }

    void wavesAnimateAtMostThirtyTimesASecond()
    {
        WavesBackground waves;
        // 1000 / 30 is 33 in integer division, so the interval must be at least 34 ms.
        QVERIFY(waves.frameInterval() >= 1000 / 30 + 1);
        waves.resize(100, 100);
        waves.show();
        // The animation runs only while the widget is shown and stops once it is hidden.
        QVERIFY(waves.animating());
        waves.hide();
        QVERIFY(!waves.animating());
    }
};

// QTEST_MAIN creates the application object and runs the private slots in declaration order. The
// moc include is needed because the test class with Q_OBJECT is declared in this file.
QTEST_MAIN(TestSignIn)
#include "tst_signin.moc"
