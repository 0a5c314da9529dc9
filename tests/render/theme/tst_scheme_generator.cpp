/*
 * Tests the theme code from scheme names down to a rendered picture. Names are checked first, then
 * the tone solver, the colour roles built for each scheme in light and dark, the fonts of a
 * patched theme, and finally the contact sheet. The contrast test joins two sources of pairs: the
 * table of role members below and the pairs the controls report by role name. Tests keep no state
 * between them, so each can be run alone.
 */
#include "theme/app_theme.h"
#include "theme/contact_sheet.h"
#include "theme/control_colors.h"
#include "theme/scheme_generator.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QtTest>

using TonalColor::contrastRatio;

namespace {
// Text-on-colour pairs of the scheme: each must reach 4.5:1.
const QList<QPair<QColor ColorRoles::*, QColor ColorRoles::*>> &textPairs()
{
    // Each entry holds pointers to members, ink first and fill second, so one table can be applied
    // to whichever ColorRoles object is under test. Primary and error also appear as inks, because
    // they are used as text directly on surfaces.
    static const QList<QPair<QColor ColorRoles::*, QColor ColorRoles::*>> pairs{
        {&ColorRoles::onPrimary, &ColorRoles::primary},
        {&ColorRoles::onPrimaryContainer, &ColorRoles::primaryContainer},
        {&ColorRoles::onSecondary, &ColorRoles::secondary},
        {&ColorRoles::onSecondaryContainer, &ColorRoles::secondaryContainer},
        {&ColorRoles::onTertiary, &ColorRoles::tertiary},
        {&ColorRoles::onTertiaryContainer, &ColorRoles::tertiaryContainer},
        {&ColorRoles::onError, &ColorRoles::error},
        {&ColorRoles::onErrorContainer, &ColorRoles::errorContainer},
        {&ColorRoles::onBackground, &ColorRoles::background},
        {&ColorRoles::onSurface, &ColorRoles::surface},
        {&ColorRoles::onSurface, &ColorRoles::surfaceContainerLowest},
        {&ColorRoles::onSurface, &ColorRoles::surfaceContainerLow},
        {&ColorRoles::onSurface, &ColorRoles::surfaceContainer},
        {&ColorRoles::onSurface, &ColorRoles::surfaceContainerHigh},
        {&ColorRoles::onSurface, &ColorRoles::surfaceContainerHighest},
        {&ColorRoles::onSurfaceVariant, &ColorRoles::surfaceVariant},
        {&ColorRoles::onSurfaceVariant, &ColorRoles::surface},
        {&ColorRoles::onSurfaceVariant, &ColorRoles::surfaceContainerHighest},
        {&ColorRoles::onInverseSurface, &ColorRoles::inverseSurface},
        {&ColorRoles::primary, &ColorRoles::surface},
        {&ColorRoles::primary, &ColorRoles::surfaceContainerLow},
        {&ColorRoles::error, &ColorRoles::surface},
    };
    return pairs;
}
} // namespace

