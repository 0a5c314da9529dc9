/*
 * Maps schemes to their names and back through one list whose positions are the enumeration's
 * values. A scheme's number indexes the list, and a name's position is cast back to a scheme, so
 * list and enumeration must change together and keep the same order.
 */
#include "theme_scheme.h"

namespace ThemeSchemes {

const QStringList &allNames()
{
    static const QStringList names{
        "material", "materialHc", "blue", "indigo", "hippieBlue", "aquaBlue", "brandBlue",
        "deepBlue", "sakura", "mandyRed", "red", "redWine", "purpleBrown", "green", "money",
        "jungle", "greyLaw", "wasabi", "gold", "mango", "amber", "vesuviusBurn", "deepPurple",
        "ebonyClay", "barossa", "shark", "bigStone", "damask", "bahamaBlue", "mallardGreen",
        "espresso", "outerSpace", "blueWhale", "sanJuanBlue", "rosewood", "blumineBlue",
        "cobaltSky", "materialBaseline", "verdunHemlock", "dellGenoa", "redM3", "pinkM3",
        "purpleM3", "indigoM3", "blueM3", "cyanM3", "tealM3", "greenM3", "limeM3", "yellowM3",
        "orangeM3", "deepOrangeM3", "blackWhite", "greys", "sepia", "shadBlue", "shadGray",
        "shadGreen", "shadNeutral", "shadOrange", "shadRed", "shadRose", "shadSlate",
        "shadStone", "shadViolet", "shadYellow", "shadZinc", "custom",
    };
    // A new enumerator stops the build here, next to the list that needs the same entry.
    static_assert(Count == 68);
    return names;
}

const QStringList &offeredNames()
{
    // Cutting the last entry works because custom closes the list.
    static const QStringList names = allNames().mid(0, Count - 1);
    return names;
}

QString name(ThemeScheme scheme)
{
    // A number outside the list gives an empty string.
    return allNames().value(int(scheme));
}

std::optional<ThemeScheme> fromName(const QString &text)
{
    const int i = allNames().indexOf(text); // exact, case-sensitive
    if (i < 0)
        return std::nullopt;
    return ThemeScheme(i);
}

} // namespace ThemeSchemes
