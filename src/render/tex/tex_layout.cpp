/*
 * Turns a parsed formula into positioned glyph runs and rules, measured in em with y pointing down
 * from the baseline. Layouter works recursively: list() calls atom(), which picks a builder for
 * the construct, and the builders call list() again on their parts in a derived style, giving a
 * tree of boxes. The nesting depth in m_listDepth decides whether line breaks and row tags are
 * recorded. layoutFormula() then frames the root box with its tags, and Flattener walks the tree,
 * adding up offsets and gathering glyphs by face, size and colour.
 */
#include "tex_layout.h"

#include "tex_font.h"

#include <hb-ot.h>

#include <QMap>
#include <QString>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tex {

namespace {

struct Box;
using BoxP = std::shared_ptr<Box>;

// The offset runs from the parent's origin to the child's, an origin being the left end of a box's
// baseline. A negative y therefore raises the child.
struct Child {
    BoxP box;
    double x = 0, y = 0; // y down
};

// `h` is the extent above the baseline and `d` the extent below it; `d` is negative for a glyph or
// rule that lies wholly above. Only the fields of the kind in `k` are drawn, but `italic`,
// `topAccent` and `charBox` are also read from list boxes.
struct Box {
    enum K : uint8_t { List, Glyph, Rule } k = List;
    double w = 0, h = 0, d = 0;
    // glyph
    uint32_t glyph = 0;
    uint8_t face = 0;
    double size = 1;
    double inkL = 0, inkR = 0;
    QRgb color = 0;
    double italic = 0;
    double topAccent = -1; // attachment point of a lone character
    bool charBox = false;
    uint8_t diagonal = 0; // rule drawn as a diagonal stroke
    double thickness = 0;
    std::vector<Child> kids;

    // Grows the height and depth to enclose the child but leaves the width alone, so the caller
    // has to set `w`. Both start at 0 and only grow here, which is why code that needs a negative
    // depth assigns it afterwards.
    void add(const BoxP &b, double x, double y)
    {
        kids.push_back({b, x, y});
        h = std::max(h, b->h - y);
        d = std::max(d, b->d + y);
    }
};

BoxP emptyBox(double w = 0)
{
    auto b = std::make_shared<Box>();
    b->w = w;
    return b;
}

BoxP ruleBox(double w, double top, double bottom, QRgb color)
{
    // a rule from `top` above the baseline down to `bottom` above it
    auto b = std::make_shared<Box>();
    // With top 0.27 and bottom 0.23, `h` is 0.27 and `d` is -0.23, so h + d gives the thickness of
    // 0.04. A bottom below the baseline is passed as a negative number.
    b->k = Box::Rule;
    b->w = w;
    b->h = top;
    b->d = -bottom;
    b->color = color;
    return b;
}

// `s` is 0 for display, 1 for text, 2 for script and 3 for scriptscript. `cramped` selects the
// lower superscript shift and is passed down to nested parts.
struct Style {
    int s = 0;
    bool cramped = false;
};

// Scripts go from display or text to script, and from there to scriptscript, where they stay.
// Fractions go down one step at a time, so a numerator in display style is set in text style.
// Subscripts and denominators are also cramped.
Style supStyle(Style st) { return {st.s <= 1 ? 2 : 3, st.cramped}; }
Style subStyle(Style st) { return {st.s <= 1 ? 2 : 3, true}; }
Style numStyle(Style st) { return {st.s == 0 ? 1 : st.s == 1 ? 2 : 3, st.cramped}; }
Style denStyle(Style st) { return {st.s == 0 ? 1 : st.s == 1 ? 2 : 3, true}; }

// Inter-atom spacing in mu: 0 none, 1 thin, 2 medium, 3 thick; negative: only in display/text style.
const int kSpacing[8][8] = {
    //        Ord Op Bin Rel Open Close Punct Inner
    /*Ord*/ {0, 1, -2, -3, 0, 0, 0, -1},
    /*Op*/ {1, 1, 0, -3, 0, 0, 0, -1},
    /*Bin*/ {-2, -2, 0, 0, -2, 0, 0, -2},
    /*Rel*/ {-3, -3, 0, 0, -3, 0, 0, -3},
    /*Open*/ {0, 0, 0, 0, 0, 0, 0, 0},
    /*Close*/ {0, 1, -2, -3, 0, 0, 0, -1},
    /*Punct*/ {-1, -1, 0, -1, -1, -1, -1, -1},
    /*Inner*/ {-1, 1, -2, -3, -1, 0, -1, -1},
};

class Layouter {
public:
    explicit Layouter(const MathFonts &f) : F(f)
    {
        // Display and text share the full size and differ only in spacing, shifts and operator
        // size.
        m_scale[0] = m_scale[1] = 1;
        m_scale[2] = F.constant(HB_OT_MATH_CONSTANT_SCRIPT_PERCENT_SCALE_DOWN);
        m_scale[3] = F.constant(HB_OT_MATH_CONSTANT_SCRIPT_SCRIPT_PERCENT_SCALE_DOWN);
    }

    double scale(Style st) const { return m_scale[st.s]; }
    // This suits the constants that are lengths. A percentage must be read through F.constant()
    // directly, as radical() does, or it would be scaled by the style too.
    double C(hb_ot_math_constant_t c, Style st) const { return F.constant(c) * scale(st); }
    double axis(Style st) const { return C(HB_OT_MATH_CONSTANT_AXIS_HEIGHT, st); }

    BoxP glyphBox(Face face, uint32_t glyph, double size, QRgb color) const
    {
        const GlyphMetrics m = F.metrics(face, glyph);
        auto b = std::make_shared<Box>();
        b->k = Box::Glyph;
        b->glyph = glyph;
        b->face = face;
        b->size = size;
        b->color = color;
        b->w = m.advance * size;
        b->h = m.height * size;
        b->d = m.depth * size;
        b->inkL = m.inkLeft * size;
        b->inkR = m.inkRight * size;
        b->italic = m.italic * size;
        b->topAccent = m.topAccent * size;
        return b;
    }

    // A character in the face, falling back to the other faces for what it lacks.
    BoxP charBox(char32_t cp, Face face, double size, QRgb color, int scriptLevel = 0) const
    {
        // The requested face is tried first, then math, text and CJK; a repeated face in the list
        // just fails again. Script variants exist for the math face only, so glyphs from other
        // faces are merely scaled.
        uint32_t g = 0;
        const Face order[] = {face, MathFace, TextRegular, CjkFace};
        for (Face f : order) {
            if (F.hasGlyph(f, cp, &g)) {
                if (f == MathFace && scriptLevel > 0)
                    g = F.scriptGlyph(cp, g, scriptLevel);
                BoxP b = glyphBox(f, g, size, color);
                b->charBox = true;
                return b;
            }
        }
        // nothing has it: a blank of half an em keeps the layout going
        return emptyBox(0.5 * size);
    }

    BoxP textBox(const QString &text, Face face, double size, QRgb color) const
    {
        // Spaces move the pen without adding a glyph, using the face's own space width or 0.333
        // em. toUcs4() turns a surrogate pair into one character, so characters outside the basic
        // plane stay whole.
        auto box = emptyBox();
        double x = 0;
        const QList<uint> ucs = text.toUcs4();
        for (uint c : ucs) {
            if (c == ' ' || c == 0xA0) {
                uint32_t g = 0;
                double adv = 0.333;
                if (F.hasGlyph(face, ' ', &g))
                    adv = F.metrics(face, g).advance;
                x += adv * size;
                continue;
            }
            BoxP b = charBox(c, face, size, color);
            box->add(b, x, 0);
            x += b->w;
        }
        box->w = x;
        return box;
    }

