/*
 * Turns TeX math source into a tree of Atom lists by reading a UCS-4 buffer from left to right
 * with one cursor. parseFormula() starts parseTop(), which runs parseList() line by line; that
 * sends items through parseAtom() to parseChar() or parseCommand(), and these call back for nested
 * arguments. Macro calls and \ce bodies are rewritten in the buffer at the cursor and then read as
 * if typed there. Errors are thrown as ParseError from any depth and become a message in
 * parseFormula(). Nested parsers share macros, limits, numbering and tags, while font and colour
 * end with their group.
 */
#include "tex_parser.h"

#include "tex_font.h"
#include "tex_mhchem.h"

#include <QColor>
#include <QHash>

#include <algorithm>
#include <optional>

namespace tex {

namespace {

// The alphabet that mapChar() puts letters, digits and Greek into. The uint8_t base makes
// MathFont(255) a valid value outside the list, which fontFor() returns for a name that is no font
// command.
enum class MathFont : uint8_t { Default, Rm, Bf, It, BfIt, Sf, SfBf, Tt, Bb, Cal, Frak };

// What a symbol command stands for: its code point, its TeX atom class and flag bits.
// parseCommand() copies them into an Atom; entries marked Greek go through mapChar() first, so
// that font commands reach them.
struct SymDef {
    char32_t cp;
    AtomType type;
    uint8_t flags = 0; // 1 large operator, 2 integral, 4 limits in display, 8 Greek letter
};
// A large operator carries Large together with either Integral or DisplayLimits. In parseCommand()
// Large without DisplayLimits becomes limits -1, so \int keeps its scripts beside the sign, and
// Large with it becomes 0, as for \sum.
enum : uint8_t { Large = 1, Integral = 2, DisplayLimits = 4, Greek = 8 };

// text is a bare pointer, so entries have to be string literals, which live as long as the
// program.
struct OpName {
    const char *text;
    bool limits;
};

// Command names without the backslash, mapped to their symbols. The table is built on the first
// call and does not change afterwards. insert() overwrites, so a name added twice keeps its last
// entry. parseCommand() looks here before its other branches, so a name put into this table hides
// a branch of the same name further down.
const QHash<QString, SymDef> &symbols()
{
    static const QHash<QString, SymDef> table = [] {
        QHash<QString, SymDef> t;
        auto add = [&t](const char *name, char32_t cp, AtomType type, uint8_t flags = 0) {
            t.insert(QString::fromLatin1(name), SymDef{cp, type, flags});
        };
        using A = AtomType;
        struct Named {
            const char *n;
            char32_t c;
        };
        // Greek
        const Named greek[] = {{"alpha", 0x3B1},   {"beta", 0x3B2},    {"gamma", 0x3B3},   {"delta", 0x3B4},
                     {"epsilon", 0x3F5}, {"varepsilon", 0x3B5}, {"zeta", 0x3B6},  {"eta", 0x3B7},
                     {"theta", 0x3B8},   {"vartheta", 0x3D1}, {"iota", 0x3B9},    {"kappa", 0x3BA},
                     {"varkappa", 0x3F0}, {"lambda", 0x3BB},  {"mu", 0x3BC},      {"nu", 0x3BD},
                     {"xi", 0x3BE},      {"omicron", 0x3BF}, {"pi", 0x3C0},      {"varpi", 0x3D6},
                     {"rho", 0x3C1},     {"varrho", 0x3F1},  {"sigma", 0x3C3},   {"varsigma", 0x3C2},
                     {"tau", 0x3C4},     {"upsilon", 0x3C5}, {"phi", 0x3D5},     {"varphi", 0x3C6},
                     {"chi", 0x3C7},     {"psi", 0x3C8},     {"omega", 0x3C9},   {"Gamma", 0x393},
                     {"Delta", 0x394},   {"Theta", 0x398},   {"Lambda", 0x39B},  {"Xi", 0x39E},
                     {"Pi", 0x3A0},      {"Sigma", 0x3A3},   {"Upsilon", 0x3A5}, {"Phi", 0x3A6},
                     {"Psi", 0x3A8},     {"Omega", 0x3A9},   {"digamma", 0x3DD}};
        // The Greek flag defers the choice of shape to parse time: \alpha is stored as U+03B1 and
        // becomes U+1D6FC in the default font or U+1D6C2 under \mathbf.
        for (const auto &g : greek)
            add(g.n, g.c, A::Ord, Greek);
        // relations
        const Named rel[] = {{"le", 0x2264},        {"leq", 0x2264},       {"ge", 0x2265},         {"geq", 0x2265},
                   {"leqslant", 0x2A7D},  {"geqslant", 0x2A7E},  {"ne", 0x2260},         {"neq", 0x2260},
                   {"approx", 0x2248},    {"equiv", 0x2261},     {"sim", 0x223C},        {"simeq", 0x2243},
                   {"cong", 0x2245},      {"propto", 0x221D},    {"ll", 0x226A},         {"gg", 0x226B},
                   {"prec", 0x227A},      {"succ", 0x227B},      {"preceq", 0x2AAF},     {"succeq", 0x2AB0},
                   {"subset", 0x2282},    {"supset", 0x2283},    {"subseteq", 0x2286},   {"supseteq", 0x2287},
                   {"subsetneq", 0x228A}, {"supsetneq", 0x228B}, {"sqsubseteq", 0x2291}, {"sqsupseteq", 0x2292},
                   {"in", 0x2208},        {"ni", 0x220B},        {"notin", 0x2209},      {"owns", 0x220B},
                   {"mid", 0x2223},       {"nmid", 0x2224},      {"parallel", 0x2225},   {"nparallel", 0x2226},
                   {"perp", 0x27C2},      {"vdash", 0x22A2},     {"dashv", 0x22A3},      {"models", 0x22A8},
                   {"asymp", 0x224D},     {"doteq", 0x2250},     {"triangleq", 0x225C},  {"coloneqq", 0x2254},
                   {"eqqcolon", 0x2255},  {"approxeq", 0x224A},  {"smile", 0x2323},      {"frown", 0x2322},
                   {"bowtie", 0x22C8},    {"lesssim", 0x2272},   {"gtrsim", 0x2273},     {"nless", 0x226E},
                   {"ngtr", 0x226F},      {"nleq", 0x2270},      {"ngeq", 0x2271},       {"nsubseteq", 0x2288},
                   {"nsupseteq", 0x2289}, {"ncong", 0x2247},     {"nsim", 0x2241},       {"because", 0x2235},
                   {"therefore", 0x2234}, {"sqsubset", 0x228F},  {"sqsupset", 0x2290},   {"lessgtr", 0x2276},
                   {"to", 0x2192},        {"rightarrow", 0x2192}, {"leftarrow", 0x2190}, {"gets", 0x2190},
                   {"leftrightarrow", 0x2194}, {"Rightarrow", 0x21D2}, {"Leftarrow", 0x21D0},
                   {"Leftrightarrow", 0x21D4}, {"longrightarrow", 0x27F6}, {"longleftarrow", 0x27F5},
                   {"longleftrightarrow", 0x27F7}, {"Longrightarrow", 0x27F9}, {"Longleftarrow", 0x27F8},
                   {"Longleftrightarrow", 0x27FA}, {"mapsto", 0x21A6}, {"longmapsto", 0x27FC},
                   {"uparrow", 0x2191},   {"downarrow", 0x2193}, {"updownarrow", 0x2195}, {"Uparrow", 0x21D1},
                   {"Downarrow", 0x21D3}, {"Updownarrow", 0x21D5}, {"nearrow", 0x2197},  {"searrow", 0x2198},
                   {"swarrow", 0x2199},   {"nwarrow", 0x2196},   {"hookrightarrow", 0x21AA},
                   {"hookleftarrow", 0x21A9}, {"rightleftharpoons", 0x21CC}, {"leftrightharpoons", 0x21CB},
                   {"rightharpoonup", 0x21C0}, {"leftharpoonup", 0x21BC}, {"rightharpoondown", 0x21C1},
                   {"leftharpoondown", 0x21BD}, {"leadsto", 0x219D}, {"rightrightarrows", 0x21C9},
                   {"leftleftarrows", 0x21C7}, {"twoheadrightarrow", 0x21A0}, {"nrightarrow", 0x219B},
                   {"nleftarrow", 0x219A}, {"nRightarrow", 0x21CF}, {"nLeftarrow", 0x21CD},
                   {"iff", 0x27FA},       {"implies", 0x27F9},   {"impliedby", 0x27F8}};
        for (const auto &r : rel)
            add(r.n, r.c, A::Rel);
        const Named bin[] = {{"pm", 0xB1},         {"mp", 0x2213},        {"times", 0xD7},        {"div", 0xF7},
                   {"cdot", 0x22C5},     {"circ", 0x2218},      {"bullet", 0x2219},     {"ast", 0x2217},
                   {"star", 0x22C6},     {"otimes", 0x2297},    {"oplus", 0x2295},      {"ominus", 0x2296},
                   {"odot", 0x2299},     {"oslash", 0x2298},    {"setminus", 0x2216},   {"smallsetminus", 0x2216},
                   {"cup", 0x222A},      {"cap", 0x2229},       {"wedge", 0x2227},      {"land", 0x2227},
                   {"vee", 0x2228},      {"lor", 0x2228},       {"sqcup", 0x2294},      {"sqcap", 0x2293},
                   {"uplus", 0x228E},    {"amalg", 0x2A3F},     {"dagger", 0x2020},     {"ddagger", 0x2021},
                   {"wr", 0x2240},       {"diamond", 0x22C4},   {"bigtriangleup", 0x25B3},
                   {"bigtriangledown", 0x25BD}, {"triangleleft", 0x25C3}, {"triangleright", 0x25B9},
                   {"boxplus", 0x229E},  {"boxtimes", 0x22A0},  {"boxminus", 0x229F},   {"lhd", 0x22B2},
                   {"rhd", 0x22B3},      {"bigcirc", 0x25EF},   {"cdotp", 0x22C5}};
        for (const auto &b : bin)
            add(b.n, b.c, A::Bin);
        const struct {
            const char *n;
            char32_t c;
            uint8_t f;
        } ops[] = {{"sum", 0x2211, Large | DisplayLimits},      {"prod", 0x220F, Large | DisplayLimits},
                   {"coprod", 0x2210, Large | DisplayLimits},   {"int", 0x222B, Large | Integral},
                   {"iint", 0x222C, Large | Integral},          {"iiint", 0x222D, Large | Integral},
                   {"oint", 0x222E, Large | Integral},          {"oiint", 0x222F, Large | Integral},
                   {"bigcup", 0x22C3, Large | DisplayLimits},   {"bigcap", 0x22C2, Large | DisplayLimits},
                   {"bigvee", 0x22C1, Large | DisplayLimits},   {"bigwedge", 0x22C0, Large | DisplayLimits},
                   {"bigoplus", 0x2A01, Large | DisplayLimits}, {"bigotimes", 0x2A02, Large | DisplayLimits},
                   {"bigodot", 0x2A00, Large | DisplayLimits},  {"biguplus", 0x2A04, Large | DisplayLimits},
                   {"bigsqcup", 0x2A06, Large | DisplayLimits}};
        for (const auto &o : ops)
            add(o.n, o.c, A::Op, o.f);
        // None of these has the Greek flag, so a font command around them changes nothing.
        // \partial, \imath and \jmath are stored directly as italic math code points, for example
        // U+1D715 for \partial.
        const Named ord[] = {{"infty", 0x221E},     {"partial", 0x1D715},        {"forall", 0x2200},
                   {"exists", 0x2203},    {"nexists", 0x2204},   {"emptyset", 0x2205},  {"varnothing", 0x2300},
                   {"hbar", 0x210F},      {"hslash", 0x210F},    {"ell", 0x2113},       {"aleph", 0x2135},
                   {"beth", 0x2136},      {"Re", 0x211C},        {"Im", 0x2111},        {"wp", 0x2118},
                   {"angle", 0x2220},     {"measuredangle", 0x2221}, {"triangle", 0x25B3}, {"top", 0x22A4},
                   {"bot", 0x22A5},       {"prime", 0x2032},     {"neg", 0xAC},         {"lnot", 0xAC},
                   {"imath", 0x1D6A4},    {"jmath", 0x1D6A5},    {"vdots", 0x22EE},     {"degree", 0xB0},
                   {"surd", 0x221A},      {"flat", 0x266D},      {"natural", 0x266E},   {"sharp", 0x266F},
                   {"clubsuit", 0x2663},  {"diamondsuit", 0x2662}, {"heartsuit", 0x2661}, {"spadesuit", 0x2660},
                   {"checkmark", 0x2713}, {"square", 0x25A1},    {"blacksquare", 0x25A0}, {"Box", 0x25A1},
                   {"lozenge", 0x25CA},   {"mho", 0x2127},       {"complement", 0x2201}, {"backslash", 0x5C},
                   {"%", 0x25},           {"$", 0x24},           {"#", 0x23},           {"&", 0x26},
                   {"_", 0x5F},           {"vert", 0x7C},        {"Vert", 0x2016},      {"|", 0x2016},
                   {"dag", 0x2020},       {"ddag", 0x2021},      {"S", 0xA7},           {"P", 0xB6},
                   {"copyright", 0xA9},   {"pounds", 0xA3},      {"varDelta", 0x1D6E5}, {"eth", 0xF0},
                   {"infin", 0x221E},     {"diagup", 0x2215},    {"diagdown", 0x29F5}};
        for (const auto &o : ord)
            add(o.n, o.c, A::Ord);
        for (const auto &g : greek) {
            if (g.c >= 0x3B1 && g.c <= 0x3C9)
                t.insert(QStringLiteral("up") + QString::fromLatin1(g.n), SymDef{g.c, A::Ord, 0});
        }
        add("celsius", 0x2103, A::Ord);
        add("ohm", 0x3A9, A::Ord);
        add("micro", 0xB5, A::Ord);
        add("perthousand", 0x2030, A::Ord);
        add("hdots", 0x2026, A::Inner);
        add("lt", '<', A::Rel);
        add("gt", '>', A::Rel);
        add("leqq", 0x2266, A::Rel);
        add("geqq", 0x2267, A::Rel);
        add("lneq", 0x2A87, A::Rel);
        add("gneq", 0x2A88, A::Rel);
        add("thicksim", 0x223C, A::Rel);
        add("thickapprox", 0x2248, A::Rel);
        add("backsim", 0x223D, A::Rel);
        add("eqsim", 0x2242, A::Rel);
        add("preccurlyeq", 0x227C, A::Rel);
        add("succcurlyeq", 0x227D, A::Rel);
        add("rightsquigarrow", 0x21DD, A::Rel);
        add("lll", 0x22D8, A::Rel);
        add("ggg", 0x22D9, A::Rel);
        add("Join", 0x2A1D, A::Rel);
        add("intercal", 0x22BA, A::Bin);
        add("circledast", 0x229B, A::Bin);
        add("circledcirc", 0x229A, A::Bin);
        add("ltimes", 0x22C9, A::Bin);
        add("rtimes", 0x22CA, A::Bin);
        add("bigstar", 0x2605, A::Ord);
        add("iiiint", 0x2A0C, A::Op, Large | Integral);
        // Marked Greek because mapChar() knows a nabla for some fonts: \mathbf{\nabla} gives
        // 0x1D6A8 + 25 = U+1D6C1.
        add("nabla", 0x2207, A::Ord, Greek);
        add("ldots", 0x2026, A::Inner);
        add("cdots", 0x22EF, A::Inner);
        add("ddots", 0x22F1, A::Inner);
        add("dotsc", 0x2026, A::Inner);
        add("dotso", 0x2026, A::Inner);
        add("dotsb", 0x22EF, A::Inner);
        add("dotsm", 0x22EF, A::Inner);
        add("dotsi", 0x22EF, A::Inner);
        add("colon", 0x3A, A::Punct);
        add("ldotp", 0x2E, A::Punct);
        add("{", 0x7B, A::Open);
        add("}", 0x7D, A::Close);
        add("lbrace", 0x7B, A::Open);
        add("rbrace", 0x7D, A::Close);
        add("langle", 0x27E8, A::Open);
        add("rangle", 0x27E9, A::Close);
        add("lfloor", 0x230A, A::Open);
        add("rfloor", 0x230B, A::Close);
        add("lceil", 0x2308, A::Open);
        add("rceil", 0x2309, A::Close);
        add("lvert", 0x7C, A::Open);
        add("rvert", 0x7C, A::Close);
        add("lVert", 0x2016, A::Open);
        add("rVert", 0x2016, A::Close);
        add("lbrack", 0x5B, A::Open);
        add("rbrack", 0x5D, A::Close);
        add("llbracket", 0x27E6, A::Open);
        add("rrbracket", 0x27E7, A::Close);
        return t;
    }();
    return table;
}

// Names that are set as upright words. limits true ends as limits 0 in makeOperator(), so \lim
// takes its script below in display style, while \sin gets -1 and keeps scripts at its side.
const QHash<QString, OpName> &opNames()
{
    static const QHash<QString, OpName> table = [] {
        QHash<QString, OpName> t;
        for (const char *n : {"sin", "cos", "tan", "cot", "sec", "csc", "arcsin", "arccos", "arctan", "sinh", "cosh",
                              "tanh", "coth", "log", "ln", "lg", "exp", "ker", "dim", "deg", "hom", "arg", "Pr_"})
            t.insert(QString::fromLatin1(n), {n, false});
        for (const char *n : {"lim", "max", "min", "sup", "inf", "det", "gcd", "Pr"})
            t.insert(QString::fromLatin1(n), {n, true});
        // The U+2009 marks the gap in the joined names; makeOperator() replaces it with a 3mu
        // space instead of making a character of it.
        t.insert(QStringLiteral("limsup"), {"lim\u2009sup", true});
        t.insert(QStringLiteral("liminf"), {"lim\u2009inf", true});
        t.insert(QStringLiteral("argmax"), {"arg\u2009max", true});
        t.insert(QStringLiteral("argmin"), {"arg\u2009min", true});
        t.remove(QStringLiteral("Pr_"));
        return t;
    }();
    return table;
}

// Accent commands mapped to the combining character that parseCommand() stores in Atom::cp. \hat
// and \widehat both use U+0302; what tells them apart is Atom::wide, which stays unset for this
// table.
const QHash<QString, char32_t> &accents()
{
    static const QHash<QString, char32_t> table = {
        {QStringLiteral("hat"), 0x302},   {QStringLiteral("check"), 0x30C}, {QStringLiteral("tilde"), 0x303},
        {QStringLiteral("acute"), 0x301}, {QStringLiteral("grave"), 0x300}, {QStringLiteral("dot"), 0x307},
        {QStringLiteral("ddot"), 0x308},  {QStringLiteral("dddot"), 0x20DB}, {QStringLiteral("breve"), 0x306},
        {QStringLiteral("bar"), 0x304},   {QStringLiteral("vec"), 0x20D7},  {QStringLiteral("mathring"), 0x30A},
    };
    return table;
}

// The accents for which parseCommand() sets Atom::wide. The three over-arrows are listed by their
// arrow character and not by a combining mark, so cp of an Accent atom can be of either kind.
const QHash<QString, char32_t> &wideAccents()
{
    static const QHash<QString, char32_t> table = {
        {QStringLiteral("widehat"), 0x302},        {QStringLiteral("widetilde"), 0x303},
        {QStringLiteral("widecheck"), 0x30C},      {QStringLiteral("overrightarrow"), 0x2192},
        {QStringLiteral("overleftarrow"), 0x2190}, {QStringLiteral("overleftrightarrow"), 0x2194},
    };
    return table;
}

// Start of the Unicode run of Greek letters for a font, laid out as 25 capital slots, nabla, 25
// small letters, partial and six variant shapes. 0 means there is no such run for the font and the
// character stays as it is. Under Default, capitals get 0 and stay upright while small letters
// turn italic. BfIt takes capitals from the upright bold run and the rest from the bold italic
// one.
char32_t greekOffsetBase(MathFont f, bool upper)
{
    switch (f) {
    case MathFont::Default: return upper ? 0 : 0x1D6E2;
    case MathFont::It: return 0x1D6E2;
    case MathFont::Bf: return 0x1D6A8;
    case MathFont::BfIt: return upper ? 0x1D6A8 : 0x1D71C;
    case MathFont::SfBf: return 0x1D756;
    default: return 0;
    }
}

// The character a letter, digit or Greek letter becomes in a math alphabet.
char32_t mapChar(char32_t c, MathFont f)
{
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    if (upper || lower) {
        // Counts A to Z as 0 to 25 and a to z as 26 to 51, the order of the Unicode math
        // alphabets. 'b' under Bf is 26 + 1 = 27, so 0x1D400 + 27 = U+1D41B.
        const int i = upper ? int(c - 'A') : 26 + int(c - 'a');
        switch (f) {
        case MathFont::Default:
        case MathFont::It:
            // Italic h would fall on U+1D455, which Unicode leaves unassigned because the letter
            // already existed as U+210E.
            return c == 'h' ? 0x210E : 0x1D434 + i;
        case MathFont::Rm: return c;
        case MathFont::Bf: return 0x1D400 + i;
        case MathFont::BfIt: return 0x1D468 + i;
        case MathFont::Sf: return 0x1D5A0 + i;
        case MathFont::SfBf: return 0x1D5D4 + i;
        case MathFont::Tt: return 0x1D670 + i;
        // The script, fraktur and double-struck alphabets have gaps for letters that Unicode had
        // encoded earlier among the letterlike symbols. Each gap needs its own case, or the sum
        // gives an unassigned code point: 'R' in Cal would be 0x1D49C + 17 = U+1D4AD instead of
        // U+211B.
        case MathFont::Cal:
            switch (c) {
            case 'B': return 0x212C; case 'E': return 0x2130; case 'F': return 0x2131; case 'H': return 0x210B;
            case 'I': return 0x2110; case 'L': return 0x2112; case 'M': return 0x2133; case 'R': return 0x211B;
            case 'e': return 0x212F; case 'g': return 0x210A; case 'o': return 0x2134;
            default: return 0x1D49C + i;
            }
        case MathFont::Frak:
            switch (c) {
            case 'C': return 0x212D; case 'H': return 0x210C; case 'I': return 0x2111; case 'R': return 0x211C;
            case 'Z': return 0x2128;
            default: return 0x1D504 + i;
            }
        case MathFont::Bb:
            switch (c) {
            case 'C': return 0x2102; case 'H': return 0x210D; case 'N': return 0x2115; case 'P': return 0x2119;
            case 'Q': return 0x211A; case 'R': return 0x211D; case 'Z': return 0x2124;
            default: return 0x1D538 + i;
            }
        }
        return c;
    }
    // Unicode has no italic, script or fraktur digits, so Default, It, Rm, Cal and Frak fall to
    // the default case and keep the ASCII digit. BfIt shares the digits of Bf.
    if (c >= '0' && c <= '9') {
        const int i = int(c - '0');
        switch (f) {
        case MathFont::Bf:
        case MathFont::BfIt: return 0x1D7CE + i;
        case MathFont::Bb: return 0x1D7D8 + i;
        case MathFont::Sf: return 0x1D7E2 + i;
        case MathFont::SfBf: return 0x1D7EC + i;
        case MathFont::Tt: return 0x1D7F6 + i;
        default: return c;
        }
    }
    // Nabla and partial have slots of their own, 25 right after the capitals and 51 right after
    // the small letters. Under \mathit nabla becomes 0x1D6E2 + 25 = U+1D6FB; in the default font
    // it stays U+2207.
    if (c == 0x2207 || c == 0x2202) {
        const char32_t base = greekOffsetBase(f, true);
        if (!base || f == MathFont::Default)
            return c;
        return base + (c == 0x2207 ? 25 : 51);
    }
    // U+03A2 is an unassigned hole between capital rho and sigma, so it does not count as a
    // capital.
    const bool gUpper = c >= 0x391 && c <= 0x3A9 && c != 0x3A2;
    const bool gLower = c >= 0x3B1 && c <= 0x3C9;
    // Slots 52 to 57 hold the shapes that lie outside the small letter range, in the order of the
    // Unicode run. U+03F5 in the default font is 0x1D6E2 + 52 = U+1D716.
    int variant = -1;
    switch (c) {
    case 0x3F5: variant = 52; break;
    case 0x3D1: variant = 53; break;
    case 0x3F0: variant = 54; break;
    case 0x3D5: variant = 55; break;
    case 0x3F1: variant = 56; break;
    case 0x3D6: variant = 57; break;
    default: break;
    }
    if (gUpper || gLower || variant >= 0) {
        const char32_t base = greekOffsetBase(f, gUpper);
        if (!base)
            return c;
        if (gUpper)
            return base + (c - 0x391);
        // The 26 skips the 25 capital slots and nabla: U+03B2 in the default font is 0x1D6E2 + 26
        // + 1 = U+1D6FD.
        if (gLower)
            return base + 26 + (c - 0x3B1);
        return base + variant;
    }
    return c;
}

// Thrown by fail() and caught in two places: parseFormula() turns it into the error text of the
// result, and parseEnvironment() uses it to learn that an open bracket was content.
struct ParseError {
    QString message;
};

// [[noreturn]] lets functions that return a value end in a call to this without a return statement
// behind it, as parseDelimiter() does.
[[noreturn]] void fail(const QString &msg) { throw ParseError{msg}; }

// ASCII letters alone make up multi-letter command names, so \alpha followed directly by a typed β
// is the command alpha and then a Greek letter.
bool isLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

enum Stop : int { StopBrace = 1, StopAmp = 2, StopRight = 4, StopEnd = 8, StopLine = 16 };
// How a list ended. parseList() also returns Brace for a plain end of input, so callers test for
// the values they care about; parseTop() goes on as long as it gets Cr. Eof reports input that ran
// out inside an environment or a \substack.
enum class Term { Eof, Brace, Amp, Cr, End, Right };

// A macro defined inside the formula (\newcommand, \def, \DeclareMathOperator, \let).
struct Macro {
    // Number of arguments expandMacro() collects. With a defaultArg the first of them is the one
    // in brackets.
    int params = 0;
    std::optional<QString> defaultArg; // the optional first argument of \newcommand
    // Source text with #1, #2 and so on as placeholders. It is parsed anew at each use, so a
    // mistake in it shows at the call and not at the definition.
    QString body;
};

// What every parser of one formula shares (the nested ones for [..] and $..$ too).
struct SharedState {
    // Keyed by the name without its backslash. Definitions are not undone when a group ends, which
    // is why \def and \gdef do the same.
    QHash<QString, Macro> macros;
    // Counts the splices of the whole formula, nested parsers included, and is not reset, so a
    // macro that calls itself runs into kMaxMacroExpansions.
    int expansions = 0;
    // The number the next untagged row gets. parseFormula() compares it with the start value to
    // tell how many were used.
    int nextEquation = 1;
    ListP pendingTag;       // \tag seen and not yet claimed by a row or the formula
    // Set by \notag, read by claimTag() in parseRows() and cleared by takeTag().
    bool pendingNoTag = false;
};

// A cursor over one buffer that changes while it is read. splice() keeps positions before the
// replaced text valid and shifts those behind it, so a position may be saved across an expansion
// only if it lies in front. The reading methods leave the cursor right behind what they took;
// parseList() differs for \end and \right, which it leaves unread for its caller.
class Parser {
public:
    // UCS-4 gives one element per code point, so the cursor cannot stop inside a surrogate pair.
    // Passing shared makes this a nested parser with the same macros and counters. Font, colour
    // and depth are not passed along and have to be set by whoever creates it.
    explicit Parser(const QString &src, std::shared_ptr<SharedState> shared = {})
        : s(src.toUcs4()), sh(shared ? std::move(shared) : std::make_shared<SharedState>())
    {
    }

