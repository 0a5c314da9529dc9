/*
 * Flattens the highlighter's trees of classed nodes into lists of styled text runs. Code passes
 * through the shared Highlighter, then a depth-first walk that looks classes up in a theme, and
 * trailing white space is cut either before highlighting (one line) or after it (whole blocks).
 * Only the theme lasts between calls; the cache of merged formats is made anew for each
 * conversion.
 */
#include "code_spans.h"

namespace {

QTextCharFormat colour(QRgb argb)
{
    QTextCharFormat f;
    f.setForeground(QColor::fromRgba(argb));
    return f;
}

// The walk keeps a pointer to the theme entry that decides the colour; the merge with the block
// style is done once per entry and walk, since one block has few distinct classes.
struct Converter {
    const QTextCharFormat &blockStyle;
    const HiTheme &theme;
    QList<StyledRun> &out;
    // Keyed by the address of a theme entry, which holds only while the theme is unchanged; it
    // must outlive the walk.
    QHash<const QTextCharFormat *, QTextCharFormat> merged;

    // inherited stays null until an ancestor's class is found in the theme. An escape inside a
    // "string" node thus stays green, while a "number" inside a "property" node, a class the light
    // theme lacks, still gets its own colour.
    void run(const HiNode &node, const QTextCharFormat *inherited)
    {
        const QTextCharFormat *token = inherited;
        if (!token && !node.className.isEmpty()) {
            auto it = theme.constFind(node.className);
            if (it != theme.constEnd())
                token = &*it;
        }
        if (node.isLeaf()) {
            if (node.text.isEmpty())
                return;
            StyledRun r{node.text, std::nullopt};
            if (token) {
                auto m = merged.constFind(token);
                if (m == merged.constEnd()) {
                    QTextCharFormat f = *token;
                    // The order decides who wins: merging blockStyle into the token's copy lets a
                    // foreground set by the block replace the token's.
                    f.merge(blockStyle);
                    m = merged.insert(token, f);
                }
                r.format = *m;
            }
            out.append(std::move(r));
            return;
        }
        for (const HiNode &child : node.children)
            run(child, token);
    }
};

} // namespace

const HiTheme &a11yLightTheme()
{
    // Built on first use and not changed afterwards, so the entry addresses cached during a walk
    // stay valid.
    static const HiTheme theme = [] {
        HiTheme t;
        for (const char *c : {"comment", "quote"})
            t.insert(QLatin1String(c), colour(0xFF696969));
        for (const char *c : {"variable", "template-variable", "tag", "name", "selector-id",
                              "selector-class", "regexp", "deletion"})
            t.insert(QLatin1String(c), colour(0xFFD91E18));
        for (const char *c : {"number", "built_in", "builtin-name", "literal", "type", "params",
                              "meta", "link", "attribute"})
            t.insert(QLatin1String(c), colour(0xFFAA5D00));
        for (const char *c : {"string", "symbol", "bullet", "addition"})
            t.insert(QLatin1String(c), colour(0xFF008000));
        for (const char *c : {"title", "section"})
            t.insert(QLatin1String(c), colour(0xFF007FAA));
        for (const char *c : {"keyword", "selector-tag"})
            t.insert(QLatin1String(c), colour(0xFF7928A1));
        QTextCharFormat root = colour(0xFF545454);
        root.setBackground(QColor::fromRgba(0xFFFEFEFE));
        t.insert(QStringLiteral("root"), root);
        // Sets no colour, yet still counts as a token style: a keyword nested in emphasised text
        // turns italic and loses its purple.
        QTextCharFormat emphasis;
        emphasis.setFontItalic(true);
        t.insert(QStringLiteral("emphasis"), emphasis);
        QTextCharFormat strong;
        strong.setFontWeight(700);
        t.insert(QStringLiteral("strong"), strong);
        return t;
    }();
    return theme;
}

QList<StyledRun> convertHiNodes(const QList<HiNode> &nodes, const QTextCharFormat &blockStyle,
                                const HiTheme &theme)
{
    QList<StyledRun> out;
    Converter c{blockStyle, theme, out, {}};
    for (const HiNode &n : nodes)
        c.run(n, nullptr);
    return out;
}

QList<StyledRun> highLightSpans(const QString &line, const QString &language,
                                const QTextCharFormat &style)
{
    return convertHiNodes(Highlighter::instance().highlight(line.left(trimmedLength(line)), language), style);
}

QList<QList<StyledRun>> convertHiLines(const QList<QList<HiNode>> &lines,
                                       const QTextCharFormat &style)
{
    QList<QList<StyledRun>> out;
    out.reserve(lines.size());
    for (const QList<HiNode> &line : lines) {
        QList<StyledRun> runs = convertHiNodes(line, style);
        // A line of only white space becomes an empty list but is still appended, so the result
        // keeps one entry per input line.
        trimTrailingWhitespace(runs);
        out.append(std::move(runs));
    }
    return out;
}

QList<QList<StyledRun>> highlightCodeLines(const QString &code, const QString &language,
                                           const QTextCharFormat &style)
{
    return convertHiLines(Highlighter::instance().highlightLines(code, language), style);
}