    // Stretches a glyph to at least `target` along one direction (variants, then the assembly).
    BoxP stretchy(char32_t cp, double target, bool vertical, double size, QRgb color, bool atMost = false,
                  bool exact = false) const
    {
        // Sizes are tried from the plain glyph through the variants to the assembly. `exact` tries
        // the assembly before the variants, and `atMost` takes the largest variant that does not
        // pass the target and never assembles. A character the math face lacks comes back
        // unstretched.
        uint32_t g = 0;
        if (!F.hasGlyph(MathFace, cp, &g))
            return charBox(cp, MathFace, size, color);
        auto extent = [&](uint32_t glyph) {
            const GlyphMetrics m = F.metrics(MathFace, glyph);
            return (vertical ? m.height + m.depth : m.advance) * size;
        };
        uint32_t best = g;
        if (extent(g) >= target)
            return glyphBox(MathFace, g, size, color);
        if (exact) { // an assembly of exactly the length, where the font has one
            const std::vector<GlyphPart> parts = F.assembly(g, vertical);
            if (!parts.empty())
                return assemble(parts, std::min(target, 200.0 * size), vertical, size, color);
        }
        const std::vector<GlyphVariant> vars = F.variants(g, vertical);
        for (const GlyphVariant &v : vars) {
            // Stopping here relies on the variants being listed in growing size. If the first is
            // already too large, `best` is still the plain glyph.
            if (atMost && extent(v.glyph) > target)
                break;
            best = v.glyph;
            if (extent(v.glyph) >= target)
                return glyphBox(MathFace, v.glyph, size, color);
        }
        if (atMost)
            return glyphBox(MathFace, best, size, color);
        const std::vector<GlyphPart> parts = F.assembly(g, vertical);
        // Without an assembly the last variant has to do, even though it is shorter than the
        // target.
        if (parts.empty())
            return glyphBox(MathFace, best, size, color);
        // The cap of 200 em bounds the number of parts for an extreme target.
        return assemble(parts, std::min(target, 200.0 * size), vertical, size, color);
    }

    BoxP assemble(const std::vector<GlyphPart> &parts, double target, bool vertical, double size, QRgb color) const
    {
        const double minOverlap = F.minConnectorOverlap(vertical) * size;
        // repeat the extenders until the parts, overlapping as little as allowed, reach the target
        int repeats = 0;
        std::vector<const GlyphPart *> seq;
        // Each extender appears `r` times and the other parts once. With r = 0 the extenders are
        // left out, which gives the shortest form.
        auto build = [&](int r) {
            seq.clear();
            for (const GlyphPart &p : parts) {
                const int n = p.extender ? r : 1;
                for (int i = 0; i < n; ++i)
                    seq.push_back(&p);
            }
        };
        auto maxLength = [&] {
            double total = 0;
            for (const GlyphPart *p : seq)
                total += p->fullAdvance * size;
            // Taking the size as at least 1 keeps the unsigned subtraction from wrapping when the
            // sequence is empty, as with extenders only and no repeats yet.
            return total - minOverlap * double(std::max<size_t>(seq.size(), 1) - 1);
        };
        build(repeats);
        bool hasExtender = std::any_of(parts.begin(), parts.end(), [](const GlyphPart &p) { return p.extender; });
        // Three parts of 1.0 em with the middle one an extender, a minimum overlap of 0.1 and a
        // target of 2.5: no repeat reaches 1.9, one repeat reaches 2.8, so the loop stops at one.
        // Without an extender more rounds would add nothing, and 300 is the upper limit.
        while (maxLength() < target && hasExtender && repeats < 300)
            build(++repeats);
        double total = 0;
        for (const GlyphPart *p : seq)
            total += p->fullAdvance * size;
        // spread the remaining length over the joints, within what the connectors allow
        double overlap = minOverlap;
        if (seq.size() > 1) {
            double maxAllowed = 1e9;
            for (size_t i = 0; i + 1 < seq.size(); ++i)
                maxAllowed = std::min(maxAllowed, std::min(seq[i]->endConnector, seq[i + 1]->startConnector) * size);
            // In the same example the parts total 3.0, so each of the two joints overlaps by (3.0
            // - 2.5) / 2 = 0.25 and the length comes out at 2.5. The shortest connector limits
            // this, and the result is then longer than the target. The inner max keeps the upper
            // bound from falling below the lower one, which std::clamp requires.
            overlap = std::clamp((total - target) / double(seq.size() - 1), minOverlap, std::max(minOverlap, maxAllowed));
        }
        auto box = emptyBox();
        double pos = 0;
        double partH = -1e9, partD = -1e9; // parts may float above the baseline (braces)
        for (size_t i = 0; i < seq.size(); ++i) {
            BoxP gb = glyphBox(MathFace, seq[i]->glyph, size, color);
            if (vertical) {
                // parts go from the bottom up; each part's bottom edge sits at pos
                box->add(gb, 0, -(pos + gb->d));
                box->w = std::max(box->w, gb->w);
            } else {
                box->add(gb, pos, 0);
                partH = std::max(partH, gb->h);
                partD = std::max(partD, gb->d);
            }
            pos += seq[i]->fullAdvance * size - (i + 1 < seq.size() ? overlap : 0);
        }
        if (vertical) {
            // baseline at the bottom edge
            box->d = 0;
            box->h = pos;
        } else {
            // add() never lets the depth go below 0, so the true extents are assigned here.
            // brace() needs the negative depth of a floating brace to place it at the right
            // distance.
            box->w = pos;
            box->h = partH;
            box->d = partD;
        }
        return box;
    }

    // A box moved so that its vertical middle sits on the axis.
    BoxP centerOnAxis(const BoxP &b, Style st) const
    {
        // With h 0.8, d 0.2 and an axis at 0.25, the new height is 0.25 + 0.5 = 0.75 and the depth
        // 0.25, so the box moves down by 0.05. The extents are assigned after add() because the
        // result may lie wholly above the baseline.
        const double total = b->h + b->d;
        const double newH = axis(st) + total / 2;
        auto out = emptyBox(b->w);
        out->add(b, 0, b->h - newH);
        out->h = newH;
        out->d = total - newH;
        out->italic = b->italic;
        return out;
    }

    BoxP delimiter(char32_t cp, double target, Style st, QRgb color) const
    {
        // A null delimiter draws nothing but still takes 0.12 em, so an open side keeps a little
        // distance from its neighbour.
        if (!cp)
            return emptyBox(0.12 * scale(st));
        return centerOnAxis(stretchy(cp, target, true, scale(st), color), st);
    }

    BoxP hpack(const std::vector<BoxP> &boxes) const
    {
        auto box = emptyBox();
        double x = 0;
        for (const BoxP &b : boxes) {
            box->add(b, x, 0);
            x += b->w;
        }
        box->w = x;
        return box;
    }

    // `st` is kept per item because a style change in mid-list affects the spacing of the items
    // after it.
    struct Item {
        BoxP box;
        AtomType type;
        Style st;
    };

    // Equation numbers found in a top-level environment: y of their row's baseline, the box.
    std::vector<std::pair<double, BoxP>> rowTags;
    // The x positions where a line may break, taken from the outermost list only. They are
    // relative to the root box before layoutFormula() frames it.
    std::vector<double> breaks;

