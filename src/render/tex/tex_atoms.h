#pragma once
// The parsed form of a formula: a list of atoms in the sense of the TeXbook (Ord, Op, Bin, Rel,
// Open, Close, Punct, Inner) plus the structural kinds (fractions, radicals, accents, arrays ...).
#include <QRgb>
#include <QString>

#include <memory>
#include <vector>

namespace tex {

struct Atom;
using MathList = std::vector<Atom>;
using ListP = std::shared_ptr<MathList>;

enum class AtomType : uint8_t { Ord, Op, Bin, Rel, Open, Close, Punct, Inner, None };

enum class Kind : uint8_t {
    Symbol,     // one character (cp, face, font)
    Group,      // nucleus list
    Text,       // text run (text, face)
    Frac,       // nucleus = numerator, extra = denominator
    Radical,    // nucleus = radicand, extra = degree (optional)
    Accent,     // nucleus = base, cp = accent character
    Overline,
    Underline,
    Brace,      // \overbrace (cp = U+23DE) / \underbrace (U+23DF) around nucleus
    Stack,      // nucleus with extra above and extra2 below (\overset, \underset, \stackrel)
    XArrow,     // stretchy arrow cp with extra above and extra2 below
    LeftRight,  // nucleus between delimiters cp (left) and cp2 (right); 0 = null delimiter
    Middle,     // \middle delimiter cp inside a LeftRight
    BigDelim,   // \big... delimiter cp of size level (1..4)
    Array,      // array
    Boxed,
    Space,      // kern of `space` em (or mu when `mu`)
    StyleChange,
    Phantom,    // nucleus measured but not drawn
    Lap,        // nucleus drawn without taking room (level 0 \mathclap, 1 \mathllap, 2 \mathrlap, 3 \smash)
    Negated,    // nucleus with a slash across (\not; level 1..3: \cancel, \bcancel, \xcancel)
};

struct ArrayData {
    std::vector<std::vector<MathList>> rows;
    std::vector<char> align;        // per column: 'l', 'c', 'r'
    std::vector<int> vrules;        // per column boundary (0..cols): number of vertical rules
    std::vector<int> hlines;        // per row boundary (0..rows): number of \hline
    std::vector<double> rowExtra;   // extra space after row i (\\[len])
    std::vector<ListP> tags;        // per row: its equation number or \tag (empty: none)
    int style = -1;                 // cell style, -1 = current
    double colSep = 1.0;            // space between columns (em)
    double outerSep = 0;            // space before the first and after the last column
    double rowGap = 0;              // extra space between rows (em)
    double strutScale = 1.0;        // \arraystretch
    bool alignedPairs = false;      // r l r l columns with paired spacing (aligned, align*, split)
    bool strut = true;
    bool addEmptyOrdToOddCells = false;
};

struct Atom {
    AtomType type = AtomType::Ord;
    Kind kind = Kind::Symbol;
    char32_t cp = 0;
    char32_t cp2 = 0;
    uint8_t face = 0;
    int8_t limits = 0;       // 1 \limits, -1 \nolimits, 0 default
    bool largeOp = false;    // big operator glyph (\sum, \int ...)
    bool integral = false;
    bool wide = false;       // stretchy accent
    bool mu = false;         // Space in math units
    bool under = false;
    int8_t style = -1;       // StyleChange target / forced style of a Frac, -1 none
    int8_t level = 0;        // BigDelim level
    double thickness = -1;   // Frac rule thickness, -1 default
    double space = 0;
    QRgb color = 0;          // 0 = inherited
    QString text;
    ListP nucleus, extra, extra2;
    ListP sup, sub;
    std::shared_ptr<ArrayData> array;
};

} // namespace tex
