#pragma once
// MarkdownRenderer: span tree -> rich text. Top-level blocks are appended to a QTextDocument
// (one document holds a whole message, so text selection spans it). Code blocks that the
// conversation view frames in a CodeWrapper leave a slot of the frame's height in the document,
// at any depth (list items, quotes); the view lays the frame over it, and the frame's code gets
// its own small document of highlighted lines.
#include "markdown/markdown_config.h"
#include "markdown/span_node.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>
#include <QTextCharFormat>
#include <functional>
#include <optional>

class QTextDocument;
class QTextCursor;
class QTextBlockFormat;

struct MarkdownTheme {
    bool dark = false;
    QColor textColor = QColor(0x1f, 0x23, 0x28);
    qreal devicePixelRatio = 1.0;
    qreal linesMargin = 8;
};

// A run of highlighted code: its text and style (none: the frame's default).
struct HiRun {
    QString text;
    OptStyle style;
};
// Depth-first conversion of highlighter nodes: a node's token style is its parent's token style,
// else the theme entry of its class; a run's style is `style` with the token's properties over it.
QList<HiRun> convertHiNodes(const QList<struct HiNode> &nodes, const MdTextStyle &style,
                            const HighlightTheme &theme);
QList<HiRun> highLightSpans(const QString &line, const QString &language, const MdTextStyle &style,
                            const HighlightTheme &theme);

// Resource names used for images and formulas inside documents.
namespace MarkdownResources {
QUrl imageUrl(const QString &src);
QString srcOf(const QUrl &resourceUrl); // "" when the url is not an image resource
}

class MarkdownRenderer {
public:
    explicit MarkdownRenderer(MarkdownTheme theme = {}) : m_theme(std::move(theme)) {}

    // Called for every image the document shows (src and alt attributes): starts loading it and
    // answers the picture to show for now. Without it images show as their alt text.
    std::function<QImage(const QString &src, const QString &alt)> onImage;
    // Called for every code block shown in a CodeWrapper, in document order; answers the number
    // of the slot it gets. Without it such blocks are drawn as a shaded frame in the text.
    std::function<int(const CodeBlockNode &block)> onCodeBlock;
    // Disclosure blocks (<details>) start collapsed (unless written open) and their content is
    // hidden until expanded; without it (printing, export) they are shown expanded.
    bool collapsibleDetails = false;

    // Height of the slot of a code block of `lines` lines: the frame's margins, header and padding
    // and one fixed-height line each.
    static qreal codeSlotHeight(int lines);
    static constexpr qreal kCodeLineHeight = 21; // 14 px text, line height 1.5
    // The code slots of a laid-out document, in document coordinates, by slot number.
    struct CodeSlot {
        int slot;
        QRectF rect;
    };
    static QList<CodeSlot> codeSlots(QTextDocument *doc);
    // The text between two positions as Markdown: formulas as their TeX source, images and task
    // boxes as written, table rows one per line with tab-separated cells, code blocks fenced and
    // exactly as written, list items with their markers, quotes with "> ".
    static QString markdownText(QTextDocument *doc, int from, int to);
    // The number of the slot at the block holding `position`, or -1.
    static int codeSlotAt(QTextDocument *doc, int position);
    // What a formula's picture in a document was drawn from, so that it can be drawn again at
    // any resolution (print, PDF, SVG): a display formula cut into pieces gives each piece
    // the whole formula and where the piece starts in it (x, pixels).
    struct FormulaPicture {
        QString tex;
        bool display = false; // the style it was set in
        qreal pixelSize = 16;
        int firstEquation = 1;
        QColor color;
        bool piece = false;
        qreal pieceLeft = 0;
    };
    // Nothing when `format` is not a formula's picture.
    static std::optional<FormulaPicture> formulaOf(const QTextFormat &format);
    // The picture of a task box (20 px).
    static QImage checkBoxImage(bool checked, const QColor &color);

    // True when the root is a code block the view shows in its own CodeWrapper.
    static bool isWrappedCodeBlock(const SpanNode &root);
    static const CodeBlockNode *codeBlockOf(const SpanNode &root);

    // Appends one top-level block at the end of `doc`; returns the position where it starts.
    int appendRoot(QTextDocument *doc, const SpanNode &root) const;
    // Removes everything from `position` (a position appendRoot returned) to the end.
    static void truncate(QTextDocument *doc, int position);

    // The heads of the disclosure blocks a laid-out document shows (those inside a collapsed
    // block are not shown): each one's number, the rect of its summary line in document
    // coordinates, its summary text and whether it is expanded.
    struct DetailsHead {
        int ordinal;
        QRectF rect;
        QString summary;
        bool expanded;
        bool operator==(const DetailsHead &) const = default;
    };
    static QList<DetailsHead> detailsHeads(QTextDocument *doc);
    // Expands or collapses a disclosure block of a document rendered with collapsibleDetails;
    // answers whether that changed anything. The document shows it once rendered again from
    // the top-level block holding its head (detailsPosition: where the head is, or -1).
    static bool setDetailsExpanded(QTextDocument *doc, int ordinal, bool expanded);
    static bool isDetailsExpanded(const QTextDocument *doc, int ordinal);
    static int detailsPosition(const QTextDocument *doc, int ordinal);

    // Quote bars and rules of a laid-out document, in document coordinates.
    struct Decoration {
        QRectF rect;
        QColor color;
        bool operator==(const Decoration &) const = default;
    };
    static QList<Decoration> decorations(QTextDocument *doc);
    // Highlighted lines of a code block into `doc` (replacing its content), all in the frame's
    // one font size. Highlighting is cached by language and text.
    void buildCodeDocument(QTextDocument *doc, const CodeBlockNode &block) const;
    // Sets up an empty document for message text (default font and margins).
    void prepareDocument(QTextDocument *doc) const;

    static QTextCharFormat charFormat(const MdTextStyle &style, QTextCharFormat base = {});
    // Inserted into words too long for text layout to break (not part of the answer's text:
    // copying removes it).
    static constexpr QChar kWordBreak = QChar(0x200B);
    const MarkdownTheme &theme() const { return m_theme; }

private:
    struct Ctx;
    void block(const SpanNode &node, Ctx &ctx) const;
    void blockChildren(const ElementNode &node, Ctx &ctx) const;
    void inlines(const SpanNode &node, Ctx &ctx) const;
    void paragraph(const ElementNode &node, Ctx &ctx, QTextBlockFormat bf) const;
    void list(const UlOrOLNode &node, Ctx &ctx) const;
    void table(const TableNode &node, Ctx &ctx) const;
    void codeFrame(const CodeBlockNode &node, Ctx &ctx) const;
    void formula(const LatexNode &node, Ctx &ctx) const;
    void displayBlock(Ctx &ctx) const;
    void image(const ImageNode &node, Ctx &ctx) const;
    void codeSlot(const CodeBlockNode &node, Ctx &ctx) const;
    void checkBox(bool checked, Ctx &ctx) const;
    void detailsHead(const DetailsNode &node, Ctx &ctx, QTextBlockFormat bf, bool inItemBlock) const;
    void closeDetails(Ctx &ctx, qsizetype base) const;
    void detailsEnd(Ctx &ctx) const;

    MarkdownTheme m_theme;
};
