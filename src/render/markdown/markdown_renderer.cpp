#include "markdown_renderer.h"

#include "markdown_palette.h"

#include "highlight/code_spans.h"
#include "highlight/highlighter.h"
#include "tex/tex_renderer.h"

#include <QAbstractTextDocumentLayout>
#include <QCache>
#include <QMutex>
#include <QPainter>
#include <QSet>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include <limits>

// Block properties read back by the view to draw quote bars, rules and code frames.
namespace MarkdownBlockProperty {
constexpr int QuoteDepth = QTextFormat::UserProperty + 1;
constexpr int QuoteColor = QTextFormat::UserProperty + 2;
constexpr int RuleColor = QTextFormat::UserProperty + 3;  // heading rule / horizontal rule
constexpr int RuleSpace = QTextFormat::UserProperty + 4;  // gap between text and rule (-1: rule block)
constexpr int RuleHeight = QTextFormat::UserProperty + 5;
constexpr int QuoteLeft = QTextFormat::UserProperty + 6;  // x of each enclosing quote's bar
constexpr int Spacer = QTextFormat::UserProperty + 7;     // an empty block the next element may use
constexpr int CodeSlot = QTextFormat::UserProperty + 8;   // the slot number of a framed code block
constexpr int CodeText = QTextFormat::UserProperty + 9;   // its text exactly as written
constexpr int CodeLanguage = QTextFormat::UserProperty + 10;
constexpr int DetailsSummary = QTextFormat::UserProperty + 11; // the disclosure block it heads
constexpr int DetailsPath = QTextFormat::UserProperty + 12;    // the disclosure blocks holding it
}
// Character properties: the Markdown source of a picture (formula, image, task box), and
// characters that only place a picture and are no part of the text.
namespace MarkdownCharProperty {
constexpr int Source = QTextFormat::UserProperty + 20;
constexpr int Filler = QTextFormat::UserProperty + 21;
constexpr int Piece = QTextFormat::UserProperty + 22;  // the formula a picture is a piece of
// what a formula's picture was drawn from (MarkdownRenderer::FormulaPicture)
constexpr int FormulaTex = QTextFormat::UserProperty + 23;
constexpr int FormulaDisplay = QTextFormat::UserProperty + 24;
constexpr int FormulaSize = QTextFormat::UserProperty + 25;
constexpr int FormulaFirst = QTextFormat::UserProperty + 26;
constexpr int FormulaColor = QTextFormat::UserProperty + 27;
constexpr int PieceLeft = QTextFormat::UserProperty + 28;
constexpr int DetailsMarker = QTextFormat::UserProperty + 29; // a disclosure triangle
}

namespace {

constexpr qreal kParagraphSize = 16;
// Deeper than this, a block shows as its plain text (the span tree is kept shallower than this).
constexpr int kMaxRenderDepth = 64;

// Text layout finds no line break in a long word and its cost then grows with the square of the
// word's length: words longer than kLongWord get a break opportunity (a zero-width space) after
// every kLongWord characters.
constexpr int kLongWord = 64;

QString breakLongWords(const QString &text)
{
    if (text.size() <= kLongWord)
        return text;
    QString out;
    int run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isSpace() || c == MarkdownRenderer::kWordBreak) {
            run = 0;
        } else if (++run > kLongWord && !c.isLowSurrogate() && !c.isMark()) {
            if (out.isNull())
                out = text.left(i);
            out += MarkdownRenderer::kWordBreak;
            run = 1;
        }
        if (!out.isNull())
            out += c;
    }
    return out.isNull() ? text : out;
}

// Formula pictures one document may hold, in device pixels (4 bytes each); past it formulas
// show as their source.
constexpr qint64 kDocumentFormulaPixels = 24LL * 1024 * 1024;
// A display formula wider than this is set as pieces that wrap at its breaks.
constexpr qreal kBreakableFormulaWidth = 400;
const char *const kFormulaPixelsProperty = "quorlinFormulaPixels";

// Counts a formula picture against the document's budget; a picture already in the document
// (same resource name) costs nothing again.
bool claimFormulaPixels(QTextDocument *doc, const QString &name, const QImage &img)
{
    QVariantHash held = doc->property(kFormulaPixelsProperty).toHash();
    if (held.contains(name))
        return true;
    qint64 used = 0;
    for (auto it = held.cbegin(); it != held.cend(); ++it)
        used += it.value().toLongLong();
    const qint64 pixels = qint64(img.width()) * img.height();
    if (used + pixels > kDocumentFormulaPixels)
        return false;
    held.insert(name, pixels);
    doc->setProperty(kFormulaPixelsProperty, held);
    return true;
}

// Numbered environments number their rows 1, 2, 3... across a whole document: the document
// keeps, for each formula that numbered rows, its position and the next number after it.
const char *const kEquationsProperty = "quorlinEquations";

int nextEquationAt(QTextDocument *doc, int position)
{
    int next = 1;
    for (const QVariant &v : doc->property(kEquationsProperty).toList())
        if (const QPoint p = v.toPoint(); p.x() < position)
            next = p.y();
    return next;
}

void noteEquations(QTextDocument *doc, int position, int next)
{
    QVariantList held = doc->property(kEquationsProperty).toList();
    held.append(QPoint(position, next));
    doc->setProperty(kEquationsProperty, held);
}

// Forgets the numbers of formulas from `position` on (the text there is gone).
void forgetEquationsFrom(QTextDocument *doc, int position)
{
    QVariantList held = doc->property(kEquationsProperty).toList();
    held.erase(std::remove_if(held.begin(), held.end(), [&](const QVariant &v) { return v.toPoint().x() >= position; }),
               held.end());
    doc->setProperty(kEquationsProperty, held);
}

// Disclosure blocks (<details>) of a document, numbered in order: for each, where its summary
// block starts and where the top-level block that ended it starts (-1 while it is open). Kept
// on the document because a disclosure block may open in one top-level block and end in a
// later one. Whether each is expanded is kept apart and survives truncation and rebuilding, so
// a block the user opened stays open while the answer streams or the theme changes.
const char *const kDetailsProperty = "quorlinDetails";
const char *const kDetailsStateProperty = "quorlinDetailsExpanded";

// Each list is kept as one shared value: taken out of the document while a block is rendered,
// so adding to it copies nothing.
QList<QPoint> detailsRecords(const QTextDocument *doc)
{
    return doc->property(kDetailsProperty).value<QList<QPoint>>();
}

void setDetailsRecords(QTextDocument *doc, const QList<QPoint> &records)
{
    doc->setProperty(kDetailsProperty, QVariant::fromValue(records));
}

QList<bool> detailsStates(const QTextDocument *doc)
{
    return doc->property(kDetailsStateProperty).value<QList<bool>>();
}

void setDetailsStates(QTextDocument *doc, const QList<bool> &states)
{
    doc->setProperty(kDetailsStateProperty, QVariant::fromValue(states));
}

// Disclosure blocks past these show their summary as a line of text and hold nothing: hostile
// text with thousands of them stays cheap.
constexpr int kMaxOpenDetails = 8;
constexpr int kMaxDetails = 256;

// Forgets the disclosure blocks that start at `position` or later, and reopens those that a
// block from there on ended.
void forgetDetailsFrom(QTextDocument *doc, int position)
{
    QList<QPoint> records = detailsRecords(doc);
    while (!records.isEmpty() && records.last().x() >= position)
        records.removeLast();
    for (QPoint &r : records)
        if (r.y() >= position)
            r.setY(-1);
    setDetailsRecords(doc, records);
}

bool detailsExpanded(const QTextDocument *doc, int ordinal)
{
    return detailsStates(doc).value(ordinal);
}

// Adds `ordinals` to the disclosure blocks holding the blocks from `fromBlock` to `toBlock`.
void markDetailsContent(QTextDocument *doc, const QList<int> &ordinals, int fromBlock, int toBlock)
{
    for (QTextBlock b = doc->findBlockByNumber(fromBlock); b.isValid() && b.blockNumber() <= toBlock; b = b.next()) {
        QTextBlockFormat bf = b.blockFormat();
        QVariantList path = bf.property(MarkdownBlockProperty::DetailsPath).toList();
        for (int ordinal : ordinals)
            if (!path.contains(ordinal))
                path.append(ordinal);
        bf.setProperty(MarkdownBlockProperty::DetailsPath, path);
        QTextCursor(b).setBlockFormat(bf);
    }
}