    // Hands over the pending tag and clears both marks, so that one \tag cannot be claimed twice.
    // pendingNoTag is lost in this call, so a caller that needs it has to read it first.
    ListP takeTag()
    {
        ListP t = std::move(sh->pendingTag);
        sh->pendingTag.reset();
        sh->pendingNoTag = false;
        return t;
    }

    // The whole formula; line breaks (\\) at the top level stack the lines, centred.
    MathList parseTop()
    {
        std::vector<MathList> lines(1);
        while (parseList(lines.back(), StopLine) == Term::Cr)
            lines.emplace_back();
        if (lines.size() > 1 && lines.back().empty())
            lines.pop_back();
        if (lines.size() == 1)
            return std::move(lines.front());
        auto data = std::make_shared<ArrayData>();
        data->align = {'c'};
        data->rowGap = 0.3;
        for (MathList &l : lines)
            data->rows.push_back({std::move(l)});
        // Same sizes as parseRows() leaves behind: one hlines entry more than there are rows, one
        // rowExtra per row and, for the single column, two vrules.
        data->hlines.assign(data->rows.size() + 1, 0);
        data->rowExtra.assign(data->rows.size(), 0);
        data->vrules.assign(2, 0);
        Atom a;
        a.kind = Kind::Array;
        a.array = data;
        return {a};
    }

private:
    // Not constant: macro calls and \ce are replaced in it during the parse.
    QList<uint> s;
    std::shared_ptr<SharedState> sh;
    qsizetype pos = 0;
    // Nesting level, held against kMaxNesting to bound the recursion. The nested parsers for [..]
    // and $..$ go on from the value of their creator plus one.
    int depth = 0;
    MathFont font = MathFont::Default;
    QRgb color = 0;

    // Stands on the stack wherever a group, argument or cell begins: it counts one level and puts
    // font and colour back on the way out, also when a ParseError passes through. This is how {\bf
    // x} y leaves y in the old font. If the limit check throws, the destructor does not run and
    // depth stays raised, but that error ends the whole parse.
    struct StateSaver {
        Parser *p;
        MathFont font;
        QRgb color;
        explicit StateSaver(Parser *pp) : p(pp), font(pp->font), color(pp->color)
        {
            if (++p->depth > kMaxNesting)
                fail(QStringLiteral("Formula nested too deeply"));
        }
        ~StateSaver()
        {
            p->font = font;
            p->color = color;
            --p->depth;
        }
    };