    BoxP list(const MathList &ml, Style st, QRgb color, double middle = -1, AtomType initialPrev = AtomType::None)
    {
        // Counts the open list() calls and undoes the count on return. array() reads the same
        // counter to tell whether it sits directly in the outermost list.
        struct DepthGuard {
            int &d;
            explicit DepthGuard(int &x) : d(++x) {}
            ~DepthGuard() { --d; }
        } guard(m_listDepth);
        const bool root = m_listDepth == 1;
        std::vector<Item> items;
        items.reserve(ml.size());
        Style cur = st;
        for (const Atom &a : ml) {
            if (a.kind == Kind::StyleChange) {
                // The new style holds until the end of this list or the next change. `cur` is
                // local, so the enclosing list is not affected.
                cur = {a.style, st.cramped};
                continue;
            }
            if (a.kind == Kind::Space) {
                // math units follow the style; ems (\quad, \hspace) are those of the text font
                const double w = a.mu ? a.space / 18.0 * scale(cur) : a.space;
                // Type None makes a space transparent: the atoms on either side are still spaced
                // as neighbours, in addition to this width.
                items.push_back({emptyBox(w), AtomType::None, cur});
                continue;
            }
            AtomType type = a.type;
            // atom() receives `type` by reference and may change it, as it does for fractions, so
            // the spacing below goes by the new type.
            BoxP b = atom(a, cur, color, middle, type);
            items.push_back({b, type, cur});
        }
        // binary operators in a non-binary position become ordinary (rules 5 and 6)
        AtomType prev = initialPrev;
        Item *prevItem = nullptr;
        // In "a = -b" the minus follows a relation and becomes ordinary, so it sits tight against
        // b. A later atom can also change the one before it, which is why spacing waits for a
        // second pass.
        for (Item &it : items) {
            if (it.type == AtomType::None)
                continue;
            if (it.type == AtomType::Bin
                && (prev == AtomType::None || prev == AtomType::Bin || prev == AtomType::Op || prev == AtomType::Rel
                    || prev == AtomType::Open || prev == AtomType::Punct))
                it.type = AtomType::Ord;
            if ((it.type == AtomType::Rel || it.type == AtomType::Close || it.type == AtomType::Punct) && prevItem
                && prevItem->type == AtomType::Bin)
                prevItem->type = AtomType::Ord;
            prev = it.type;
            prevItem = &it;
        }
        // A binary operator at the end of the list has no right operand and becomes ordinary too.
        if (prevItem && prevItem->type == AtomType::Bin)
            prevItem->type = AtomType::Ord;

        auto box = emptyBox();
        double x = 0;
        // array() passes Ord here for some cells, so a leading "=" gets its space as if it had a
        // left operand.
        prev = initialPrev;
        for (const Item &it : items) {
            if (it.type != AtomType::None) {
                if (prev != AtomType::None) {
                    // An ordinary atom before a binary one gives -2: in display or text style that
                    // is 4 mu, about 0.222 em, and in script styles nothing. The style of the
                    // right-hand atom decides.
                    int sp = kSpacing[int(prev)][int(it.type)];
                    if (sp < 0)
                        sp = it.st.s <= 1 ? -sp : 0;
                    static const double mu[4] = {0, 3, 4, 5};
                    x += mu[sp] / 18.0 * scale(it.st);
                }
                // TeX breaks after a relation or a binary operator, never between relations
                // nor before a closing or punctuation atom
                if (root && (prev == AtomType::Rel || prev == AtomType::Bin) && it.type != AtomType::Rel
                    && it.type != AtomType::Close && it.type != AtomType::Punct)
                    breaks.push_back(x);
                prev = it.type;
            }
            box->add(it.box, x, 0);
            x += it.box->w;
        }
        box->w = x;
        // A list of one atom takes over that atom's character properties, so a braced single
        // letter gets the same script and accent placement as the bare letter.
        if (items.size() == 1 && items[0].type != AtomType::None) {
            box->italic = items[0].box->italic;
            box->charBox = items[0].box->charBox;
            box->topAccent = items[0].box->topAccent;
        }
        return box;
    }