// A display formula's picture between two no-break spaces: Qt Quick's text item places a
// picture that starts a line at the line's left edge, whatever the alignment, and the next one
// after the glyphs before it; the spaces give it glyphs to follow and keep it in the middle.
// With `breaks` (x of each break, after relations and binary operators) the picture is set as
// pieces cut there, with a zero-width space between them: where the view is narrower than the
// formula, the text layout wraps it there, as TeX breaks a long formula; where it is wide
// enough, the pieces sit side by side as one picture.
void insertDisplayFormula(QTextDocument *doc, QTextCursor &cursor, const QTextImageFormat &whole,
                          const QImage &img, const QList<qreal> &breaks)
{
    // Copying gives the formula's source once, whichever of its pieces the selection holds; the
    // characters that place them are no part of the text.
    QTextCharFormat filler;
    filler.setProperty(MarkdownCharProperty::Filler, true);
    cursor.insertText(QString(QChar(0x00A0)), filler);
    if (breaks.isEmpty()) {
        doc->addResource(QTextDocument::ImageResource, QUrl(whole.name()), img);
        cursor.insertImage(whole);
        cursor.insertText(QString(QChar(0x00A0)), filler);
        return;
    }
    const qreal dpr = img.devicePixelRatio();
    QList<qreal> cuts = breaks;
    cuts.append(whole.width());
    qreal from = 0;
    int index = 0;
    for (const qreal to : std::as_const(cuts)) {
        const int x0 = qRound(from * dpr), x1 = std::min(img.width(), qRound(to * dpr));
        if (x1 <= x0)
            continue;
        QImage piece = img.copy(x0, 0, x1 - x0, img.height());
        piece.setDevicePixelRatio(dpr);
        const QString name = whole.name() + QStringLiteral("#") + QString::number(index++);
        doc->addResource(QTextDocument::ImageResource, QUrl(name), piece);
        QTextImageFormat f = whole;
        f.setName(name);
        f.setWidth((x1 - x0) / dpr);
        f.setProperty(MarkdownCharProperty::Piece, whole.name());
        f.setProperty(MarkdownCharProperty::PieceLeft, x0 / dpr);
        if (index > 1)
            cursor.insertText(QString(QChar(0x200B)), filler);
        cursor.insertImage(f);
        from = to;
    }
    cursor.insertText(QString(QChar(0x00A0)), filler);
}

// Qt Quick's text item draws a picture that starts a line at the line's left edge even in a
// centred or right-aligned block (a table cell); a no-break space before it gives it glyphs to
// follow, as for display formulas.
void placePictureInAlignedLine(QTextCursor &cursor)
{
    const Qt::Alignment a = cursor.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
    if (cursor.position() != cursor.block().position() || !(a & (Qt::AlignHCenter | Qt::AlignRight)))
        return;
    QTextCharFormat filler;
    filler.setProperty(MarkdownCharProperty::Filler, true);
    cursor.insertText(QString(QChar(0x00A0)), filler);
}

QColor argb(quint32 c)
{
    return QColor::fromRgba(c);
}

} // namespace

QList<HiRun> convertHiNodes(const QList<HiNode> &nodes, const MdTextStyle &style, const HighlightTheme &theme)
{
    QList<HiRun> out;
    std::function<void(const HiNode &, const OptStyle &)> walk = [&](const HiNode &n, const OptStyle &inherited) {
        OptStyle token = inherited;
        if (!token && !n.className.isEmpty()) {
            const auto it = theme.constFind(n.className);
            if (it != theme.constEnd())
                token = *it;
        }
        if (n.isLeaf()) {
            if (!n.text.isEmpty())
                // the token's colour and weight over the block's style (inside a quote the
                // block inherits the quote's text colour, which would paint every token)
                out.append({n.text, token ? OptStyle(style.merge(*token)) : std::nullopt});
            return;
        }
        for (const HiNode &c : n.children)
            walk(c, token);
    };
    for (const HiNode &n : nodes)
        walk(n, std::nullopt);
    return out;
}

QList<HiRun> highLightSpans(const QString &line, const QString &language, const MdTextStyle &style,
                            const HighlightTheme &theme)
{
    return convertHiNodes(Highlighter::instance().highlight(line.left(trimmedLength(line)), language), style, theme);
}

namespace {

// The lines of a code block highlighted as one text: a line alone is often no valid code
// ("FROM users u", "} else {", "case 1:") and would lose its colours. Each line without its
// trailing white space.
QList<QList<HiRun>> highlightBlock(const QStringList &lines, const QString &language, const MdTextStyle &style,
                                   const HighlightTheme &theme)
{
    // Remembered by language and text: a code block rebuilt while an answer streams in, shown
    // again or in the other theme is not highlighted twice.
    static QCache<QString, QList<QList<HiNode>>> cache(8 * 1024 * 1024);
    static QMutex mutex;
    const QString text = lines.join(u'\n');
    const QString key = language + QChar(0) + text;
    QList<QList<HiNode>> nodes;
    bool hit = false;
    {
        QMutexLocker lock(&mutex);
        if (const auto *cached = cache.object(key)) {
            nodes = *cached;
            hit = true;
        }
    }
    if (!hit) {
        nodes = Highlighter::instance().highlightLines(text, language);
        QMutexLocker lock(&mutex);
        cache.insert(key, new QList<QList<HiNode>>(nodes), int(qMin<qsizetype>(key.size() + 16, 1 << 22)));
    }
    QList<QList<HiRun>> out;
    out.reserve(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QList<HiRun> runs = i < nodes.size() ? convertHiNodes(nodes[i], style, theme) : QList<HiRun>{};
        trimTrailingWhitespace(runs);
        out.append(std::move(runs));
    }
    return out;
}

} // namespace

QUrl MarkdownResources::imageUrl(const QString &src)
{
    return QUrl(QStringLiteral("mdimage:") + QString::fromLatin1(src.toUtf8().toHex()));
}

QString MarkdownResources::srcOf(const QUrl &url)
{
    if (url.scheme() != QLatin1String("mdimage"))
        return {};
    return QString::fromUtf8(QByteArray::fromHex(url.path().toLatin1()));
}

namespace {
// Emoji: pictographs, and text symbols followed by the emoji presentation selector, go to the
// colour emoji font at the size of the text around them.
const QString kEmojiFamily = QStringLiteral("Noto Color Emoji");

bool isPictograph(char32_t c)
{
    return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x1FC00 && c <= 0x1FFFD);
}
bool isTextSymbol(char32_t c)
{
    return (c >= 0x2190 && c <= 0x21FF) || (c >= 0x2300 && c <= 0x23FF) || (c >= 0x2460 && c <= 0x27BF)
           || (c >= 0x2900 && c <= 0x297F) || (c >= 0x2B00 && c <= 0x2BFF) || c == 0x00A9 || c == 0x00AE
           || c == 0x203C || c == 0x2049 || c == 0x2122 || c == 0x2139 || c == 0x3030 || c == 0x303D
           || c == 0x3297 || c == 0x3299;
}
bool continuesEmoji(char32_t c)
{
    return c == 0xFE0F || c == 0x200D || c == 0x20E3 || (c >= 0x1F3FB && c <= 0x1F3FF)
           || (c >= 0xE0020 && c <= 0xE007F);
}

// Splits `text` into runs; `emoji` tells which runs are emoji.
template <typename F>
void forEachEmojiRun(const QString &text, F &&emit)
{
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0xA9; })) {
        emit(text, false);
        return;
    }
    const QList<uint> cps = text.toUcs4();
    QList<bool> isEmoji(cps.size(), false);
    for (qsizetype i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        const bool next16 = i + 1 < cps.size() && cps[i + 1] == 0xFE0F;
        if (isPictograph(c) || (isTextSymbol(c) && next16)
            || ((c == '#' || c == '*' || (c >= '0' && c <= '9')) && next16 && i + 2 < cps.size() && cps[i + 2] == 0x20E3)) {
            isEmoji[i] = true;
            qsizetype j = i + 1;
            while (j < cps.size() && (continuesEmoji(cps[j]) || (cps[j - 1] == 0x200D))) {
                isEmoji[j] = true;
                ++j;
            }
            i = j - 1;
        }
    }
    qsizetype start = 0;
    for (qsizetype i = 1; i <= cps.size(); ++i)
        if (i == cps.size() || isEmoji[i] != isEmoji[start]) {
            emit(QString::fromUcs4(reinterpret_cast<const char32_t *>(cps.constData() + start), i - start),
                 isEmoji[start]);
            start = i;
        }
}
} // namespace

struct MarkdownRenderer::Ctx {
    QTextDocument *doc = nullptr;
    QTextCursor cursor;
    bool fresh = false;       // the cursor's block is empty and not used by any element yet
    qreal leftMargin = 0;     // block quotes indent their content
    int quoteDepth = 0;
    int listLevel = 0;
    QString linkHref;         // runs inside a link become anchors
    bool resume = false;      // a display formula interrupted the paragraph
    QTextBlockFormat resumeFormat;
    int depth = 0;            // nesting of the node being rendered
    // Disclosure blocks whose content is being rendered, outermost first: each one's number in
    // the document and the first block of its content here. Those from index detailsBase on
    // belong to the container being rendered and end with it.
    struct OpenDetails {
        int ordinal;
        int firstBlock;
        bool expanded;
    };
    QList<OpenDetails> details;
    qsizetype detailsBase = 0;
    int rootStart = 0;
    QList<QPoint> detailsRecords; // the document's, while this block is rendered
    QList<bool> detailsStates;
    int ignoredDetails = 0;       // heads past the limits whose ends are still to come
    // Inside a collapsed disclosure block: nothing is rendered but the heads and ends of the
    // blocks inside it (their numbers stay the same whichever blocks are expanded).
    bool collapsed() const
    {
        return std::any_of(details.begin(), details.end(), [](const OpenDetails &d) { return !d.expanded; });
    }
    static bool isDetailsMark(const SpanNode &node)
    {
        return node.kind() == SpanKind::Details || node.kind() == SpanKind::DetailsEnd;
    }

