/*
 * Checks L10n::format, which fills a printf-style format from a QVariantList using %@, %d, %ld,
 * %lld, positional %n$@ and %%. Each row gives a format, its arguments and the expected text, and
 * fills compares the result.
 */
#include "core/l10n/L10n.h"

#include <QTest>

using namespace ostrel;
using namespace Qt::StringLiterals;

class TestL10nFormat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Sets the process language to French once, before any row runs.
    void initTestCase() { L10n::use(u"fr"_s); }

    void fills_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<QString>("expected");

        QTest::newRow("text") << u"Copié : %@"_s << QVariantList{u"Mot de passe"_s}
                              << u"Copié : Mot de passe"_s;
        QTest::newRow("integer") << u"%d fuites"_s << QVariantList{12345} << u"12345 fuites"_s;
        // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so it has to come
        // through as an integer.
        QTest::newRow("long long") << u"%lld"_s << QVariantList{qlonglong(9007199254740993)}
                                   << u"9007199254740993"_s;
        QTest::newRow("negative") << u"%ld"_s << QVariantList{-7} << u"-7"_s;
        QTest::newRow("positions") << u"%2$@ / %1$@"_s << QVariantList{u"a"_s, u"b"_s}
                                   << u"b / a"_s;
        QTest::newRow("percent") << u"100 %% %@"_s << QVariantList{u"x"_s} << u"100 % x"_s;
        // A directive with no argument left is replaced by nothing.
        QTest::newRow("missing argument dropped")
            << u"%@ et %@"_s << QVariantList{u"un"_s} << u"un et "_s;
        QTest::newRow("position past the list") << u"[%3$@]"_s << QVariantList{u"a"_s} << u"[]"_s;
        // %f is not a handled directive and is copied as written.
        QTest::newRow("unknown directive kept") << u"%f %@"_s << QVariantList{u"a"_s}
                                                << u"%f a"_s;
        // A lone percent sign at the very end is dropped.
        QTest::newRow("lone percent at end") << u"50%"_s << QVariantList{} << u"50"_s;
        // Argument text is inserted as it is and not scanned again for directives.
        QTest::newRow("text argument of a percent sign stays literal")
            << u"%@"_s << QVariantList{u"%d"_s} << u"%d"_s;
        QTest::newRow("integer as object") << u"%@"_s << QVariantList{42} << u"42"_s;
        QTest::newRow("no directive") << u"Verrouiller"_s << QVariantList{u"a"_s}
                                      << u"Verrouiller"_s;
    }

    void fills()
    {
        QFETCH(QString, format);
        QFETCH(QVariantList, args);
        QFETCH(QString, expected);
        QCOMPARE(L10n::format(format, args), expected);
    }
};

QTEST_GUILESS_MAIN(TestL10nFormat)
#include "tst_l10n_format.moc"