    // Builds the box of one atom and then attaches its scripts. `type` goes in as the parsed type
    // and comes out as the one to use for spacing. `delta` is the nucleus's italic correction,
    // which limits() and scripts() use to shift the scripts sideways.
    BoxP atom(const Atom &a, Style st, QRgb inherited, double middle, AtomType &type)
    {
        // A colour of 0 means none was set, so the surrounding colour applies. The value found
        // here is passed on to the nested lists.
        const QRgb color = a.color ? a.color : inherited;
        const double sz = scale(st);
        BoxP nuc;
        double delta = 0;
        bool bigOp = false;
        switch (a.kind) {
        case Kind::Symbol:
            if (a.type == AtomType::Op && a.largeOp) {
                uint32_t g = 0;
                if (F.hasGlyph(MathFace, a.cp, &g)) {
                    BoxP gb = glyphBox(MathFace, g, sz, color);
                    // In display style the first variant that reaches the font's minimum operator
                    // height is used, or the last one if none does. Other styles keep the plain
                    // glyph.
                    if (st.s == 0) {
                        const double minH = C(HB_OT_MATH_CONSTANT_DISPLAY_OPERATOR_MIN_HEIGHT, st);
                        for (const GlyphVariant &v : F.variants(g, true)) {
                            gb = glyphBox(MathFace, v.glyph, sz, color);
                            if (gb->h + gb->d >= minH)
                                break;
                        }
                    }
                    delta = gb->italic;
                    nuc = centerOnAxis(gb, st);
                    nuc->italic = delta;
                    bigOp = true;
                } else {
                    nuc = charBox(a.cp, MathFace, sz, color);
                }
            } else {
                // Style 2 asks for script level 1 and style 3 for level 2; display and text ask
                // for no variant.
                nuc = charBox(a.cp, Face(a.face), sz, color, st.s >= 2 ? st.s - 1 : 0);
                delta = nuc->italic;
            }
            break;
        case Kind::Group:
            // `middle` is handed on so that a \middle inside the group gets the size of the
            // enclosing delimiters.
            nuc = list(*a.nucleus, st, color, middle);
            delta = nuc->italic;
            break;
        case Kind::Text:
            nuc = textBox(a.text, Face(a.face), sz, color);
            break;
        case Kind::Frac:
            nuc = fraction(a, st, color);
            type = AtomType::Inner; // generalized fractions space like inner atoms (rule 15e)
            break;
        case Kind::Radical:
            nuc = radical(a, st, color);
            break;
        case Kind::Accent:
            nuc = accent(a, st, color);
            break;
        case Kind::Overline:
        case Kind::Underline:
            nuc = overUnderline(a, st, color);
            break;
        case Kind::Brace:
            nuc = brace(a, st, color);
            break;
        case Kind::Stack: {
            BoxP base = list(*a.nucleus, st, color);
            BoxP over = a.extra ? list(*a.extra, supStyle(st), color) : nullptr;
            BoxP under = a.extra2 ? list(*a.extra2, subStyle(st), color) : nullptr;
            // Uses the placement of operator limits but with no italic shift, since the base can
            // be any list.
            nuc = limits(base, over, under, 0, st);
            break;
        }
        case Kind::XArrow:
            nuc = xarrow(a, st, color);
            break;
        case Kind::LeftRight:
            nuc = leftRight(a, st, color);
            break;
        case Kind::Middle: {
            // leftRight() measures its content first with no size known, and the delimiter then
            // has its natural size. On the second pass `middle` holds the final size.
            if (middle > 0)
                nuc = delimiter(a.cp, middle, st, color);
            else
                nuc = a.cp ? centerOnAxis(charBox(a.cp, MathFace, sz, color), st) : emptyBox(0.12 * sz);
            break;
        }
        case Kind::BigDelim: {
            // \big ... \Bigg: the sizes of TeX's extension font, 1.2 to 3 em
            static const double sizes[5] = {0, 1.2, 1.8, 2.4, 3.0};
            // The target is 0.1 em below the nominal size, so a variant slightly under it is still
            // accepted: level 1 asks for 1.1 em, not 1.2. Levels outside 1 to 4 are clamped.
            nuc = delimiter(a.cp, (sizes[std::clamp<int>(a.level, 1, 4)] - 0.1) * sz, st, color);
            break;
        }
        case Kind::Array:
            nuc = array(*a.array, st, color);
            break;
        case Kind::Boxed: {
            BoxP body = list(*a.nucleus, {0, false}, color); // \boxed sets its content in display style
            const double pad = 0.3 * sz, rule = 0.05 * sz;
            // Padding of 0.3 em and a rule of 0.05 em add 0.35 em on each side at full size. The
            // four rules are drawn inside this frame, so they do not widen the box.
            auto b = emptyBox(body->w + 2 * (pad + rule));
            b->add(body, pad + rule, 0);
            const double top = body->h + pad + rule, bottom = body->d + pad + rule;
            b->add(ruleBox(b->w, top, top - rule, color), 0, 0);
            b->add(ruleBox(b->w, -bottom + rule, -bottom, color), 0, 0);
            b->add(ruleBox(rule, top, -bottom, color), 0, 0);
            b->add(ruleBox(rule, top, -bottom, color), b->w - rule, 0);
            nuc = b;
            break;
        }
        case Kind::Phantom: {
            BoxP body = list(*a.nucleus, st, color);
            // Level 1 keeps only the width, level 2 only the height and depth, and other levels
            // keep both. The body is measured but never added to the box, so none of its glyphs
            // reach the output.
            auto b = emptyBox(a.level == 2 ? 0 : body->w);
            if (a.level != 1) {
                b->h = body->h;
                b->d = body->d;
            }
            nuc = b;
            break;
        }
        case Kind::Lap: {
            BoxP body = list(*a.nucleus, st, color);
            auto b = emptyBox(a.level == 3 ? body->w : 0);
            // In a box of no width, level 0 centres the body on the current point, level 1 lets it
            // run out to the left and level 2 to the right.
            const double x = a.level == 0 ? -body->w / 2 : a.level == 1 ? -body->w : 0;
            b->add(body, a.level == 3 ? 0 : x, 0);
            if (a.level == 3)
                b->h = b->d = 0;
            nuc = b;
            break;
        }
        case Kind::Negated: {
            BoxP body = list(*a.nucleus, st, color);
            if (a.level > 0) { // \cancel and friends: strokes across the box
                auto b = emptyBox(body->w);
                b->add(body, 0, 0);
                // The level works as two bits, one per diagonal, so 3 draws both strokes. Each
                // stroke spans the body's width and reaches 0.05 em past its top and bottom.
                for (uint8_t dir : {uint8_t(1), uint8_t(2)}) {
                    if (!(a.level & dir))
                        continue;
                    BoxP stroke = ruleBox(body->w, body->h + 0.05 * sz, -(body->d + 0.05 * sz), color);
                    stroke->diagonal = dir;
                    stroke->thickness = 0.05 * sz;
                    b->add(stroke, 0, 0);
                }
                nuc = b;
                break;
            }
            BoxP slash = charBox('/', MathFace, sz, color);
            auto b = emptyBox(body->w);
            b->add(body, 0, 0);
            const double mid = (body->h - body->d) / 2;
            const double slashMid = (slash->h - slash->d) / 2;
            // Lines up the middles of body and slash. A body with h 0.7 and d 0 has its middle at
            // 0.35, and a slash with h 0.75 and d 0.25 at 0.25, so the slash goes up by 0.1.
            b->add(slash, (body->w - slash->w) / 2, -(mid - slashMid));
            nuc = b;
            break;
        }
        // list() handles both kinds before it calls atom(), so this case only completes the
        // switch.
        case Kind::Space:
        case Kind::StyleChange:
            nuc = emptyBox();
            break;
        }
        if (!a.sup && !a.sub)
            return nuc;
        // Limits go above and below when asked for, or by default in display style; other
        // operators get side scripts. The test reads the type after the switch, so a fraction, now
        // Inner, does not qualify.
        const bool useLimits = type == AtomType::Op && (a.limits == 1 || (a.limits == 0 && st.s == 0));
        if (useLimits) {
            BoxP sup = a.sup ? list(*a.sup, supStyle(st), color) : nullptr;
            BoxP sub = a.sub ? list(*a.sub, subStyle(st), color) : nullptr;
            // A group holding nothing but a brace gets its label set close to the brace, with a
            // fixed gap in place of the font's limit distances.
            const bool isBrace = a.kind == Kind::Group && a.nucleus->size() == 1
                && a.nucleus->front().kind == Kind::Brace;
            return limits(nuc, sup, sub, bigOp ? delta : 0, st, isBrace);
        }
        return scripts(nuc, a, st, color, delta, a.kind == Kind::Symbol && !bigOp);
    }

    // Primes are U+2032 to U+2034. One that carries scripts of its own does not count, so it is
    // laid out as part of the ordinary superscript.
    static bool isPrime(const Atom &x)
    {
        return x.kind == Kind::Symbol && x.cp >= 0x2032 && x.cp <= 0x2034 && !x.sup && !x.sub;
    }