    void newBlock(const QTextBlockFormat &bf, const QTextCharFormat &cf = {})
    {
        if (fresh) {
            cursor.setBlockFormat(bf);
            cursor.setBlockCharFormat(cf);
            fresh = false;
        } else {
            cursor.insertBlock(bf, cf);
        }
        resume = false;
    }
    void insert(QString text, QTextCharFormat cf)
    {
        if (resume) {
            // The line after a display formula starts at its first word.
            qsizetype first = 0;
            while (first < text.size() && text.at(first).isSpace())
                ++first;
            if (first == text.size())
                return;
            text.remove(0, first);
            newBlock(resumeFormat);
        }
        if (!linkHref.isEmpty()) {
            cf.setAnchor(true);
            cf.setAnchorHref(linkHref);
        }
        forEachEmojiRun(breakLongWords(text), [&](const QString &run, bool emoji) {
            if (!emoji) {
                cursor.insertText(run, cf);
                return;
            }
            QTextCharFormat ef = cf;
            ef.setFontFamilies(QStringList{kEmojiFamily});
            if (!ef.hasProperty(QTextFormat::FontPixelSize))
                ef.setProperty(QTextFormat::FontPixelSize, int(kParagraphSize));
            cursor.insertText(run, ef);
        });
    }
};


QTextCharFormat MarkdownRenderer::charFormat(const MdTextStyle &s, QTextCharFormat f)
{
    if (s.fontSize)
        f.setProperty(QTextFormat::FontPixelSize, int(qRound(*s.fontSize)));
    if (s.fontWeight)
        f.setFontWeight(*s.fontWeight);
    if (s.italic)
        f.setFontItalic(*s.italic);
    if (s.color)
        f.setForeground(argb(*s.color));
    if (s.background)
        f.setBackground(argb(*s.background));
    if (s.underline)
        f.setFontUnderline(*s.underline);
    if (s.lineThrough)
        f.setFontStrikeOut(*s.lineThrough);
    if (s.fontFamily)
        f.setFontFamilies(QStringList{*s.fontFamily});
    if (s.verticalAlign)
        f.setVerticalAlignment(*s.verticalAlign == 1   ? QTextCharFormat::AlignSuperScript
                               : *s.verticalAlign == 2 ? QTextCharFormat::AlignSubScript
                                                       : QTextCharFormat::AlignNormal);
    return f;
}

bool MarkdownRenderer::isWrappedCodeBlock(const SpanNode &root)
{
    const CodeBlockNode *b = codeBlockOf(root);
    return b && b->preConfig().wrapper;
}

const CodeBlockNode *MarkdownRenderer::codeBlockOf(const SpanNode &root)
{
    if (!root.isElement())
        return nullptr;
    const auto &children = static_cast<const ElementNode &>(root).children();
    if (children.size() != 1)
        return nullptr;
    return children.front()->as<CodeBlockNode>();
}

void MarkdownRenderer::prepareDocument(QTextDocument *doc) const
{
    forgetEquationsFrom(doc, 0);
    forgetDetailsFrom(doc, 0);
    doc->setDocumentMargin(0);
    doc->setIndentWidth(32);
    QFont f = doc->defaultFont();
    f.setPixelSize(int(kParagraphSize));
    doc->setDefaultFont(f);
}

int MarkdownRenderer::appendRoot(QTextDocument *doc, const SpanNode &root) const
{
    Ctx ctx;
    ctx.doc = doc;
    ctx.cursor = QTextCursor(doc);
    ctx.cursor.movePosition(QTextCursor::End);
    // An empty document, or one ending in a spacer the next element may use (a code slot is an
    // empty block too, but a used one).
    ctx.fresh = (doc->characterCount() <= 1 && !ctx.cursor.block().blockFormat().hasProperty(MarkdownBlockProperty::CodeSlot))
                || (ctx.cursor.block().length() == 1
                    && ctx.cursor.block().blockFormat().boolProperty(MarkdownBlockProperty::Spacer));
    const int start = ctx.fresh ? ctx.cursor.block().position() : ctx.cursor.position() + 1;
    const int firstBlock = ctx.fresh ? ctx.cursor.block().blockNumber() : ctx.cursor.block().blockNumber() + 1;
    ctx.rootStart = start;
    // Disclosure blocks still open after the blocks before this one hold it too.
    ctx.detailsRecords = detailsRecords(doc);
    ctx.detailsStates = detailsStates(doc);
    doc->setProperty(kDetailsProperty, QVariant());
    doc->setProperty(kDetailsStateProperty, QVariant());
    for (qsizetype i = 0; i < ctx.detailsRecords.size(); ++i)
        if (ctx.detailsRecords[i].y() < 0)
            ctx.details.append({int(i), firstBlock, !collapsibleDetails || ctx.detailsStates.value(i)});
    if (root.isElement())
        blockChildren(static_cast<const ElementNode &>(root), ctx);
    setDetailsRecords(doc, ctx.detailsRecords);
    setDetailsStates(doc, ctx.detailsStates);
    const int lastBlock = ctx.cursor.block().blockNumber();
    // Disclosure blocks still open hold the blocks of this one after their heads. Inner ones
    // (later heads) start later: each run of blocks is marked once with all that hold it.
    QList<int> holding;
    for (qsizetype i = 0; i < ctx.details.size();) {
        const int from = qMax(ctx.details[i].firstBlock, firstBlock);
        for (; i < ctx.details.size() && qMax(ctx.details[i].firstBlock, firstBlock) == from; ++i)
            holding.append(ctx.details[i].ordinal);
        const int to = i < ctx.details.size() ? qMax(ctx.details[i].firstBlock, firstBlock) - 1 : lastBlock;
        markDetailsContent(doc, holding, from, to);
    }
    // Margin around every top-level block (one that added no block, such as the end of a
    // disclosure block or a block inside a collapsed one, has none).
    QTextBlock first = doc->findBlockByNumber(firstBlock);
    QTextBlock last = ctx.cursor.block();
    if (lastBlock < firstBlock || (lastBlock == firstBlock && ctx.fresh))
        return start;
    if (first.isValid() && !QTextCursor(first).currentTable()) {
        // The text layout keeps only the larger of two margins that meet; blocks are spaced by
        // both (8 under one and 8 over the next), so the top margin of a block after another
        // holds the other one too.
        const qreal above = first.previous().isValid() ? 2 * m_theme.linesMargin : m_theme.linesMargin;
        QTextCursor c(first);
        QTextBlockFormat bf = first.blockFormat();
        bf.setTopMargin(bf.topMargin() + above);
        c.setBlockFormat(bf);
    }
    if (last.isValid() && !QTextCursor(last).currentTable() && !ctx.fresh) {
        QTextCursor c(last);
        QTextBlockFormat bf = last.blockFormat();
        bf.setBottomMargin(bf.bottomMargin() + m_theme.linesMargin);
        c.setBlockFormat(bf);
    }
    MarkdownPalette::enforceContrast(doc, start, m_theme.dark, MarkdownPalette::pageBackground(m_theme.dark));
    return start;
}

void MarkdownRenderer::truncate(QTextDocument *doc, int position)
{
    forgetEquationsFrom(doc, position);
    forgetDetailsFrom(doc, position);
    QTextCursor c(doc);
    c.setPosition(qBound(0, position, doc->characterCount() - 1));
    c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    QTextBlockFormat bf;
    bf.setProperty(MarkdownBlockProperty::Spacer, true);
    bf.setLineHeight(1, QTextBlockFormat::FixedHeight);
    c.setBlockFormat(bf);
    c.setBlockCharFormat(QTextCharFormat());
}

QList<MarkdownRenderer::Decoration> MarkdownRenderer::decorations(QTextDocument *doc)
{
    QList<Decoration> out;
    QAbstractTextDocumentLayout *layout = doc->documentLayout();
    layout->documentSize(); // finishes a layout that may still be running in steps
    const qreal width = doc->textWidth() > 0 ? doc->textWidth() : doc->size().width();
    QHash<int, qsizetype> openBars; // x of a bar -> its index in `out`, while blocks continue it
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        const QTextBlockFormat bf = b.blockFormat();
        // The block's rect starts at its text (below the top margin).
        const QRectF r = layout->blockBoundingRect(b);
        qreal textHeight = b.layout() ? b.layout()->boundingRect().height() : r.height();
        // A code slot's line is as tall as the frame the view lays over it, not as its 1 px text.
        if (bf.hasProperty(MarkdownBlockProperty::CodeSlot))
            textHeight = qMax(textHeight, bf.lineHeight());
        QHash<int, qsizetype> stillOpen;
        if (bf.hasProperty(MarkdownBlockProperty::QuoteColor)) {
            const QColor colour = bf.property(MarkdownBlockProperty::QuoteColor).value<QColor>();
            const qreal top = r.top() - 2;
            const qreal bottom = r.top() + textHeight + 2;
            for (const QVariant &v : bf.property(MarkdownBlockProperty::QuoteLeft).toList()) {
                const qreal x = v.toReal();
                const int key = qRound(x * 4);
                const auto it = openBars.constFind(key);
                if (it != openBars.constEnd()) {
                    out[*it].rect.setBottom(bottom);
                    stillOpen.insert(key, *it);
                } else {
                    out.append({QRectF(x, top, 4, bottom - top), colour});
                    stillOpen.insert(key, out.size() - 1);
                }
            }
        }
        openBars = stillOpen;
        if (bf.hasProperty(MarkdownBlockProperty::RuleColor)) {
            const QColor colour = bf.property(MarkdownBlockProperty::RuleColor).value<QColor>();
            const qreal space = bf.doubleProperty(MarkdownBlockProperty::RuleSpace);
            const qreal height = bf.doubleProperty(MarkdownBlockProperty::RuleHeight);
            const qreal left = r.left() + bf.leftMargin();
            const qreal y = space >= 0 ? r.top() + textHeight + space : r.top();
            out.append({QRectF(left, y, qMax<qreal>(0, width - left), height), colour});
        }
    }
    return out;
}