    bool atEnd() const { return pos >= s.size(); }
    // The 0 at the end of input equals none of the characters tested for, so a check such as cur()
    // == '{' needs no atEnd() before it. Loops that run up to a delimiter do need it, since 0
    // would not stop them.
    char32_t cur() const { return atEnd() ? 0 : char32_t(s[pos]); }

    // Comments count as space: a % drops the rest of its line, and the newline goes in the next
    // round. \% is not touched by this, because readCs() takes the percent sign together with its
    // backslash.
    void skipSpaces()
    {
        while (!atEnd()) {
            const char32_t c = cur();
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                ++pos;
            else if (c == '%') {
                while (!atEnd() && cur() != '\n')
                    ++pos;
            } else
                break;
        }
    }

    // Reads a control sequence name after the backslash at pos.
    QString readCs()
    {
        // A run of letters makes one name, anything else exactly one code point: \alpha2 gives
        // "alpha" and \,x gives ",". Spaces behind the name stay in the buffer, so callers that
        // test for a star look at the very next character.
        ++pos; // backslash
        if (atEnd())
            fail(QStringLiteral("Missing control sequence name after \\"));
        QString name;
        if (isLetter(cur())) {
            while (!atEnd() && isLetter(cur()))
                name += QChar(char16_t(cur())), ++pos;
        } else {
            name = QString::fromUcs4(reinterpret_cast<const char32_t *>(&s[pos]), 1);
            ++pos;
        }
        return name;
    }

    // Lets a caller see a command such as \end without taking it. Like readCs() it throws when the
    // backslash is the last character of the buffer.
    QString peekCs()
    {
        const qsizetype save = pos;
        QString n = readCs();
        pos = save;
        return n;
    }

    // ---- macros: expanded by replacing the call with its body in the source ----

    bool atMacro()
    {
        // The name is read only if the formula has defined a macro at all. parseList() and
        // parseAtom() ask this before they look at built-in commands, so a definition in the
        // formula wins over a built-in of the same name.
        return !atEnd() && cur() == '\\' && !sh->macros.isEmpty() && sh->macros.contains(peekCs());
    }

    QString sourceText(qsizetype from, qsizetype to) const
    {
        return QString::fromUcs4(reinterpret_cast<const char32_t *>(s.constData() + from), to - from);
    }

    // Replaces the source from `from` to the cursor with `text` and moves the cursor to its start.
    void splice(qsizetype from, const QString &text)
    {
        // Two limits stop runaway definitions: a macro that calls itself without growing hits the
        // count, one that grows hits the length. The length is worked out from the sizes, before
        // the buffer is touched.
        if (++sh->expansions > kMaxMacroExpansions)
            fail(QStringLiteral("Macro expansion limit exceeded (recursive definition?)"));
        const QList<uint> ucs = text.toUcs4();
        if (s.size() - (pos - from) + ucs.size() > kMaxExpandedLength)
            fail(QStringLiteral("Macro expansion limit exceeded (recursive definition?)"));
        // one move of the rest of the source, whichever way it goes
        const qsizetype oldLen = pos - from, newLen = ucs.size();
        // The gap is brought to the new length first and then overwritten as a whole. Replacing
        // the 2 characters of \R by the 10 of \mathbb{R} inserts 8 zeros at the cursor; a text
        // shorter than the call removes the surplus instead.
        if (newLen > oldLen)
            s.insert(pos, newLen - oldLen, 0);
        else if (newLen < oldLen)
            s.remove(from + newLen, oldLen - newLen);
        std::copy(ucs.begin(), ucs.end(), s.begin() + from);
        // Going back to the start makes the new text the next thing to be read, so macro calls
        // inside a body are expanded in turn.
        pos = from;
    }

    // One argument of a macro call, as source text: a braced group's content, a control
    // sequence or one character.
    QString macroArgument(const QString &name)
    {
        skipSpaces();
        if (atEnd() || cur() == '}')
            fail(QStringLiteral("Missing argument for \\%1").arg(name));
        // The braces of a group are dropped, as in TeX: with the body #1^2 the call \sq{a+b}
        // yields a+b^2. A control sequence keeps its backslash. Anything else is one code point,
        // so \sq12 takes the 1 and leaves the 2.
        if (cur() == '{')
            return parseRawArg(name);
        if (cur() == '\\') {
            const qsizetype from = pos;
            readCs();
            return sourceText(from, pos);
        }
        ++pos;
        return sourceText(pos - 1, pos);
    }

    // Reads the call at the cursor with its arguments, fills in the body and puts the result in
    // place of the call. With \newcommand{\half}[1]{\frac{#1}{2}} the source \half{x}+1 becomes
    // \frac{x}{2}+1. Nothing is parsed here; the caller goes on reading at the start of the new
    // text.
    void expandMacro()
    {
        const qsizetype from = pos;
        const QString name = readCs();
        const Macro m = sh->macros.value(name);
        QStringList args;
        for (int i = 0; i < m.params; ++i) {
            // A first argument with a default comes from [..] if one follows and from the default
            // otherwise. The arguments after it then fill #2 onward.
            if (i == 0 && m.defaultArg) {
                const std::optional<QString> opt = parseOptionalRaw();
                args << opt.value_or(*m.defaultArg);
                continue;
            }
            args << macroArgument(name);
        }
        QString out;
        out.reserve(m.body.size());
        for (qsizetype i = 0; i < m.body.size(); ++i) {
            const QChar c = m.body[i];
            // A # that is the last character of the body is copied as it stands. Any other one
            // must be followed by a second # or by a digit from 1 to params.
            if (c != u'#' || i + 1 >= m.body.size()) {
                out += c;
                continue;
            }
            const QChar next = m.body[++i];
            if (next == u'#') {
                out += u'#';
            } else if (next.isDigit() && next.digitValue() >= 1 && next.digitValue() <= m.params) {
                const QString &a = args[next.digitValue() - 1];
                out += a;
                // "\alpha" followed by "x" in the body must not become "\alphax"
                if (a.startsWith(u'\\') && a.size() > 1 && a.back().isLetter() && i + 1 < m.body.size()
                    && m.body[i + 1].isLetter())
                    out += u' ';
            } else {
                fail(QStringLiteral("Illegal parameter number in definition of \\%1").arg(name));
            }
        }
        // The body may end in a command name while the source goes on with a letter: #1\alpha
        // called as \m{2}x has to give 2\alpha x and not \alphax. After a plain letter the space
        // changes nothing, since math skips it.
        if (!out.isEmpty() && out.back().isLetter())
            out += u' ';
        splice(from, out);
    }

    // \name or {\name} after \newcommand, \def, \let ...
    QString definedName(const QString &cmd)
    {
        skipSpaces();
        bool braced = false;
        // \newcommand{\foo} and \newcommand\foo mean the same. The name is returned without its
        // backslash, the form in which macros are stored and looked up.
        if (cur() == '{') {
            braced = true;
            ++pos;
            skipSpaces();
        }
        if (cur() != '\\')
            fail(QStringLiteral("Missing control sequence name for \\%1").arg(cmd));
        const QString name = readCs();
        if (braced) {
            skipSpaces();
            if (cur() != '}')
                fail(QStringLiteral("Missing close brace"));
            ++pos;
        }
        return name;
    }

    // \newcommand and friends, \def, \DeclareMathOperator, \let: store the macro.
    bool parseDefinition(const QString &n)
    {
        // The final false means that n is no definition command. Names are matched before any
        // argument is read, so in that case the cursor has not moved and parseCommand() can try
        // its other branches.
        if (n == QLatin1String("newcommand") || n == QLatin1String("renewcommand")
            || n == QLatin1String("providecommand")) {
            if (cur() == '*')
                ++pos;
            const QString name = definedName(n);
            Macro m;
            // The first bracket is the number of arguments; a second one, looked for only after a
            // count, is the default of the first argument. \newcommand{\v}[2][x]{#1_#2} turns \v3
            // into x_3 and \v[y]3 into y_3.
            if (std::optional<QString> count = parseOptionalRaw()) {
                bool ok = false;
                m.params = count->trimmed().toInt(&ok);
                if (!ok || m.params < 0 || m.params > 9)
                    fail(QStringLiteral("Illegal number of parameters for \\%1").arg(name));
                m.defaultArg = parseOptionalRaw();
            }
            m.body = parseRawArg(n);
            // \providecommand has read its body like the others, or the definition text would be
            // parsed as part of the formula. It just leaves a macro alone that is already there.
            if (n != QLatin1String("providecommand") || !sh->macros.contains(name))
                sh->macros.insert(name, m);
            return true;
        }
        if (n == QLatin1String("def") || n == QLatin1String("gdef")) {
            const QString name = definedName(n);
            Macro m;
            skipSpaces();
            while (!atEnd() && cur() == '#') {
                ++pos;
                // Parameters have to be written #1#2#3 in order: after two of them params is 2,
                // and '1' + 2 = '3' is the digit accepted next.
                if (atEnd() || cur() != char32_t('1' + m.params))
                    fail(QStringLiteral("Parameters must be numbered consecutively in \\%1").arg(name));
                ++pos;
                ++m.params;
                skipSpaces();
            }
            // Delimited parameters, as in \def\f(#1){..}, are refused: once the # parameters are
            // read, the body has to begin.
            if (atEnd() || cur() != '{')
                fail(QStringLiteral("Unsupported parameter text in the definition of \\%1").arg(name));
            m.body = parseRawArg(n);
            sh->macros.insert(name, m);
            return true;
        }
        if (n == QLatin1String("DeclareMathOperator")) {
            const bool star = cur() == '*';
            if (star)
                ++pos;
            const QString name = definedName(n);
            Macro m;
            // The operator is stored as source for \operatorname, so the name is parsed at each
            // use and the star keeps its meaning there.
            m.body = QStringLiteral("\\operatorname%1{%2}")
                         .arg(star ? QStringLiteral("*") : QString(), parseRawArg(n));
            sh->macros.insert(name, m);
            return true;
        }
        if (n == QLatin1String("let")) {
            const QString name = definedName(n);
            skipSpaces();
            if (cur() == '=')
                ++pos;
            skipSpaces();
            if (atEnd())
                fail(QStringLiteral("Missing argument for \\let"));
            Macro m;
            if (cur() == '\\') {
                const qsizetype from = pos;
                const QString target = readCs();
                // If the target is a macro, its definition is copied with its parameters, so
                // redefining the target later leaves this copy as it was. Any other command is
                // stored as its own source text, backslash included.
                m = sh->macros.value(target, Macro{0, std::nullopt, sourceText(from, pos)});
            } else {
                m.body = sourceText(pos, pos + 1);
                ++pos;
            }
            sh->macros.insert(name, m);
            return true;
        }
        return false;
    }

    // The code point is taken as given; callers that want the current font run it through
    // mapChar() first. The colour is stamped on now, so a later \color reaches just the atoms made
    // after it.
    Atom makeSymbol(char32_t cp, AtomType type)
    {
        Atom a;
        a.type = type;
        a.kind = Kind::Symbol;
        a.cp = cp;
        a.face = MathFace;
        a.color = color;
        return a;
    }

    // Moves a list into one atom, so that a following ^ or _ attaches to the whole of it. With an
    // empty list it serves as the base for scripts that have none.
    Atom makeGroup(MathList &&list, AtomType type = AtomType::Ord)
    {
        Atom a;
        a.type = type;
        a.kind = Kind::Group;
        a.nucleus = std::make_shared<MathList>(std::move(list));
        a.color = color;
        return a;
    }

    // The width counts in mu when mu is set, 18 of them to one em, and may be negative, as for \!.
    // A space is no base for scripts: attachScript() and attachPrimes() add an empty group behind
    // it.
    Atom makeSpace(double em, bool mu = false)
    {
        Atom a;
        a.type = AtomType::None;
        a.kind = Kind::Space;
        a.space = em;
        a.mu = mu;
        return a;
    }

    // {...} parsed as its own group; the cursor is at the opening brace.
    MathList parseBraceGroup()
    {
        // parseList() takes the closing brace that belongs to this one. The saver lives until the
        // return, so a font or colour switch inside the braces ends with them.
        ++pos;
        StateSaver save(this);
        MathList list;
        parseList(list, StopBrace);
        return list;
    }

    // One argument of a command: a group or a single token.
    ListP parseArg(const QString &cmd)
    {
        skipSpaces();
        // These characters end or change the surrounding list, so they cannot be taken as an
        // argument: in {\frac a} the } has to close the group, and the missing denominator is
        // reported.
        if (atEnd() || cur() == '}' || cur() == '&' || cur() == '^' || cur() == '_')
            fail(QStringLiteral("Missing argument for \\%1").arg(cmd));
        // The expansion counts as plain source and not as a group: \sqrt\a with the body ab puts
        // just the a under the root. To pass a whole body as one argument the caller writes
        // \sqrt{\a}.
        while (atMacro()) {
            expandMacro();
            skipSpaces();
        }
        if (atEnd())
            fail(QStringLiteral("Missing argument for \\%1").arg(cmd));
        if (cur() == '{')
            return std::make_shared<MathList>(parseBraceGroup());
        if (cur() == '\\') {
            const QString n = peekCs();
            // These end a row, an environment or a \left, and parseList() has to see them.
            if (n == QLatin1String("\\") || n == QLatin1String("end") || n == QLatin1String("right"))
                fail(QStringLiteral("Missing argument for \\%1").arg(cmd));
        }
        // A single token: \frac12 reads 1 here and leaves 2 for the next call. Scripts are not
        // taken along, so in \sqrt x^2 the ^2 goes to the radical. The list is empty after a
        // command that adds no atom, such as \relax, so callers must not count on a first element.
        auto list = std::make_shared<MathList>();
        StateSaver save(this);
        parseAtom(*list);
        return list;
    }

    // The text of a {...} argument, read literally (environment names, colours, dimensions).
    QString parseRawArg(const QString &cmd)
    {
        skipSpaces();
        // Without a brace the argument is one code point, as in \genfrac(]. A } or a backslash is
        // refused.
        if (atEnd() || cur() != '{') {
            if (!atEnd() && cur() != '}' && cur() != '\\')
                return QString::fromUcs4(reinterpret_cast<const char32_t *>(&s[pos++]), 1);
            fail(QStringLiteral("Missing argument for \\%1").arg(cmd));
        }
        ++pos;
        QString out;
        // Inner braces are counted and kept while the outer pair is dropped: {a{b}c} gives a{b}c.
        int level = 0;
        while (true) {
            if (atEnd())
                fail(QStringLiteral("Missing close brace"));
            const char32_t c = cur();
            ++pos;
            if (c == '{')
                ++level;
            else if (c == '}') {
                if (level == 0)
                    break;
                --level;
            }
            out += QString::fromUcs4(&c, 1);
        }
        return out.trimmed();
    }