    BoxP scripts(const BoxP &nuc, const Atom &a, Style st, QRgb color, double delta, bool isChar)
    {
        // The font's prime glyphs are drawn raised already: they keep the nucleus size and sit
        // where a superscript starts; anything after them is the real superscript.
        BoxP primes;
        std::shared_ptr<MathList> restSup = a.sup;
        // Only the primes at the front are split off: prime, prime, 2 gives two primes at nucleus
        // size and 2 as the real superscript. The rest goes into a new list, so the parsed formula
        // is left unchanged.
        if (a.sup && !a.sup->empty() && isPrime(a.sup->front())) {
            MathList p, rest;
            size_t i = 0;
            for (; i < a.sup->size() && isPrime((*a.sup)[i]); ++i)
                p.push_back((*a.sup)[i]);
            rest.assign(a.sup->begin() + qsizetype(i), a.sup->end());
            primes = list(p, st, color);
            restSup = rest.empty() ? nullptr : std::make_shared<MathList>(std::move(rest));
        }
        BoxP sup = restSup ? list(*restSup, supStyle(st), color) : nullptr;
        BoxP sub = a.sub ? list(*a.sub, subStyle(st), color) : nullptr;
        // `u` is how far the superscript is raised and `v` how far the subscript is lowered. For a
        // single character both start at 0; for a larger nucleus they start from its top and
        // bottom edges, so that scripts follow a tall box.
        double u = 0, v = 0;
        if (!isChar && !nuc->charBox) {
            const Style ss = supStyle(st);
            u = std::max(0.0, nuc->h - C(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BASELINE_DROP_MAX, ss));
            v = std::max(0.0, nuc->d + C(HB_OT_MATH_CONSTANT_SUBSCRIPT_BASELINE_DROP_MIN, ss));
        }
        if (sup) {
            const double shift = st.cramped ? C(HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP_CRAMPED, st)
                                            : C(HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP, st);
            // The last term keeps the bottom of a deep superscript at least the font's minimum
            // above the baseline.
            u = std::max({u, shift, sup->d + C(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MIN, st)});
        }
        if (sub && !sup) {
            // The last term keeps the top of a tall subscript from rising above the font's limit.
            v = std::max({v, C(HB_OT_MATH_CONSTANT_SUBSCRIPT_SHIFT_DOWN, st),
                          sub->h - C(HB_OT_MATH_CONSTANT_SUBSCRIPT_TOP_MAX, st)});
        }
        if (sub && sup) {
            v = std::max(v, C(HB_OT_MATH_CONSTANT_SUBSCRIPT_SHIFT_DOWN, st));
            const double gapMin = C(HB_OT_MATH_CONSTANT_SUB_SUPERSCRIPT_GAP_MIN, st);
            // Take a superscript bottom at 0.30, a subscript top at 0.20 and a minimum gap of
            // 0.16: the subscript first drops by 0.06. If the superscript's bottom should reach
            // 0.34, both scripts then rise by 0.04, which leaves the gap at 0.16.
            const double gap = (u - sup->d) - (sub->h - v);
            if (gap < gapMin) {
                v += gapMin - gap;
                const double psi = C(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MAX_WITH_SUBSCRIPT, st) - (u - sup->d);
                if (psi > 0) {
                    u += psi;
                    v -= psi;
                }
            }
        }
        auto box = emptyBox();
        box->add(nuc, 0, 0);
        double w = nuc->w;
        const double after = C(HB_OT_MATH_CONSTANT_SPACE_AFTER_SCRIPT, st);
        // A character's advance leaves out its italic correction, so its superscript moves right;
        // a big operator's advance includes it, so its subscript moves left instead.
        const bool bigOp = a.type == AtomType::Op && a.largeOp;
        double primeW = 0;
        if (primes) {
            // The primes stay on the nucleus's baseline, and a superscript after them starts where
            // they end. Primes alone add no space after the script.
            const double x = nuc->w + (bigOp ? 0 : delta);
            box->add(primes, x, 0);
            primeW = primes->w;
            w = std::max(w, x + primeW);
        }
        if (sup) {
            const double x = nuc->w + (bigOp ? 0 : delta) + primeW;
            box->add(sup, x, -u);
            w = std::max(w, x + sup->w + after);
        }
        if (sub) {
            // (half of it: the full correction tucks the subscript under a display integral)
            const double x = nuc->w - (bigOp ? delta / 2 : 0);
            box->add(sub, x, v);
            w = std::max(w, x + sub->w + after);
        }
        box->w = w;
        return box;
    }

    // Stacks up to three boxes centred on the widest. `delta` moves the upper one right and the
    // lower one left by half each, following the slant of an operator such as an integral. Either
    // label may be null.
    BoxP limits(const BoxP &nuc, const BoxP &sup, const BoxP &sub, double delta, Style st, bool tight = false)
    {
        if (tight) { // labels of braces sit close to the brace
            const double gap = 0.1 * scale(st);
            double W = std::max({nuc->w, sup ? sup->w : 0.0, sub ? sub->w : 0.0});
            auto box = emptyBox(W);
            box->add(nuc, (W - nuc->w) / 2, 0);
            if (sup)
                box->add(sup, (W - sup->w) / 2, -(nuc->h + gap + sup->d));
            if (sub)
                box->add(sub, (W - sub->w) / 2, nuc->d + gap + sub->h);
            return box;
        }
        double W = nuc->w;
        if (sup)
            W = std::max(W, sup->w);
        if (sub)
            W = std::max(W, sub->w);
        auto box = emptyBox(W);
        box->add(nuc, (W - nuc->w) / 2, 0);
        if (sup) {
            // The label's baseline keeps a minimum distance, and its bottom edge a minimum gap,
            // from the nucleus. With a minimum rise of 0.11, a gap of 0.2 and a label depth of
            // 0.05, the second wins and the label sits 0.25 above the nucleus's top.
            const double rise = nuc->h
                + std::max(C(HB_OT_MATH_CONSTANT_UPPER_LIMIT_BASELINE_RISE_MIN, st),
                           C(HB_OT_MATH_CONSTANT_UPPER_LIMIT_GAP_MIN, st) + sup->d);
            box->add(sup, (W - sup->w) / 2 + delta / 2, -rise);
        }
        if (sub) {
            const double drop = nuc->d
                + std::max(C(HB_OT_MATH_CONSTANT_LOWER_LIMIT_BASELINE_DROP_MIN, st),
                           C(HB_OT_MATH_CONSTANT_LOWER_LIMIT_GAP_MIN, st) + sub->h);
            box->add(sub, (W - sub->w) / 2 - delta / 2, drop);
        }
        return box;
    }

    BoxP fraction(const Atom &a, Style outer, QRgb color)
    {
        // A forced style replaces the outer one for the size, the distances and the styles of both
        // parts, while the cramping still comes from outside.
        const Style st = a.style >= 0 ? Style{a.style, outer.cramped} : outer;
        Style ns = numStyle(st), ds = denStyle(st);
        if (a.under) { // \cfrac: both parts in display style
            ns = {0, false};
            ds = {0, true};
        }
        BoxP num = list(*a.nucleus, ns, color);
        BoxP den = list(*a.extra, ds, color);
        const bool display = st.s == 0;
        // A negative thickness means the font's default, 0 means no rule, and a positive one is
        // taken in em without scaling by the style.
        const double theta = a.thickness < 0 ? C(HB_OT_MATH_CONSTANT_FRACTION_RULE_THICKNESS, st) : a.thickness;
        const double ax = axis(st);
        double u, v;
        if (theta > 0) {
            u = display ? C(HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_DISPLAY_STYLE_SHIFT_UP, st)
                        : C(HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_SHIFT_UP, st);
            v = display ? C(HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_DISPLAY_STYLE_SHIFT_DOWN, st)
                        : C(HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_SHIFT_DOWN, st);
            const double gapNum = display ? C(HB_OT_MATH_CONSTANT_FRACTION_NUM_DISPLAY_STYLE_GAP_MIN, st)
                                          : C(HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_GAP_MIN, st);
            const double gapDen = display ? C(HB_OT_MATH_CONSTANT_FRACTION_DENOM_DISPLAY_STYLE_GAP_MIN, st)
                                          : C(HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_GAP_MIN, st);
            // Measures the space between the numerator's bottom and the rule's top. With u 0.677,
            // a numerator depth of 0.4, the axis at 0.25, a rule of 0.04 and a gap of 0.12 there
            // is only 0.007, so u becomes 0.12 + 0.25 + 0.02 + 0.4 = 0.79.
            if ((u - num->d) - (ax + theta / 2) < gapNum)
                u = gapNum + ax + theta / 2 + num->d;
            if ((ax - theta / 2) - (den->h - v) < gapDen)
                v = gapDen - ax + theta / 2 + den->h;
        } else {
            u = display ? C(HB_OT_MATH_CONSTANT_STACK_TOP_DISPLAY_STYLE_SHIFT_UP, st)
                        : C(HB_OT_MATH_CONSTANT_STACK_TOP_SHIFT_UP, st);
            v = display ? C(HB_OT_MATH_CONSTANT_STACK_BOTTOM_DISPLAY_STYLE_SHIFT_DOWN, st)
                        : C(HB_OT_MATH_CONSTANT_STACK_BOTTOM_SHIFT_DOWN, st);
            const double gap = display ? C(HB_OT_MATH_CONSTANT_STACK_DISPLAY_STYLE_GAP_MIN, st)
                                       : C(HB_OT_MATH_CONSTANT_STACK_GAP_MIN, st);
            const double clr = (u - num->d) - (den->h - v);
            // With no rule to keep clear of, the missing space is shared equally: a clearance of
            // 0.1 where 0.3 is needed moves each part by 0.1.
            if (clr < gap) {
                u += (gap - clr) / 2;
                v += (gap - clr) / 2;
            }
        }
        const double W = std::max(num->w, den->w);
        const bool delims = a.cp || a.cp2;
        // Without delimiters the fraction brings its own side space. With them the delimiters do
        // this, a null one by its blank of 0.12 em.
        const double pad = delims ? 0 : 0.12 * scale(st);
        auto box = emptyBox(W + 2 * pad);
        box->add(num, pad + (W - num->w) / 2, -u);
        box->add(den, pad + (W - den->w) / 2, v);
        if (theta > 0)
            box->add(ruleBox(W, ax + theta / 2, ax - theta / 2, color), pad, 0);
        if (!delims)
            return box;
        // The delimiter size depends on the style only and not on the height of the parts, so a
        // tall numerator does not enlarge the delimiters.
        const double size = (display ? 2.39 : 1.01) * scale(st);
        return hpack({delimiter(a.cp, size, st, color), box, delimiter(a.cp2, size, st, color)});
    }

