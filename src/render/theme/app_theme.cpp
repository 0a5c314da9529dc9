/*
 * Builds a theme's colours and fonts, then prepares the fonts for mixed Latin and CJK text.
 * buildTheme fills the text styles from a fixed table and derives some component fonts from them,
 * without choosing any family. patchTheme is the separate second step: it returns a copy in which
 * withFallback has given the fonts an explicit family list. AppTheme::allFonts and fontsMap then
 * flatten whatever the theme holds into named fonts, so they show fallback families only if called
 * on a patched theme.
 */
#include "app_theme.h"

#include "theme/scheme_generator.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QHash>
#include <QMutex>
#include <QGuiApplication>

namespace AppThemes {

// Order matters: Qt tries families in turn, so a Han character shared by these fonts takes its
// Simplified Chinese shape when that font is installed.
const QStringList &cjkFallbackFamilies()
{
    static const QStringList families{
        QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK TC"),
        QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans CJK KR"),
        QStringLiteral("Noto Serif CJK SC"),
    };
    return families;
}

namespace {
struct TypeStyle {
    const char *name;
    int pixelSize;
    QFont::Weight weight;
    // In pixels, since buildTheme applies it as absolute spacing.
    double letterSpacing;
};
// Material 3 type scale.
const TypeStyle kTypeScale[] = {
    {"displayLarge", 57, QFont::Normal, -0.25}, {"displayMedium", 45, QFont::Normal, 0},
    {"displaySmall", 36, QFont::Normal, 0},     {"headlineLarge", 32, QFont::Normal, 0},
    {"headlineMedium", 28, QFont::Normal, 0},   {"headlineSmall", 24, QFont::Normal, 0},
    {"titleLarge", 22, QFont::Normal, 0},       {"titleMedium", 16, QFont::Medium, 0.15},
    {"titleSmall", 14, QFont::Medium, 0.1},     {"bodyLarge", 16, QFont::Normal, 0.5},
    {"bodyMedium", 14, QFont::Normal, 0.25},    {"bodySmall", 12, QFont::Normal, 0.4},
    {"labelLarge", 14, QFont::Medium, 0.1},     {"labelMedium", 12, QFont::Medium, 0.5},
    {"labelSmall", 11, QFont::Medium, 0.5},
};
} // namespace

// Keeps the table's order, which allFonts passes on to its callers.
const QStringList &typeScaleNames()
{
    static const QStringList names = [] {
        QStringList out;
        for (const auto &s : kTypeScale)
            out << QString::fromLatin1(s.name);
        return out;
    }();
    return names;
}

// Leaves the dialog, navigation rail and bottom navigation fonts alone; patchTheme supplies the
// dialog ones if they are still unset.
AppTheme buildTheme(ThemeScheme scheme, bool dark)
{
    AppTheme theme;
    theme.colors = SchemeGenerator::build(scheme, dark);
    for (const auto &s : kTypeScale) {
        QFont f;
        f.setPixelSize(s.pixelSize);
        f.setWeight(s.weight);
        f.setLetterSpacing(QFont::AbsoluteSpacing, s.letterSpacing);
        theme.textStyles.insert(QString::fromLatin1(s.name), f);
    }
    // The names looked up from here on must exist in kTypeScale, because operator[] quietly adds a
    // default font for a missing key.
    const QFont &label = theme.textStyles[QStringLiteral("labelLarge")];
    theme.tabLabel = label;
    theme.tabUnselectedLabel = label;
    theme.tooltipText = theme.textStyles[QStringLiteral("bodySmall")];
    theme.snackBarContent = theme.textStyles[QStringLiteral("bodyMedium")];
    theme.navigationLabel = theme.textStyles[QStringLiteral("labelMedium")];
    return theme;
}

// Returns a copy that differs only in its family list; size, weight and spacing are kept.
QFont withFallback(const QFont &font)
{
    QFont f = font;
    // The first family stays the style's own (or the application's); the CJK list follows
    // it, replacing any fallback list the style had.
    QString primary = font.families().value(0);
    if (primary.isEmpty())
        primary = font.family();
    // A generic name ("Sans Serif") is no family of its own: in a list it would be skipped and
    // Latin text would take the CJK fonts' glyphs. Use the family it resolves to instead.
    // Looking a family up and matching a font are slow and every text style asks about the
    // same few names, so the answer is kept for the life of the program.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        static QMutex mutex;
        static QHash<QString, QString> resolved;
        // Held while resolving too, so threads asking for the same name do not repeat the slow
        // lookup.
        QMutexLocker lock(&mutex);
        auto it = resolved.find(primary);
        // An installed family maps to itself; an empty or unknown name maps to what QFontInfo
        // matches for this font. The key is the name alone, so the first font to ask settles the
        // answer for later ones of any size or weight.
        if (it == resolved.end())
            it = resolved.insert(primary, primary.isEmpty() || !QFontDatabase::hasFamily(primary)
                                              ? QFontInfo(font).family() : primary);
        primary = it.value();
    }
    QStringList families;
    // Avoids an empty entry and a family listed twice.
    if (!primary.isEmpty() && !cjkFallbackFamilies().contains(primary))
        families << primary;
    families << cjkFallbackFamilies();
    f.setFamilies(families);
    return f;
}