    // nullopt means that no bracket follows, which is not the same as [] with its empty text;
    // leading spaces are skipped in both cases. Nested brackets are counted, so [a[1]] gives a[1].
    // When the ] is missing this throws with the cursor at the end of the buffer, so a caller that
    // wants to recover has to restore pos itself.
    std::optional<QString> parseOptionalRaw()
    {
        skipSpaces();
        if (cur() != '[')
            return std::nullopt;
        ++pos;
        QString out;
        int level = 0;
        while (true) {
            if (atEnd())
                fail(QStringLiteral("Missing ] in optional argument"));
            const char32_t c = cur();
            ++pos;
            if (c == '{' || c == '[')
                ++level;
            else if (c == '}')
                --level;
            else if (c == ']' && level == 0)
                break;
            else if (c == ']')
                --level;
            out += QString::fromUcs4(&c, 1);
        }
        return out;
    }

    // Optional [..] argument parsed as math.
    ListP parseOptionalMath()
    {
        skipSpaces();
        // A null result means there is no bracket. parseList() has no stop for ], which is an
        // ordinary closing symbol in math, so the text is cut out first and parsed by a Parser of
        // its own.
        if (cur() != '[')
            return nullptr;
        const std::optional<QString> raw = parseOptionalRaw();
        Parser inner(*raw, sh);
        // No StateSaver counts this level, so the depth is handed on and checked by hand.
        // Otherwise each level of \sqrt[\sqrt[..]{x}]{y} would start from 0 again.
        inner.depth = depth + 1;
        if (inner.depth > kMaxNesting)
            fail(QStringLiteral("Formula nested too deeply"));
        inner.font = font;
        inner.color = color;
        auto list = std::make_shared<MathList>();
        inner.parseList(*list, 0);
        return list;
    }

    // A length such as "1em", "-3mu", "2pt" in em (mu when *isMu is set).
    static double parseDimension(const QString &text, bool *isMu, bool allowMu)
    {
        // Splits the text into number and unit and scales to em at 10 pt: 2pt is 0.2, 1pc is 12 pt
        // or 1.2, 1in is 72.27 pt or 7.227. A mu value is returned unscaled with *isMu set, and is
        // an illegal unit where allowMu is false. Spaces within the number are dropped; an empty
        // number fails.
        const QString t = text.trimmed();
        qsizetype i = 0;
        while (i < t.size() && (t[i].isDigit() || t[i] == '.' || t[i] == '-' || t[i] == '+' || t[i] == ' '))
            ++i;
        bool ok = false;
        double v = QString(t.left(i)).remove(' ').toDouble(&ok);
        if (!ok)
            fail(QStringLiteral("Missing number, treated as zero"));
        const QString unit = t.mid(i).trimmed();
        *isMu = false;
        if (unit == QLatin1String("em"))
            ;
        else if (unit == QLatin1String("ex"))
            v *= 0.43;
        else if (unit == QLatin1String("pt") || unit == QLatin1String("bp"))
            v /= 10.0;
        else if (unit == QLatin1String("pc"))
            v *= 1.2;
        else if (unit == QLatin1String("mm"))
            v *= 0.2845;
        else if (unit == QLatin1String("cm"))
            v *= 2.845;
        else if (unit == QLatin1String("in"))
            v *= 7.227;
        else if (unit == QLatin1String("px"))
            v /= 16.0;
        else if (unit == QLatin1String("mu") && allowMu)
            *isMu = true;
        else
            fail(QStringLiteral("Illegal unit of measure (%1)").arg(unit));
        // Keeps lengths within 100 em either way, which is 1800 when counted in mu: 5000pt would
        // be 500 and comes back as 100.
        return qBound(-100.0 * (*isMu ? 18 : 1), v, 100.0 * (*isMu ? 18 : 1));
    }

    // Returns the code point, or 0 for the dot that stands for no delimiter. < and > become angle
    // brackets. Curly delimiters have to be written \{ or \lbrace, because a bare { is a group and
    // fails here.
    char32_t parseDelimiter(const QString &cmd)
    {
        skipSpaces();
        if (atEnd())
            fail(QStringLiteral("Missing or unrecognized delimiter for \\%1").arg(cmd));
        const char32_t c = cur();
        if (c != '\\') {
            ++pos;
            switch (c) {
            case '(': case ')': case '[': case ']': case '|': case '/': return c;
            case '.': return 0;
            case '<': return 0x27E8;
            case '>': return 0x27E9;
            default: break;
            }
            fail(QStringLiteral("Missing or unrecognized delimiter for \\%1").arg(cmd));
        }
        const QString n = readCs();
        static const QHash<QString, char32_t> names = {
            {QStringLiteral("{"), 0x7B},        {QStringLiteral("}"), 0x7D},       {QStringLiteral("lbrace"), 0x7B},
            {QStringLiteral("rbrace"), 0x7D},   {QStringLiteral("|"), 0x2016},     {QStringLiteral("langle"), 0x27E8},
            {QStringLiteral("rangle"), 0x27E9}, {QStringLiteral("lfloor"), 0x230A}, {QStringLiteral("rfloor"), 0x230B},
            {QStringLiteral("lceil"), 0x2308},  {QStringLiteral("rceil"), 0x2309}, {QStringLiteral("vert"), 0x7C},
            {QStringLiteral("Vert"), 0x2016},   {QStringLiteral("lvert"), 0x7C},   {QStringLiteral("rvert"), 0x7C},
            {QStringLiteral("lVert"), 0x2016},  {QStringLiteral("rVert"), 0x2016}, {QStringLiteral("lbrack"), 0x5B},
            {QStringLiteral("rbrack"), 0x5D},   {QStringLiteral("backslash"), 0x5C}, {QStringLiteral("uparrow"), 0x2191},
            {QStringLiteral("downarrow"), 0x2193}, {QStringLiteral("updownarrow"), 0x2195},
            {QStringLiteral("Uparrow"), 0x21D1}, {QStringLiteral("Downarrow"), 0x21D3},
            {QStringLiteral("Updownarrow"), 0x21D5}, {QStringLiteral("lgroup"), 0x27EE},
            {QStringLiteral("rgroup"), 0x27EF}, {QStringLiteral("llbracket"), 0x27E6},
            {QStringLiteral("rrbracket"), 0x27E7}, {QStringLiteral("mid"), 0x2223},
        };
        auto it = names.constFind(n);
        if (it == names.constEnd())
            fail(QStringLiteral("Missing or unrecognized delimiter for \\%1").arg(cmd));
        return *it;
    }

    // A delimiter written as an argument ("(", "\\langle", "" for none).
    char32_t delimiterFromText(const QString &text, const QString &cmd)
    {
        if (text.trimmed().isEmpty())
            return 0;
        // A parser on just this text lets parseDelimiter() be reused. Anything left after one
        // delimiter makes the argument invalid: ( passes and () fails.
        Parser d(text, sh);
        const char32_t c = d.parseDelimiter(cmd);
        d.skipSpaces();
        if (!d.atEnd())
            fail(QStringLiteral("Missing or unrecognized delimiter for \\%1").arg(cmd));
        return c;
    }

    // [HTML]{FF8800} gets a # in front, [rgb]{1,0.5,0} has to have three parts, and with no model
    // or another one the text goes to QColor as a name or #rrggbb. Whatever is not understood
    // leaves the colour invalid and fails. The name transparent has the value 0, which is changed
    // to 1 so that it is not mistaken for no colour.
    QRgb parseColor(const QString &cmd)
    {
        std::optional<QString> model = parseOptionalRaw();
        const QString spec = parseRawArg(cmd);
        QColor c;
        if (model && model->trimmed().compare(QLatin1String("HTML"), Qt::CaseInsensitive) == 0)
            c = QColor(QLatin1Char('#') + spec);
        else if (model && model->trimmed() == QLatin1String("rgb")) {
            const QStringList parts = spec.split(QLatin1Char(','));
            if (parts.size() == 3)
                c = QColor::fromRgbF(parts[0].toFloat(), parts[1].toFloat(), parts[2].toFloat());
        } else
            c = QColor(spec);
        if (!c.isValid())
            fail(QStringLiteral("Undefined color '%1'").arg(spec));
        QRgb rgb = c.rgba();
        return rgb ? rgb : 1; // 0 means "inherited"
    }

    // Attaches ^ or _ to the last atom of the list.
    void attachScript(MathList &list, bool sup)
    {
        ++pos;
        // With nothing to attach to, an empty group becomes the base. So ^{14}C gets its
        // prescript, and a script after \quad does not hang on the space.
        if (list.empty() || list.back().kind == Kind::Space || list.back().kind == Kind::StyleChange)
            list.push_back(makeGroup({}));
        Atom &a = list.back();
        ListP &slot = sup ? a.sup : a.sub;
        // attachPrimes() marks a superscript made of primes alone by setting text to a single
        // quote. For f'^2 the 2 is appended to that list and the mark is cleared, so one more ^ is
        // a double superscript again.
        const bool primesOnly = sup && a.sup && a.text == QLatin1String("'");
        if (slot && !primesOnly)
            fail(sup ? QStringLiteral("Double superscript") : QStringLiteral("Double subscript"));
        skipSpaces();
        if (atEnd() || cur() == '}' || cur() == '&' || cur() == '^' || cur() == '_')
            fail(QStringLiteral("Missing superscript or subscript argument"));
        ListP arg = parseArg(sup ? QStringLiteral("^") : QStringLiteral("_"));
        Atom &target = list.back();
        if (primesOnly) {
            target.sup->insert(target.sup->end(), arg->begin(), arg->end());
            target.text.clear();
        } else {
            (sup ? target.sup : target.sub) = arg;
        }
    }

    // Turns a run of quotes into a superscript with up to three primes per character: five quotes
    // give U+2034 and U+2033. A base that already has a superscript is refused while a subscript
    // is left alone, so x_1' works and x^2' fails.
    void attachPrimes(MathList &list)
    {
        int n = 0;
        while (!atEnd() && cur() == '\'')
            ++n, ++pos;
        if (list.empty() || list.back().kind == Kind::Space || list.back().kind == Kind::StyleChange)
            list.push_back(makeGroup({}));
        Atom &a = list.back();
        if (a.sup)
            fail(QStringLiteral("Double superscript"));
        a.sup = std::make_shared<MathList>();
        while (n > 0) {
            const int k = qMin(n, 3);
            a.sup->push_back(makeSymbol(k == 1 ? 0x2032 : k == 2 ? 0x2033 : 0x2034, AtomType::Ord));
            n -= k;
        }
        a.text = QStringLiteral("'");
        // a following ^ joins the primes
        skipSpaces();
    }

    Term parseList(MathList &list, int stops)
    {
        std::optional<size_t> overAt;
        Atom overAtom;
        while (true) {
            skipSpaces();
            if (atEnd()) {
                // What is missing depends on the caller: a group or \left fails here, an
                // environment gets Eof so that parseRows() can name it in the message, and a
                // top-level line or nested parser simply ends.
                if (stops & StopBrace)
                    fail(QStringLiteral("Missing close brace"));
                if (stops & StopRight)
                    fail(QStringLiteral("Missing \\right"));
                if (stops & StopEnd)
                    return Term::Eof;
                break;
            }
            const char32_t c = cur();
            if (c == '}') {
                if (!(stops & StopBrace))
                    fail(QStringLiteral("Extra close brace or missing open brace"));
                ++pos;
                break;
            }
            if (c == '&') {
                if (!(stops & StopAmp))
                    fail(QStringLiteral("Misplaced &"));
                ++pos;
                finishOver(list, overAt, overAtom);
                return Term::Amp;
            }
            if (c == '^' || c == '_') {
                attachScript(list, c == '^');
                continue;
            }
            if (c == '\'') {
                attachPrimes(list);
                continue;
            }
            if (c == '\\' && atMacro()) {
                expandMacro();
                continue;
            }
            if (c == '\\') {
                const QString n = peekCs();
                if (n == QLatin1String("\\") || n == QLatin1String("cr") || n == QLatin1String("newline")) {
                    if (stops & (StopAmp | StopLine)) {
                        readCs();
                        if (stops & StopLine)
                            parseOptionalRaw();
                        finishOver(list, overAt, overAtom);
                        return Term::Cr;
                    }
                    readCs();
                    parseOptionalRaw();
                    continue;
                }
                if (n == QLatin1String("end")) {
                    if (!(stops & StopEnd))
                        fail(QStringLiteral("Extra \\end"));
                    finishOver(list, overAt, overAtom);
                    return Term::End;
                }
                if (n == QLatin1String("right")) {
                    if (!(stops & StopRight))
                        fail(QStringLiteral("Extra \\right"));
                    break;
                }
                if (n == QLatin1String("middle")) {
                    // \middle has to stand directly between \left and \right. Within braces the
                    // inner list has no StopRight, so it fails there.
                    if (!(stops & StopRight))
                        fail(QStringLiteral("Extra \\middle"));
                    readCs();
                    Atom m;
                    m.type = AtomType::Ord;
                    m.kind = Kind::Middle;
                    m.cp = parseDelimiter(n);
                    m.color = color;
                    list.push_back(m);
                    continue;
                }
                // The infix fractions take everything before them in this list as the numerator,
                // but the denominator has not been read yet. So just the split index is noted: in
                // {a+b \over c} it is 3, and finishOver() builds the fraction once the list ends.
                // A second one in the same list is ambiguous and fails.
                if (n == QLatin1String("over") || n == QLatin1String("choose") || n == QLatin1String("atop")
                    || n == QLatin1String("brace") || n == QLatin1String("brack")) {
                    readCs();
                    if (overAt)
                        fail(QStringLiteral("Ambiguous use of \\%1").arg(n));
                    overAt = list.size();
                    overAtom = Atom{};
                    overAtom.kind = Kind::Frac;
                    overAtom.color = color;
                    if (n != QLatin1String("over")) {
                        // Thickness 0 stands for no bar. \atop needs nothing more, the others add
                        // their pair of delimiters.
                        overAtom.thickness = 0;
                        if (n == QLatin1String("choose"))
                            overAtom.cp = '(', overAtom.cp2 = ')';
                        else if (n == QLatin1String("brace"))
                            overAtom.cp = '{', overAtom.cp2 = '}';
                        else if (n == QLatin1String("brack"))
                            overAtom.cp = '[', overAtom.cp2 = ']';
                    }
                    continue;
                }
                if (n == QLatin1String("limits") || n == QLatin1String("nolimits")
                    || n == QLatin1String("displaylimits")) {
                    readCs();
                    // Changes the atom before it, which has to be an operator: 1 puts scripts
                    // above and below, -1 beside, and 0 goes back to limits in display style.
                    if (list.empty() || list.back().type != AtomType::Op)
                        fail(QStringLiteral("\\%1 is allowed only on operators").arg(n));
                    list.back().limits = n == QLatin1String("limits") ? 1 : n == QLatin1String("nolimits") ? -1 : 0;
                    continue;
                }
            }
            parseAtom(list);
            if (list.size() > size_t(kMaxFormulaLength))
                fail(QStringLiteral("Formula too long"));
        }
        finishOver(list, overAt, overAtom);
        return (stops & StopRight) ? Term::Right : Term::Brace;
    }