    BoxP radical(const Atom &a, Style st, QRgb color)
    {
        BoxP body = list(*a.nucleus, {st.s, true}, color);
        const double theta = C(HB_OT_MATH_CONSTANT_RADICAL_RULE_THICKNESS, st);
        double gap = st.s == 0 ? C(HB_OT_MATH_CONSTANT_RADICAL_DISPLAY_STYLE_VERTICAL_GAP, st)
                               : C(HB_OT_MATH_CONSTANT_RADICAL_VERTICAL_GAP, st);
        // The sign spans the radicand plus the clearance MathJax asks for: two rule thicknesses
        // (at least its 0.06 em) and a quarter of the x-height in display style (one rule
        // thickness otherwise). It is a little more than TeX's, and picks the next size where
        // a radicand ends near a variant's edge, as the references do.
        const double t = std::max(theta, 0.06 * scale(st));
        const double p = st.s == 0 ? F.xHeight() * scale(st) : t;
        const double target = body->h + body->d + std::max(gap + theta, 2 * t + p / 4);
        BoxP sign = stretchy(0x221A, target, true, scale(st), color);
        const double signTotal = sign->h + sign->d;
        if (signTotal > target)
            gap += (signTotal - target) / 2;
        const double top = body->h + gap + theta; // top of the rule above the baseline
        // the sign's top meets the rule's top
        const double signY = -(top - sign->h);
        double x = 0;
        auto box = emptyBox();
        if (a.extra && !a.extra->empty()) {
            // The degree is set in scriptscript style whatever the style of the radical.
            BoxP degree = list(*a.extra, {3, false}, color);
            const double before = C(HB_OT_MATH_CONSTANT_RADICAL_KERN_BEFORE_DEGREE, st);
            const double after = C(HB_OT_MATH_CONSTANT_RADICAL_KERN_AFTER_DEGREE, st);
            // The raise is a fraction of the sign's height, measured from its bottom: 0.6 of a
            // sign 1.2 em tall lifts the degree's baseline by 0.72 em.
            const double raise = F.constant(HB_OT_MATH_CONSTANT_RADICAL_DEGREE_BOTTOM_RAISE_PERCENT) * signTotal;
            const double signBottom = signY + sign->d; // y (down) of the sign's bottom
            box->add(degree, before, signBottom - raise);
            // Fonts usually give a negative kern after the degree to tuck it into the sign. With
            // 0.28 before, a width of 0.3 and -0.56 after, the sign starts at 0.02; the max keeps
            // it from starting left of the box.
            x = std::max(0.0, before + degree->w + after);
        }
        box->add(sign, x, signY);
        x += sign->w;
        box->add(ruleBox(body->w, top, top - theta, color), x, 0);
        box->add(body, x, 0);
        box->w = x + body->w;
        box->h = std::max(box->h, top + C(HB_OT_MATH_CONSTANT_RADICAL_EXTRA_ASCENDER, st));
        return box;
    }

    BoxP accent(const Atom &a, Style st, QRgb color)
    {
        BoxP base = list(*a.nucleus, {st.s, true}, color);
        const double sz = scale(st);
        const bool arrow = a.cp == 0x2192 || a.cp == 0x2190 || a.cp == 0x2194;
        BoxP acc;
        // Arrows stretch to cover at least the base. Wide accents take the largest variant of at
        // most 1.05 times the base's width, so they do not hang over it noticeably, and other
        // accents keep their natural size.
        if (arrow) {
            acc = stretchy(a.cp, base->w, false, sz, color);
        } else if (a.wide) {
            acc = stretchy(a.cp, base->w * 1.05, false, sz, color, true);
        } else {
            acc = charBox(a.cp, MathFace, sz, color);
        }
        double accAttach;
        // An attachment point that differs from half the advance was set by the font and is used
        // as it is. Otherwise the middle of the ink is used, which suits combining accents with no
        // advance: ink from -0.4 to -0.1 attaches at -0.25.
        if (acc->k == Box::Glyph && std::fabs(acc->topAccent - acc->w / 2) > 1e-6)
            accAttach = acc->topAccent;
        else if (acc->k == Box::Glyph)
            accAttach = (acc->inkL + acc->inkR) / 2;
        else
            accAttach = acc->w / 2;
        // Only a lone character without scripts has a usable attachment point of its own; anything
        // else is centred by width.
        const bool single = a.nucleus->size() == 1 && a.nucleus->front().kind == Kind::Symbol
            && !a.nucleus->front().sup && !a.nucleus->front().sub && base->topAccent >= 0 && !a.wide && !arrow;
        const double baseAttach = single ? base->topAccent : base->w / 2;
        // The font draws its accents for a base of this height. If it is 0.45, a base 0.7 high
        // raises the accent by 0.25, while a base 0.43 high leaves it in place.
        const double delta = std::min(base->h, C(HB_OT_MATH_CONSTANT_ACCENT_BASE_HEIGHT, st));
        auto box = emptyBox(base->w);
        box->add(base, 0, 0);
        double y = -(base->h - delta);
        // The stretchy arrows are ordinary glyphs and not raised accents, so they are placed
        // wholly above the base with a gap of 0.05 em.
        if (arrow)
            y = -(base->h + 0.05 * sz + acc->d);
        box->add(acc, baseAttach - accAttach, y);
        box->italic = base->italic;
        return box;
    }

