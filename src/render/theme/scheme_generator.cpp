/*
 * Turns a scheme and a brightness into a full set of colour roles in three steps that build()
 * chains: seeds() picks the scheme's row, palettes() makes six palettes from it, and
 * fromPalettes() takes one tone per role from them. Only the hue and chroma of a seed count, since
 * lightness comes from the tone tables; the primary role therefore need not equal its seed. The
 * variant travels with the palettes and selects the table.
 */
#include "scheme_generator.h"

#include <algorithm>
#include <cmath>

namespace SchemeGenerator {

namespace {
using V = SchemeSeeds::Variant;

// Every scheme takes its error palette from this seed, Monochrome included, so errors stay
// coloured there.
constexpr QRgb kErrorSeed = 0xFFB3261E;

// Seeds by scheme, in enumeration order: primary, secondary, tertiary (0 = derived).
const SchemeSeeds kSeeds[ThemeSchemes::Count] = {
    {0xFF6200EE, 0xFF03DAC6, 0xFF018786, V::Standard},     // material
    {0xFF0000BA, 0xFF00A19C, 0xFF66FFF9, V::HighContrast}, // materialHc
    {0xFF1565C0, 0, 0, V::Standard},                       // blue
    {0xFF303F9F, 0, 0xFF00897B, V::Standard},              // indigo
    {0xFF4C86A8, 0, 0xFFC48F4D, V::Standard},              // hippieBlue
    {0xFF35A0CB, 0, 0xFF6FB98F, V::Standard},              // aquaBlue
    {0xFF3B61C9, 0, 0xFFE0643A, V::Standard},              // brandBlue
    {0xFF0D47A1, 0, 0xFF00838F, V::Standard},              // deepBlue
    {0xFFD9728E, 0, 0xFF8A6A5A, V::Standard},              // sakura
    {0xFFE25465, 0, 0xFF5D8FA6, V::Standard},              // mandyRed
    {0xFFC62828, 0, 0xFFB07D00, V::Standard},              // red
    {0xFF9B1B30, 0, 0xFF8A7A3A, V::Standard},              // redWine
    {0xFF6D2E46, 0, 0xFFA26769, V::Standard},              // purpleBrown
    {0xFF2E7D32, 0, 0xFF00796B, V::Standard},              // green
    {0xFF3C7A3C, 0, 0xFFB89B3B, V::Standard},              // money
    {0xFF29AB87, 0, 0xFF7B5B45, V::Standard},              // jungle
    {0xFF455A64, 0, 0xFF8D6E63, V::Standard},              // greyLaw
    {0xFF788A25, 0, 0xFF4E8A68, V::Standard},              // wasabi
    {0xFFB8860B, 0, 0xFF8B5E3C, V::Standard},              // gold
    {0xFFFF8243, 0, 0xFFC5A000, V::Standard},              // mango
    {0xFFFFB300, 0, 0xFF7F8C3A, V::Standard},              // amber
    {0xFFB14A0B, 0, 0xFF5F6F3B, V::Standard},              // vesuviusBurn
    {0xFF5E35B1, 0, 0xFFB5477E, V::Standard},              // deepPurple
    {0xFF26283B, 0, 0xFF4E6E81, V::Standard},              // ebonyClay
    {0xFF44012D, 0, 0xFF9A6A48, V::Standard},              // barossa
    {0xFF25272C, 0, 0xFF3F7B8C, V::Standard},              // shark
    {0xFF162A40, 0, 0xFF6F8F6A, V::Standard},              // bigStone
    {0xFFDA6A41, 0, 0xFF3F7A72, V::Standard},              // damask
    {0xFF026395, 0, 0xFFD08A2E, V::Standard},              // bahamaBlue
    {0xFF2D5A27, 0, 0xFF8A7B2D, V::Standard},              // mallardGreen
    {0xFF612718, 0, 0xFF9C7A4C, V::Standard},              // espresso
    {0xFF2D383A, 0, 0xFF607D8B, V::Standard},              // outerSpace
    {0xFF042E4C, 0, 0xFF2C8C99, V::Standard},              // blueWhale
    {0xFF304B6A, 0, 0xFFA77B5B, V::Standard},              // sanJuanBlue
    {0xFF65000B, 0, 0xFFA0703D, V::Standard},              // rosewood
    {0xFF18587A, 0, 0xFF7A9F3A, V::Standard},              // blumineBlue
    {0xFF0047AB, 0xFF4B7BA8, 0xFF3FA7D6, V::Standard},     // cobaltSky
    {0xFF6750A4, 0xFF625B71, 0xFF7D5260, V::Standard},     // materialBaseline
    {0xFF495400, 0, 0xFF5E5D3B, V::Standard},              // verdunHemlock
    {0xFF396413, 0, 0xFF15736B, V::Standard},              // dellGenoa
    {0xFFF44336, 0, 0, V::Standard},                       // redM3
    {0xFFE91E63, 0, 0, V::Standard},                       // pinkM3
    {0xFF9C27B0, 0, 0, V::Standard},                       // purpleM3
    {0xFF3F51B5, 0, 0, V::Standard},                       // indigoM3
    {0xFF2196F3, 0, 0, V::Standard},                       // blueM3
    {0xFF00BCD4, 0, 0, V::Standard},                       // cyanM3
    {0xFF009688, 0, 0, V::Standard},                       // tealM3
    {0xFF4CAF50, 0, 0, V::Standard},                       // greenM3
    {0xFFCDDC39, 0, 0, V::Standard},                       // limeM3
    {0xFFFFEB3B, 0, 0, V::Standard},                       // yellowM3
    {0xFFFF9800, 0, 0, V::Standard},                       // orangeM3
    {0xFFFF5722, 0, 0, V::Standard},                       // deepOrangeM3
    {0xFF000000, 0, 0, V::Monochrome},                     // blackWhite
    {0xFF616161, 0, 0, V::Standard},                       // greys
    {0xFF704214, 0xFF8B6F4E, 0xFF7A6A3A, V::Standard},     // sepia
    {0xFF3B82F6, 0xFF64748B, 0, V::Standard},              // shadBlue
    {0xFF6B7280, 0, 0, V::Standard},                       // shadGray
    {0xFF22C55E, 0xFF71717A, 0, V::Standard},              // shadGreen
    {0xFF737373, 0, 0, V::Standard},                       // shadNeutral
    {0xFFF97316, 0xFF78716C, 0, V::Standard},              // shadOrange
    {0xFFEF4444, 0xFF71717A, 0, V::Standard},              // shadRed
    {0xFFF43F5E, 0xFF71717A, 0, V::Standard},              // shadRose
    {0xFF64748B, 0, 0, V::Standard},                       // shadSlate
    {0xFF78716C, 0, 0, V::Standard},                       // shadStone
    {0xFF8B5CF6, 0xFF6B7280, 0, V::Standard},              // shadViolet
    {0xFFEAB308, 0xFF78716C, 0, V::Standard},              // shadYellow
    {0xFF71717A, 0, 0, V::Standard},                       // shadZinc
    {0xFF6750A4, 0, 0, V::Standard},                       // custom
};

// Tones of every role for one variant and brightness.
struct Tones {
    // The tables below fill these fields by position, so a field moved or inserted here shifts the
    // later tones without a compile error. These first four lines read colour, text on it,
    // container, text on the container.
    double primary, onPrimary, primaryContainer, onPrimaryContainer;
    double secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    double tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    double error, onError, errorContainer, onErrorContainer;
    double surface, onSurface, surfaceVariant, onSurfaceVariant;
    // Levels of the neutral surfaces. From lowest to highest they run from 100 down to 90 in the
    // light tables and from 4 up to 22 in the dark ones, so from low onward each level lies
    // further from the surface tone of 98 or 6.
    double dim, bright, lowest, low, container, high, highest;
    double outline, outlineVariant, inverseSurface, onInverseSurface, inversePrimary;
};

// Tones 40 and 100 have luminances of about 0.11 and 1, so text on the primary colour gets 1.05 /
// 0.16, roughly 6.5 to 1, whatever the hue.
constexpr Tones kStandardLight{40, 100, 90, 10, 40, 100, 90, 10, 40, 100, 90, 10, 40, 100, 90, 10,
                               98, 10, 90, 30, 87, 98, 100, 96, 94, 92, 90, 50, 80, 20, 95, 80};
// Dark turns the pairs round: coloured fills are light (80) with dark text (20), about 7.7 to 1,
// and containers are dark with light text.
constexpr Tones kStandardDark{80, 20, 30, 90, 80, 20, 30, 90, 80, 20, 30, 90, 80, 20, 30, 90,
                              6, 90, 30, 80, 6, 24, 4, 10, 12, 17, 22, 60, 30, 90, 20, 40};
// Containers are dark here even in light mode, 35 with text at 100, where the standard table has
// 90 with 10; the outline drops from 50 to 25.
constexpr Tones kHighContrastLight{25, 100, 35, 100, 25, 100, 35, 100, 25, 100, 35, 100,
                                   25, 100, 35, 100, 98, 0, 90, 10, 87, 98, 100, 96, 94, 92, 90,
                                   25, 40, 20, 100, 90};
constexpr Tones kHighContrastDark{90, 0, 70, 0, 90, 0, 70, 0, 90, 0, 70, 0, 90, 0, 70, 0,
                                  6, 100, 30, 95, 6, 24, 4, 10, 12, 17, 22, 80, 70, 90, 0, 30};
// With no hue to tell them apart, primary, secondary and tertiary differ by tone: 0, 20 and 30.
// The error tones are the standard ones.
constexpr Tones kMonochromeLight{0, 100, 25, 100, 20, 100, 85, 10, 30, 100, 90, 10, 40, 100, 90,
                                 10, 98, 10, 90, 30, 87, 98, 100, 96, 94, 92, 90, 50, 80, 20, 95,
                                 90};
constexpr Tones kMonochromeDark{100, 10, 85, 0, 80, 20, 30, 90, 90, 10, 60, 0, 80, 20, 30, 90,
                                6, 90, 30, 80, 6, 24, 4, 10, 12, 17, 22, 60, 30, 90, 20, 20};

// Standard is also what a variant without a case of its own gets. The reference points to a
// constant table, so it stays valid.
const Tones &tonesFor(V variant, bool dark)
{
    switch (variant) {
    case V::HighContrast:
        return dark ? kHighContrastDark : kHighContrastLight;
    case V::Monochrome:
        return dark ? kMonochromeDark : kMonochromeLight;
    case V::Standard:
        break;
    }
    return dark ? kStandardDark : kStandardLight;
}

QColor c(const TonalPalette &p, double tone)
{
    return QColor::fromRgb(p.tone(tone));
}
} // namespace

SchemeSeeds seeds(ThemeScheme scheme)
{
    // The scheme's number is the row, so gold, number 18, takes the row marked gold. Numbers
    // outside the enumeration are clamped: -1 gives material, 100 gives custom. A missing row
    // would still compile and leave zero seeds at the end of the table.
    return kSeeds[std::clamp(int(scheme), 0, ThemeSchemes::Count - 1)];
}

SchemePalettes palettes(const SchemeSeeds &s)
{
    const auto p = TonalColor::toLch(s.primary);
    // Below this chroma a seed counts as grey. The flag matters only for a derived tertiary.
    const bool grey = s.variant == V::Monochrome || p.chroma < 0.02;
    const double chroma = s.variant == V::Monochrome ? 0.0 : p.chroma;

    SchemePalettes out;
    out.variant = s.variant;
    out.primary = TonalPalette(p.hue, chroma);
    // The test is for zero, so opaque black, 0xFF000000, still counts as a given seed. A derived
    // secondary keeps a third of the chroma, up to 0.07: 0.15 gives 0.05, while 0.24 would give
    // 0.08 and is cut.
    out.secondary = s.secondary ? TonalPalette::fromColor(s.secondary)
                                : TonalPalette(p.hue, std::min(chroma / 3.0, 0.07));
    // A derived tertiary wraps its hue at 360, so 330 becomes 30. Its chroma is held to
    // 0.04..0.12: 0.05 would give 0.03 and is raised to 0.04. Grey seeds skip these bounds, as the
    // lower one would tint a grey scheme.
    if (s.tertiary)
        out.tertiary = TonalPalette::fromColor(s.tertiary);
    else
        out.tertiary = TonalPalette(std::fmod(p.hue + 60.0, 360.0),
                                    grey ? chroma : std::clamp(chroma * 0.6, 0.04, 0.12));
    out.error = TonalPalette::fromColor(kErrorSeed);
    // A trace of the primary hue tints the surfaces. A chroma of 0.1 gives 0.008 here and 0.016
    // for the variant palette; above 0.125 both sit at their caps. With chroma 0 both are pure
    // grey.
    out.neutral = TonalPalette(p.hue, std::min(chroma * 0.08, 0.01));
    out.neutralVariant = TonalPalette(p.hue, std::min(chroma * 0.16, 0.02));
    return out;
}

// The colour and the text of a pair come from the same palette at two tones, so their contrast
// rests on the tone table and not on the seed.
ColorRoles fromPalettes(const SchemePalettes &pl, bool dark)
{
    const Tones &t = tonesFor(pl.variant, dark);
    ColorRoles r;
    r.dark = dark;
    r.primary = c(pl.primary, t.primary);
    r.onPrimary = c(pl.primary, t.onPrimary);
    r.primaryContainer = c(pl.primary, t.primaryContainer);
    r.onPrimaryContainer = c(pl.primary, t.onPrimaryContainer);
    r.secondary = c(pl.secondary, t.secondary);
    r.onSecondary = c(pl.secondary, t.onSecondary);
    r.secondaryContainer = c(pl.secondary, t.secondaryContainer);
    r.onSecondaryContainer = c(pl.secondary, t.onSecondaryContainer);
    r.tertiary = c(pl.tertiary, t.tertiary);
    r.onTertiary = c(pl.tertiary, t.onTertiary);
    r.tertiaryContainer = c(pl.tertiary, t.tertiaryContainer);
    r.onTertiaryContainer = c(pl.tertiary, t.onTertiaryContainer);
    r.error = c(pl.error, t.error);
    r.onError = c(pl.error, t.onError);
    r.errorContainer = c(pl.error, t.errorContainer);
    r.onErrorContainer = c(pl.error, t.onErrorContainer);
    r.background = c(pl.neutral, t.surface);
    r.onBackground = c(pl.neutral, t.onSurface);
    r.surface = c(pl.neutral, t.surface);
    r.onSurface = c(pl.neutral, t.onSurface);
    r.surfaceVariant = c(pl.neutralVariant, t.surfaceVariant);
    r.onSurfaceVariant = c(pl.neutralVariant, t.onSurfaceVariant);
    r.surfaceDim = c(pl.neutral, t.dim);
    r.surfaceBright = c(pl.neutral, t.bright);
    r.surfaceContainerLowest = c(pl.neutral, t.lowest);
    r.surfaceContainerLow = c(pl.neutral, t.low);
    r.surfaceContainer = c(pl.neutral, t.container);
    r.surfaceContainerHigh = c(pl.neutral, t.high);
    r.surfaceContainerHighest = c(pl.neutral, t.highest);
    r.outline = c(pl.neutralVariant, t.outline);
    r.outlineVariant = c(pl.neutralVariant, t.outlineVariant);
    // Shadow and scrim are black in both brightnesses and use no palette.
    r.shadow = QColor(Qt::black);
    r.scrim = QColor(Qt::black);
    r.inverseSurface = c(pl.neutral, t.inverseSurface);
    r.onInverseSurface = c(pl.neutral, t.onInverseSurface);
    r.inversePrimary = c(pl.primary, t.inversePrimary);
    // Copied from primary, so it has to come after the line that sets primary.
    r.surfaceTint = r.primary;
    return r;
}

ColorRoles build(ThemeScheme scheme, bool dark)
{
    return fromPalettes(palettes(seeds(scheme)), dark);
}

} // namespace SchemeGenerator