    // Cuts the list at the noted index and replaces its content by one fraction, the left part in
    // nucleus and the right part in extra. Without a pending \over it does nothing. An empty side
    // gives an empty list. With delimiters the atom is Inner, without them Ord.
    void finishOver(MathList &list, std::optional<size_t> &overAt, Atom &overAtom)
    {
        if (!overAt)
            return;
        auto num = std::make_shared<MathList>(list.begin(), list.begin() + qsizetype(*overAt));
        auto den = std::make_shared<MathList>(list.begin() + qsizetype(*overAt), list.end());
        overAtom.nucleus = num;
        overAtom.extra = den;
        overAtom.type = AtomType::Ord;
        list.clear();
        if (overAtom.cp || overAtom.cp2)
            overAtom.type = AtomType::Inner;
        list.push_back(overAtom);
        overAt.reset();
    }

    // Parses one atom (a character, a group or a command with its arguments) onto the list.
    void parseAtom(MathList &list)
    {
        skipSpaces();
        while (atMacro()) {
            expandMacro();
            skipSpaces();
        }
        // Nothing is added when the input ends here, as after a last macro with an empty body.
        // Callers that need an atom have to check for an empty list.
        if (atEnd())
            return;
        const char32_t c = cur();
        if (c == '{') {
            MathList inner = parseBraceGroup();
            list.push_back(makeGroup(std::move(inner)));
            return;
        }
        if (c == '\\') {
            parseCommand(list);
            return;
        }
        ++pos;
        parseChar(list, c);
    }

    void parseChar(MathList &list, char32_t c)
    {
        using A = AtomType;
        // The current math alphabet is applied here, at parse time, so the atom holds the final
        // code point and needs no note of the font command around it.
        if (isLetter(c) || (c >= '0' && c <= '9')) {
            Atom a = makeSymbol(mapChar(c, font), A::Ord);
            list.push_back(a);
            return;
        }
        // Each character gets its class from TeX math; - and * are swapped for U+2212 and U+2217.
        // Characters such as / and . match none of the cases or ranges and end as Ord at the
        // bottom.
        switch (c) {
        case '+': list.push_back(makeSymbol('+', A::Bin)); return;
        case '-': list.push_back(makeSymbol(0x2212, A::Bin)); return;
        case '*': list.push_back(makeSymbol(0x2217, A::Bin)); return;
        case '=': case '<': case '>': case ':': list.push_back(makeSymbol(c, A::Rel)); return;
        case '(': case '[': list.push_back(makeSymbol(c, A::Open)); return;
        case ')': case ']': case '!': case '?': list.push_back(makeSymbol(c, A::Close)); return;
        case ',': case ';': list.push_back(makeSymbol(c, A::Punct)); return;
        case '~': list.push_back(makeSpace(0.333)); return;
        case '#': fail(QStringLiteral("You can't use 'macro parameter character #' in math mode"));
        case '$': fail(QStringLiteral("Math mode delimiter $ inside math"));
        default: break;
        }
        // Greek typed as a character takes the same way through mapChar() as its command, so α and
        // \alpha look alike under each font.
        if ((c >= 0x391 && c <= 0x3C9) || c == 0x3D1 || c == 0x3D5 || c == 0x3D6 || c == 0x3F0 || c == 0x3F1
            || c == 0x3F5) {
            list.push_back(makeSymbol(mapChar(c, font), A::Ord));
            return;
        }
        // Signs typed as characters get their class by code point: the arrows block and U+2260 to
        // U+228B are relations, and U+2208 and U+2248 are named because they lie outside these
        // ranges. Without this a typed ≤ would count as an ordinary letter.
        if (c == 0x2212 || c == 0xB1 || c == 0xD7 || c == 0xF7 || c == 0x22C5)
            list.push_back(makeSymbol(c, A::Bin));
        else if ((c >= 0x2190 && c <= 0x21FF) || (c >= 0x2260 && c <= 0x228B) || c == 0x2208 || c == 0x2248)
            list.push_back(makeSymbol(c, A::Rel));
        else if (c >= 0x2E80 || (c >= 0x3000 && c <= 0x9FFF)) {
            // CJK typed straight into math: shown as text
            Atom t;
            // The test above lets in every code point from U+2E80 up, so Hangul and emoji come
            // here as well.
            t.kind = Kind::Text;
            t.text = QString::fromUcs4(&c, 1);
            t.face = TextRegular;
            t.color = color;
            list.push_back(t);
        } else
            list.push_back(makeSymbol(c, A::Ord));
    }

    // MathFont(255) says that n is no font command, so one lookup serves as test and value in
    // parseCommand(). \mathscr shares the alphabet of \mathcal, and \boldsymbol, \bm and \pmb are
    // all bold italic.
    MathFont fontFor(const QString &n)
    {
        static const QHash<QString, MathFont> fonts = {
            {QStringLiteral("mathrm"), MathFont::Rm},     {QStringLiteral("mathup"), MathFont::Rm},
            {QStringLiteral("mathbf"), MathFont::Bf},     {QStringLiteral("mathit"), MathFont::It},
            {QStringLiteral("mathnormal"), MathFont::Default}, {QStringLiteral("boldsymbol"), MathFont::BfIt},
            {QStringLiteral("bm"), MathFont::BfIt},       {QStringLiteral("pmb"), MathFont::BfIt},       {QStringLiteral("mathbfit"), MathFont::BfIt},
            {QStringLiteral("mathsf"), MathFont::Sf},     {QStringLiteral("mathsfbf"), MathFont::SfBf},
            {QStringLiteral("mathtt"), MathFont::Tt},     {QStringLiteral("mathbb"), MathFont::Bb},
            {QStringLiteral("mathcal"), MathFont::Cal},   {QStringLiteral("mathscr"), MathFont::Cal},
            {QStringLiteral("mathfrak"), MathFont::Frak}, {QStringLiteral("Bbb"), MathFont::Bb},
        };
        return fonts.value(n, MathFont(255));
    }

    // The atom after \dots decides between low and centred dots.
    char32_t autoDots()
    {
        // This is a look ahead: pos is put back at the end and the following atom is parsed as
        // usual. \dots + and \dots \le give U+22EF, \dots , gives U+2026. A command counts by its
        // class in symbols(), Bin or Rel.
        const qsizetype save = pos;
        skipSpaces();
        char32_t result = 0x2026;
        if (!atEnd()) {
            const char32_t c = cur();
            if (c == '+' || c == '-' || c == '=' || c == '<' || c == '>' || c == '*')
                result = 0x22EF;
            else if (c == '\\') {
                const QString n = peekCs();
                auto it = symbols().constFind(n);
                if (it != symbols().constEnd() && (it->type == AtomType::Bin || it->type == AtomType::Rel))
                    result = 0x22EF;
            }
        }
        pos = save;
        return result;
    }