void MarkdownRenderer::blockChildren(const ElementNode &node, Ctx &ctx) const
{
    // Inline content directly under a block container (HTML blocks, unknown tags) forms paragraphs.
    bool inParagraph = false;
    for (const auto &child : node.children()) {
        if (ctx.collapsed() && !Ctx::isDetailsMark(*child)) {
            inParagraph = false;
            continue;
        }
        switch (child->kind()) {
        case SpanKind::Text:
        case SpanKind::Code:
        case SpanKind::Link:
        case SpanKind::Del:
        case SpanKind::Strong:
        case SpanKind::Em:
        case SpanKind::Image:
        case SpanKind::Br:
        case SpanKind::Input:
        case SpanKind::Underline:
        case SpanKind::Mark:
        case SpanKind::Sub:
        case SpanKind::Sup:
        case SpanKind::Kbd:
            if (!inParagraph) {
                QTextBlockFormat bf;
                bf.setLeftMargin(ctx.leftMargin);
                bf.setProperty(MarkdownBlockProperty::QuoteDepth, ctx.quoteDepth);
                ctx.newBlock(bf);
                inParagraph = true;
            }
            inlines(*child, ctx);
            break;
        case SpanKind::Latex:
            if (!inParagraph && static_cast<const LatexNode &>(*child).isInline()) {
                QTextBlockFormat bf;
                bf.setLeftMargin(ctx.leftMargin);
                ctx.newBlock(bf);
                inParagraph = true;
            }
            inlines(*child, ctx);
            break;
        default:
            inParagraph = false;
            block(*child, ctx);
        }
    }
}

void MarkdownRenderer::paragraph(const ElementNode &node, Ctx &ctx, QTextBlockFormat bf) const
{
    bf.setLeftMargin(ctx.leftMargin);
    bf.setProperty(MarkdownBlockProperty::QuoteDepth, ctx.quoteDepth);
    const OptStyle st = node.style();
    if (st && st->height)
        bf.setLineHeight(*st->height * 100, QTextBlockFormat::ProportionalHeight);
    ctx.newBlock(bf, charFormat(st.value_or(MdTextStyle{})));
    ctx.resumeFormat = bf;
    for (const auto &c : node.children())
        inlines(*c, ctx);
}

namespace {
struct DepthGuard {
    explicit DepthGuard(int &depth) : d(depth) { ++d; }
    ~DepthGuard() { --d; }
    int &d;
};
} // namespace

void MarkdownRenderer::block(const SpanNode &node, Ctx &ctx) const
{
    const DepthGuard guard(ctx.depth);
    if (ctx.depth > kMaxRenderDepth) {
        ctx.insert(spanPlainText(node), charFormat(node.style().value_or(MdTextStyle{})));
        return;
    }
    switch (node.kind()) {
    case SpanKind::Paragraph:
        paragraph(static_cast<const ElementNode &>(node), ctx, {});
        return;
    case SpanKind::Heading: {
        const auto &h = static_cast<const HeadingNode &>(node);
        const HeadingConfig &c = h.headingConfig();
        QTextBlockFormat bf;
        bf.setTopMargin(c.padding.top);
        bf.setBottomMargin(c.padding.bottom);
        bf.setHeadingLevel(h.level());
        if (c.divider) {
            const OptStyle ps = h.parentStyle();
            const quint32 colour = (ps && ps->color) ? *ps->color : c.divider->color;
            bf.setProperty(MarkdownBlockProperty::RuleColor, QColor::fromRgba(colour));
            bf.setProperty(MarkdownBlockProperty::RuleSpace, c.divider->space);
            bf.setProperty(MarkdownBlockProperty::RuleHeight, c.divider->height);
            bf.setBottomMargin(c.padding.bottom + c.divider->space + c.divider->height);
        }
        paragraph(h, ctx, bf);
        return;
    }
    case SpanKind::Blockquote: {
        const auto &q = static_cast<const BlockquoteNode &>(node);
        const BlockquoteConfig &c = q.blockquoteConfig();
        const qreal saved = ctx.leftMargin;
        QTextBlockFormat spacer; // the quote's outer margin and inner spacing
        ctx.quoteDepth++;
        ctx.leftMargin += c.sideWith + c.padding.left;
        const int firstBlock = ctx.fresh ? ctx.cursor.block().blockNumber() : ctx.cursor.block().blockNumber() + 1;
        const qsizetype detailsBase = ctx.detailsBase;
        ctx.detailsBase = ctx.details.size();
        blockChildren(q, ctx);
        closeDetails(ctx, ctx.detailsBase); // disclosure blocks left open inside the quote
        ctx.detailsBase = detailsBase;
        // The first and last block of the quote carry its margins; every block its bar colour.
        for (QTextBlock b = ctx.doc->findBlockByNumber(firstBlock); b.isValid(); b = b.next()) {
            QTextCursor bc(b);
            if (bc.currentTable())
                continue;
            QTextBlockFormat bf = b.blockFormat();
            if (!bf.hasProperty(MarkdownBlockProperty::QuoteColor))
                bf.setProperty(MarkdownBlockProperty::QuoteColor, QColor::fromRgba(c.sideColor));
            // One bar per enclosing quote, outermost first.
            QVariantList lefts = bf.property(MarkdownBlockProperty::QuoteLeft).toList();
            lefts.prepend(saved);
            bf.setProperty(MarkdownBlockProperty::QuoteLeft, lefts);
            if (b.blockNumber() == firstBlock)
                bf.setTopMargin(bf.topMargin() + c.margin.top + c.padding.top);
            if (b == ctx.cursor.block())
                bf.setBottomMargin(bf.bottomMargin() + c.margin.bottom + c.padding.bottom);
            bc.setBlockFormat(bf);
            if (b == ctx.cursor.block())
                break;
        }
        ctx.quoteDepth--;
        ctx.leftMargin = saved;
        return;
    }
    case SpanKind::UlOrOl:
        list(static_cast<const UlOrOLNode &>(node), ctx);
        return;
    case SpanKind::Details:
        detailsHead(static_cast<const DetailsNode &>(node), ctx, {}, false);
        return;
    case SpanKind::DetailsEnd:
        detailsEnd(ctx);
        return;
    case SpanKind::CodeBlock: {
        const auto &code = static_cast<const CodeBlockNode &>(node);
        if (onCodeBlock && code.preConfig().wrapper)
            codeSlot(code, ctx);
        else
            codeFrame(code, ctx);
        return;
    }
    case SpanKind::Table:
        table(static_cast<const TableNode &>(node), ctx);
        return;
    case SpanKind::Hr: {
        const auto &hr = static_cast<const HrNode &>(node);
        QTextBlockFormat bf;
        bf.setLeftMargin(ctx.leftMargin);
        bf.setLineHeight(hr.hrConfig().height, QTextBlockFormat::FixedHeight);
        bf.setProperty(MarkdownBlockProperty::RuleColor, QColor::fromRgba(hr.hrConfig().color));
        bf.setProperty(MarkdownBlockProperty::RuleSpace, -1.0);
        bf.setProperty(MarkdownBlockProperty::RuleHeight, hr.hrConfig().height);
        QTextCharFormat cf;
        cf.setProperty(QTextFormat::FontPixelSize, 1);
        ctx.newBlock(bf, cf);
        return;
    }
    case SpanKind::Latex:
        formula(static_cast<const LatexNode &>(node), ctx);
        return;
    default:
        if (node.isElement())
            blockChildren(static_cast<const ElementNode &>(node), ctx);
        else
            inlines(node, ctx);
    }
}

