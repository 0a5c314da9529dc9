#pragma once
// AppTheme: everything the screens take from the theme: the colour roles of one scheme
// in one brightness and the text styles (Material 3 type scale plus the few component
// styles that have their own). patchTheme gives every text style the CJK fallback list so
// Chinese, Japanese and Korean text renders in a matching font.
#include "theme/color_roles.h"
#include "theme/theme_scheme.h"

#include <QFont>
#include <QMap>
#include <QStringList>
#include <QVariantMap>
#include <optional>

struct AppTheme {
    ColorRoles colors;
    // Type scale by name: displayLarge ... labelSmall (15 styles).
    QMap<QString, QFont> textStyles;
    // Component styles; absent ones fall back to the type scale where noted.
    std::optional<QFont> tabLabel, tabUnselectedLabel, tooltipText, snackBarContent;
    std::optional<QFont> dialogTitle;   // falls back to titleLarge when patched
    std::optional<QFont> dialogContent; // falls back to bodyMedium when patched
    std::optional<QFont> navigationLabel, navigationRailSelected, navigationRailUnselected;
    std::optional<QFont> bottomNavSelected, bottomNavUnselected;

    QFont textStyle(const QString &name) const { return textStyles.value(name); }
    // Every text style as a map for QML ("titleMedium" -> font), component styles included.
    QVariantMap fontsMap() const;
    // All styles that are set, by name (type scale first, then the component styles).
    QList<QPair<QString, QFont>> allFonts() const;
};

namespace AppThemes {
// "Noto Sans CJK SC", "Noto Sans CJK TC", "Noto Sans CJK JP", "Noto Sans CJK KR",
// "Noto Serif CJK SC", in this order.
const QStringList &cjkFallbackFamilies();
// The names of the type scale, largest first.
const QStringList &typeScaleNames();

// The theme the generator builds for a scheme (colours and the plain type scale).
AppTheme buildTheme(ThemeScheme scheme, bool dark);

// A copy of the style whose fallback list is the CJK list; none stays none.
std::optional<QFont> applyFallback(const std::optional<QFont> &style);
QFont withFallback(const QFont &font);

// A copy of the theme whose text styles all carry the fallback list; the dialog's title
// and content styles are always set.
AppTheme patchTheme(const AppTheme &theme);
} // namespace AppThemes