    // Looks in the tables first and then compares names; the first match wins and an unknown name
    // fails at the end. A command may push one atom, several or none. Switches such as \bf and
    // \color change the parser instead of the list, and \tag, \notag and the definitions write to
    // the shared state.
    void parseCommand(MathList &list)
    {
        using A = AtomType;
        // Position of the backslash, which \ce needs to replace its whole call.
        const qsizetype csStart = pos;
        const QString n = readCs();
        if (auto it = symbols().constFind(n); it != symbols().constEnd()) {
            char32_t cp = it->cp;
            if (it->flags & Greek)
                cp = mapChar(cp, font);
            Atom a = makeSymbol(cp, it->type);
            a.largeOp = it->flags & Large;
            a.integral = it->flags & Integral;
            if ((it->flags & Large) && !(it->flags & DisplayLimits))
                a.limits = -1;
            else if (it->flags & Large)
                a.limits = 0;
            // Three atoms from one command, so callers of parseAtom() cannot count on getting a
            // single one.
            if (n == QLatin1String("implies") || n == QLatin1String("impliedby") || n == QLatin1String("iff")) {
                list.push_back(makeSpace(5, true));
                list.push_back(a);
                list.push_back(makeSpace(5, true));
                return;
            }
            list.push_back(a);
            return;
        }
        if (auto it = opNames().constFind(n); it != opNames().constEnd()) {
            list.push_back(makeOperator(QString::fromUtf8(it->text), it->limits));
            return;
        }
        if (n.size() == 1) {
            switch (n[0].unicode()) {
            case ',': list.push_back(makeSpace(3, true)); return;
            case ':': case '>': list.push_back(makeSpace(4, true)); return;
            case ';': list.push_back(makeSpace(5, true)); return;
            case '!': list.push_back(makeSpace(-3, true)); return;
            case ' ': list.push_back(makeSpace(0.333)); return;
            default: break;
            }
        }
        // Widths in em. The fractions are mu values over 18: \thickspace is 5/18 em, as wide as
        // the 5 mu of \; above.
        static const QHash<QString, double> spaces = {
            {QStringLiteral("quad"), 1.0},       {QStringLiteral("qquad"), 2.0},     {QStringLiteral("enspace"), 0.5},
            {QStringLiteral("thinspace"), 1.0 / 6}, {QStringLiteral("medspace"), 2.0 / 9},
            {QStringLiteral("thickspace"), 5.0 / 18}, {QStringLiteral("negthinspace"), -1.0 / 6},
            {QStringLiteral("negmedspace"), -2.0 / 9}, {QStringLiteral("negthickspace"), -5.0 / 18},
            {QStringLiteral("enskip"), 0.5},     {QStringLiteral("space"), 0.333},   {QStringLiteral("nobreakspace"), 0.333},
        };
        if (auto it = spaces.constFind(n); it != spaces.constEnd()) {
            list.push_back(makeSpace(*it));
            return;
        }
        if (auto it = accents().constFind(n); it != accents().constEnd()) {
            Atom a;
            a.kind = Kind::Accent;
            a.cp = *it;
            a.nucleus = parseArg(n);
            a.color = color;
            list.push_back(a);
            return;
        }
        if (auto it = wideAccents().constFind(n); it != wideAccents().constEnd()) {
            Atom a;
            a.kind = Kind::Accent;
            a.cp = *it;
            a.wide = true;
            a.nucleus = parseArg(n);
            a.color = color;
            list.push_back(a);
            return;
        }
        if (const MathFont f = fontFor(n); f != MathFont(255)) {
            skipSpaces();
            // The saver has to exist before font is set, or the old font would not come back after
            // the argument. Fonts replace each other and do not add up: \mathbf{\mathit{x}} is
            // italic and not bold italic.
            StateSaver save(this);
            font = f;
            ListP arg = parseArg(n);
            list.push_back(makeGroup(std::move(*arg)));
            return;
        }
        if (n == QLatin1String("rm") || n == QLatin1String("bf") || n == QLatin1String("it")
            || n == QLatin1String("cal") || n == QLatin1String("sf") || n == QLatin1String("tt")) {
            // Adds no atom and holds until the enclosing StateSaver ends, that is to the end of
            // the group, argument or cell.
            font = n == QLatin1String("rm") ? MathFont::Rm
                : n == QLatin1String("bf")  ? MathFont::Bf
                : n == QLatin1String("it")  ? MathFont::It
                : n == QLatin1String("cal") ? MathFont::Cal
                : n == QLatin1String("sf")  ? MathFont::Sf
                                            : MathFont::Tt;
            return;
        }
        if (n == QLatin1String("frac") || n == QLatin1String("dfrac") || n == QLatin1String("tfrac")
            || n == QLatin1String("cfrac") || n == QLatin1String("binom") || n == QLatin1String("dbinom")
            || n == QLatin1String("tbinom")) {
            Atom a;
            a.kind = Kind::Frac;
            a.color = color;
            a.nucleus = parseArg(n);
            a.extra = parseArg(n);
            // \binom is handled as a fraction with no bar between round brackets, and the brackets
            // make it Inner like a \left..\right pair.
            if (n.endsWith(QLatin1String("binom"))) {
                a.thickness = 0;
                a.cp = '(';
                a.cp2 = ')';
                a.type = A::Inner;
            }
            // The first letter decides, so \dfrac and \dbinom share display style 0 and \tfrac and
            // \tbinom text style 1. \frac and \binom leave the style as the atom has it by
            // default.
            if (n.startsWith('d') || n == QLatin1String("cfrac"))
                a.style = 0;
            else if (n.startsWith('t'))
                a.style = 1;
            a.under = n == QLatin1String("cfrac");
            list.push_back(a);
            return;
        }
        if (n == QLatin1String("nicefrac") || n == QLatin1String("sfrac")) {
            // a slanted fraction: raised numerator, slash, lowered denominator
            ListP num = parseArg(n);
            ListP den = parseArg(n);
            MathList parts;
            // Scripts on empty groups take the place of a fraction atom, and the spaces of -2 mu
            // pull them towards the slash. The outer group makes the whole thing one base for
            // later scripts.
            Atom top = makeGroup({});
            top.sup = num;
            parts.push_back(top);
            parts.push_back(makeSpace(-2, true));
            parts.push_back(makeSymbol('/', A::Ord));
            parts.push_back(makeSpace(-2, true));
            Atom bottom = makeGroup({});
            bottom.sub = den;
            parts.push_back(bottom);
            list.push_back(makeGroup(std::move(parts)));
            return;
        }
        if (n == QLatin1String("sqrt")) {
            Atom a;
            a.kind = Kind::Radical;
            a.color = color;
            // Has to be read before the radicand, since the index comes first in the source.
            // Without [..] extra stays null.
            a.extra = parseOptionalMath();
            a.nucleus = parseArg(n);
            list.push_back(a);
            return;
        }
        if (n == QLatin1String("overline") || n == QLatin1String("underline")) {
            Atom a;
            a.kind = n == QLatin1String("overline") ? Kind::Overline : Kind::Underline;
            a.color = color;
            a.nucleus = parseArg(n);
            list.push_back(a);
            return;
        }
        if (n == QLatin1String("overbrace") || n == QLatin1String("underbrace")) {
            Atom brace;
            brace.kind = Kind::Brace;
            brace.under = n == QLatin1String("underbrace");
            brace.cp = brace.under ? 0x23DF : 0x23DE;
            brace.color = color;
            brace.nucleus = parseArg(n);
            MathList inner;
            inner.push_back(brace);
            Atom op = makeGroup(std::move(inner), A::Op);
            op.limits = 1;
            list.push_back(op);
            return;
        }
        if (n == QLatin1String("overset") || n == QLatin1String("underset") || n == QLatin1String("stackrel")) {
            Atom a;
            a.kind = Kind::Stack;
            a.color = color;
            ListP top = parseArg(n);
            a.nucleus = parseArg(n);
            (n == QLatin1String("underset") ? a.extra2 : a.extra) = top;
            a.type = n == QLatin1String("stackrel") ? A::Rel : A::Ord;
            // A base that is a single relation, binary sign or operator passes its class on, so
            // \overset{!}{=} is still a relation. A longer base stays Ord, and \stackrel is a
            // relation whatever it holds.
            if (a.nucleus->size() == 1 && n != QLatin1String("stackrel")) {
                const A t = a.nucleus->front().type;
                if (t == A::Rel || t == A::Bin || t == A::Op)
                    a.type = t;
            }
            list.push_back(a);
            return;
        }
        if (n == QLatin1String("xrightarrow") || n == QLatin1String("xleftarrow")
            || n == QLatin1String("xRightarrow") || n == QLatin1String("xLeftarrow")
            || n == QLatin1String("xleftrightarrow") || n == QLatin1String("xmapsto")) {
            Atom a;
            a.kind = Kind::XArrow;
            a.type = A::Rel;
            a.color = color;
            a.cp = n == QLatin1String("xrightarrow") ? 0x2192
                : n == QLatin1String("xleftarrow")   ? 0x2190
                : n == QLatin1String("xRightarrow")  ? 0x21D2
                : n == QLatin1String("xLeftarrow")   ? 0x21D0
                : n == QLatin1String("xmapsto")      ? 0x21A6
                                                     : 0x2194;
            // \xrightarrow[b]{a} puts b into extra2, the slot for what goes below, and a into
            // extra for above. The bracket comes first in the source and is null if left out.
            a.extra2 = parseOptionalMath();
            a.extra = parseArg(n);
            list.push_back(a);
            return;
        }
        if (n == QLatin1String("text") || n == QLatin1String("textrm") || n == QLatin1String("textbf")
            || n == QLatin1String("textit") || n == QLatin1String("textsf") || n == QLatin1String("texttt")
            || n == QLatin1String("mbox") || n == QLatin1String("textnormal") || n == QLatin1String("hbox")
            || n == QLatin1String("textup") || n == QLatin1String("emph")) {
            // Names other than \textbf, \textit and \emph, among them \textsf and \texttt, start
            // in the regular face. The result is one group, however many runs and inline formulas
            // the text breaks into.
            const Face face = n == QLatin1String("textbf") ? TextBold
                : (n == QLatin1String("textit") || n == QLatin1String("emph")) ? TextItalic
                                                                               : TextRegular;
            MathList runs;
            parseTextArg(runs, face, n);
            list.push_back(makeGroup(std::move(runs)));
            return;
        }
        if (n == QLatin1String("operatorname") || n == QLatin1String("mathop") || n == QLatin1String("mathbin")
            || n == QLatin1String("mathrel") || n == QLatin1String("mathord") || n == QLatin1String("mathopen")
            || n == QLatin1String("mathclose") || n == QLatin1String("mathpunct")
            || n == QLatin1String("mathinner")) {
            bool star = false;
            if (n == QLatin1String("operatorname") && cur() == '*')
                star = true, ++pos;
            // The star has been taken before this point, as parseArg() would read it as the
            // argument. For \operatorname the font is set behind the saver; under Rm mapChar()
            // returns letters unchanged, so they stay upright.
            StateSaver save(this);
            if (n == QLatin1String("operatorname"))
                font = MathFont::Rm;
            ListP arg = parseArg(n);
            // \mathop and \operatorname are the names left over at the end of the chain and become
            // Op.
            const A type = n == QLatin1String("mathbin") ? A::Bin
                : n == QLatin1String("mathrel")          ? A::Rel
                : n == QLatin1String("mathord")          ? A::Ord
                : n == QLatin1String("mathopen")         ? A::Open
                : n == QLatin1String("mathclose")        ? A::Close
                : n == QLatin1String("mathpunct")        ? A::Punct
                : n == QLatin1String("mathinner")        ? A::Inner
                                                         : A::Op;
            Atom a = makeGroup(std::move(*arg), type);
            // The same values makeOperator() gives: with the star scripts go below in display
            // style, as for \lim, and without it they stay at the side, as for \sin.
            if (n == QLatin1String("operatorname"))
                a.limits = star ? 0 : -1;
            list.push_back(a);
            return;
        }
        if (n == QLatin1String("left")) {
            Atom a;
            a.kind = Kind::LeftRight;
            a.type = A::Inner;
            a.color = color;
            a.cp = parseDelimiter(n);
            {
                // The saver ends before \right is read, so a font or colour switch between the
                // delimiters stays inside them. parseList() fails if the input runs out and
                // otherwise stops with \right unread, which is why readCs() below takes it without
                // a check.
                StateSaver save(this);
                auto inner = std::make_shared<MathList>();
                parseList(*inner, StopRight);
                a.nucleus = inner;
            }
            readCs(); // \right
            a.cp2 = parseDelimiter(QStringLiteral("right"));
            list.push_back(a);
            return;
        }
        // Size step from 1 to 4 and the class. The l, r and m forms fix the class; the plain ones
        // start as Ord and are refined by the delimiter that follows.
        static const QHash<QString, std::pair<int, A>> bigs = {
            {QStringLiteral("big"), {1, A::Ord}},   {QStringLiteral("Big"), {2, A::Ord}},
            {QStringLiteral("bigg"), {3, A::Ord}},  {QStringLiteral("Bigg"), {4, A::Ord}},
            {QStringLiteral("bigl"), {1, A::Open}}, {QStringLiteral("Bigl"), {2, A::Open}},
            {QStringLiteral("biggl"), {3, A::Open}}, {QStringLiteral("Biggl"), {4, A::Open}},
            {QStringLiteral("bigr"), {1, A::Close}}, {QStringLiteral("Bigr"), {2, A::Close}},
            {QStringLiteral("biggr"), {3, A::Close}}, {QStringLiteral("Biggr"), {4, A::Close}},
            {QStringLiteral("bigm"), {1, A::Rel}},  {QStringLiteral("Bigm"), {2, A::Rel}},
            {QStringLiteral("biggm"), {3, A::Rel}}, {QStringLiteral("Biggm"), {4, A::Rel}},
        };
        if (auto it = bigs.constFind(n); it != bigs.constEnd()) {
            Atom a;
            a.kind = Kind::BigDelim;
            a.level = int8_t(it->first);
            a.type = it->second;
            a.color = color;
            a.cp = parseDelimiter(n);
            // A delimiter in neither of the two lists, such as |, stays Ord because it may stand
            // on either side.
            if (a.type == A::Ord && a.cp) {
                // \big( behaves like an opening, \big) like a closing delimiter
                if (a.cp == '(' || a.cp == '[' || a.cp == '{' || a.cp == 0x27E8 || a.cp == 0x230A || a.cp == 0x2308)
                    a.type = A::Open;
                else if (a.cp == ')' || a.cp == ']' || a.cp == '}' || a.cp == 0x27E9 || a.cp == 0x230B
                         || a.cp == 0x2309)
                    a.type = A::Close;
            }
            list.push_back(a);
            return;
        }
        if (n == QLatin1String("begin")) {
            parseEnvironment(list);
            return;
        }
        if (parseDefinition(n))
            return;
        if (n == QLatin1String("ce")) {
            const QString body = parseRawArg(n);
            QString tex, error;
            if (!mhchemToTex(body, &tex, &error))
                fail(error);
            // The braces make the result one atom, so a ^ behind \ce{..} applies to all of it and
            // parseAtom() below reads exactly this group. The text goes through splice(), so each
            // \ce counts towards the macro expansion limit.
            splice(csStart, QLatin1Char('{') + tex + QLatin1Char('}'));
            parseAtom(list);
            return;
        }
        if (n == QLatin1String("genfrac")) {
            // Six arguments, the first four read as text and the last two as math.
            // \genfrac(]{0pt}{2}{a}{b} gives a fraction without a bar, in style 2, between ( and
            // ]. An empty thickness or style leaves the atom's default, and a negative thickness
            // is raised to 0.
            const QString left = parseRawArg(n);
            const QString right = parseRawArg(n);
            const QString thickness = parseRawArg(n);
            const QString style = parseRawArg(n).trimmed();
            Atom a;
            a.kind = Kind::Frac;
            a.color = color;
            a.cp = delimiterFromText(left, n);
            a.cp2 = delimiterFromText(right, n);
            if (!thickness.trimmed().isEmpty()) {
                bool isMu = false;
                a.thickness = std::max(0.0, parseDimension(thickness, &isMu, false));
            }
            if (!style.isEmpty()) {
                bool ok = false;
                const int v = style.toInt(&ok);
                if (!ok || v < 0 || v > 3)
                    fail(QStringLiteral("Bad math style for \\genfrac"));
                a.style = int8_t(v);
            }
            a.nucleus = parseArg(n);
            a.extra = parseArg(n);
            if (a.cp || a.cp2)
                a.type = A::Inner;
            list.push_back(a);
            return;
        }
        if (n == QLatin1String("sideset")) {
            // Each argument holds scripts without a base, such as {_a^b}. attachScript() has put
            // them on an empty group, and front() is that group. An empty argument gives no
            // scripts for its side.
            const ListP before = parseArg(n);
            const ListP after = parseArg(n);
            MathList opList;
            parseAtom(opList);
            if (opList.empty())
                fail(QStringLiteral("Missing argument for \\sideset"));
            Atom op = opList.back();
            if (op.sup || op.sub)
                fail(QStringLiteral("Double superscript"));
            // the left scripts hang on an invisible copy of the operator (its height, no width)
            Atom ghost;
            ghost.kind = Kind::Phantom;
            ghost.type = A::None;
            ghost.level = 2;
            // Copied before op receives the scripts of the right side, so the ghost has the height
            // of the bare operator.
            ghost.nucleus = std::make_shared<MathList>(MathList{op});
            if (!before->empty()) {
                ghost.sup = before->front().sup;
                ghost.sub = before->front().sub;
            }
            if (!after->empty()) {
                op.sup = after->front().sup;
                op.sub = after->front().sub;
            }
            op.limits = -1;
            Atom g = makeGroup(MathList{ghost, op}, A::Op);
            g.limits = 1; // the operator's own ^ and _ still go above and below
            list.push_back(g);
            return;
        }
        if (n == QLatin1String("color")) {
            // Adds no atom and holds to the end of the enclosing group, as \bf does.
            color = parseColor(n);
            return;
        }
        if (n == QLatin1String("textcolor")) {
            const QRgb c = parseColor(n);
            // Unlike \color this ends with its argument, because the saver puts the old colour
            // back.
            StateSaver save(this);
            color = c;
            ListP arg = parseArg(n);
            list.push_back(makeGroup(std::move(*arg)));
            return;
        }
        if (n == QLatin1String("boxed") || n == QLatin1String("fbox")) {
            Atom a;
            a.kind = Kind::Boxed;
            a.color = color;
            if (n == QLatin1String("fbox")) {
                MathList runs;
                parseTextArg(runs, TextRegular, n);
                a.nucleus = std::make_shared<MathList>(std::move(runs));
            } else {
                a.nucleus = parseArg(n);
            }
            list.push_back(a);
            return;
        }
        if (n == QLatin1String("hspace") || n == QLatin1String("kern") || n == QLatin1String("mkern")
            || n == QLatin1String("mskip") || n == QLatin1String("hskip") || n == QLatin1String("mspace")) {
            if (n == QLatin1String("hspace") && cur() == '*')
                ++pos;
            QString dim;
            skipSpaces();
            if (cur() == '{')
                dim = parseRawArg(n);
            else {
                // A length may come without braces, as in \kern3ptx. Letters are taken one at a
                // time and reading stops at em, mu, pt or ex, which gives 3pt and leaves the x in
                // the formula. Another unit ends at the first character that is not a letter.
                while (!atEnd() && (QChar::isDigit(cur()) || cur() == '.' || cur() == '-' || cur() == ' '))
                    dim += QChar(char16_t(cur())), ++pos;
                while (!atEnd() && isLetter(cur()) && dim.size() < 40) {
                    dim += QChar(char16_t(cur()));
                    ++pos;
                    if (dim.endsWith(QLatin1String("em")) || dim.endsWith(QLatin1String("mu"))
                        || dim.endsWith(QLatin1String("pt")) || dim.endsWith(QLatin1String("ex")))
                        break;
                }
            }
            bool isMu = false;
            const double v = parseDimension(dim, &isMu, true);
            list.push_back(makeSpace(v, isMu));
            return;
        }
        if (n == QLatin1String("cancel") || n == QLatin1String("bcancel") || n == QLatin1String("xcancel")) {
            Atom a;
            a.kind = Kind::Negated;
            a.level = n == QLatin1String("cancel") ? 1 : n == QLatin1String("bcancel") ? 2 : 3;
            a.color = color;
            a.nucleus = parseArg(n);
            list.push_back(a);
            return;
        }
        if (n == QLatin1String("phantom") || n == QLatin1String("hphantom") || n == QLatin1String("vphantom")) {
            Atom a;
            a.kind = Kind::Phantom;
            // Level 0 keeps both measures of the invisible content, 1 its width and 2 its height.
            // \sideset and \strut use 2 as well.
            a.level = n == QLatin1String("phantom") ? 0 : n == QLatin1String("hphantom") ? 1 : 2;
            a.nucleus = parseArg(n);
            list.push_back(a);
            return;
        }
        if (n == QLatin1String("mathclap") || n == QLatin1String("mathllap") || n == QLatin1String("mathrlap")
            || n == QLatin1String("smash") || n == QLatin1String("clap") || n == QLatin1String("llap")
            || n == QLatin1String("rlap")) {
            Atom a;
            a.kind = Kind::Lap;
            // endsWith() covers both spellings: \clap and \mathclap give 0, the llap pair 1, the
            // rlap pair 2, and \smash is what remains as 3. The [t] or [b] of \smash is read and
            // dropped.
            a.level = n.endsWith(QLatin1String("clap")) ? 0 : n.endsWith(QLatin1String("llap")) ? 1
                : n.endsWith(QLatin1String("rlap"))     ? 2
                                                        : 3;
            if (n == QLatin1String("smash"))
                parseOptionalRaw();
            a.nucleus = parseArg(n);
            list.push_back(a);
            return;
        }
        if (n == QLatin1String("bra") || n == QLatin1String("ket") || n == QLatin1String("braket")
            || n == QLatin1String("set") || n == QLatin1String("Bra") || n == QLatin1String("Ket")
            || n == QLatin1String("Braket") || n == QLatin1String("Set")) {
            // the braket notation: <x|, |x>, <a|b>, {x | ...}
            ListP body = parseArg(n);
            const QString lower = n.toLower();
            const bool stretch = n[0].isUpper();
            // Both delimiters follow from the lower-case name: ket has | and ⟩, bra has ⟨ and |,
            // braket has ⟨ and ⟩, set has the curly braces. The capital forms build a LeftRight
            // atom, as \left and \right would, and the small ones push three atoms. A | inside the
            // body is parsed as part of it.
            const char32_t open = lower == QLatin1String("ket") ? '|' : lower == QLatin1String("set") ? '{' : 0x27E8;
            const char32_t close = lower == QLatin1String("bra") ? '|' : lower == QLatin1String("set") ? '}' : 0x27E9;
            if (stretch) {
                Atom a;
                a.kind = Kind::LeftRight;
                a.type = AtomType::Inner;
                a.cp = open;
                a.cp2 = close;
                a.color = color;
                a.nucleus = body;
                list.push_back(a);
            } else {
                list.push_back(makeSymbol(open, open == '|' ? AtomType::Ord : AtomType::Open));
                list.push_back(makeGroup(std::move(*body)));
                list.push_back(makeSymbol(close, close == '|' ? AtomType::Ord : AtomType::Close));
            }
            return;
        }
        if (n == QLatin1String("vspace") || n == QLatin1String("vskip")) {
            if (cur() == '*')
                ++pos;
            parseRawArg(n);
            return;
        }
        if (n == QLatin1String("mathstrut") || n == QLatin1String("strut")) {
            Atom a;
            a.kind = Kind::Phantom;
            // The round bracket lends its height and is not drawn.
            a.level = 2;
            a.nucleus = std::make_shared<MathList>();
            a.nucleus->push_back(makeSymbol('(', A::Ord));
            list.push_back(a);
            return;
        }
        if (n == QLatin1String("not")) {
            MathList next;
            {
                StateSaver save(this);
                parseAtom(next);
            }
            if (next.empty())
                fail(QStringLiteral("Missing argument for \\not"));
            Atom a = next.front();
            static const QHash<char32_t, char32_t> negations = {
                {'=', 0x2260},    {'<', 0x226E},    {'>', 0x226F},    {0x2208, 0x2209}, {0x220B, 0x220C},
                {0x2282, 0x2284}, {0x2283, 0x2285}, {0x2286, 0x2288}, {0x2287, 0x2289}, {0x2261, 0x2262},
                {0x2264, 0x2270}, {0x2265, 0x2271}, {0x223C, 0x2241}, {0x2248, 0x2249}, {0x2223, 0x2224},
                {0x2225, 0x2226}, {0x2245, 0x2247}, {0x2203, 0x2204}, {0x2243, 0x2244}};
            // Where the table has a ready negated sign it replaces the symbol: \not= gives U+2260
            // and \not\in gives U+2209. Anything else is wrapped whole in a Negated atom, in which
            // an operator turns into Ord while other classes are kept.
            if (a.kind == Kind::Symbol && negations.contains(a.cp)) {
                a.cp = negations.value(a.cp);
                list.push_back(a);
            } else {
                Atom neg;
                neg.kind = Kind::Negated;
                neg.type = a.type == A::Op ? A::Ord : a.type;
                neg.color = color;
                neg.nucleus = std::make_shared<MathList>(std::move(next));
                list.push_back(neg);
            }
            return;
        }
        if (n == QLatin1String("displaystyle") || n == QLatin1String("textstyle") || n == QLatin1String("scriptstyle")
            || n == QLatin1String("scriptscriptstyle")) {
            Atom a;
            // The switch is an atom and not parser state: it stands in the list at the point from
            // which it counts. attachScript() does not take it as a base.
            a.kind = Kind::StyleChange;
            a.type = A::None;
            a.style = n == QLatin1String("displaystyle") ? 0
                : n == QLatin1String("textstyle")        ? 1
                : n == QLatin1String("scriptstyle")      ? 2
                                                         : 3;
            list.push_back(a);
            return;
        }
        if (n == QLatin1String("dots")) {
            list.push_back(makeSymbol(autoDots(), A::Inner));
            return;
        }
        if (n == QLatin1String("pmod") || n == QLatin1String("mod") || n == QLatin1String("bmod")
            || n == QLatin1String("pod")) {
            // \bmod takes no argument and is a binary sign between its neighbours. \pmod{n} gives
            // 8 mu, a bracket, mod, 6 mu, n and the closing bracket; \mod has 18 and 12 mu and no
            // brackets; \pod has the brackets but not the word.
            if (n == QLatin1String("bmod")) {
                Atom op = makeOperator(QStringLiteral("mod"), false);
                op.type = A::Bin;
                list.push_back(op);
                return;
            }
            ListP arg = parseArg(n);
            list.push_back(makeSpace(n == QLatin1String("mod") ? 18 : 8, true));
            if (n != QLatin1String("mod"))
                list.push_back(makeSymbol('(', A::Open));
            if (n != QLatin1String("pod")) {
                Atom op = makeOperator(QStringLiteral("mod"), false);
                op.type = A::Ord;
                list.push_back(op);
                list.push_back(makeSpace(n == QLatin1String("mod") ? 12 : 6, true));
            }
            list.push_back(makeGroup(std::move(*arg)));
            if (n != QLatin1String("mod"))
                list.push_back(makeSymbol(')', A::Close));
            return;
        }
        if (n == QLatin1String("substack")) {
            skipSpaces();
            if (cur() != '{')
                fail(QStringLiteral("Missing argument for \\substack"));
            // In brace mode parseRows() expects the cursor behind the opening brace and takes the
            // closing one itself.
            ++pos;
            auto data = std::make_shared<ArrayData>();
            data->align = {'c'};
            data->strutScale = 0.85;
            data->colSep = 0;
            parseRows(*data, QString(), true);
            Atom a;
            a.kind = Kind::Array;
            a.array = data;
            a.color = color;
            list.push_back(a);
            return;
        }
        if (n == QLatin1String("tag")) {
            const bool star = cur() == '*';
            if (star)
                ++pos;
            // One tag can be pending at a time. A row of a display environment claims it in
            // parseRows(), and what is left goes to the formula in parseFormula(), so a second
            // \tag for the same row or the same formula is an error. No atom is added to the list.
            if (sh->pendingTag)
                fail(QStringLiteral("Multiple \\tag"));
            MathList runs;
            parseTextArg(runs, TextRegular, n);
            // \tag{1} shows as (1) and \tag*{1} as 1. The brackets are text runs of their own
            // around the runs of the argument.
            if (!star) {
                MathList wrapped;
                appendText(wrapped, QStringLiteral("("), TextRegular);
                wrapped.insert(wrapped.end(), runs.begin(), runs.end());
                appendText(wrapped, QStringLiteral(")"), TextRegular);
                runs = std::move(wrapped);
            }
            sh->pendingTag = std::make_shared<MathList>(std::move(runs));
            return;
        }
        if (n == QLatin1String("notag") || n == QLatin1String("nonumber")) {
            sh->pendingNoTag = true;
            return;
        }
        if (n == QLatin1String("label") || n == QLatin1String("eqref") || n == QLatin1String("ref")) {
            // The name is read and dropped so that it is not set as math.
            parseRawArg(n);
            return;
        }
        // Accepted without effect. \hline counts just at the start of a row, where parseRows()
        // takes it. \limits is normally handled by parseList() and gets here when a single token
        // is read as an argument.
        if (n == QLatin1String("allowbreak")
            || n == QLatin1String("relax") || n == QLatin1String("displaybreak") || n == QLatin1String("nolinebreak")
            || n == QLatin1String("hfill") || n == QLatin1String("hline") || n == QLatin1String("limits")) {
            return;
        }
        if (n == QLatin1String("arraystretch"))
            fail(QStringLiteral("Undefined control sequence \\%1").arg(n));
        fail(QStringLiteral("Undefined control sequence \\%1").arg(n));
    }