void MarkdownRenderer::list(const UlOrOLNode &node, Ctx &ctx) const
{
    const bool ordered = node.tag() == QLatin1String("ol");
    // Items of this list have a depth equal to the number of lists above this one.
    int depth = 0;
    for (const ElementNode *p = node.parent(); p; p = p->parent())
        if (p->kind() == SpanKind::UlOrOl)
            ++depth;
    int firstNumber = 1;
    if (!node.children().empty())
        if (const auto *li = node.children().front()->as<ListNode>())
            firstNumber = li->index() + 1;
    // Numbered lists that start at 1 and bulleted lists use native markers, which text selection
    // skips; a list starting elsewhere writes its numbers as text.
    const bool native = !ordered || firstNumber == 1;
    QTextListFormat lf;
    static const QTextListFormat::Style bullets[] = {QTextListFormat::ListDisc, QTextListFormat::ListCircle,
                                                     QTextListFormat::ListSquare};
    lf.setStyle(ordered ? QTextListFormat::ListDecimal : bullets[depth % 3]);
    lf.setIndent(ctx.listLevel + 1);
    QTextList *list = nullptr;
    ctx.listLevel++;
    const qreal marginBottom = node.listConfig().marginBottom;
    for (const auto &child : node.children()) {
        const auto *li = child->as<ListNode>();
        if (!li)
            continue;
        QTextBlockFormat bf;
        bf.setLeftMargin(ctx.leftMargin);
        bf.setBottomMargin(marginBottom);
        bf.setProperty(MarkdownBlockProperty::QuoteDepth, ctx.quoteDepth);
        // A task item shows its box in the marker column instead of a bullet.
        const bool box = li->isCheckbox();
        if (!native)
            bf.setIndent(ctx.listLevel);
        else if (box)
            bf.setIndent(ctx.listLevel - 1);
        if (box && native)
            bf.setLeftMargin(ctx.leftMargin + 8);
        ctx.newBlock(bf, charFormat(li->style().value_or(MdTextStyle{})));
        if (box) {
            checkBox(static_cast<const InputNode &>(*li->children().front()).checked(), ctx);
        } else if (native) {
            if (!list)
                list = ctx.cursor.createList(lf);
            else
                list->add(ctx.cursor.block());
        } else {
            QTextCharFormat cf = charFormat(li->style().value_or(MdTextStyle{}));
            ctx.cursor.insertText(QString::number(li->index() + 1) + QStringLiteral(". "), cf);
        }
        ctx.resumeFormat = ctx.cursor.blockFormat();
        bool first = true;
        bool itemBlockUsed = false;
        const qsizetype detailsBase = ctx.detailsBase;
        ctx.detailsBase = ctx.details.size();
        for (const auto &c : li->children()) {
            if (c->kind() == SpanKind::Input && first) {
                first = false;
                continue;
            }
            first = false;
            if (ctx.collapsed() && !Ctx::isDetailsMark(*c))
                continue;
            if (c->kind() == SpanKind::Details) {
                QTextBlockFormat pbf;
                pbf.setIndent(ctx.listLevel);
                pbf.setBottomMargin(marginBottom);
                detailsHead(static_cast<const DetailsNode &>(*c), ctx, pbf, !itemBlockUsed);
                itemBlockUsed = true;
                continue;
            }
            if (c->kind() == SpanKind::DetailsEnd) {
                detailsEnd(ctx);
                continue;
            }
            if (c->kind() == SpanKind::UlOrOl) {
                this->list(static_cast<const UlOrOLNode &>(*c), ctx);
                itemBlockUsed = true;
                continue;
            }
            if (c->kind() == SpanKind::Paragraph) {
                if (!itemBlockUsed) {
                    for (const auto &ic : static_cast<const ElementNode &>(*c).children())
                        inlines(*ic, ctx);
                    itemBlockUsed = true;
                } else {
                    QTextBlockFormat pbf;
                    pbf.setIndent(ctx.listLevel);
                    pbf.setLeftMargin(ctx.leftMargin);
                    pbf.setBottomMargin(marginBottom);
                    paragraph(static_cast<const ElementNode &>(*c), ctx, pbf);
                }
                continue;
            }
            if (c->kind() == SpanKind::CodeBlock || c->kind() == SpanKind::Table
                || c->kind() == SpanKind::Blockquote || c->kind() == SpanKind::Hr
                || c->kind() == SpanKind::Heading) {
                const qreal saved = ctx.leftMargin;
                ctx.leftMargin += 32 * ctx.listLevel;
                block(*c, ctx);
                ctx.leftMargin = saved;
                itemBlockUsed = true;
                continue;
            }
            inlines(*c, ctx);
            itemBlockUsed = true;
        }
        closeDetails(ctx, ctx.detailsBase); // disclosure blocks left open inside the item
        ctx.detailsBase = detailsBase;
    }
    ctx.listLevel--;
}

void MarkdownRenderer::detailsHead(const DetailsNode &node, Ctx &ctx, QTextBlockFormat bf, bool inItemBlock) const
{
    // The summary line: a triangle that turns when the block is expanded, then the summary.
    const MdTextStyle style = node.style().value_or(MdTextStyle{});
    QList<QPoint> &records = ctx.detailsRecords;
    const int ordinal = int(records.size());
    if (ordinal >= kMaxDetails || ctx.details.size() >= kMaxOpenDetails) {
        ++ctx.ignoredDetails;
        if (!ctx.collapsed())
            paragraph(node, ctx, bf);
        return;
    }
    QList<bool> &states = ctx.detailsStates;
    while (states.size() <= ordinal)
        states.append(states.size() == ordinal && node.initiallyOpen());
    const bool expanded = !collapsibleDetails || states.value(ordinal);
    if (ctx.collapsed()) { // inside a collapsed block: counted, not shown
        records.append(QPoint(ctx.rootStart, -1));
        ctx.details.append({ordinal, std::numeric_limits<int>::max(), expanded});
        return;
    }
    if (!inItemBlock) {
        bf.setLeftMargin(ctx.leftMargin);
        bf.setProperty(MarkdownBlockProperty::QuoteDepth, ctx.quoteDepth);
        ctx.newBlock(bf, charFormat(style));
    } else if (ctx.resume) {
        ctx.newBlock(ctx.resumeFormat);
    }
    ctx.resume = false;
    records.append(QPoint(ctx.cursor.block().position(), -1));
    QTextBlockFormat head = ctx.cursor.blockFormat();
    head.setProperty(MarkdownBlockProperty::DetailsSummary, ordinal);
    ctx.cursor.setBlockFormat(head);
    QTextCharFormat marker = charFormat(style);
    marker.setProperty(MarkdownCharProperty::Filler, true);
    marker.setProperty(MarkdownCharProperty::DetailsMarker, true);
    ctx.cursor.insertText(QString(expanded ? QChar(0x25BE) : QChar(0x25B8)) + QChar(0x00A0), marker);
    ctx.resumeFormat = head;
    ctx.resumeFormat.clearProperty(MarkdownBlockProperty::DetailsSummary);
    if (node.children().empty())
        ctx.insert(QStringLiteral("Details"), charFormat(style));
    for (const auto &c : node.children())
        inlines(*c, ctx);
    ctx.resume = false;
    ctx.details.append({ordinal, ctx.cursor.block().blockNumber() + 1, expanded});
}

void MarkdownRenderer::closeDetails(Ctx &ctx, qsizetype base) const
{
    const int last = ctx.cursor.block().blockNumber();
    while (ctx.details.size() > base) {
        const Ctx::OpenDetails d = ctx.details.takeLast();
        markDetailsContent(ctx.doc, {d.ordinal}, d.firstBlock, last);
        if (d.ordinal < ctx.detailsRecords.size())
            ctx.detailsRecords[d.ordinal].setY(ctx.rootStart);
    }
}

void MarkdownRenderer::detailsEnd(Ctx &ctx) const
{
    if (ctx.ignoredDetails > 0)
        --ctx.ignoredDetails;
    else if (ctx.details.size() > ctx.detailsBase)
        closeDetails(ctx, ctx.details.size() - 1);
}