    BoxP overUnderline(const Atom &a, Style st, QRgb color)
    {
        const bool over = a.kind == Kind::Overline;
        // Content under a rule is cramped, while underlined content keeps its style.
        BoxP base = list(*a.nucleus, over ? Style{st.s, true} : st, color);
        auto box = emptyBox(base->w);
        box->add(base, 0, 0);
        if (over) {
            const double gap = C(HB_OT_MATH_CONSTANT_OVERBAR_VERTICAL_GAP, st);
            const double t = C(HB_OT_MATH_CONSTANT_OVERBAR_RULE_THICKNESS, st);
            const double bottom = base->h + gap;
            box->add(ruleBox(base->w, bottom + t, bottom, color), 0, 0);
            // The extra ascender adds empty space above the rule, so whatever is stacked on top
            // does not touch it.
            box->h = bottom + t + C(HB_OT_MATH_CONSTANT_OVERBAR_EXTRA_ASCENDER, st);
        } else {
            const double gap = C(HB_OT_MATH_CONSTANT_UNDERBAR_VERTICAL_GAP, st);
            const double t = C(HB_OT_MATH_CONSTANT_UNDERBAR_RULE_THICKNESS, st);
            const double top = -(base->d + gap);
            box->add(ruleBox(base->w, top, top - t, color), 0, 0);
            box->d = base->d + gap + t + C(HB_OT_MATH_CONSTANT_UNDERBAR_EXTRA_DESCENDER, st);
        }
        return box;
    }

    BoxP brace(const Atom &a, Style st, QRgb color)
    {
        BoxP base = list(*a.nucleus, st, color);
        // The brace is stretched to at least the width of the content. If it comes out wider, both
        // are centred in the wider box.
        BoxP br = stretchy(a.cp, base->w, false, scale(st), color);
        const double W = std::max(base->w, br->w);
        auto box = emptyBox(W);
        box->add(base, (W - base->w) / 2, 0);
        const double gap = 0.05 * scale(st);
        if (!a.under)
            box->add(br, (W - br->w) / 2, -(base->h + gap + br->d));
        else
            box->add(br, (W - br->w) / 2, base->d + gap + br->h);
        return box;
    }

    BoxP xarrow(const Atom &a, Style st, QRgb color)
    {
        const double sz = scale(st);
        BoxP over = a.extra && !a.extra->empty() ? list(*a.extra, supStyle(st), color) : nullptr;
        BoxP under = a.extra2 && !a.extra2->empty() ? list(*a.extra2, subStyle(st), color) : nullptr;
        double w = 0;
        if (over)
            w = std::max(w, over->w);
        if (under)
            w = std::max(w, under->w);
        // A label 0.8 em wide asks for an arrow of 1.25 em, and a short or absent label still
        // gives 1 em.
        const double target = std::max(w + 0.45 * sz, 1.0 * sz);
        // The last argument asks for an assembly before the variants, so the arrow fits the
        // label's length and does not jump to the next ready-made size.
        BoxP arrow = stretchy(a.cp, target, false, sz, color, false, true);
        const double W = std::max(arrow->w, w);
        auto box = emptyBox(W);
        box->add(arrow, (W - arrow->w) / 2, 0);
        const double gap = 0.12 * sz;
        if (over)
            box->add(over, (W - over->w) / 2, -(arrow->h + gap + over->d));
        if (under)
            box->add(under, (W - under->w) / 2, arrow->d + gap + under->h);
        // a little room on both sides, as TeX's extensible arrows have
        auto out = emptyBox(W + 0.1 * sz);
        out->add(box, 0.05 * sz, 0);
        return out;
    }

    static bool hasMiddle(const MathList &ml)
    {
        return std::any_of(ml.begin(), ml.end(), [](const Atom &x) { return x.kind == Kind::Middle; });
    }

    BoxP leftRight(const Atom &a, Style st, QRgb color)
    {
        BoxP inner = list(*a.nucleus, st, color);
        const double ax = axis(st);
        // The larger reach from the axis counts for both sides, because delimiter() centres on the
        // axis and has to cover the farther edge.
        const double delta = std::max(inner->h - ax, inner->d + ax);
        // The delimiters may cover 90.1% of the content or fall short of it by 0.5 em, whichever
        // is larger. A reach of 1 em gives max(1.802, 1.5) = 1.802, and a reach of 4 em gives
        // max(7.208, 7.5) = 7.5.
        const double size = std::max(delta * 2 * 0.901, 2 * delta - 0.5 * scale(st));
        if (hasMiddle(*a.nucleus))
            inner = list(*a.nucleus, st, color, size);
        BoxP l = delimiter(a.cp, size, st, color);
        BoxP r = delimiter(a.cp2, size, st, color);
        return hpack({l, inner, r});
    }

    BoxP array(const ArrayData &A, Style st, QRgb color)
    {
        const Style cs = A.style < 0 ? st : Style{A.style, false};
        const double sz = scale(st);
        const size_t rows = A.rows.size();
        // Rows may differ in length. The longest one sets the number of columns, and the missing
        // cells of shorter rows are skipped.
        size_t cols = 0;
        for (const auto &r : A.rows)
            cols = std::max(cols, r.size());
        std::vector<std::vector<BoxP>> cells(rows);
        std::vector<double> rowH(rows, 0), rowD(rows, 0), colW(cols, 0);
        // The strut gives each row at least 0.84 em of height and 0.36 em of depth at scale 1, so
        // rows of small content stay evenly spaced. Taller cells enlarge their own row.
        const double strutH = A.strut ? 0.7 * 1.2 * A.strutScale * sz : 0;
        const double strutD = A.strut ? 0.3 * 1.2 * A.strutScale * sz : 0;
        for (size_t i = 0; i < rows; ++i) {
            rowH[i] = strutH;
            rowD[i] = strutD;
            for (size_t j = 0; j < A.rows[i].size(); ++j) {
                // Cells with an odd index continue the expression of the cell before them, so a
                // leading relation or operator is spaced as if an ordinary atom came first.
                const bool leadOrd = A.addEmptyOrdToOddCells && (j % 2 == 1);
                BoxP b = list(A.rows[i][j], cs, color, -1, leadOrd ? AtomType::Ord : AtomType::None);
                cells[i].push_back(b);
                rowH[i] = std::max(rowH[i], b->h);
                rowD[i] = std::max(rowD[i], b->d);
                colW[j] = std::max(colW[j], b->w);
            }
        }
        const double ruleW = 0.05 * sz;
        std::vector<double> colX(cols, 0), boundary(cols + 1, 0);
        double x = A.outerSep * sz;
        for (size_t j = 0; j < cols; ++j) {
            const int vr = j < A.vrules.size() ? A.vrules[j] : 0;
            x += vr * ruleW;
            colX[j] = x;
            x += colW[j];
            if (j + 1 < cols) {
                // Paired columns touch inside a pair and are separated between pairs: with a
                // separation of 1 em there is none between columns 0 and 1, and 1 em between 1 and
                // 2.
                const double sep = A.alignedPairs ? (j % 2 == 0 ? 0 : A.colSep * sz) : A.colSep * sz;
                boundary[j + 1] = x + sep / 2;
                x += sep;
            }
        }
        x += A.outerSep * sz;
        boundary[0] = 0;
        if (cols < A.vrules.size() && A.vrules[cols])
            x += A.vrules[cols] * ruleW;
        boundary[cols] = x;
        const double totalW = x;
        // rows from the top
        std::vector<double> baseY(rows, 0), lineY;
        // From here y runs down from the top edge of the array; subtracting `top` later turns it
        // into an offset from the baseline.
        double y = 0;
        const double hlineGap = 0.15 * sz;
        for (size_t i = 0; i < rows; ++i) {
            if (i > 0)
                y += A.rowGap * sz + A.rowExtra[i - 1];
            for (int k = 0; k < A.hlines[i]; ++k) {
                lineY.push_back(y);
                // Two rules above a row at full size start at 0 and 0.15, and the row begins at
                // 0.35: 0.1 em separates the rules and 0.15 em follows the last one.
                y += ruleW + (k + 1 == A.hlines[i] ? hlineGap : 0.1 * sz);
            }
            baseY[i] = y + rowH[i];
            y = baseY[i] + rowD[i];
        }
        for (int k = 0; k < (rows < A.hlines.size() ? A.hlines[rows] : 0); ++k) {
            y += (k == 0 ? hlineGap : 0.1 * sz);
            lineY.push_back(y);
            y += ruleW;
        }
        const double H = y;
        // Centres the array on the axis. With a total height of 2.4 and an axis at 0.25, the top
        // lies 1.45 above the baseline, so a first row with its baseline at 0.84 is placed at
        // -0.61.
        const double top = H / 2 + axis(st); // box height above the baseline
        auto box = emptyBox(totalW);
        for (size_t i = 0; i < rows; ++i) {
            for (size_t j = 0; j < cells[i].size(); ++j) {
                const BoxP &b = cells[i][j];
                // Columns beyond the alignment list repeat its last entry, so the list must not be
                // empty unless the columns are paired.
                char al = A.alignedPairs ? (j % 2 == 0 ? 'r' : 'l') : A.align[std::min(j, A.align.size() - 1)];
                double cx = colX[j];
                if (al == 'c')
                    cx += (colW[j] - b->w) / 2;
                else if (al == 'r')
                    cx += colW[j] - b->w;
                box->add(b, cx, baseY[i] - top);
            }
        }
        for (double ly : lineY)
            box->add(ruleBox(totalW, top - ly, top - ly - ruleW, color), 0, 0);
        for (size_t j = 0; j <= cols && j < A.vrules.size(); ++j) {
            for (int k = 0; k < A.vrules[j]; ++k) {
                double bx = boundary[j] - ruleW / 2;
                if (j == 0)
                    bx = k * ruleW;
                else if (j == cols)
                    bx = totalW - (k + 1) * ruleW;
                box->add(ruleBox(ruleW, top, top - H, color), bx, 0);
            }
        }
        // The cells and rules already set the extents, but empty rows and the gaps at the edges
        // must count too.
        box->h = std::max(box->h, top);
        box->d = std::max(box->d, H - top);
        // The depth is 1 when the array stands directly in the outermost list, the only place
        // where row offsets are also offsets from the formula's baseline. Tags are laid out in
        // text style and left out of the array's box.
        if (m_listDepth == 1) {
            for (size_t i = 0; i < rows && i < A.tags.size(); ++i) {
                if (A.tags[i])
                    rowTags.push_back({baseY[i] - top, list(*A.tags[i], {1, false}, color)});
            }
        }
        return box;
    }

private:
    const MathFonts &F;
    double m_scale[4];
    int m_listDepth = 0;
};

// Turns the tree into flat lists with absolute positions. `runIndex` maps a face, size and colour
// to a run in the output, so glyphs that share them are painted together wherever they stand in
// the formula.
struct Flattener {
    const MathFonts &F;
    LaidOutFormula &out;
    QMap<std::tuple<uint8_t, float, QRgb>, size_t> runIndex;