    // The letters go in as plain code points without mapChar(), so the name stays upright inside
    // \mathbf or \mathit too. U+2009 becomes a space atom. The result is an Op group, whose class
    // \bmod and \pmod then overwrite.
    Atom makeOperator(const QString &name, bool limits)
    {
        MathList letters;
        for (QChar ch : name) {
            if (ch.unicode() == 0x2009) {
                letters.push_back(makeSpace(3, true));
                continue;
            }
            letters.push_back(makeSymbol(ch.unicode(), AtomType::Ord));
        }
        Atom a = makeGroup(std::move(letters), AtomType::Op);
        a.limits = limits ? 0 : -1;
        return a;
    }

    // \text{...}: characters in a text face; \textbf and friends nest, $...$ switches back to math.
    void parseTextArg(MathList &out, Face face, const QString &cmd)
    {
        skipSpaces();
        // Without braces one character is the text. A command is refused here, although inside
        // braces several are understood.
        if (atEnd() || cur() != '{') {
            if (atEnd() || cur() == '}' || cur() == '\\')
                fail(QStringLiteral("Missing argument for \\%1").arg(cmd));
            const char32_t c = cur();
            ++pos;
            appendText(out, QString::fromUcs4(&c, 1), face);
            return;
        }
        ++pos;
        StateSaver save(this);
        QString run;
        // A run has one face and one colour. It has to be flushed before either changes and before
        // anything else goes into out, or text would land in the wrong colour or order.
        auto flush = [&] {
            if (!run.isEmpty())
                appendText(out, run, face);
            run.clear();
        };
        while (true) {
            if (atEnd())
                fail(QStringLiteral("Missing close brace"));
            const char32_t c = cur();
            if (c == '}') {
                ++pos;
                break;
            }
            if (c == '{') {
                flush();
                // Inner braces add no group: their text goes to the same out in the same face, and
                // the saver of the inner call ends a \color at the closing brace.
                parseTextArg(out, face, cmd);
                continue;
            }
            if (c == '$') {
                flush();
                ++pos;
                MathList math;
                parseInlineMath(math);
                out.push_back(makeGroup(std::move(math)));
                continue;
            }
            if (c == '\\') {
                const QString n = readCs();
                // Escaped characters stand for themselves. An escaped space is added even behind
                // another space, unlike the plain blanks further down.
                if (n.size() == 1 && QString::fromLatin1("_&%$#{} ").contains(n[0])) {
                    run += n;
                    continue;
                }
                if (n == QLatin1String(",") || n == QLatin1String("thinspace")) {
                    flush();
                    out.push_back(makeSpace(1.0 / 6));
                    continue;
                }
                if (n == QLatin1String("quad") || n == QLatin1String("qquad")) {
                    flush();
                    out.push_back(makeSpace(n == QLatin1String("quad") ? 1 : 2));
                    continue;
                }
                if (n == QLatin1String("textbf") || n == QLatin1String("textit") || n == QLatin1String("text")
                    || n == QLatin1String("textrm") || n == QLatin1String("emph") || n == QLatin1String("textsf")
                    || n == QLatin1String("texttt") || n == QLatin1String("textnormal")
                    || n == QLatin1String("textup")) {
                    flush();
                    // Bold and italic combine to TextBoldItalic whichever comes first. \textrm and
                    // \textnormal go back to regular, and the rest, such as \textsf, keep the face
                    // they find.
                    Face f = face;
                    if (n == QLatin1String("textbf"))
                        f = (face == TextItalic || face == TextBoldItalic) ? TextBoldItalic : TextBold;
                    else if (n == QLatin1String("textit") || n == QLatin1String("emph"))
                        f = (face == TextBold || face == TextBoldItalic) ? TextBoldItalic : TextItalic;
                    else if (n == QLatin1String("textrm") || n == QLatin1String("textnormal"))
                        f = TextRegular;
                    parseTextArg(out, f, n);
                    continue;
                }
                if (n == QLatin1String("color")) {
                    flush();
                    // Holds to the closing brace of this argument, where the saver restores the
                    // colour from before.
                    color = parseColor(n);
                    continue;
                }
                static const QHash<QString, QString> textSymbols = {
                    {QStringLiteral("textbackslash"), QStringLiteral("\\")},
                    {QStringLiteral("textdegree"), QStringLiteral("\u00B0")},
                    {QStringLiteral("textasciitilde"), QStringLiteral("~")},
                    {QStringLiteral("textless"), QStringLiteral("<")},
                    {QStringLiteral("textgreater"), QStringLiteral(">")},
                    {QStringLiteral("textendash"), QStringLiteral("\u2013")},
                    {QStringLiteral("textemdash"), QStringLiteral("\u2014")},
                    {QStringLiteral("textbar"), QStringLiteral("|")},
                    {QStringLiteral("S"), QStringLiteral("\u00A7")},
                    {QStringLiteral("P"), QStringLiteral("\u00B6")},
                    {QStringLiteral("copyright"), QStringLiteral("\u00A9")},
                    {QStringLiteral("dag"), QStringLiteral("\u2020")},
                };
                if (auto it = textSymbols.constFind(n); it != textSymbols.constEnd()) {
                    run += *it;
                    continue;
                }
                if (n == QLatin1String("ldots") || n == QLatin1String("dots")) {
                    run += QChar(0x2026);
                    continue;
                }
                if (n == QLatin1String("\\")) {
                    run += QLatin1Char(' ');
                    continue;
                }
                fail(QStringLiteral("Undefined control sequence \\%1").arg(n));
            }
            ++pos;
            if (c == '~')
                run += QChar(0xA0);
            else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
                // A row of blanks, tabs and newlines shrinks to one space. The test sees just the
                // current run, so a space right after a flush is kept, as between a formula and
                // the word behind it.
                if (!run.endsWith(QLatin1Char(' ')))
                    run += QLatin1Char(' ');
            } else if (c == '-' && run.endsWith(QChar(0x2013))) { // --- is an em dash
                // Dashes build up in place, each step replacing the last character of the run:
                // a--- is first a-, then a with an en dash, then a with an em dash.
                run.chop(1);
                run += QChar(0x2014);
            } else if (c == '-' && run.endsWith(QLatin1Char('-'))) { // -- is an en dash
                run.chop(1);
                run += QChar(0x2013);
            } else if (c == '`')
                run += QChar(0x2018);
            else if (c == '\'')
                run += QChar(0x2019);
            else
                run += QString::fromUcs4(&c, 1);
            if (run.size() > kMaxFormulaLength)
                fail(QStringLiteral("Formula too long"));
        }
        flush();
    }

    void appendText(MathList &out, const QString &text, Face face)
    {
        Atom t;
        t.kind = Kind::Text;
        t.text = text;
        t.face = face;
        t.color = color;
        out.push_back(t);
    }

    // The cursor is behind the opening $. parseChar() treats $ as an error, so the text up to the
    // next $ is cut out and given to a Parser of its own. That one starts in the default font,
    // whatever surrounds the text, takes over the colour and shares macros and counters.
    void parseInlineMath(MathList &list)
    {
        StateSaver save(this);
        font = MathFont::Default;
        const qsizetype start = pos;
        while (!atEnd() && cur() != '$')
            ++pos;
        if (atEnd())
            fail(QStringLiteral("Missing $ in text"));
        const QString inner = QString::fromUcs4(reinterpret_cast<const char32_t *>(s.constData() + start), pos - start);
        ++pos;
        Parser p(inner, sh);
        // Keeps the nesting count going across the nested parser, whose first StateSaver holds it
        // against the limit.
        p.depth = depth + 1;
        p.color = color;
        p.parseList(list, 0);
    }