void MarkdownRenderer::table(const TableNode &node, Ctx &ctx) const
{
    // Column count from the header's first row; rows gathered in order.
    struct Row {
        const ElementNode *tr;
        bool head;
    };
    QList<Row> rows;
    int columns = 0;
    for (const auto &section : node.children()) {
        if (!section->isElement())
            continue;
        const bool head = section->kind() == SpanKind::THead;
        for (const auto &tr : static_cast<const ElementNode &>(*section).children()) {
            if (tr->kind() != SpanKind::Tr)
                continue;
            const auto &row = static_cast<const ElementNode &>(*tr);
            if (head && rows.isEmpty())
                columns = int(row.children().size());
            rows.append({&row, head});
        }
    }
    if (rows.isEmpty() || columns == 0)
        return;
    // The table follows an empty 1 px block, which holds the space above a top-level table (the
    // margins around every top-level block).
    if (!ctx.fresh) {
        QTextBlockFormat bf;
        bf.setLineHeight(1, QTextBlockFormat::FixedHeight);
        ctx.newBlock(bf);
    }
    ctx.fresh = false;
    const OptStyle ps = node.parentStyle();
    QTextTableFormat tf;
    tf.setBorder(1);
    tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    tf.setBorderBrush((ps && ps->color) ? argb(*ps->color) : QColor(Qt::gray));
    tf.setBorderCollapse(false);
    tf.setCellSpacing(0);
    tf.setCellPadding(0);
    // The text layout gives the first block after a table no top margin: a top-level table keeps
    // the space of both margins under it.
    tf.setTopMargin(ctx.depth <= 1 ? 0 : m_theme.linesMargin);
    tf.setBottomMargin(ctx.depth <= 1 ? 2 * m_theme.linesMargin : m_theme.linesMargin);
    tf.setLeftMargin(ctx.leftMargin);
    tf.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    QList<QTextLength> widths;
    for (int i = 0; i < columns; ++i)
        widths << QTextLength(QTextLength::PercentageLength, 100.0 / columns);
    tf.setColumnWidthConstraints(widths);
    QTextTable *t = ctx.cursor.insertTable(int(rows.size()), columns, tf);
    const TableConfig tc; // paddings
    for (int r = 0; r < rows.size(); ++r) {
        const auto &cells = rows[r].tr->children();
        for (int col = 0; col < columns && col < int(cells.size()); ++col) {
            QTextTableCell cell = t->cellAt(r, col);
            QTextTableCellFormat cf = cell.format().toTableCellFormat();
            const MdInsets &pad = rows[r].head ? tc.headPadding : tc.bodyPadding;
            cf.setLeftPadding(pad.left);
            cf.setRightPadding(pad.right);
            cf.setTopPadding(pad.top);
            cf.setBottomPadding(pad.bottom);
            Ctx cellCtx;
            cellCtx.doc = ctx.doc;
            cellCtx.cursor = cell.firstCursorPosition();
            cellCtx.fresh = true;
            cellCtx.depth = ctx.depth;
            QTextBlockFormat bf;
            if (rows[r].head) {
                bf.setAlignment(Qt::AlignHCenter);
            } else if (const auto *td = cells[size_t(col)]->as<TdNode>()) {
                const QString a = td->alignment();
                if (a == QLatin1String("center"))
                    bf.setAlignment(Qt::AlignHCenter);
                else if (a == QLatin1String("right"))
                    bf.setAlignment(Qt::AlignRight);
            }
            cellCtx.newBlock(bf);
            cellCtx.resumeFormat = bf;
            if (cells[size_t(col)]->isElement())
                for (const auto &c : static_cast<const ElementNode &>(*cells[size_t(col)]).children())
                    inlines(*c, cellCtx);
            // The cell's format lives on its first character: set it once the content is in.
            t->cellAt(r, col).setFormat(cf);
        }
    }
    ctx.cursor = QTextCursor(ctx.doc);
    ctx.cursor.setPosition(t->lastPosition() + 1);
    ctx.fresh = true;
    QTextBlockFormat after;
    after.setProperty(MarkdownBlockProperty::Spacer, true);
    after.setLineHeight(1, QTextBlockFormat::FixedHeight);
    ctx.cursor.setBlockFormat(after);
}

qreal MarkdownRenderer::codeSlotHeight(int lines)
{
    // 8 above the frame, a 40 high header, 16 padding above and below the code, 8 below.
    return 8 + 40 + 16 + kCodeLineHeight * qMax(1, lines) + 16 + 8;
}

void MarkdownRenderer::codeSlot(const CodeBlockNode &node, Ctx &ctx) const
{
    // An empty block of the frame's height; the view lays the CodeWrapper over it.
    QTextBlockFormat bf;
    bf.setLeftMargin(ctx.leftMargin);
    bf.setProperty(MarkdownBlockProperty::QuoteDepth, ctx.quoteDepth);
    bf.setLineHeight(codeSlotHeight(int(node.lines().size())), QTextBlockFormat::FixedHeight);
    bf.setNonBreakableLines(true);
    bf.setProperty(MarkdownBlockProperty::CodeSlot, onCodeBlock(node));
    bf.setProperty(MarkdownBlockProperty::CodeText, node.text());
    bf.setProperty(MarkdownBlockProperty::CodeLanguage, node.language().value_or(QString()));
    if (ctx.cursor.block().length() == 1 && !ctx.cursor.block().textList()
        && !ctx.cursor.block().blockFormat().hasProperty(MarkdownBlockProperty::CodeSlot))
        ctx.fresh = true; // an empty block before it that nothing uses
    QTextCharFormat cf;
    cf.setProperty(QTextFormat::FontPixelSize, 1);
    ctx.newBlock(bf, cf);
    // One invisible character: a text item takes a document of empty blocks for an empty one and
    // gives it one line's height, so an answer that is only a code block would not make room for it.
    cf.setProperty(MarkdownCharProperty::Filler, true);
    ctx.cursor.insertText(QString(QChar(0x200B)), cf);
    ctx.resumeFormat = QTextBlockFormat();
    ctx.resumeFormat.setLeftMargin(ctx.leftMargin);
    ctx.resume = true;
}

QList<MarkdownRenderer::CodeSlot> MarkdownRenderer::codeSlots(QTextDocument *doc)
{
    QList<CodeSlot> out;
    QAbstractTextDocumentLayout *layout = doc->documentLayout();
    layout->documentSize();
    const qreal width = doc->textWidth() > 0 ? doc->textWidth() : doc->size().width();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        const QTextBlockFormat bf = b.blockFormat();
        if (!bf.hasProperty(MarkdownBlockProperty::CodeSlot))
            continue;
        const QRectF r = layout->blockBoundingRect(b);
        const qreal left = bf.leftMargin() + bf.indent() * doc->indentWidth();
        out.append({bf.intProperty(MarkdownBlockProperty::CodeSlot),
                    QRectF(left, r.top(), qMax<qreal>(0, width - left), bf.lineHeight())});
    }
    return out;
}

QList<MarkdownRenderer::DetailsHead> MarkdownRenderer::detailsHeads(QTextDocument *doc)
{
    QList<DetailsHead> out;
    const QList<QPoint> records = detailsRecords(doc);
    if (records.isEmpty())
        return out;
    QAbstractTextDocumentLayout *layout = doc->documentLayout();
    layout->documentSize();
    for (qsizetype i = 0; i < records.size(); ++i) {
        const QTextBlock b = doc->findBlock(records[i].x());
        if (!b.isValid() || b.blockFormat().intProperty(MarkdownBlockProperty::DetailsSummary) != i
            || !b.blockFormat().hasProperty(MarkdownBlockProperty::DetailsSummary))
            continue;
        DetailsHead h{int(i), {}, {}, detailsExpanded(doc, int(i))};
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (!it.fragment().charFormat().boolProperty(MarkdownCharProperty::Filler))
                h.summary += it.fragment().text();
        h.summary.replace(QChar::LineSeparator, QLatin1Char(' '));
        h.summary.remove(kWordBreak);
        h.summary = h.summary.trimmed();
        if (b.layout() && b.layout()->lineCount() > 0) {
            // the summary's lines, from the triangle to the end of the longest line
            const QRectF r = layout->blockBoundingRect(b);
            const QTextLayout *tl = b.layout();
            qreal left = r.right(), right = r.left();
            for (int l = 0; l < tl->lineCount(); ++l) {
                const QTextLine line = tl->lineAt(l);
                left = qMin(left, r.left() + line.x());
                right = qMax(right, r.left() + line.x() + line.naturalTextWidth());
            }
            const QRectF text = tl->boundingRect();
            h.rect = QRectF(left, r.top() + text.top(), qMax<qreal>(0, right - left), text.height());
        }
        out.append(h);
    }
    return out;
}

bool MarkdownRenderer::isDetailsExpanded(const QTextDocument *doc, int ordinal)
{
    return detailsExpanded(doc, ordinal);
}

bool MarkdownRenderer::setDetailsExpanded(QTextDocument *doc, int ordinal, bool expanded)
{
    QList<bool> states = detailsStates(doc);
    if (ordinal < 0 || ordinal >= states.size() || states[ordinal] == expanded)
        return false;
    states[ordinal] = expanded;
    setDetailsStates(doc, states);
    return true;
}

int MarkdownRenderer::detailsPosition(const QTextDocument *doc, int ordinal)
{
    return detailsRecords(doc).value(ordinal, QPoint(-1, -1)).x();
}

int MarkdownRenderer::codeSlotAt(QTextDocument *doc, int position)
{
    const QTextBlock b = doc->findBlock(position);
    if (!b.isValid() || !b.blockFormat().hasProperty(MarkdownBlockProperty::CodeSlot))
        return -1;
    return b.blockFormat().intProperty(MarkdownBlockProperty::CodeSlot);
}

