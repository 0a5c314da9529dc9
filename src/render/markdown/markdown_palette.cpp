/*
 * Picks and corrects colours so that message text stays readable in either theme. There are two
 * ways in: codeTheme adjusts a highlight table before a code block is built, and enforceContrast
 * repairs the text runs of a document already filled. Both rely on ensureContrast, which measures
 * with contrast and moves a colour with mix. The measures ignore alpha, so translucent colours go
 * through blend first. The only lasting state is the dark highlight table, built on first use.
 */
#include "markdown_palette.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

#include <cmath>
#include <vector>

namespace MarkdownPalette {

namespace {

// Turns one sRGB component (0 to 1) into linear light, which the weights in luminance need. Near
// black the curve is a straight line: 0.04 gives about 0.0031.
double channel(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Moves from a (t = 0) to b (t = 1) on the encoded components, not in linear light. The result is
// opaque whatever the inputs' alpha.
QColor mix(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

} // namespace

double luminance(const QColor &c)
{
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so argument order does not matter and results run from 1 to
    // 21 (white and black: 1.05 / 0.05).
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor blend(const QColor &top, const QColor &bottom)
{
    const double t = top.alphaF();
    // The alpha becomes the mixing step: black at alpha 51 over white gives t = 0.2, a grey of
    // 204.
    return mix(bottom, QColor(top.red(), top.green(), top.blue()), t);
}

QColor ensureContrast(const QColor &fg, const QColor &bg, double ratio)
{
    const QColor opaqueFg = fg.alpha() == 255 ? fg : blend(fg, bg);
    if (contrast(opaqueFg, bg) >= ratio)
        return fg;
    // At luminance 0.18 black reaches 0.23 / 0.05 = 4.6 and white 1.05 / 0.23 = 4.57, so the
    // default ratio plus the search margin is within reach on either side.
    const QColor target = luminance(bg) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    // the smallest step towards black or white that reaches the ratio
    double lo = 0, hi = 1;
    // hi either passed the test or is still 1, so returning it gives plain black or white when a
    // larger ratio cannot be reached.
    for (int i = 0; i < 20; ++i) {
        const double mid = (lo + hi) / 2;
        if (contrast(mix(opaqueFg, target, mid), bg) >= ratio + 0.05) // margin for 8-bit rounding
            hi = mid;
        else
            lo = mid;
    }
    return mix(opaqueFg, target, hi);
}

QColor pageBackground(bool dark)
{
    // the surface of the conversation: tone 98 in light, 6 in dark; a shade darker (lighter)
    // than any scheme's so that contrast measured here holds in all of them
    return dark ? QColor(0x1D, 0x1B, 0x20) : QColor(0xF7, 0xF2, 0xF9);
}

QColor codeBackground(bool dark, bool wrapped)
{
    // codeFrame paints its dark table with the same 0x2D2D2D written out there; change both
    // together, or contrast is measured against the wrong shade.
    if (dark)
        return wrapped ? QColor(0x1E, 0x1E, 0x1E) : QColor(0x2D, 0x2D, 0x2D);
    // wrapped: the highest surface container at half opacity over the surface, as dark as the
    // schemes make it; otherwise the code shade of the text
    return wrapped ? QColor(0xE8, 0xE0, 0xEA) : QColor(0xEF, 0xF1, 0xF3);
}

const HighlightTheme &a11yDarkTheme()
{
    static const HighlightTheme theme = [] {
        HighlightTheme t;
        auto colour = [&t](std::initializer_list<const char *> names, quint32 c) {
            for (const char *n : names) {
                MdTextStyle s;
                s.color = c;
                t.insert(QString::fromLatin1(n), s);
            }
        };
        colour({"comment", "quote"}, 0xFFD4D0AB);
        colour({"variable", "template-variable", "tag", "name", "selector-id", "selector-class", "regexp",
                "deletion"},
               0xFFFFA07A);
        colour({"number", "built_in", "builtin-name", "literal", "type", "params", "meta", "link"}, 0xFFF5AB35);
        colour({"attribute"}, 0xFFFFD700);
        colour({"string", "symbol", "bullet", "addition"}, 0xFFABE338);
        colour({"title", "section"}, 0xFF00E0E0);
        colour({"keyword", "selector-tag"}, 0xFFDCC6E0);
        MdTextStyle root;
        root.color = 0xFFF8F8F2;
        root.background = 0xFF2B2B2B;
        t.insert(QStringLiteral("root"), root);
        MdTextStyle em;
        em.italic = true;
        t.insert(QStringLiteral("emphasis"), em);
        MdTextStyle strong;
        strong.fontWeight = 700;
        t.insert(QStringLiteral("strong"), strong);
        return t;
    }();
    return theme;
}

HighlightTheme codeTheme(const HighlightTheme &configured, bool dark, bool wrapped)
{
    // A copy, so the shared dark table and the configured one stay untouched.
    HighlightTheme t = dark ? a11yDarkTheme() : configured;
    const QColor bg = codeBackground(dark, wrapped);
    for (auto it = t.begin(); it != t.end(); ++it) {
        if (it->background) // "root": its own background, not drawn inside the frame
            continue;
        // Entries such as "emphasis" and "strong" carry no colour and keep inheriting one.
        if (it->color)
            it->color = ensureContrast(QColor::fromRgba(*it->color), bg).rgba();
    }
    return t;
}

QColor darkCounterpart(const QColor &light)
{
    // The match is exact and includes alpha: a translucent version of a listed colour passes
    // through unchanged.
    switch (light.rgba()) {
    case 0xFF57606A: return QColor(0x91, 0x98, 0xA1); // quote text
    case 0xFF0969DA: return QColor(0x44, 0x93, 0xF8); // links
    case 0xFFD0D7DE: return QColor(0x3D, 0x44, 0x4D); // quote bar, rule
    case 0xFFD7DDE3: return QColor(0x3D, 0x44, 0x4D); // heading rule
    default: return light;
    }
}

void enforceContrast(QTextDocument *doc, int from, bool dark, const QColor &pageBg)
{
    struct Change {
        int position, length;
        QTextCharFormat format;
    };
    std::vector<Change> changes; // applied after the walk: formats change the fragments
    for (QTextBlock b = doc->findBlock(from); b.isValid(); b = b.next()) {
        QColor behind = pageBg;
        if (QTextTable *table = QTextCursor(b).currentTable()) {
            const QBrush tb = table->format().background();
            if (tb.style() != Qt::NoBrush)
                behind = blend(tb.color(), pageBg);
        }
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            if (!frag.isValid())
                continue;
            QTextCharFormat f = frag.charFormat();
            if (f.isImageFormat() || !f.hasProperty(QTextFormat::ForegroundBrush))
                continue;
            QColor fg = f.foreground().color();
            const QColor bg = f.hasProperty(QTextFormat::BackgroundBrush) && f.background().style() != Qt::NoBrush
                ? blend(f.background().color(), behind)
                : behind;
            // The lookup comes first because a colour already shifted for contrast would no longer
            // match its table entry.
            QColor fixed = dark ? darkCounterpart(fg) : fg;
            fixed = ensureContrast(fixed, bg);
            if (fixed == fg)
                continue;
            f.setForeground(fixed);
            changes.push_back({frag.position(), frag.length(), f});
        }
    }
    for (const Change &ch : changes) {
        QTextCursor c(doc);
        c.setPosition(ch.position);
        c.setPosition(ch.position + ch.length, QTextCursor::KeepAnchor);
        // This replaces the run's whole format; the stored copy carries its font, link and other
        // properties along. Text length does not change, so later positions stay valid.
        c.setCharFormat(ch.format);
    }
}

} // namespace MarkdownPalette