    // Fills an ArrayData with the layout of the named environment, reads its options, lets
    // parseRows() collect the cells up to \end and pushes the array, inside a LeftRight atom if
    // the environment has delimiters. The style numbers 0 to 2 are those that \displaystyle,
    // \textstyle and \scriptstyle use.
    void parseEnvironment(MathList &list)
    {
        const QString name = parseRawArg(QStringLiteral("begin"));
        auto data = std::make_shared<ArrayData>();
        char32_t left = 0, right = 0;
        bool wrap = false;
        static const QStringList matrices = {QStringLiteral("matrix"),  QStringLiteral("pmatrix"),
                                             QStringLiteral("bmatrix"), QStringLiteral("Bmatrix"),
                                             QStringLiteral("vmatrix"), QStringLiteral("Vmatrix"),
                                             QStringLiteral("smallmatrix")};
        // base, without the star, picks the layout. name keeps the star, because \end has to
        // repeat it exactly and because it turns the numbering off.
        QString base = name;
        if (base.endsWith('*'))
            base.chop(1);
        if (matrices.contains(base)) {
            data->style = base == QLatin1String("smallmatrix") ? 2 : 1;
            data->colSep = base == QLatin1String("smallmatrix") ? 0.333 : 1.0;
            data->strutScale = base == QLatin1String("smallmatrix") ? 0.5 : 1.0;
            data->align = {'c'};
            wrap = base != QLatin1String("matrix") && base != QLatin1String("smallmatrix");
            if (base == QLatin1String("pmatrix"))
                left = '(', right = ')';
            else if (base == QLatin1String("bmatrix"))
                left = '[', right = ']';
            else if (base == QLatin1String("Bmatrix"))
                left = '{', right = '}';
            else if (base == QLatin1String("vmatrix"))
                left = '|', right = '|';
            else if (base == QLatin1String("Vmatrix"))
                left = 0x2016, right = 0x2016;
            if (name.endsWith('*')) {
                // The starred matrices take an alignment: \begin{pmatrix*}[r] replaces the default
                // 'c' by the first character of the option.
                if (std::optional<QString> a = parseOptionalRaw(); a && !a->isEmpty())
                    data->align = {char(a->trimmed().at(0).toLatin1())};
            }
        } else if (base == QLatin1String("cases") || base == QLatin1String("dcases") || base == QLatin1String("rcases")) {
            data->style = base == QLatin1String("dcases") ? 0 : 1;
            data->align = {'l', 'l'};
            data->colSep = 1.0;
            data->strutScale = 1.0;
            wrap = true;
            // The other side keeps the value 0, which stands for no delimiter.
            if (base == QLatin1String("rcases"))
                right = '}';
            else
                left = '{';
        } else if (base == QLatin1String("aligned") || base == QLatin1String("align") || base == QLatin1String("split")
                   || base == QLatin1String("alignat") || base == QLatin1String("alignedat")
                   || base == QLatin1String("flalign") || base == QLatin1String("eqnarray")) {
            // The count in \begin{alignat}{2} is read and dropped. It has to be taken here, or it
            // would become the first cell.
            if (base == QLatin1String("alignat") || base == QLatin1String("alignedat"))
                parseRawArg(name);
            data->style = 0;
            data->alignedPairs = true;
            data->rowGap = 0.3;
            data->colSep = 2.0;
            data->addEmptyOrdToOddCells = true;
            data->align = {'r', 'l'};
        } else if (base == QLatin1String("gathered") || base == QLatin1String("gather")
                   || base == QLatin1String("equation") || base == QLatin1String("multline")
                   || base == QLatin1String("displaymath")) {
            data->style = 0;
            data->rowGap = 0.3;
            data->align = {'c'};
        } else if (base == QLatin1String("array") || base == QLatin1String("subarray")) {
            // The position option of \begin{array}[t]{cc} comes before the column letters and is
            // dropped.
            parseOptionalRaw();
            const QString spec = parseRawArg(name);
            parseColumnSpec(*data, spec);
            data->style = base == QLatin1String("subarray") ? -1 : 1;
            data->colSep = 1.0;
            data->outerSep = 0.5;
            if (base == QLatin1String("subarray")) {
                data->colSep = 0;
                data->outerSep = 0;
                data->strut = false;
            }
        } else {
            fail(QStringLiteral("Unknown environment '%1'").arg(name));
        }
        // array has read its own option above, and matrices are left out so that a first cell such
        // as [c] stays content.
        if (base != QLatin1String("array") && base != QLatin1String("subarray") && !matrices.contains(base)) {
            // aligned[t], gathered[b]: a vertical position, which a baseline-centred layout ignores
            const qsizetype save = pos;
            std::optional<QString> where;
            try {
                where = parseOptionalRaw();
            } catch (const ParseError &) { // "[0, 1)" is content, not an option
                where = QStringLiteral("?");
            }
            // A bracket that holds something other than t, b or c is content: [0,1] at the start
            // of cases is put back and parsed as math. Restoring pos is enough, because
            // parseOptionalRaw() changes nothing else, also when it throws.
            if (where && !QStringList{QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("c")}.contains(
                    where->trimmed()))
                pos = save;
        }
        static const QStringList displayEnvironments = {
            QStringLiteral("equation"), QStringLiteral("align"),   QStringLiteral("gather"),
            QStringLiteral("multline"), QStringLiteral("flalign"), QStringLiteral("alignat"),
            QStringLiteral("eqnarray")};
        // Rows of these environments claim \tag and \notag. In aligned, cases or a matrix the
        // marks stay pending and pass to an enclosing row or to the formula.
        const bool tagging = displayEnvironments.contains(base);
        parseRows(*data, name, false, tagging, tagging && !name.endsWith('*'));
        Atom a;
        a.kind = Kind::Array;
        a.array = data;
        a.color = color;
        if (wrap) {
            Atom lr;
            lr.kind = Kind::LeftRight;
            lr.type = AtomType::Inner;
            lr.cp = left;
            lr.cp2 = right;
            lr.color = color;
            lr.nucleus = std::make_shared<MathList>();
            lr.nucleus->push_back(a);
            list.push_back(lr);
        } else {
            list.push_back(a);
        }
    }

    // Expands *{n}{cols} in a column specification.
    static QString expandColumnSpec(const QString &spec)
    {
        QString out;
        for (qsizetype i = 0; i < spec.size(); ++i) {
            if (spec[i] != '*') {
                out += spec[i];
                continue;
            }
            // Reads one {..} and leaves at on its closing brace, which is why ++at stands between
            // the two calls. For *{2}{lr} at stops at 3 and then at 7, and the result is lrlr.
            auto group = [&](qsizetype &at) {
                while (at < spec.size() && spec[at].isSpace())
                    ++at;
                if (at >= spec.size() || spec[at] != '{')
                    fail(QStringLiteral("Missing argument for *"));
                int level = 0;
                const qsizetype start = at + 1;
                for (; at < spec.size(); ++at) {
                    if (spec[at] == '{')
                        ++level;
                    else if (spec[at] == '}' && --level == 0)
                        return spec.mid(start, at - start);
                }
                fail(QStringLiteral("Missing close brace"));
            };
            qsizetype at = i + 1;
            const int count = group(at).trimmed().toInt();
            ++at;
            const QString cols = group(at);
            // Checked before repeated() builds the text, so a huge count is turned down without
            // allocating for it.
            if (count < 0 || count * cols.size() > 400)
                fail(QStringLiteral("Too many columns"));
            out += cols.repeated(count);
            // Stands on the last closing brace now; the ++i of the loop steps past it.
            i = at;
        }
        return out;
    }

    void parseColumnSpec(ArrayData &data, const QString &rawSpec)
    {
        const QString spec = expandColumnSpec(rawSpec);
        data.align.clear();
        // vrules has one entry more than align throughout: entry i counts the bars before column
        // i, and the last one those behind the final column. |c|cc| gives the columns c, c, c and
        // the rules 1, 1, 0, 1.
        data.vrules.assign(1, 0);
        for (qsizetype i = 0; i < spec.size(); ++i) {
            const QChar ch = spec[i];
            if (ch == 'l' || ch == 'c' || ch == 'r') {
                data.align.push_back(char(ch.toLatin1()));
                data.vrules.push_back(0);
            } else if (ch == 'p' || ch == 'm' || ch == 'b') {
                // Paragraph columns are taken as left-aligned, and the loop skips their width in
                // braces. It stops on the closing brace, past which the outer loop moves.
                data.align.push_back('l');
                data.vrules.push_back(0);
                int level = 0;
                for (++i; i < spec.size(); ++i) {
                    if (spec[i] == '{')
                        ++level;
                    else if (spec[i] == '}' && --level == 0)
                        break;
                }
            } else if (ch == '|') {
                data.vrules.back()++;
            } else if (ch == '@' || ch == '!') {
                // @{..} and !{..} add neither a column nor a rule; their content is skipped by
                // counting braces.
                int level = 0;
                for (++i; i < spec.size(); ++i) {
                    if (spec[i] == '{')
                        ++level;
                    else if (spec[i] == '}' && --level == 0)
                        break;
                }
            } else if (!ch.isSpace()) {
                fail(QStringLiteral("Illegal pream-token (%1)").arg(ch));
            }
            if (data.align.size() > 200)
                fail(QStringLiteral("Too many columns"));
        }
        if (data.align.empty())
            fail(QStringLiteral("Missing column specification"));
    }

    // Cells up to \end{name} (or, for \substack, the closing brace).
    void parseRows(ArrayData &data, const QString &name, bool untilBrace, bool tagging = false,
                   bool numbered = false)
    {
        int cells = 0;
        std::vector<char> noTag;
        // the \tag or \notag of the row that just ended belongs to it
        auto claimTag = [&] {
            if (!tagging)
                return;
            // tags and noTag run parallel to rows, so after resizing the last entry is that of the
            // row that just ended. Rows in between get no tag.
            data.tags.resize(data.rows.size());
            noTag.resize(data.rows.size(), 0);
            // Read before takeTag(), which clears the flag.
            noTag.back() = sh->pendingNoTag;
            data.tags.back() = takeTag();
        };
        data.rows.emplace_back();
        data.hlines.assign(1, 0);
        while (true) {
            // Holds just before the first cell of a row, because a finished cell is pushed before
            // the next round. Later in the row \hline is a command without effect.
            if (data.rows.back().empty()) {
                // \hline at the start of a row
                while (true) {
                    skipSpaces();
                    if (cur() == '\\') {
                        const QString n = peekCs();
                        if (n == QLatin1String("hline") || n == QLatin1String("hdashline")) {
                            readCs();
                            // \hdashline counts the same as \hline, while \cline below is read
                            // with its range and dropped.
                            data.hlines.back()++;
                            continue;
                        }
                        if (n == QLatin1String("cline")) {
                            readCs();
                            parseRawArg(n);
                            continue;
                        }
                    }
                    break;
                }
            }
            MathList cell;
            Term term;
            if (untilBrace) {
                StateSaver save(this);
                term = parseCellUntilBrace(cell);
            } else {
                StateSaver save(this);
                term = parseList(cell, StopAmp | StopEnd);
            }
            if (++cells > kMaxArrayCells)
                fail(QStringLiteral("Too many cells in array"));
            data.rows.back().push_back(std::move(cell));
            if (term == Term::Amp)
                continue;
            if (term == Term::Cr) {
                claimTag();
                // \\[2pt] belongs to the row just ended, and parseDimension() turns it into 0.2
                // em. rowExtra grows only when such a length turns up; the remaining entries are
                // filled with 0 after the loop.
                if (std::optional<QString> extra = parseOptionalRaw()) {
                    bool isMu = false;
                    data.rowExtra.resize(data.rows.size(), 0);
                    data.rowExtra.back() = parseDimension(*extra, &isMu, false);
                }
                data.rows.emplace_back();
                data.hlines.push_back(0);
                continue;
            }
            if (term == Term::Eof)
                fail(untilBrace ? QStringLiteral("Missing close brace") : QStringLiteral("Missing \\end{%1}").arg(name));
            claimTag();
            break;
        }
        if (!untilBrace) {
            // parseList() stopped with \end unread, so its name and argument are taken here. The
            // closing brace of \substack has already been consumed by parseCellUntilBrace().
            readCs(); // \end
            const QString endName = parseRawArg(QStringLiteral("end"));
            if (endName != name)
                fail(QStringLiteral("\\begin{%1} ended with \\end{%2}").arg(name, endName));
        }
        // a trailing \\ leaves an empty last row
        if (data.rows.size() > 1 && data.rows.back().size() == 1 && data.rows.back().front().empty())
            data.rows.pop_back();
        data.hlines.resize(data.rows.size() + 1, 0);
        data.rowExtra.resize(data.rows.size(), 0);
        if (tagging) {
            // Cut back to the rows that are left, after the empty last row is gone, so that this
            // row does not use up a number.
            data.tags.resize(data.rows.size());
            noTag.resize(data.rows.size(), 0);
            // Rows with a \tag or \notag use up no number. With nextEquation at 3 and a \notag in
            // the second of three rows, the first gets (3) and the third (4).
            for (size_t i = 0; numbered && i < data.rows.size(); ++i) {
                if (data.tags[i] || noTag[i])
                    continue;
                MathList number;
                appendText(number, QStringLiteral("(%1)").arg(sh->nextEquation++), TextRegular);
                data.tags[i] = std::make_shared<MathList>(std::move(number));
            }
            // An empty vector stands for an array in which no row has a tag.
            if (std::none_of(data.tags.begin(), data.tags.end(), [](const ListP &t) { return bool(t); }))
                data.tags.clear();
        }
        // A row may have more cells than the specification has columns. vrules is widened to the
        // longest row plus one, so that there is an entry on both sides of each column; a longer
        // one from the specification is kept.
        size_t cols = 0;
        for (const auto &r : data.rows)
            cols = std::max(cols, r.size());
        if (data.vrules.size() < cols + 1)
            data.vrules.resize(cols + 1, 0);
    }

    // Does for \substack what parseList() does for other cells. The closing brace is consumed and
    // reported as End, which ends the loop in parseRows(), and & is an error because there is one
    // column. Braces inside a cell are matched by parseBraceGroup(), so a } seen here closes the
    // \substack.
    Term parseCellUntilBrace(MathList &cell)
    {
        // \substack: rows separated by \\, ended by the closing brace
        while (true) {
            skipSpaces();
            if (atEnd())
                return Term::Eof;
            if (cur() == '}') {
                ++pos;
                return Term::End;
            }
            if (cur() == '\\' && peekCs() == QLatin1String("\\")) {
                readCs();
                return Term::Cr;
            }
            if (cur() == '&')
                fail(QStringLiteral("Misplaced &"));
            if (cur() == '^' || cur() == '_') {
                attachScript(cell, cur() == '^');
                continue;
            }
            parseAtom(cell);
        }
    }
};

} // namespace

// The place where errors stop: a ParseError or a failed allocation becomes a message in the
// result. Macros and limits start fresh with each call, since SharedState is made here. The list
// is assigned after parseTop() has returned, so a failed parse leaves no partial tree.
ParseResult parseFormula(const QString &tex, int firstEquation)
{
    ParseResult r;
    // Measured in UTF-16 units before anything is converted. Source that grows through macros has
    // its own limit in splice().
    if (tex.size() > kMaxFormulaLength) {
        r.error = QStringLiteral("Formula too long");
        return r;
    }
    try {
        auto shared = std::make_shared<SharedState>();
        shared->nextEquation = std::max(1, firstEquation);
        Parser p(tex, shared);
        r.list = p.parseTop();
        // By now the rows have claimed their tags, so one that is still pending belongs to the
        // formula as a whole.
        r.tag = p.takeTag();
        // How many numbers were used, which lets a caller go on counting in the next formula: with
        // a start of 3 and two numbered rows this is 5 - 3 = 2. A start below 1 counts as 1 in
        // both places.
        r.equations = shared->nextEquation - std::max(1, firstEquation);
        r.ok = true;
    } catch (const ParseError &e) {
        r.error = e.message;
    } catch (const std::bad_alloc &) {
        r.error = QStringLiteral("Formula too large");
    }
    return r;
}

} // namespace tex