QString MarkdownRenderer::markdownText(QTextDocument *doc, int from, int to)
{
    if (from > to)
        std::swap(from, to);
    from = qMax(0, from);
    to = qMin(to, doc->characterCount() - 1);
    // The text of one block between the bounds, pictures as their source.
    const auto blockText = [&](const QTextBlock &b) {
        QString out;
        QString piecesOf; // the sliced formula whose source is out already
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const int fs = qMax(f.position(), from);
            const int fe = qMin(f.position() + f.length(), to);
            if (fs >= fe)
                continue;
            const QTextCharFormat cf = f.charFormat();
            if (cf.boolProperty(MarkdownCharProperty::Filler))
                continue;
            if (cf.hasProperty(MarkdownCharProperty::Piece)) {
                const QString whole = cf.stringProperty(MarkdownCharProperty::Piece);
                if (whole != piecesOf)
                    out += cf.stringProperty(MarkdownCharProperty::Source);
                piecesOf = whole;
                continue;
            }
            piecesOf.clear();
            if (cf.isImageFormat() || cf.hasProperty(MarkdownCharProperty::Source)) {
                for (int i = fs; i < fe; ++i)
                    out += cf.stringProperty(MarkdownCharProperty::Source);
                continue;
            }
            out += f.text().mid(fs - f.position(), fe - fs);
        }
        out.replace(QChar::LineSeparator, QLatin1Char('\n'));
        out.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        out.remove(QChar::ObjectReplacementCharacter);
        out.remove(MarkdownRenderer::kWordBreak);
        return out;
    };
    QStringList lines;
    QSet<QTextTable *> tablesDone;
    // Disclosure blocks whose head is in the range, innermost last: their content (shown or
    // not) is copied between the tags it was written with.
    QList<int> openedDetails;
    const auto closeDetailsBefore = [&](const QTextBlockFormat &bf) {
        const QVariantList path = bf.property(MarkdownBlockProperty::DetailsPath).toList();
        while (!openedDetails.isEmpty() && !path.contains(openedDetails.last())) {
            openedDetails.removeLast();
            lines << QStringLiteral("</details>") << QString();
        }
    };
    QTextBlock b = doc->findBlock(from);
    for (; b.isValid() && b.position() <= to; b = b.next()) {
        const QTextBlockFormat bf = b.blockFormat();
        if (bf.boolProperty(MarkdownBlockProperty::Spacer) && b.length() <= 1)
            continue;
        closeDetailsBefore(bf);
        if (bf.hasProperty(MarkdownBlockProperty::DetailsSummary) && b.position() + b.length() - 1 >= from) {
            // a collapsed block shows (and copies as) its summary only
            const int ordinal = bf.intProperty(MarkdownBlockProperty::DetailsSummary);
            const QString summary = blockText(b).trimmed();
            if (!b.next().blockFormat().property(MarkdownBlockProperty::DetailsPath).toList().contains(ordinal)) {
                lines << summary;
                continue;
            }
            lines << QStringLiteral("<details><summary>") + summary + QStringLiteral("</summary>") << QString();
            openedDetails.append(ordinal);
            continue;
        }
        if (QTextTable *t = QTextCursor(b).currentTable()) {
            if (tablesDone.contains(t))
                continue;
            tablesDone.insert(t);
            for (int r = 0; r < t->rows(); ++r) {
                QStringList cells;
                bool any = false;
                for (int c = 0; c < t->columns(); ++c) {
                    const QTextTableCell cell = t->cellAt(r, c);
                    QStringList cellText;
                    for (auto it = cell.begin(); !it.atEnd(); ++it) {
                        const QTextBlock cb = it.currentBlock();
                        if (cb.isValid()) {
                            // a row is copied when some of its text is in the range
                            if (cb.position() + cb.length() - 1 > from && cb.position() < to)
                                any = true;
                            cellText << blockText(cb);
                        }
                    }
                    cells << cellText.join(QLatin1Char(' '));
                }
                if (any)
                    lines << cells.join(QLatin1Char('\t'));
            }
            continue;
        }
        QString prefix = QStringLiteral("> ").repeated(bf.intProperty(MarkdownBlockProperty::QuoteDepth));
        if (bf.hasProperty(MarkdownBlockProperty::CodeSlot)) {
            QString code = bf.stringProperty(MarkdownBlockProperty::CodeText);
            if (!code.endsWith(QLatin1Char('\n')))
                code += QLatin1Char('\n');
            QString fenced = QStringLiteral("```") + bf.stringProperty(MarkdownBlockProperty::CodeLanguage)
                             + QLatin1Char('\n') + code + QStringLiteral("```");
            if (!prefix.isEmpty() || bf.leftMargin() > 0) {
                // inside a quote or a list item: every line keeps the container's prefix
                const QString indent = prefix.isEmpty() ? QStringLiteral("   ") : prefix;
                QStringList ls = fenced.split(QLatin1Char('\n'));
                for (QString &l : ls)
                    l.prepend(indent);
                fenced = ls.join(QLatin1Char('\n'));
            }
            lines << fenced;
            continue;
        }
        if (bf.headingLevel() > 0)
            prefix += QString(bf.headingLevel(), QLatin1Char('#')) + QLatin1Char(' ');
        if (QTextList *list = b.textList()) {
            const QTextListFormat lf = list->format();
            const int level = qMax(1, lf.indent());
            prefix += QString(2 * (level - 1), QLatin1Char(' '));
            if (lf.style() == QTextListFormat::ListDecimal)
                prefix += QString::number(list->itemNumber(b) + 1) + QStringLiteral(". ");
            else
                prefix += QStringLiteral("- ");
        }
        const QString text = blockText(b);
        if (text.isEmpty() && bf.hasProperty(MarkdownBlockProperty::RuleColor)
            && bf.doubleProperty(MarkdownBlockProperty::RuleSpace) < 0) {
            lines << QStringLiteral("---");
            continue;
        }
        if (b.position() + b.length() - 1 < from)
            continue; // only the block's end is in the range
        lines << prefix + text;
    }
    if (!openedDetails.isEmpty()) {
        closeDetailsBefore(QTextBlockFormat()); // the tags stay paired
        lines.removeLast();
    }
    return lines.join(QLatin1Char('\n'));
}

std::optional<MarkdownRenderer::FormulaPicture> MarkdownRenderer::formulaOf(const QTextFormat &format)
{
    if (!format.isImageFormat() || !format.hasProperty(MarkdownCharProperty::FormulaTex))
        return std::nullopt;
    FormulaPicture p;
    p.tex = format.stringProperty(MarkdownCharProperty::FormulaTex);
    p.display = format.boolProperty(MarkdownCharProperty::FormulaDisplay);
    p.pixelSize = format.doubleProperty(MarkdownCharProperty::FormulaSize);
    p.firstEquation = format.intProperty(MarkdownCharProperty::FormulaFirst);
    p.color = format.colorProperty(MarkdownCharProperty::FormulaColor);
    p.piece = format.hasProperty(MarkdownCharProperty::Piece);
    p.pieceLeft = format.doubleProperty(MarkdownCharProperty::PieceLeft);
    return p;
}

QImage MarkdownRenderer::checkBoxImage(bool checked, const QColor &color)
{
    QImage img(20, 20, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(3, 3, 14, 14);
    if (checked) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(box, 2, 2);
        // The tick is cut out of the box: it shows the page, which the text colour contrasts
        // with in either theme (a white tick vanished in a light box on a dark page).
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(6, 10), QPointF(9, 13), QPointF(14, 7)}));
    } else {
        p.setPen(QPen(color, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 2, 2);
    }
    return img;
}

void MarkdownRenderer::checkBox(bool checked, Ctx &ctx) const
{
    const QString name = QStringLiteral("mdcheck:%1/%2").arg(checked).arg(m_theme.textColor.name());
    ctx.doc->addResource(QTextDocument::ImageResource, QUrl(name), checkBoxImage(checked, m_theme.textColor));
    QTextImageFormat f;
    f.setName(name);
    f.setWidth(20);
    f.setHeight(20);
    f.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    f.setProperty(MarkdownCharProperty::Source, checked ? QStringLiteral("[x] ") : QStringLiteral("[ ] "));
    if (ctx.resume)
        ctx.newBlock(ctx.resumeFormat);
    ctx.cursor.insertImage(f);
    QTextCharFormat gap;
    gap.setProperty(MarkdownCharProperty::Filler, true);
    ctx.cursor.insertText(QStringLiteral(" "), gap);
}

void MarkdownRenderer::codeFrame(const CodeBlockNode &node, Ctx &ctx) const
{
    // A code block inside other blocks (or shown without a CodeWrapper): a shaded frame.
    if (!ctx.fresh) {
        QTextBlockFormat bf;
        bf.setLineHeight(1, QTextBlockFormat::FixedHeight);
        ctx.newBlock(bf);
    }
    const PreConfig &pc = node.preConfig();
    QTextTableFormat tf;
    tf.setBorder(0);
    tf.setCellSpacing(0);
    tf.setCellPadding(pc.padding.left);
    tf.setBackground(m_theme.dark ? QColor(0xFF2D2D2D) : argb(pc.decorationColor));
    tf.setTopMargin(pc.margin.top);
    tf.setBottomMargin(pc.margin.bottom);
    tf.setLeftMargin(ctx.leftMargin);
    tf.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    QTextTable *t = ctx.cursor.insertTable(1, 1, tf);
    QTextCursor c = t->cellAt(0, 0).firstCursorPosition();
    const MdTextStyle style = node.style().value_or(MdTextStyle{});
    QTextCharFormat base;
    base.setFontFamilies({QStringLiteral("monospace")});
    base.setFontFixedPitch(true);
    base.setProperty(QTextFormat::FontPixelSize, 14);
    const HighlightTheme theme = MarkdownPalette::codeTheme(pc.theme, m_theme.dark, false);
    const QStringList lines = node.lines();
    const QList<QList<HiRun>> highlighted = highlightBlock(lines, node.highlightLanguage(), style, theme);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QTextBlockFormat bf;
        bf.setNonBreakableLines(true);
        if (i == 0)
            c.setBlockFormat(bf);
        else
            c.insertBlock(bf);
        for (const HiRun &run : highlighted[i])
            c.insertText(run.text, run.style ? charFormat(*run.style, base) : base);
    }
    ctx.cursor = QTextCursor(ctx.doc);
    ctx.cursor.setPosition(t->lastPosition() + 1);
    ctx.fresh = true;
    QTextBlockFormat after;
    after.setProperty(MarkdownBlockProperty::Spacer, true);
    after.setLineHeight(1, QTextBlockFormat::FixedHeight);
    ctx.cursor.setBlockFormat(after);
}

