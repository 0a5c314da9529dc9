#pragma once
// Layout: an atom list into positioned glyphs and rules, by the rules of the TeXbook's Appendix G
// with the parameters of the font's OpenType MATH table. All lengths are in em of the base size,
// y grows downwards, and the origin is the left end of the baseline.
#include "tex_atoms.h"

#include <QRgb>

#include <cstdint>
#include <vector>

namespace tex {

class MathFonts;

struct GlyphRunEm {
    uint8_t face = 0;
    float size = 1;   // glyph size relative to the base size
    QRgb color = 0;   // 0: the caller's colour
    std::vector<uint32_t> glyphs;
    std::vector<float> xs, ys;
};

struct RuleEm {
    float x = 0, y = 0, w = 0, h = 0; // top-left and size
    QRgb color = 0;
    // 0: a filled rectangle; 1: a stroke from bottom-left to top-right, 2: top-left to bottom-right,
    // `thickness` wide
    uint8_t diagonal = 0;
    float thickness = 0;
};

struct LaidOutFormula {
    double width = 0, height = 0, depth = 0;        // the box
    double inkLeft = 0, inkRight = 0, inkTop = 0, inkBottom = 0; // ink extent (inkTop above the baseline)
    std::vector<GlyphRunEm> runs;
    std::vector<RuleEm> rules;
    // Where a line may break: x (em) after each relation or binary operator of the top-level
    // list and the space behind it, as TeX breaks a formula. Empty when the formula has tags.
    std::vector<double> breaks;
    bool tagged = false; // carries equation numbers or \tag at its right
};

// style: 0 display, 1 text, 2 script, 3 scriptscript.
LaidOutFormula layoutMathList(const MathList &list, int style, const MathFonts &fonts);
// The same with the formula's own tag (nullptr: none) and the row tags of a top-level numbered
// environment, each drawn at the right of its line; the formula stays centred between equal
// margins.
LaidOutFormula layoutFormula(const MathList &list, const ListP &tag, int style, const MathFonts &fonts);

} // namespace tex