// An unset style stays unset instead of turning into a default font with fallbacks, so allFonts
// still leaves it out.
std::optional<QFont> applyFallback(const std::optional<QFont> &style)
{
    if (!style)
        return std::nullopt;
    return withFallback(*style);
}

// Works on a copy and leaves the argument unchanged.
AppTheme patchTheme(const AppTheme &theme)
{
    AppTheme out = theme;
    for (auto it = out.textStyles.begin(); it != out.textStyles.end(); ++it)
        it.value() = withFallback(it.value());
    out.tabLabel = applyFallback(theme.tabLabel);
    out.tabUnselectedLabel = applyFallback(theme.tabUnselectedLabel);
    out.tooltipText = applyFallback(theme.tooltipText);
    out.snackBarContent = applyFallback(theme.snackBarContent);
    // Unlike the other component fonts, the two dialog fonts are set after this call: when missing
    // they start from titleLarge and bodyMedium. Those are read from the unpatched theme, so the
    // fallback is applied once.
    out.dialogTitle = withFallback(theme.dialogTitle.value_or(theme.textStyle(QStringLiteral("titleLarge"))));
    out.dialogContent = withFallback(theme.dialogContent.value_or(theme.textStyle(QStringLiteral("bodyMedium"))));
    out.navigationLabel = applyFallback(theme.navigationLabel);
    out.navigationRailSelected = applyFallback(theme.navigationRailSelected);
    out.navigationRailUnselected = applyFallback(theme.navigationRailUnselected);
    out.bottomNavSelected = applyFallback(theme.bottomNavSelected);
    out.bottomNavUnselected = applyFallback(theme.bottomNavUnselected);
    return out;
}

} // namespace AppThemes

// Lists type scale styles first in table order, then the component fonts that are set. A text
// style whose name is outside the scale is left out.
QList<QPair<QString, QFont>> AppTheme::allFonts() const
{
    QList<QPair<QString, QFont>> out;
    for (const QString &name : AppThemes::typeScaleNames())
        if (textStyles.contains(name))
            out.append({name, textStyles.value(name)});
    // Holds pointers to this object's members, so no font is copied until it is known to be set;
    // the list does not outlive the call.
    const QList<QPair<QString, const std::optional<QFont> *>> components{
        {QStringLiteral("tabLabel"), &tabLabel},
        {QStringLiteral("tabUnselectedLabel"), &tabUnselectedLabel},
        {QStringLiteral("tooltipText"), &tooltipText},
        {QStringLiteral("snackBarContent"), &snackBarContent},
        {QStringLiteral("dialogTitle"), &dialogTitle},
        {QStringLiteral("dialogContent"), &dialogContent},
        {QStringLiteral("navigationLabel"), &navigationLabel},
        {QStringLiteral("navigationRailSelected"), &navigationRailSelected},
        {QStringLiteral("navigationRailUnselected"), &navigationRailUnselected},
        {QStringLiteral("bottomNavSelected"), &bottomNavSelected},
        {QStringLiteral("bottomNavUnselected"), &bottomNavUnselected},
    };
    for (const auto &[name, font] : components)
        if (*font)
            out.append({name, **font});
    return out;
}

// The map sorts by name, so the order of allFonts is lost. Component names differ from the scale
// names, so no entry overwrites another.
QVariantMap AppTheme::fontsMap() const
{
    QVariantMap map;
    for (const auto &[name, font] : allFonts())
        map.insert(name, font);
    return map;
}