    void walk(const Box &b, double x, double y)
    {
        switch (b.k) {
        case Box::Glyph: {
            const auto key = std::make_tuple(b.face, float(b.size), b.color);
            auto it = runIndex.find(key);
            size_t idx;
            if (it == runIndex.end()) {
                idx = out.runs.size();
                runIndex.insert(key, idx);
                GlyphRunEm r;
                r.face = b.face;
                r.size = float(b.size);
                r.color = b.color;
                out.runs.push_back(std::move(r));
            } else {
                idx = *it;
            }
            // The reference is taken after any push_back above, since growing the vector would
            // invalidate an earlier one.
            GlyphRunEm &r = out.runs[idx];
            r.glyphs.push_back(b.glyph);
            r.xs.push_back(float(x));
            r.ys.push_back(float(y));
            out.inkLeft = std::min(out.inkLeft, x + b.inkL);
            out.inkRight = std::max(out.inkRight, x + b.inkR);
            // `inkTop` grows upward from the baseline and `inkBottom` downward, while y points
            // down, hence the opposite signs.
            out.inkTop = std::max(out.inkTop, b.h - y);
            out.inkBottom = std::max(out.inkBottom, b.d + y);
            break;
        }
        case Box::Rule: {
            RuleEm r;
            r.x = float(x);
            // A rule is stored by its top edge: with h 0.27 and d -0.23 at y = 0 it starts at
            // -0.27 and is 0.04 high.
            r.y = float(y - b.h);
            r.w = float(b.w);
            r.h = float(b.h + b.d);
            r.color = b.color;
            r.diagonal = b.diagonal;
            r.thickness = float(b.thickness);
            out.rules.push_back(r);
            out.inkLeft = std::min(out.inkLeft, x);
            out.inkRight = std::max(out.inkRight, x + b.w);
            out.inkTop = std::max(out.inkTop, b.h - y);
            out.inkBottom = std::max(out.inkBottom, b.d + y);
            break;
        }
        case Box::List:
            for (const Child &c : b.kids)
                walk(*c.box, x + c.x, y + c.y);
            break;
        }
    }
};

} // namespace

LaidOutFormula layoutMathList(const MathList &list, int style, const MathFonts &fonts)
{
    return layoutFormula(list, nullptr, style, fonts);
}

LaidOutFormula layoutFormula(const MathList &list, const ListP &tag, int style, const MathFonts &fonts)
{
    Layouter l(fonts);
    // The style is clamped because it indexes the table of four scales. Colour 0 stands for no
    // colour chosen, so uncoloured glyphs and rules carry 0 in the output.
    BoxP root = l.list(list, {std::clamp(style, 0, 3), false}, 0);
    // The row tags are moved out before the formula's own tag is laid out, and that tag joins them
    // on the baseline of the whole formula.
    std::vector<std::pair<double, BoxP>> tags = std::move(l.rowTags);
    if (tag)
        tags.push_back({0.0, l.list(*tag, {1, false}, 0)});
    std::vector<double> breaks = std::move(l.breaks);
    if (!tags.empty()) {
        // tags right-aligned at the far right; the same room on the left keeps the formula centred
        double tagW = 0;
        for (const auto &t : tags)
            tagW = std::max(tagW, t.second->w);
        const double gap = 1.0;
        // With a widest tag of 1.5 and a formula 10 wide, the frame is 2 * 2.5 + 10 = 15 wide, the
        // formula starts at 2.5 and the tags end at 15.
        auto framed = emptyBox(2 * (tagW + gap) + root->w);
        framed->add(root, tagW + gap, 0);
        for (const auto &t : tags)
            framed->add(t.second, framed->w - t.second->w, t.first);
        root = framed;
        // The break positions refer to the formula without its frame, and a tagged formula is
        // reported as having none.
        breaks.clear();
    }
    LaidOutFormula out;
    out.breaks = std::move(breaks);
    out.tagged = !tags.empty();
    out.width = root->w;
    out.height = root->h;
    out.depth = root->d;
    // The ink bounds start as the box itself and the walk can only widen them, so they also cover
    // glyphs that stick out, such as lapped or smashed content.
    out.inkLeft = 0;
    out.inkRight = root->w;
    out.inkTop = root->h;
    out.inkBottom = root->d;
    Flattener f{fonts, out, {}};
    f.walk(*root, 0, 0);
    return out;
}

} // namespace tex
