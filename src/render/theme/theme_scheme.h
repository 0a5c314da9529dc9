#pragma once
// ThemeScheme: the named colour schemes, in the fixed order of the scheme choice. A
// scheme is stored and shown by its name exactly as written here (case matters).
// `custom` closes the list and is never offered to the user.
#include <QString>
#include <QStringList>
#include <optional>

enum class ThemeScheme {
    material, materialHc, blue, indigo, hippieBlue, aquaBlue, brandBlue, deepBlue, sakura,
    mandyRed, red, redWine, purpleBrown, green, money, jungle, greyLaw, wasabi, gold, mango,
    amber, vesuviusBurn, deepPurple, ebonyClay, barossa, shark, bigStone, damask, bahamaBlue,
    mallardGreen, espresso, outerSpace, blueWhale, sanJuanBlue, rosewood, blumineBlue,
    cobaltSky, materialBaseline, verdunHemlock, dellGenoa, redM3, pinkM3, purpleM3, indigoM3,
    blueM3, cyanM3, tealM3, greenM3, limeM3, yellowM3, orangeM3, deepOrangeM3, blackWhite,
    greys, sepia, shadBlue, shadGray, shadGreen, shadNeutral, shadOrange, shadRed, shadRose,
    shadSlate, shadStone, shadViolet, shadYellow, shadZinc, custom,
};

namespace ThemeSchemes {
inline constexpr int Count = int(ThemeScheme::custom) + 1; // 68
inline constexpr ThemeScheme Default = ThemeScheme::gold;

QString name(ThemeScheme scheme);
// The scheme whose name equals `text` exactly; none for any other text.
std::optional<ThemeScheme> fromName(const QString &text);
// Every scheme in order (68 names).
const QStringList &allNames();
// The schemes the user may choose: all but `custom` (67 names), in order.
const QStringList &offeredNames();
} // namespace ThemeSchemes
