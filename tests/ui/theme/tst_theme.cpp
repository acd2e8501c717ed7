#include <QApplication>
#include <QtTest>

#include "app/components/Palette.h"
#include "app/components/VaultTheme.h"
#include "ui/Text.h"

using namespace ostrel;
using ui::ColorScheme;

using OptText = std::optional<QString>;
using OptScheme = std::optional<ColorScheme>;

class TestTheme : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void accent_data()
    {
        QTest::addColumn<OptText>("accent");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("expected");
        const QColor light(0x2F, 0x5B, 0xEA);
        const QColor dark(0x5B, 0x7F, 0xF5);
        const QColor coral(0xFF, 0x6B, 0x4A);
        QTest::newRow("upper case") << OptText("#FF6B4A") << false << coral;
        QTest::newRow("lower case, same colour") << OptText("#ff6b4a") << false << coral;
        QTest::newRow("explicit accent ignores appearance") << OptText("#Ff6B4a") << true << coral;
        QTest::newRow("absent, light") << OptText() << false << light;
        QTest::newRow("absent, dark") << OptText() << true << dark;
        QTest::newRow("empty") << OptText("") << true << dark;
        QTest::newRow("no hash") << OptText("FF6B4A") << false << light;
        QTest::newRow("five digits") << OptText("#FF6B4") << false << light;
        QTest::newRow("seven digits") << OptText("#FF6B4A0") << true << dark;
        QTest::newRow("not hex") << OptText("#FF6B4G") << false << light;
        QTest::newRow("trailing line break") << OptText("#FF6B4A\n") << false << light;
        QTest::newRow("leading space") << OptText(" #FF6B4A") << false << light;
        QTest::newRow("sign inside") << OptText("#+F6B4A") << false << light;
        QTest::newRow("black") << OptText("#000000") << false << QColor(0, 0, 0);
    }

    void accent()
    {
        QFETCH(OptText, accent);
        QFETCH(bool, dark);
        QFETCH(QColor, expected);
        const QColor c = Palette::accent(accent, dark);
        QCOMPARE(c, expected);
        QCOMPARE(c.alpha(), 255);
    }

    void scheme_data()
    {
        QTest::addColumn<OptText>("theme");
        QTest::addColumn<OptScheme>("expected");
        QTest::newRow("dark") << OptText("dark") << OptScheme(ColorScheme::Dark);
        QTest::newRow("light") << OptText("light") << OptScheme(ColorScheme::Light);
        QTest::newRow("capitalised") << OptText("Dark") << OptScheme();
        QTest::newRow("system") << OptText("system") << OptScheme();
        QTest::newRow("empty") << OptText("") << OptScheme();
        QTest::newRow("absent") << OptText() << OptScheme();
    }

    void scheme()
    {
        QFETCH(OptText, theme);
        QFETCH(OptScheme, expected);
        QCOMPARE(Palette::scheme(theme), expected);
    }

    void look_data()
    {
        QTest::addColumn<OptText>("theme");
        QTest::addColumn<OptText>("accent");
        QTest::addColumn<ColorScheme>("system");
        QTest::addColumn<OptScheme>("scheme");
        QTest::addColumn<QColor>("tint");
        const QColor light(0x2F, 0x5B, 0xEA);
        const QColor dark(0x5B, 0x7F, 0xF5);
        QTest::newRow("no preferences, light system")
            << OptText() << OptText() << ColorScheme::Light << OptScheme() << light;
        QTest::newRow("no preferences, dark system")
            << OptText() << OptText() << ColorScheme::Dark << OptScheme() << dark;
        QTest::newRow("forced dark on a light system")
            << OptText("dark") << OptText() << ColorScheme::Light
            << OptScheme(ColorScheme::Dark) << dark;
        QTest::newRow("forced light on a dark system")
            << OptText("light") << OptText() << ColorScheme::Dark
            << OptScheme(ColorScheme::Light) << light;
        QTest::newRow("unknown theme follows system")
            << OptText("sepia") << OptText("#zzzzzz") << ColorScheme::Dark << OptScheme() << dark;
        QTest::newRow("accent wins in both appearances")
            << OptText("dark") << OptText("#10B981") << ColorScheme::Light
            << OptScheme(ColorScheme::Dark) << QColor(0x10, 0xB9, 0x81);
    }

    void look()
    {
        QFETCH(OptText, theme);
        QFETCH(OptText, accent);
        QFETCH(ColorScheme, system);
        QFETCH(OptScheme, scheme);
        QFETCH(QColor, tint);
        const VaultTheme::Look look = VaultTheme::resolve(theme, accent, system);
        QCOMPARE(look.scheme, scheme);
        QCOMPARE(look.effective, scheme.value_or(system));
        QCOMPARE(look.tint, tint);
    }

    void dynamicColourFollowsAppearance()
    {
        QCOMPARE(Palette::surface().resolve(ColorScheme::Dark), QColor(0x10, 0x14, 0x1E));
        QCOMPARE(Palette::surface().resolve(ColorScheme::Light), QColor(0xFF, 0xFF, 0xFF));
        // An unknown appearance gives the light value.
        QCOMPARE(Palette::error().resolve(std::nullopt), QColor(0xD2, 0x3B, 0x3B));
    }

    void themeReachesTheWholeTree()
    {
        QWidget root;
        auto* inner = new QWidget(&root);
        auto* label = new ui::Text(QStringLiteral("Ostrel"), ui::TextStyle::Body, inner);
        label->setColor(Palette::secondaryText());
        VaultTheme theme(&root);

        theme.setPreferences(QStringLiteral("dark"), QStringLiteral("#10B981"));
        QCOMPARE(ui::schemeOf(inner), ColorScheme::Dark);
        QCOMPARE(ui::tintOf(inner), QColor(0x10, 0xB9, 0x81));
        QCOMPARE(label->color(), QColor(0x8F, 0x99, 0xB2));
        QCOMPARE(inner->palette().color(QPalette::Window), QColor(0x07, 0x09, 0x0F));

        theme.setPreferences(QStringLiteral("light"), std::nullopt);
        QCOMPARE(ui::schemeOf(inner), ColorScheme::Light);
        QCOMPARE(ui::tintOf(inner), QColor(0x2F, 0x5B, 0xEA));
        QCOMPARE(label->color(), QColor(0x66, 0x70, 0x89));

        // Without a forced theme the tree takes the desktop's appearance.
        theme.clearPreferences();
        QCOMPARE(ui::schemeOf(inner), ui::systemScheme());
    }

    void followsTheDesktopWhenNotForced()
    {
        const QPalette saved = QApplication::palette();
        QWidget root;
        VaultTheme theme(&root);
        QPalette darkDesktop = saved;
        darkDesktop.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
        darkDesktop.setColor(QPalette::WindowText, QColor(0xF0, 0xF0, 0xF0));
        QApplication::setPalette(darkDesktop);
        QCOMPARE(ui::systemScheme(), ColorScheme::Dark);
        QCOMPARE(ui::schemeOf(&root), ColorScheme::Dark);
        QCOMPARE(ui::tintOf(&root), Palette::defaultDark());

        theme.setPreferences(QStringLiteral("light"), std::nullopt);
        QCOMPARE(ui::schemeOf(&root), ColorScheme::Light);
        QApplication::setPalette(saved);
        QCOMPARE(ui::schemeOf(&root), ColorScheme::Light);
    }
};

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
