#include <QBuffer>
#include <QLabel>
#include <QPainter>
#include <QStandardPaths>
#include <QtTest>

#include "app/components/AuthCard.h"
#include "app/components/Avatar.h"
#include "app/components/Logo.h"
#include "app/components/Palette.h"
#include "app/components/VaultTheme.h"
#include "core/L10n.h"
#include "core/Store.h"
#include "app/components/WavesBackground.h"

#include <cmath>

using namespace ostrel;

using OptProfile = std::optional<Profile>;

namespace {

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
    void initTestCase()
    {
        // Settings go to a throw-away location, never the user's own.
        QStandardPaths::setTestModeEnabled(true);
        L10n::use(QStringLiteral("fr"));
    }

    void wavesSwitchIsRememberedByLaterCards()
    {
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
        QTest::mouseClick(unlock.wavesButton(), Qt::LeftButton);
        QVERIFY(unlock.waves());
        QVERIFY(Store(platform::Defaults::standard()).showWaves());
    }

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
        QTest::qWait(1);
        QCOMPARE(card.subtitleShown(), shown);
        QCOMPARE(card.card()->width(), cardWidth);
        // Centred horizontally, 40 from the top.
        const QPoint topLeft = card.card()->mapTo(&card, QPoint(0, 0));
        QVERIFY(qAbs(topLeft.x() + cardWidth / 2 - width / 2) <= 1);
        QCOMPARE(topLeft.y(), 40);
        // The default header is the logo; the switch sits in the bottom-right corner.
        QVERIFY(qobject_cast<Logo*>(card.header()));
        QCOMPARE(card.wavesButton()->geometry(), QRect(width - 56, 844 - 56, 44, 44));
    }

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
        QVERIFY(logo->accessibleName().isEmpty());
        // The avatar's wash is the tint at low opacity over black.
        const QColor wash(out.pixel(100 + 6, 20));
        QVERIFY(wash.green() > wash.red());
        QVERIFY(wash.green() < 0xB9);
    }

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
        QTest::newRow("not an image")
            << std::optional<QString>(QStringLiteral("data:image/png;base64,aGVsbG8gd29ybGQ="))
            << false;
        QTest::newRow("empty data") << std::optional<QString>(QStringLiteral("data:,")) << false;
    }

    void avatarPicture()
    {
        QFETCH(std::optional<QString>, avatar);
        QFETCH(bool, picture);
        Avatar view(profile(QStringLiteral("Ana"), QStringLiteral("ana@example.com"), avatar), 40);
        QCOMPARE(view.showsPicture(), picture);
        QCOMPARE(!Avatar::picture(avatar).isNull(), picture);
        // A picture that cannot be shown falls back to the initial.
        QCOMPARE(view.shownInitial(), QStringLiteral("A"));
    }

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
        QCOMPARE(g.step, step);
        QCOMPARE(g.n, n);
        // The last point reaches past the right edge.
        QVERIFY(g.step * n - g.step >= width + g.step - 1e-9);
    }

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

    void wavesAmplitudeStopsAt900()
    {
        const auto& r = WavesBackground::ribbons()[0];
        const double t = 12.5;
        for (const double x : {0.0, 97.0, 200.0}) {
            // Band positions scale with the height; the swing does not beyond 900.
            const double at1000 = WavesBackground::strandY(r, 0.3, x, {390, 1000}, t) - 1000 * r.y;
            const double at2000 = WavesBackground::strandY(r, 0.3, x, {390, 2000}, t) - 2000 * r.y;
            const double at450 = WavesBackground::strandY(r, 0.3, x, {390, 450}, t) - 450 * r.y;
            QVERIFY(qFuzzyCompare(1.0 + at1000, 1.0 + at2000));
            QVERIFY(qFuzzyCompare(at450 * 900, at1000 * 450));
        }
    }

    void wavesStrandFollowsTheFormula()
    {
        // One hand-computed point: ribbon 1, strand X = 0.5, x = 0 at t = 0, 390 x 844.
        const auto& r = WavesBackground::ribbons()[1];
        const double H = 844;
        const double e = 1.0; // |cos 0| x 0.45 + 0.55
        const double expected =
            H * 0.9 + 844 * (0.5 * 0.12 * e * std::sin(2.1 + 0.6) +
                             0.07 * e * (0.6 * std::sin(2.1) + 0.4 * std::sin(1.05)));
        QCOMPARE(WavesBackground::strandY(r, 0.5, 0.0, {390, H}, 0.0), expected);
    }

    void wavesZeroSizeDrawsNothing_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::newRow("zero") << QSizeF(0, 0);
        QTest::newRow("no width") << QSizeF(0, 844);
        QTest::newRow("no height") << QSizeF(390, 0);
        QTest::newRow("negative") << QSizeF(-5, 100);
    }

    void wavesZeroSizeDrawsNothing()
    {
        QFETCH(QSizeF, size);
        QImage img(64, 64, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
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
        const auto lit = [&](int top, int bottom) {
            int count = 0;
            for (int y = top; y < bottom; ++y) {
                for (int x = 0; x < img.width(); x += 3) {
                    count += qGray(img.pixel(x, y)) > 8 ? 1 : 0;
                }
            }
            return count;
        };
        QCOMPARE(lit(0, int(0.52 * 844)), 0);
        QVERIFY(lit(int(0.8 * 844), 844) > 1000);
    }

    void wavesAnimateAtMostThirtyTimesASecond()
    {
        WavesBackground waves;
        QVERIFY(waves.frameInterval() >= 1000 / 30 + 1);
        waves.resize(100, 100);
        waves.show();
        QVERIFY(waves.animating());
        waves.hide();
        QVERIFY(!waves.animating());
    }
};

QTEST_MAIN(TestSignIn)
#include "tst_signin.moc"