// Qt Test finds the private slots through the meta-object. A slot ending in _data fills a table,
// and the slot of the same name without that ending then runs once per row.
class TestSchemeGenerator : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void schemeNames()
    {
        // The counts and positions here depend on one another. With 68 names, custom sits at index
        // 67 and shadZinc at 66, and the offered list is indexes 0 to 66, which is everything but
        // custom. Adding a scheme shifts several of these numbers together.
        const QStringList all = ThemeSchemes::allNames();
        QCOMPARE(all.size(), 68);
        QCOMPARE(all.first(), QString("material"));
        QCOMPARE(all.value(18), QString("gold"));
        QCOMPARE(ThemeSchemes::name(ThemeSchemes::Default), QString("gold"));
        QCOMPARE(all.last(), QString("custom"));
        QCOMPARE(all.indexOf("shadZinc"), 66);
        const QStringList offered = ThemeSchemes::offeredNames();
        QCOMPARE(offered.size(), 67);
        QVERIFY(!offered.contains("custom"));
        QCOMPARE(offered, all.mid(0, 67));
        // A set drops repeats, so a size equal to the list's proves that no name occurs twice.
        QCOMPARE(QSet<QString>(all.cbegin(), all.cend()).size(), 68);
    }

    void fromName_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected"); // -1: none
        QTest::newRow("gold") << "gold" << int(ThemeScheme::gold);
        QTest::newRow("camel case") << "materialHc" << int(ThemeScheme::materialHc);
        QTest::newRow("last") << "custom" << int(ThemeScheme::custom);
        // This row and the next three pin down exact matching: case counts, surrounding spaces are
        // not trimmed, and empty text finds nothing.
        QTest::newRow("other case") << "Gold" << -1;
        QTest::newRow("lower case") << "materialhc" << -1;
        QTest::newRow("spaces") << " gold" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("unknown") << "rainbow" << -1;
    }
    void fromName()
    {
        QFETCH(QString, text);
        QFETCH(int, expected);
        const auto s = ThemeSchemes::fromName(text);
        QCOMPARE(s ? int(*s) : -1, expected);
    }

    void solverHitsTheTone_data()
    {
        QTest::addColumn<double>("hue");
        QTest::addColumn<double>("chroma");
        // Seven hues by three chromas give 21 rows, from no chroma at all up to a strong one, and
        // the tone has to be met in each.
        for (double hue : {0.0, 29.0, 85.0, 142.0, 200.0, 264.0, 330.0})
            for (double chroma : {0.0, 0.05, 0.4})
                QTest::addRow("h%g c%g", hue, chroma) << hue << chroma;
    }
    void solverHitsTheTone()
    {
        QFETCH(double, hue);
        QFETCH(double, chroma);
        // Starts below the lowest tone so that a result of 0 for tone 0 still passes the strict
        // comparison.
        double previous = -1;
        for (double tone : {0.0, 4.0, 10.0, 25.0, 40.0, 50.0, 80.0, 90.0, 98.0, 100.0}) {
            const QRgb c = TonalColor::solve(hue, chroma, tone);
            const double got = TonalColor::toneOf(c);
            // The solver returns 8-bit channels, so a requested tone can only be met
            // approximately. Neighbouring tones in the list are at least 2 apart, so results
            // within 0.6 stay in order: 98 gives at most 98.6 and 100 at least 99.4. Tones placed
            // closer together would make the rising check matter by itself.
            QVERIFY2(std::abs(got - tone) < 0.6, qPrintable(QString("tone %1 gave %2").arg(tone).arg(got)));
            QVERIFY(got > previous);
            previous = got;
        }
    }

    void vividSeedKeepsItsHue()
    {
        // A container of a saturated seed stays recognisably that hue.
        const auto lch = TonalColor::toLch(0xFF2196F3);
        const auto primary = TonalColor::toLch(TonalPalette::fromColor(0xFF2196F3).tone(40));
        // A plain difference is enough because this blue lies far from the point where hue wraps
        // round. A seed near 0 or 360 would need a wrapped difference.
        QVERIFY(std::abs(lch.hue - primary.hue) < 4.0);
        // Guards the hue check, since the hue of a nearly grey colour says little.
        QVERIFY(primary.chroma > 0.1);
    }

    void contrastOverEveryScheme_data()
    {
        QTest::addColumn<int>("scheme");
        QTest::addColumn<bool>("dark");
        // The index serves both as the enum value and as the position in allNames, so the two must
        // keep the same order. Custom is covered here too, although it is not offered.
        for (int i = 0; i < ThemeSchemes::Count; ++i) {
            QTest::addRow("%s light", qPrintable(ThemeSchemes::allNames()[i])) << i << false;
            QTest::addRow("%s dark", qPrintable(ThemeSchemes::allNames()[i])) << i << true;
        }
    }
    void contrastOverEveryScheme()
    {
        QFETCH(int, scheme);
        QFETCH(bool, dark);
        const ColorRoles r = SchemeGenerator::build(ThemeScheme(scheme), dark);
        QCOMPARE(r.dark, dark);
        // Full opacity matters for the ratios below: rgb() drops alpha, so a translucent role
        // would be measured as if it were solid.
        for (const auto &[name, color] : r.roles())
            QVERIFY2(color.isValid() && color.alpha() == 255, qPrintable(name));
        for (const auto &[ink, fill] : textPairs()) {
            const double ratio = contrastRatio((r.*ink).rgb(), (r.*fill).rgb());
            QVERIFY2(ratio >= 4.5, qPrintable(QString("%1 on %2: %3").arg((r.*ink).name(), (r.*fill).name()).arg(ratio)));
        }
        // what the controls draw their texts with
        for (const ControlColorPair &p : ControlColors::pairs()) {
            const QColor ink = r.role(p.ink), fill = r.role(p.fill);
            // An unknown role name gives an invalid colour, whose rgb() is still black and would
            // yield a plausible ratio. Checking validity first makes a misspelt role fail under
            // the control's name.
            QVERIFY2(ink.isValid() && fill.isValid(), qPrintable(p.control));
            const double ratio = contrastRatio(ink.rgb(), fill.rgb());
            QVERIFY2(ratio >= 4.5, qPrintable(QString("%1: %2 on %3: %4").arg(p.control, ink.name(), fill.name()).arg(ratio)));
        }
        // Light schemes are light, dark ones dark.
        QCOMPARE(TonalColor::toneOf(r.surface.rgb()) > 50, !dark);
    }

    void schemesDiffer()
    {
        // Holds each distinct primary once. Of 67 offered schemes at least 56 must differ, which
        // leaves room for up to 11 repeats.
        QSet<QRgb> primaries;
        for (const QString &name : ThemeSchemes::offeredNames())
            primaries.insert(SchemeGenerator::build(*ThemeSchemes::fromName(name), false).primary.rgb());
        QVERIFY(primaries.size() > 55);
        // Building twice from the same input must give equal roles, while the dark flag must
        // change them.
        QVERIFY(SchemeGenerator::build(ThemeScheme::gold, false) == SchemeGenerator::build(ThemeScheme::gold, false));
        QVERIFY(!(SchemeGenerator::build(ThemeScheme::gold, false) == SchemeGenerator::build(ThemeScheme::gold, true)));
    }

    void rolesByName()
    {
        const ColorRoles r = SchemeGenerator::build(ThemeScheme::blue, false);
        const QVariantMap map = r.toVariantMap();
        // A key missing from the map yields an empty variant and so an invalid colour, which makes
        // this check cover both the spelling of the key and its value.
        for (const char *role : {"primary", "onPrimary", "primaryContainer", "onPrimaryContainer", "secondary",
                                 "secondaryContainer", "tertiary", "tertiaryContainer", "surface", "onSurface",
                                 "onSurfaceVariant", "surfaceContainerLow", "surfaceContainerHighest", "outline",
                                 "outlineVariant", "error", "onError", "errorContainer", "onErrorContainer",
                                 "background"})
            QVERIFY2(map.value(role).value<QColor>().isValid(), role);
        QCOMPARE(r.role("primary"), r.primary);
        QVERIFY(!r.role("nope").isValid());
    }

    void patchedThemeCarriesCjkFallback()
    {
        const QStringList cjk{"Noto Sans CJK SC", "Noto Sans CJK TC", "Noto Sans CJK JP", "Noto Sans CJK KR",
                              "Noto Serif CJK SC"};
        QCOMPARE(AppThemes::cjkFallbackFamilies(), cjk);
        AppTheme plain = AppThemes::buildTheme(ThemeScheme::gold, false);
        // These optional fonts start unset, which the later checks need: patching has to fill in
        // the dialog fonts but leave the navigation ones absent.
        QVERIFY(!plain.dialogTitle && !plain.bottomNavSelected);
        const QString serif = QFontInfo(QFont("Serif")).family(); // a real installed family
        QFont old(serif);
        // The second family is there only to be dropped. After patching, the list must be the
        // serif family followed by the five CJK ones.
        old.setFamilies({serif, "Some Other Fallback"});
        plain.tooltipText = old;
        const AppTheme patched = AppThemes::patchTheme(plain);
        QCOMPARE(patched.textStyles.size(), 15);
        for (const auto &[name, font] : patched.allFonts()) {
            const QStringList fams = font.families();
            // The size is tested first so that the start of the five-name tail cannot be negative.
            QVERIFY2(fams.size() >= 5 && fams.mid(fams.size() - 5) == cjk, qPrintable(name));
        }
        QCOMPARE(patched.tooltipText->families(), QStringList{serif} + cjk); // old list replaced
        // A generic name is replaced by the family it stands for, so Latin text keeps its face.
        const QStringList generic = AppThemes::withFallback(QFont("Sans Serif")).families();
        QVERIFY(QFontDatabase::hasFamily(generic.first()));
        // One resolved family plus the five CJK fallbacks.
        QCOMPARE(generic.size(), 6);
        QVERIFY(patched.dialogTitle && patched.dialogContent);           // always set
        // An unset dialog title takes its size from titleLarge, and the content below takes it
        // from bodyMedium. Both are compared with the unpatched theme, so patching must not alter
        // its argument.
        QCOMPARE(patched.dialogTitle->pixelSize(), plain.textStyle("titleLarge").pixelSize());
        QCOMPARE(patched.dialogContent->pixelSize(), plain.textStyle("bodyMedium").pixelSize());
        QVERIFY(!patched.bottomNavSelected && !patched.navigationRailSelected); // absent stays absent
        QVERIFY(!AppThemes::applyFallback(std::nullopt));
        // Sizes and weights are untouched.
        QCOMPARE(patched.textStyle("titleMedium").weight(), plain.textStyle("titleMedium").weight());
        QCOMPARE(patched.fontsMap().size(), patched.allFonts().size());
    }

    void contactSheetCoversEveryOfferedScheme()
    {
        const QImage sheet = ThemeContactSheet::render();
        QVERIFY(!sheet.isNull());
        QVERIFY(sheet.height() >= 68 * 30);
        // The last row shows a light panel and a dark one.
        int darkest = 255, lightest = 0;
        // Scans a single pixel row, 32 above the bottom edge. The start values are the opposite
        // extremes, so the first pixel replaces both. The height check above keeps the row inside
        // the image, because a failed QVERIFY leaves the test.
        for (int x = 0; x < sheet.width(); ++x) {
            const int g = qGray(sheet.pixel(x, sheet.height() - 32));
            darkest = std::min(darkest, g);
            lightest = std::max(lightest, g);
        }
        QVERIFY(darkest < 40);
        QVERIFY(lightest > 240);
    }
};

// Supplies main() with the application object that the font classes need. The moc include has to
// follow because a Q_OBJECT class is defined in this source file rather than in a header.
QTEST_MAIN(TestSchemeGenerator)
#include "tst_scheme_generator.moc"
