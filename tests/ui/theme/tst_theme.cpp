/*
 * Unit tests for the app's theming: how an accent text and a theme text become a colour and an
 * appearance, and how a VaultTheme attached to a root widget pushes that look into every child,
 * open dialog, menu and combo-box pop-up. Data-driven slots pair a *_data table with a test that
 * fetches one row at a time. The widget tests show real windows and grab their pixels, so they
 * need a display. Several tests also change or read the application palette.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>
#include <QtTest>

#include "components/Buttons.h"
#include "components/Palette.h"
#include "components/VaultTheme.h"
#include "ui/Text.h"
#include "ui/TextStyle.h"

using namespace ostrel;
using ui::ColorScheme;

using OptText = std::optional<QString>;
using OptScheme = std::optional<ColorScheme>;

// Each private slot is run by QtTest in declaration order, and every slot ending in _data feeds
// rows to the slot of the same name without the suffix.
class TestTheme : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row gives an optional accent text, whether the appearance is dark, and the colour
    // Palette::accent must return; light and dark below are the two defaults used when the accent
    // is rejected.
    void accent_data()
    {
        QTest::addColumn<OptText>("accent");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("expected");
        const QColor light(0x2F, 0x5B, 0xEA);
        const QColor dark(0x5B, 0x7F, 0xF5);
        const QColor coral(0xFF, 0x6B, 0x4A);
        // A six-digit "#RRGGBB" accent is read without regard to case, and once valid it is used
        // as given in both appearances.
        QTest::newRow("upper case") << OptText("#FF6B4A") << false << coral;
        QTest::newRow("lower case, same colour") << OptText("#ff6b4a") << false << coral;
        QTest::newRow("explicit accent ignores appearance") << OptText("#Ff6B4a") << true << coral;
        QTest::newRow("absent, light") << OptText() << false << light;
        QTest::newRow("absent, dark") << OptText() << true << dark;
        QTest::newRow("empty") << OptText("") << true << dark;
        // Every malformed accent falls back to the default of the requested appearance rather than
        // being trimmed or partly parsed; for example "#FF6B4A\n" with dark false gives the light
        // default.
        QTest::newRow("no hash") << OptText("FF6B4A") << false << light;
        QTest::newRow("five digits") << OptText("#FF6B4") << false << light;
        QTest::newRow("seven digits") << OptText("#FF6B4A0") << true << dark;
        QTest::newRow("not hex") << OptText("#FF6B4G") << false << light;
        QTest::newRow("trailing line break") << OptText("#FF6B4A\n") << false << light;
        QTest::newRow("leading space") << OptText(" #FF6B4A") << false << light;
        QTest::newRow("sign inside") << OptText("#+F6B4A") << false << light;
        // Black is a valid accent, so an all-zero colour is not treated as "no accent".
        QTest::newRow("black") << OptText("#000000") << false << QColor(0, 0, 0);
    }

    void accent()
    {
        QFETCH(OptText, accent);
        QFETCH(bool, dark);
        QFETCH(QColor, expected);
        const QColor c = Palette::accent(accent, dark);
        QCOMPARE(c, expected);
        // The result must be fully opaque even though QCOMPARE on QColor already ran.
        QCOMPARE(c.alpha(), 255);
    }

    // Only the exact lower-case words "dark" and "light" force an appearance; every other text,
    // including "system", yields nullopt, meaning follow the desktop.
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

    // Rows feed VaultTheme::resolve with a theme text, an accent text and the desktop appearance,
    // and give the forced scheme (or none) and the tint expected.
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
        // An unknown theme and an unreadable accent together must still resolve: the scheme
        // follows the dark system and the tint is the dark default.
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
        // effective is the forced scheme when present, else the desktop's, e.g. "no preferences,
        // dark system" gives nullopt for scheme and Dark for effective.
        QCOMPARE(look.effective, scheme.value_or(system));
        QCOMPARE(look.tint, tint);
    }

    void dynamicColourFollowsAppearance()
    {
        // A dynamic colour holds one value per appearance and resolve picks one; surface is
        // checked in both.
        QCOMPARE(Palette::surface().resolve(ColorScheme::Dark), QColor(0x10, 0x14, 0x1E));
        QCOMPARE(Palette::surface().resolve(ColorScheme::Light), QColor(0xFF, 0xFF, 0xFF));
        // An unknown appearance gives the light value.
        QCOMPARE(Palette::error().resolve(std::nullopt), QColor(0xD2, 0x3B, 0x3B));
    }

    void themeReachesTheWholeTree()
    {
        QWidget root;
        auto* inner = new QWidget(&root);
        // The label is a grandchild of root, so it is reached only if the theme travels down
        // through inner.
        auto* label = new ui::Text(QStringLiteral("Ostrel"), ui::TextStyle::Body, inner);
        // The label is given the dynamic secondary-text colour, so its resolved colour must change
        // with the appearance, as the checks at 140 and 146 show.
        label->setColor(Palette::secondaryText());
        VaultTheme theme(&root);

        // A forced dark theme with a valid accent; the scheme, tint, label colour and window
        // palette of inner must all follow at once.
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
        // With no preference left the tree takes whatever ui::systemScheme reports, so the check
        // holds on a light or a dark desktop.
        QCOMPARE(ui::schemeOf(inner), ui::systemScheme());
    }

    void followsTheDesktopWhenNotForced()
    {
        // The application palette is saved here and restored at 168 so later tests see the desktop
        // unchanged.
        const QPalette saved = QApplication::palette();
        QWidget root;
        VaultTheme theme(&root);
        QPalette darkDesktop = saved;
        // A dark window with light text is the application palette the test expects
        // ui::systemScheme to read as Dark.
        darkDesktop.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
        darkDesktop.setColor(QPalette::WindowText, QColor(0xF0, 0xF0, 0xF0));
        QApplication::setPalette(darkDesktop);
        QCOMPARE(ui::systemScheme(), ColorScheme::Dark);
        QCOMPARE(ui::schemeOf(&root), ColorScheme::Dark);
        // With no preferences set, the tint follows the desktop appearance and is the dark
        // default.
        QCOMPARE(ui::tintOf(&root), Palette::defaultDark());

        theme.setPreferences(QStringLiteral("light"), std::nullopt);
        QCOMPARE(ui::schemeOf(&root), ColorScheme::Light);
        QApplication::setPalette(saved);
        // After the desktop palette is restored the forced light theme still holds, so a desktop
        // change does not override a forced preference.
        QCOMPARE(ui::schemeOf(&root), ColorScheme::Light);
    }

    // The windows of a themed tree (a confirmation, a menu, a combo box's pop-up) are drawn in
    // the tree's appearance and accent, and follow it when it changes.
    void windowsOfTheTreeFollowTheTheme()
    {
        QWidget root;
        auto* layout = new QVBoxLayout(&root);
        auto* inner = new QWidget;
        layout->addWidget(inner);
        auto* combo = new QComboBox;
        combo->addItems({QStringLiteral("Français"), QStringLiteral("English")});
        layout->addWidget(combo);
        VaultTheme theme(&root);
        theme.setPreferences(QStringLiteral("dark"), QStringLiteral("#FF6B4A"));
        // The root is sized and shown so its children are laid out and can be grabbed as real
        // pixels.
        root.resize(390, 300);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        const QColor coral(0xFF, 0x6B, 0x4A);
        const QColor darkWindow(0x07, 0x09, 0x0F);
        // A widget counts as themed only when its window colour and both its active and inactive
        // highlight match the expected values.
        const auto themed = [](const QWidget* w, const QColor& window, const QColor& tint) {
            return w->palette().color(QPalette::Window) == window &&
                   w->palette().color(QPalette::Highlight) == tint &&
                   w->palette().color(QPalette::Inactive, QPalette::Highlight) == tint;
        };

        auto* dialog = new QMessageBox(inner);
        // WA_DeleteOnClose makes the close at 239 delete the dialog.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setText(QStringLiteral("Move this item to the trash?"));
        dialog->addButton(QMessageBox::Cancel);
        dialog->open();
        QVERIFY(themed(dialog, darkWindow, coral));
        // In the app's text face, as the app's own texts, not the platform's default one.
        QCOMPARE(dialog->font().family(), ui::font(ui::TextStyle::Body).family());
        // The combo box's list view must use the app's body font as well, not only the dialog.
        QCOMPARE(combo->view()->font().family(), ui::font(ui::TextStyle::Body).family());
        auto* menu = new QMenu(inner);
        menu->addAction(QStringLiteral("Copy"));
        menu->popup(root.mapToGlobal(QPoint(10, 10)));
        QVERIFY(menu->isVisible());
        QVERIFY(themed(menu, darkWindow, coral));
        combo->showPopup();
        // The list view's window is the separate top-level pop-up, which must be a different
        // window from root yet still be themed.
        QWidget* popup = combo->view()->window();
        QVERIFY(popup != &root);
        // QTRY_VERIFY retries until the pop-up becomes visible, since showing it need not finish
        // immediately.
        QTRY_VERIFY(popup->isVisible());
        QVERIFY(themed(popup, darkWindow, coral));
        QVERIFY(themed(combo->view(), darkWindow, coral));
        // As drawn: the current row in the accent, the others on the dark page.
        {
            QAbstractItemView* view = combo->view();
            const QImage rows = popup->grab().toImage();
            // visualRect is in viewport coordinates, so each row rectangle is shifted by the
            // viewport's offset inside the pop-up before sampling the grabbed image.
            const QPoint origin = view->viewport()->mapTo(popup, QPoint(0, 0));
            const QRect current = view->visualRect(view->model()->index(0, 0)).translated(origin);
            const QRect other = view->visualRect(view->model()->index(1, 0)).translated(origin);
            // Row 0 is the current item; a pixel two points in from its left edge at mid-height
            // must be exactly the coral accent.
            QCOMPARE(rows.pixelColor(current.left() + 2, current.center().y()), coral);
            QVERIFY2(rows.pixelColor(other.left() + 2, other.center().y()).lightnessF() < 0.25,
                     "the pop-up's rows are drawn on a light page");
        }
        combo->hidePopup();

        // A change of theme reaches the windows already open, and the pop-up shown again.
        theme.setPreferences(QStringLiteral("light"), std::nullopt);
        const QColor lightWindow(0xF4, 0xF6, 0xFB);
        QVERIFY(themed(dialog, lightWindow, Palette::defaultLight()));
        QVERIFY(themed(menu, lightWindow, Palette::defaultLight()));
        combo->showPopup();
        QTRY_VERIFY(popup->isVisible());
        QVERIFY(themed(popup, lightWindow, Palette::defaultLight()));
        combo->hidePopup();
        menu->close();
        dialog->close();

        // A window of someone else's keeps its own palette.
        QWidget stranger;
        stranger.show();
        // A top-level widget outside the themed tree must not take the themed light window colour,
        // unless the application palette itself already has that colour.
        QVERIFY(stranger.palette().color(QPalette::Window) != lightWindow ||
                QApplication::palette().color(QPalette::Window) == lightWindow);
    }

    // The darkest point of a picture against its lightest: how much a control stands out.
    static qreal contrastIn(const QImage& image, const QRect& area, const QColor& background)
    {
        // Scans every pixel of area and keeps the largest absolute lightness difference from
        // background, in the range 0 to 1.
        qreal most = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                most = qMax(most, qAbs(image.pixelColor(x, y).lightnessF() -
                                       background.lightnessF()));
            }
        }
        return most;
    }

    void controlsReadInBothAppearances_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("dark") << QStringLiteral("dark");
        QTest::newRow("light") << QStringLiteral("light");
    }

    // An unchecked check box is outlined clearly, a checked one carries the accent, and a
    // disabled primary button drops the accent.
    void controlsReadInBothAppearances()
    {
        // Runs once per appearance, each time with the coral accent, so the checks below must hold
        // in both dark and light.
        QFETCH(QString, scheme);
        QWidget root;
        auto* layout = new QVBoxLayout(&root);
        auto* unchecked = new QCheckBox(QStringLiteral("I saved my recovery code"));
        auto* checked = new QCheckBox(QStringLiteral("Favourite"));
        checked->setChecked(true);
        auto* enabled = new PrimaryButton(QStringLiteral("Continue"));
        auto* disabled = new PrimaryButton(QStringLiteral("Continue"));
        // The second button is made not allowed, so it can be compared against the enabled one.
        disabled->setAllowed(false);
        for (QWidget* w : std::initializer_list<QWidget*>{unchecked, checked, enabled, disabled}) {
            layout->addWidget(w);
        }
        VaultTheme theme(&root);
        theme.setPreferences(scheme, QStringLiteral("#FF6B4A"));
        root.resize(390, 300);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        // The window colour is read after the theme is applied and serves as the background for
        // the contrast checks.
        const QColor window = root.palette().color(QPalette::Window);

        // Asks the widget's style where it draws the check indicator, so the test samples the box
        // itself rather than its label.
        const auto indicator = [](QCheckBox* box) {
            QStyleOptionButton option;
            option.initFrom(box);
            return box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        };
        const QImage off = unchecked->grab().toImage();
        // Some pixel of the unchecked indicator must differ in lightness from the window by more
        // than 0.25.
        QVERIFY2(contrastIn(off, indicator(unchecked), window) > 0.25,
                 "the unchecked box is hard to see");
        const QImage on = checked->grab().toImage();
        const QRect mark = indicator(checked);
        // Three points in from the indicator's top-left corner the checked box must be filled with
        // exactly the accent.
        QCOMPARE(on.pixelColor(mark.left() + 3, mark.top() + 3), QColor(0xFF, 0x6B, 0x4A));

        // A point of the fill away from the title.
        const auto fill = [](PrimaryButton* button) {
            // x = 14 at mid-height is taken to lie in the button's fill, clear of its title.
            return button->grab().toImage().pixelColor(14, button->height() / 2);
        };
        // The coral accent is red; the disabled fill is a grey, with no red cast left.
        QVERIFY(fill(enabled).red() > fill(enabled).blue() + 60);
        QVERIFY2(fill(disabled).red() <= fill(disabled).blue(), "a disabled button keeps the accent");
        // The disabled button must still differ from the window by a small lightness margin
        // somewhere, so it does not vanish into the page.
        QVERIFY(contrastIn(disabled->grab().toImage(), disabled->rect(), window) > 0.02);
    }
};

// QTEST_MAIN creates the application object the widget tests need and runs every test slot.
QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
