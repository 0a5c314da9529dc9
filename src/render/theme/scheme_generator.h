#pragma once
// SchemeGenerator: the light and dark Material 3 colour schemes of every named scheme.
// Each name has seed colours chosen to suit it; from them come six tonal palettes
// (primary, secondary, tertiary, error, neutral, neutral variant), and each role takes a
// fixed tone of its palette. Tones are perceived lightness, so the pairs "colour on
// colour" keep their contrast in every scheme.
#include "theme/color_roles.h"
#include "theme/theme_scheme.h"
#include "theme/tonal_color.h"

struct SchemeSeeds {
    enum class Variant { Standard, HighContrast, Monochrome };
    QRgb primary = 0;
    QRgb secondary = 0; // 0: derived from primary (same hue, calmer)
    QRgb tertiary = 0;  // 0: derived from primary (hue turned by 60 degrees)
    Variant variant = Variant::Standard;
};

struct SchemePalettes {
    TonalPalette primary, secondary, tertiary, error, neutral, neutralVariant;
    SchemeSeeds::Variant variant = SchemeSeeds::Variant::Standard;
};

namespace SchemeGenerator {
SchemeSeeds seeds(ThemeScheme scheme);
SchemePalettes palettes(const SchemeSeeds &seeds);
ColorRoles fromPalettes(const SchemePalettes &palettes, bool dark);
ColorRoles build(ThemeScheme scheme, bool dark);
} // namespace SchemeGenerator