namespace {
// Inside the frame every run keeps the frame's font: tokens set only colours and weights.
MdTextStyle frameRunStyle(MdTextStyle s)
{
    s.fontSize.reset();
    s.height.reset();
    s.fontFamily.reset();
    return s;
}

} // namespace

void MarkdownRenderer::buildCodeDocument(QTextDocument *doc, const CodeBlockNode &node) const
{
    doc->clear();
    doc->setDocumentMargin(0);
    QFont f(QStringLiteral("monospace"));
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(14);
    doc->setDefaultFont(f);
    QTextCursor c(doc);
    // one edit: a document shown by a text item is laid out once, not after every run
    c.beginEditBlock();
    const PreConfig &pc = node.preConfig();
    const MdTextStyle style = node.style().value_or(MdTextStyle{});
    const HighlightTheme theme = MarkdownPalette::codeTheme(pc.theme, m_theme.dark, true);
    const QStringList lines = node.lines();
    const QList<QList<HiRun>> highlighted = highlightBlock(lines, node.highlightLanguage(), style, theme);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QTextBlockFormat bf;
        bf.setNonBreakableLines(true);
        // one and a half times the font size (a proportional height would scale the font's
        // own line spacing, which some monospace fonts make half as tall again)
        bf.setLineHeight(f.pixelSize() * 1.5, QTextBlockFormat::FixedHeight);
        if (i == 0)
            c.setBlockFormat(bf);
        else
            c.insertBlock(bf);
        for (const HiRun &run : highlighted[i])
            c.insertText(run.text, run.style ? charFormat(frameRunStyle(*run.style)) : QTextCharFormat());
    }
    c.endEditBlock();
}

void MarkdownRenderer::formula(const LatexNode &node, Ctx &ctx) const
{
    const OptStyle ps = node.parentStyle();
    MdTextStyle style = ps.value_or(MdTextStyle{});
    if (!style.fontSize)
        style.fontSize = kParagraphSize;
    const QString content = node.content();
    const auto sourceRun = [&](bool red) {
        MdTextStyle s = style;
        if (red)
            s.color = 0xFFFF0000;
        if (!node.isInline()) {
            displayBlock(ctx);
            ctx.resume = false;
            QString text = node.textContent();
            text.replace(QLatin1Char('\n'), QChar::LineSeparator);
            ctx.cursor.insertText(text, charFormat(s));
            ctx.resume = true;
            return;
        }
        QString text = node.textContent();
        text.replace(QLatin1Char('\n'), QChar::LineSeparator);
        ctx.insert(text, charFormat(s));
    };
    if (content.isEmpty()) {
        sourceRun(false);
        return;
    }
    TexLayout layout;
    const QColor colour = m_theme.dark ? QColor(Qt::white) : QColor(Qt::black);
    const int position = ctx.cursor.position();
    const int firstEquation = nextEquationAt(ctx.doc, position);
    // every formula is set in display style, inline ones too
    const bool displayStyle = true;
    const QImage img = TexRenderer::instance().renderImage(content, *style.fontSize, displayStyle, colour,
                                                           m_theme.devicePixelRatio, &layout, firstEquation);
    if (!layout.ok || img.isNull()) {
        // Without the math engine the source shows as written; a formula it rejects shows in red.
        sourceRun(!layout.error.contains(QLatin1String("not available")));
        return;
    }
    const QString name = QStringLiteral("mdtex:%1/%2/%3/%4/%5")
                             .arg(qHash(content))
                             .arg(*style.fontSize)
                             .arg(m_theme.dark)
                             .arg(m_theme.devicePixelRatio)
                             .arg(firstEquation);
    if (!claimFormulaPixels(ctx.doc, name, img)) {
        sourceRun(false); // past the document's budget: the source, as written
        return;
    }
    if (layout.equations > 0)
        noteEquations(ctx.doc, position, firstEquation + layout.equations);
    QTextImageFormat f;
    f.setName(name);
    f.setWidth(layout.size.width());
    f.setHeight(layout.size.height());
    f.setProperty(MarkdownCharProperty::Source, node.textContent());
    f.setProperty(MarkdownCharProperty::FormulaTex, content);
    f.setProperty(MarkdownCharProperty::FormulaDisplay, displayStyle);
    f.setProperty(MarkdownCharProperty::FormulaSize, *style.fontSize);
    f.setProperty(MarkdownCharProperty::FormulaFirst, firstEquation);
    f.setProperty(MarkdownCharProperty::FormulaColor, colour);
    if (node.isInline()) {
        ctx.doc->addResource(QTextDocument::ImageResource, QUrl(name), img);
        f.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        if (ctx.resume)
            ctx.newBlock(ctx.resumeFormat);
        placePictureInAlignedLine(ctx.cursor);
        ctx.cursor.insertImage(f);
        return;
    }
    displayBlock(ctx);
    insertDisplayFormula(ctx.doc, ctx.cursor, f, img,
                         layout.size.width() > kBreakableFormulaWidth ? layout.breaks : QList<qreal>{});
    ctx.resume = true;
}

// A centred block of its own for a display formula, 16 above and below.
void MarkdownRenderer::displayBlock(Ctx &ctx) const
{
    QTextBlockFormat bf;
    bf.setAlignment(Qt::AlignHCenter);
    bf.setLeftMargin(ctx.leftMargin);
    bf.setTopMargin(16);
    bf.setBottomMargin(16);
    if (ctx.cursor.block().length() == 1) // a paragraph that starts with the formula
        ctx.fresh = true;
    ctx.newBlock(bf);
}

void MarkdownRenderer::image(const ImageNode &node, Ctx &ctx) const
{
    const QString source = QStringLiteral("![%1](%2)").arg(node.alt(), node.src());
    if (!onImage) { // nowhere to load it from: the alt text
        QTextCharFormat cf;
        cf.setProperty(MarkdownCharProperty::Source, source);
        ctx.insert(node.alt(), cf);
        return;
    }
    QTextImageFormat f;
    f.setName(MarkdownResources::imageUrl(node.src()).toString());
    if (const auto w = node.width())
        f.setWidth(*w);
    if (const auto h = node.height())
        f.setHeight(*h);
    f.setToolTip(node.alt());
    f.setProperty(MarkdownCharProperty::Source, source);
    if (!ctx.linkHref.isEmpty()) {
        f.setAnchor(true);
        f.setAnchorHref(ctx.linkHref);
    }
    if (ctx.resume)
        ctx.newBlock(ctx.resumeFormat);
    // The picture is in the document before the view lays it out: the text item reads pictures
    // only from the document's own resources.
    ctx.doc->addResource(QTextDocument::ImageResource, QUrl(f.name()), onImage(node.src(), node.alt()));
    placePictureInAlignedLine(ctx.cursor);
    ctx.cursor.insertImage(f);
}

void MarkdownRenderer::inlines(const SpanNode &node, Ctx &ctx) const
{
    const DepthGuard guard(ctx.depth);
    if (ctx.depth > kMaxRenderDepth) {
        ctx.insert(spanPlainText(node), charFormat(node.style().value_or(MdTextStyle{})));
        return;
    }
    switch (node.kind()) {
    case SpanKind::Text: {
        const auto &t = static_cast<const TextNode &>(node);
        QString text = t.text();
        text.replace(QLatin1Char('\n'), QChar::LineSeparator);
        ctx.insert(text, charFormat(t.runStyle()));
        return;
    }
    case SpanKind::Code: {
        const auto &c = static_cast<const CodeNode &>(node);
        QTextCharFormat f = charFormat(c.style().value_or(MdTextStyle{}));
        if (m_theme.dark) // the light shade would hide light text
            f.setBackground(QColor(0x40, 0x44, 0x4B, 0xCC));
        f.setFontFamilies({QStringLiteral("monospace")});
        f.setFontFixedPitch(true);
        ctx.insert(c.text(), f);
        return;
    }
    case SpanKind::Br: {
        const OptStyle s = node.parentStyle();
        ctx.insert(QString(QChar::LineSeparator), charFormat(s.value_or(MdTextStyle{})));
        return;
    }
    case SpanKind::Link: {
        const auto &l = static_cast<const LinkNode &>(node);
        const QString saved = ctx.linkHref;
        ctx.linkHref = l.href().isEmpty() ? QStringLiteral(" ") : l.href();
        for (const auto &c : l.children())
            inlines(*c, ctx);
        ctx.linkHref = saved;
        return;
    }
    case SpanKind::Image:
        image(static_cast<const ImageNode &>(node), ctx);
        return;
    case SpanKind::Latex:
        formula(static_cast<const LatexNode &>(node), ctx);
        return;
    case SpanKind::Input:
        checkBox(static_cast<const InputNode &>(node).checked(), ctx);
        return;
    case SpanKind::Hr:
    case SpanKind::CodeBlock:
    case SpanKind::Table:
    case SpanKind::UlOrOl:
    case SpanKind::Blockquote:
    case SpanKind::Heading:
    case SpanKind::Paragraph:
        block(node, ctx);
        ctx.resume = true;
        return;
    default:
        if (node.isElement())
            for (const auto &c : static_cast<const ElementNode &>(node).children())
                inlines(*c, ctx);
    }
}
