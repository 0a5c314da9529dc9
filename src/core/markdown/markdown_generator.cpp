#include "markdown_generator.h"

#include "latex_syntax.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <cmark-gfm/node.h>
#include <cmark-gfm/parser.h>

#include <QRegularExpression>
#include <QSet>
#include <mutex>

extern "C" {
// Node kinds registered by the extensions library (not declared in its public header).
extern cmark_node_type CMARK_NODE_TABLE, CMARK_NODE_TABLE_ROW, CMARK_NODE_TABLE_CELL,
    CMARK_NODE_STRIKETHROUGH;
}

namespace {

struct Extensions {
    cmark_syntax_extension *table, *strikethrough, *autolink, *tasklist, *latex;
};

const Extensions &extensions()
{
    static const Extensions e = [] {
        cmark_gfm_core_extensions_ensure_registered();
        return Extensions{cmark_find_syntax_extension("table"),
                          cmark_find_syntax_extension("strikethrough"),
                          cmark_find_syntax_extension("autolink"),
                          cmark_find_syntax_extension("tasklist"), LatexSyntax::extension()};
    }();
    return e;
}

// The parser's table of special inline characters is process-wide and changes while a parser
// with extensions runs: one parse at a time.
std::mutex &parseLock()
{
    static std::mutex m;
    return m;
}

// The literal of a text-like node, read from the node itself: the public getter copies it into a
// fresh NUL-terminated buffer on every call.
inline std::pair<const char *, int> rawLiteral(cmark_node *n)
{
    const cmark_chunk &c = n->as.literal;
    return {reinterpret_cast<const char *>(c.data), int(c.len)};
}

inline QString literalOf(cmark_node *n, bool escaped, bool markers)
{
    const auto [s, len] = rawLiteral(n);
    if (!s || len == 0)
        return {};
    if (markers && LatexSyntax::hasMarker(s, len))
        return LatexSyntax::restore(s, len, escaped);
    return QString::fromUtf8(s, len);
}

bool isTextLike(cmark_node_type t)
{
    return t == CMARK_NODE_TEXT || t == CMARK_NODE_CODE || t == CMARK_NODE_CODE_BLOCK
           || t == CMARK_NODE_HTML_INLINE || t == CMARK_NODE_HTML_BLOCK || t == CMARK_NODE_FOOTNOTE_REFERENCE;
}

// The next node of a pre-order walk that stays below `stop` (nullptr: the walk is over).
inline cmark_node *preorderNext(cmark_node *n, cmark_node *stop, bool descend = true)
{
    if (descend)
        if (cmark_node *c = cmark_node_first_child(n))
            return c;
    while (n && n != stop) {
        if (cmark_node *nx = cmark_node_next(n))
            return nx;
        n = cmark_node_parent(n);
    }
    return nullptr;
}

// Text of `first`, its following siblings and everything below them, without recursion.
void appendText(cmark_node *first, QByteArray &out)
{
    if (!first)
        return;
    cmark_node *stop = cmark_node_parent(first);
    for (cmark_node *c = first; c; c = preorderNext(c, stop)) {
        const cmark_node_type t = cmark_node_get_type(c);
        if (isTextLike(t)) {
            if (const char *s = cmark_node_get_literal(c))
                out.append(s);
        } else if (t == CMARK_NODE_SOFTBREAK) {
            out.append('\n');
        }
    }
}

QString textOf(const void *handle)
{
    auto *n = static_cast<cmark_node *>(const_cast<void *>(handle));
    QByteArray b;
    if (isTextLike(cmark_node_get_type(n))) {
        if (const char *s = cmark_node_get_literal(n))
            b = s;
    } else {
        appendText(cmark_node_first_child(n), b);
    }
    return LatexSyntax::hasMarker(b.constData(), int(b.size()))
               ? LatexSyntax::restore(b.constData(), int(b.size()), false)
               : QString::fromUtf8(b);
}

// Blocks too large for the inline parser (see capInlineBlocks) carry this extension: the parser
// leaves their content unparsed, and it shows as plain text.
int noInlines(cmark_syntax_extension *, cmark_node *)
{
    return 0;
}

cmark_syntax_extension *plainTextExtension()
{
    static cmark_syntax_extension *e = [] {
        cmark_syntax_extension *x = cmark_syntax_extension_new("quorlin-plain");
        cmark_syntax_extension_set_contains_inlines_func(x, noInlines);
        return x;
    }();
    return e;
}

// Before the inline pass: paragraphs, headings and table cells longer than `limit` bytes keep
// their text unparsed. The parser's inline rules are polynomial on some inputs; this bounds the
// cost of one block.
void capInlineBlocks(cmark_node *root, int limit)
{
    for (cmark_node *n = root; n; n = preorderNext(n, root)) {
        const cmark_node_type t = cmark_node_get_type(n);
        const bool inlineBlock = t == CMARK_NODE_PARAGRAPH || t == CMARK_NODE_HEADING
                                 || t == CMARK_NODE_TABLE_CELL;
        if (inlineBlock && n->content.size > limit)
            n->extension = plainTextExtension();
    }
}

// One tag of inline or block HTML.
struct HtmlTag {
    enum Kind { Other, Open, Close, Comment } kind = Other;
    QByteArray name; // lower case
    bool selfClosing = false;
    bool open = false; // a <details> tag with the `open` attribute
};

const QRegularExpression &openAttribute()
{
    static const QRegularExpression re(QStringLiteral("\\sopen(\\s|=|/|>)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

HtmlTag parseTag(const char *s, int len)
{
    HtmlTag tag;
    if (len >= 7 && !strncmp(s, "<!--", 4) && !strncmp(s + len - 3, "-->", 3)) {
        tag.kind = HtmlTag::Comment;
        return tag;
    }
    int i = 1;
    bool closing = false;
    if (len > 2 && s[1] == '/') {
        closing = true;
        i = 2;
    }
    int j = i;
    while (j < len && (isalnum(static_cast<unsigned char>(s[j]))))
        ++j;
    if (j == i || len < 3 || s[0] != '<' || s[len - 1] != '>' || !isalpha(static_cast<unsigned char>(s[i])))
        return tag;
    tag.name = QByteArray(s + i, j - i).toLower();
    tag.kind = closing ? HtmlTag::Close : HtmlTag::Open;
    tag.selfClosing = len >= 2 && s[len - 2] == '/';
    return tag;
}

// The element tag that an allowed inline HTML tag becomes ("" when it is shown as text).
QString inlineHtmlTag(const QByteArray &name)
{
    static const QHash<QByteArray, QString> map{
        {"b", QStringLiteral("strong")},  {"strong", QStringLiteral("strong")},
        {"i", QStringLiteral("em")},      {"em", QStringLiteral("em")},
        {"u", QStringLiteral("u")},       {"s", QStringLiteral("del")},
        {"del", QStringLiteral("del")},   {"mark", QStringLiteral("mark")},
        {"sub", QStringLiteral("sub")},   {"sup", QStringLiteral("sup")},
        {"kbd", QStringLiteral("kbd")},   {"code", QStringLiteral("code")}};
    return map.value(name);
}

QString decodeEntities(QString t)
{
    if (!t.contains(QLatin1Char('&')))
        return t;
    t.replace(QLatin1String("&lt;"), QLatin1String("<"));
    t.replace(QLatin1String("&gt;"), QLatin1String(">"));
    t.replace(QLatin1String("&quot;"), QLatin1String("\""));
    t.replace(QLatin1String("&#39;"), QLatin1String("'"));
    t.replace(QLatin1String("&nbsp;"), QString(QChar(0x00A0)));
    t.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return t;
}

// Tables are capped before parsing, as the table extension's cost grows faster than linearly
// with the number of columns and is high per row: a delimiter row of more than `maxColumns`
// cells is escaped, so the table shows as the text it was written as; after `maxRows` rows a
// line break is added, which ends the table (the rows after it show as text).
void capTables(LatexSyntax::EncodedText &enc, int maxColumns, int maxRows)
{
    const QByteArray &in = enc.utf8;
    QByteArray out;
    qsizetype copied = 0;
    int rowsLeft = -1; // rows the current table may still take; -1: not in a table
    size_t line = 0;
    std::vector<size_t> addedBefore; // lines before which an empty line was added
    for (qsizetype start = 0; start < in.size(); ++line) {
        qsizetype end = in.indexOf('\n', start);
        if (end < 0)
            end = in.size();
        qsizetype i = start;
        while (i < end && (in[i] == ' ' || in[i] == '\t' || in[i] == '>'))
            ++i;
        const qsizetype first = i;
        if (first == end) {
            rowsLeft = -1;
        } else if (rowsLeft == 0) {
            out.append(in.constData() + copied, start - copied);
            out.append('\n');
            copied = start;
            addedBefore.push_back(line);
            rowsLeft = -1;
        } else if (rowsLeft > 0) {
            --rowsLeft;
        } else {
            int cells = 0;
            bool dash = false, anyDash = false, separator = false, delimiterRow = true;
            for (; i < end && delimiterRow; ++i) {
                const char c = in[i];
                if (c == '-') {
                    dash = anyDash = true;
                } else if (c == '|') {
                    cells += dash;
                    dash = false;
                    separator = true;
                } else if (c == '\v' || c == '\f') {
                    separator = true;
                } else if (c != ':' && c != ' ' && c != '\t') {
                    delimiterRow = false;
                }
            }
            cells += dash;
            if (delimiterRow && anyDash && separator) {
                if (cells > maxColumns) {
                    out.append(in.constData() + copied, first - copied);
                    out.append('\\');
                    copied = first;
                } else {
                    rowsLeft = maxRows;
                }
            }
        }
        start = end + 1;
    }
    if (copied == 0)
        return;
    out.append(in.constData() + copied, in.size() - copied);
    enc.utf8 = out;
    // Keep the map from parser lines to text offsets: an added line starts where the next does.
    for (auto it = addedBefore.rbegin(); it != addedBefore.rend(); ++it) {
        const size_t at = qMin(*it, enc.lineStarts.size() - 1);
        const int offset = enc.lineStarts[at];
        enc.lineStarts.insert(enc.lineStarts.begin() + qsizetype(at), offset);
    }
}

class Walker {
public:
    Walker(WidgetVisitor &v, bool markers, int maxDepth)
        : m_v(v), m_markers(markers), m_ext(extensions()), m_maxDepth(maxDepth)
    {
    }

    // Walks `n` and everything below it. Nesting is followed with an explicit stack, so the
    // depth of the input never deepens the call stack.
    void walk(cmark_node *n, bool tight) { run(n, nullptr, false, tight); }

    void table(cmark_node *n)
    {
        const int columns = cmark_gfm_extensions_get_table_columns(n);
        const uint8_t *align = cmark_gfm_extensions_get_table_alignments(n);
        cmark_node *row = cmark_node_first_child(n);
        if (row) {
            MdElement head;
            head.tag = QStringLiteral("thead");
            head.setTextSource(row, textOf);
            open(head);
            this->row(row, true, columns, align);
            close();
            row = cmark_node_next(row);
        }
        if (row) {
            MdElement body;
            body.tag = QStringLiteral("tbody");
            body.setTextSource(row, textOf);
            open(body);
            for (; row; row = cmark_node_next(row))
                this->row(row, false, columns, align);
            close();
        }
    }

    void row(cmark_node *r, bool header, int columns, const uint8_t *align)
    {
        MdElement tr;
        tr.tag = QStringLiteral("tr");
        tr.setTextSource(r, textOf);
        open(tr);
        int col = 0;
        for (cmark_node *c = cmark_node_first_child(r); c && col < columns; c = cmark_node_next(c), ++col) {
            MdElement cell;
            cell.tag = header ? QStringLiteral("th") : QStringLiteral("td");
            const char a = align ? char(align[col]) : 0;
            if (a == 'l' || a == 'c' || a == 'r')
                cell.attributes.insert(QStringLiteral("align"),
                                       a == 'l' ? QStringLiteral("left")
                                       : a == 'c' ? QStringLiteral("center")
                                                  : QStringLiteral("right"));
            cell.setTextSource(c, textOf);
            open(cell);
            if (c->extension == plainTextExtension())
                m_v.visitText(plainContent(c));
            else
                run(cmark_node_first_child(c), nullptr, true, false);
            close();
        }
        close();
    }

    // Footnote definitions gathered at the end: a rule, then a numbered list of the notes.
    void footnotes(const std::vector<cmark_node *> &defs)
    {
        MdElement hr;
        hr.tag = QStringLiteral("hr");
        open(hr);
        close();
        MdElement ol;
        ol.tag = QStringLiteral("ol");
        open(ol);
        for (cmark_node *d : defs) {
            MdElement li;
            li.tag = QStringLiteral("li");
            li.setTextSource(d, textOf);
            open(li);
            run(cmark_node_first_child(d), nullptr, true, false);
            close();
        }
        close();
    }

private:
    struct Frame {
        cmark_node *next;   // the next node to enter
        cmark_node *end;    // where the range ends (exclusive; nullptr: the last sibling)
        bool siblings;      // go on with the siblings of each node entered
        bool tight;         // paragraphs entered belong to a tight list item
        int closes;         // elements to close when the frame is done
    };

    void open(const MdElement &e)
    {
        m_v.visitElementBefore(e);
        ++m_depth;
    }
    void close()
    {
        m_v.visitElementAfter(MdElement());
        --m_depth;
    }
    void leaf(const MdElement &e)
    {
        open(e);
        close();
    }

    // Opens an element whose children follow: `n`'s children, walked by a new frame.
    void openWithChildren(std::vector<Frame> &stack, const MdElement &e, cmark_node *n, bool tight = false)
    {
        open(e);
        pairInlineHtml(n);
        stack.push_back({cmark_node_first_child(n), nullptr, true, tight, 1});
    }

    void run(cmark_node *first, cmark_node *end, bool siblings, bool tight)
    {
        if (!first)
            return;
        if (first->parent)
            pairInlineHtml(first->parent);
        std::vector<Frame> stack;
        stack.push_back({first, end, siblings, tight, 0});
        while (!stack.empty()) {
            Frame &f = stack.back();
            if (!f.next || f.next == f.end) {
                const int closes = f.closes;
                stack.pop_back();
                for (int i = 0; i < closes; ++i)
                    close();
                continue;
            }
            cmark_node *n = f.next;
            f.next = f.siblings ? cmark_node_next(n) : nullptr;
            const bool tightHere = f.tight;
            if (cmark_node_get_type(n) == CMARK_NODE_HTML_INLINE && inlineHtml(stack, n))
                continue;
            enter(stack, n, tightHere);
        }
    }

    // Pairs the allowed inline HTML tags among the children of `parent` (one pass, a stack of
    // open tags); a pair becomes an element around what lies between its tags.
    void pairInlineHtml(cmark_node *parent)
    {
        // Each top-level block is walked on its own with the document as the parent of its
        // first node: pairing that parent's children again for every block made a text of
        // many blocks cost quadratic time.
        if (m_paired.contains(parent))
            return;
        m_paired.insert(parent);
        std::vector<std::pair<QByteArray, cmark_node *>> openTags;
        for (cmark_node *c = cmark_node_first_child(parent); c; c = cmark_node_next(c)) {
            if (cmark_node_get_type(c) != CMARK_NODE_HTML_INLINE)
                continue;
            const auto [s, len] = rawLiteral(c);
            const HtmlTag tag = parseTag(s, len);
            if (tag.selfClosing || inlineHtmlTag(tag.name).isEmpty())
                continue;
            if (tag.kind == HtmlTag::Open) {
                openTags.emplace_back(tag.name, c);
            } else if (tag.kind == HtmlTag::Close) {
                for (size_t k = openTags.size(); k-- > 0;) {
                    if (openTags[k].first == tag.name) {
                        m_htmlClose.insert(openTags[k].second, c);
                        openTags.resize(k);
                        break;
                    }
                }
            }
        }
    }

    // An inline HTML node: an allowed tag pair becomes an element, <br> a line break, a comment
    // disappears. Returns false for what shows as text.
    bool inlineHtml(std::vector<Frame> &stack, cmark_node *n)
    {
        const auto [s, len] = rawLiteral(n);
        const HtmlTag tag = parseTag(s, len);
        if (tag.kind == HtmlTag::Comment)
            return true;
        if (tag.name == "br" && tag.kind == HtmlTag::Open) {
            MdElement br;
            br.tag = QStringLiteral("br");
            leaf(br);
            return true;
        }
        const auto match = m_htmlClose.constFind(n);
        if (tag.kind != HtmlTag::Open || match == m_htmlClose.constEnd() || m_depth >= m_maxDepth)
            return false;
        cmark_node *closeTag = *match;
        // The outer walk goes on after the closing tag (pairs nest, so that stays in its range).
        stack.back().next = cmark_node_next(closeTag);
        MdElement e;
        e.tag = inlineHtmlTag(tag.name);
        if (tag.name == "code") {
            QByteArray text;
            for (cmark_node *c = cmark_node_next(n); c && c != closeTag; c = cmark_node_next(c)) {
                if (cmark_node_get_type(c) == CMARK_NODE_HTML_INLINE)
                    continue;
                if (isTextLike(cmark_node_get_type(c))) {
                    if (const char *l = cmark_node_get_literal(c))
                        text.append(l);
                } else if (cmark_node_get_type(c) == CMARK_NODE_SOFTBREAK) {
                    text.append('\n');
                } else if (cmark_node *fc = cmark_node_first_child(c)) {
                    for (cmark_node *d = fc; d; d = preorderNext(d, c))
                        if (isTextLike(cmark_node_get_type(d)))
                            if (const char *l = cmark_node_get_literal(d))
                                text.append(l);
                }
            }
            e.setText(LatexSyntax::restore(text.constData(), int(text.size()), true));
            open(e);
            m_v.visitText(e.textContent());
            close();
            return true;
        }
        open(e);
        stack.push_back({cmark_node_next(n), closeTag, true, false, 1});
        return true;
    }

    // Plain text of a subtree that is too deep to show as structure: its text in reading order,
    // a line break after each block.
    QString flatText(cmark_node *root)
    {
        QByteArray out;
        for (cmark_node *c = root; c; c = preorderNext(c, root)) {
            const cmark_node_type t = cmark_node_get_type(c);
            if (isTextLike(t)) {
                if (const char *s = cmark_node_get_literal(c))
                    out.append(s);
            } else if (t == CMARK_NODE_SOFTBREAK || t == CMARK_NODE_LINEBREAK) {
                out.append('\n');
            } else if ((t == CMARK_NODE_PARAGRAPH || t == CMARK_NODE_HEADING) && !out.isEmpty()
                       && !out.endsWith('\n')) {
                out.append('\n');
            }
        }
        while (out.endsWith('\n'))
            out.chop(1);
        return m_markers ? LatexSyntax::restore(out.constData(), int(out.size()), true)
                         : QString::fromUtf8(out);
    }

    // A block that nests too deep: its text as one paragraph.
    void flatBlock(cmark_node *n)
    {
        MdElement p;
        p.tag = QStringLiteral("p");
        open(p);
        const QString text = flatText(n);
        if (!text.isEmpty())
            m_v.visitText(text);
        close();
    }

    // The unparsed content of a block that was left to plain text.
    QString plainContent(cmark_node *n) const
    {
        QByteArray c(reinterpret_cast<const char *>(n->content.ptr), n->content.size);
        while (c.endsWith('\n'))
            c.chop(1);
        // Unparsed: backslashes stay as written.
        return m_markers ? LatexSyntax::restore(c.constData(), int(c.size()), false) : QString::fromUtf8(c);
    }

    void htmlBlock(const QString &html)
    {
        // A block of HTML: allowed tags become elements (paragraphs at <p>; <details> a
        // disclosure head holding the <summary> that follows it, </details> its end; a
        // <summary> elsewhere in bold), comments disappear, anything else shows as written.
        struct Token {
            bool isTag;
            QString text;
            HtmlTag tag;
        };
        QList<Token> tokens;
        bool known = false;
        for (qsizetype i = 0; i < html.size();) {
            const qsizetype lt = html.indexOf(QLatin1Char('<'), i);
            if (lt < 0) {
                tokens.append({false, html.mid(i), {}});
                break;
            }
            if (lt > i)
                tokens.append({false, html.mid(i, lt - i), {}});
            qsizetype gt;
            if (html.mid(lt, 4) == QLatin1String("<!--")) {
                gt = html.indexOf(QLatin1String("-->"), lt + 4);
                gt = gt < 0 ? -1 : gt + 2;
            } else {
                gt = html.indexOf(QLatin1Char('>'), lt);
            }
            if (gt < 0) {
                tokens.append({false, html.mid(lt), {}});
                break;
            }
            const QString raw = html.mid(lt, gt - lt + 1);
            const QByteArray u = raw.toUtf8();
            HtmlTag tag = parseTag(u.constData(), int(u.size()));
            if (tag.name == "details" && tag.kind == HtmlTag::Open && openAttribute().match(raw).hasMatch())
                tag.open = true;
            const bool blockTag = tag.name == "p" || tag.name == "details" || tag.name == "summary" || tag.name == "br";
            if (tag.kind == HtmlTag::Comment || blockTag || !inlineHtmlTag(tag.name).isEmpty()) {
                tokens.append({true, raw, tag});
                known = true;
            } else {
                tokens.append({false, raw, {}});
            }
            i = gt + 1;
        }
        if (!known) {
            QString text = html;
            if (text.endsWith(QLatin1Char('\n')))
                text.chop(1);
            m_v.visitText(text);
            return;
        }
        const int base = m_depth;
        std::vector<QByteArray> openInline;
        bool inParagraph = false;
        const auto closeParagraph = [&] {
            while (m_depth > base)
                close();
            openInline.clear();
            inParagraph = false;
        };
        const auto ensureParagraph = [&] {
            if (inParagraph)
                return;
            MdElement p;
            p.tag = QStringLiteral("p");
            open(p);
            inParagraph = true;
        };
        // A disclosure head is open (its summary may still follow), and its summary is.
        bool head = false, summary = false, summaryText = false;
        const auto endHead = [&] {
            if (!head)
                return;
            closeParagraph();
            head = summary = summaryText = false;
        };
        for (const Token &t : tokens) {
            if (!t.isTag) {
                if (head && !summary) {
                    if (t.text.trimmed().isEmpty())
                        continue;
                    endHead(); // content before any summary: the head keeps the default label
                }
                QString text = decodeEntities(t.text);
                text.replace(QLatin1Char('\n'), QLatin1Char(' '));
                if (!inParagraph || (summary && !summaryText))
                    while (text.startsWith(QLatin1Char(' ')))
                        text.remove(0, 1);
                if (text.isEmpty())
                    continue;
                ensureParagraph();
                m_v.visitText(text);
                summaryText = summary;
                continue;
            }
            const HtmlTag &tag = t.tag;
            if (tag.kind == HtmlTag::Comment)
                continue;
            if (tag.name == "details") {
                endHead();
                closeParagraph();
                MdElement d;
                if (tag.kind == HtmlTag::Open) {
                    d.tag = QStringLiteral("details");
                    if (tag.open)
                        d.attributes.insert(QStringLiteral("open"), QStringLiteral("true"));
                    open(d);
                    head = true;
                } else if (tag.kind == HtmlTag::Close) {
                    d.tag = QStringLiteral("detailsend");
                    leaf(d);
                }
                continue;
            }
            if (tag.name == "summary" && head) {
                if (tag.kind == HtmlTag::Open && !summary) {
                    summary = true;
                    inParagraph = true; // the summary's text goes into the head itself
                } else if (tag.kind == HtmlTag::Close) {
                    endHead();
                }
                continue;
            }
            if (head && !summary)
                endHead();
            if (tag.name == "p") {
                closeParagraph();
                continue;
            }
            if (tag.name == "summary") {
                closeParagraph();
                if (tag.kind == HtmlTag::Open) {
                    ensureParagraph();
                    MdElement strong;
                    strong.tag = QStringLiteral("strong");
                    open(strong);
                }
                continue;
            }
            if (tag.name == "br") {
                ensureParagraph();
                MdElement br;
                br.tag = QStringLiteral("br");
                leaf(br);
                continue;
            }
            if (tag.kind == HtmlTag::Open && !tag.selfClosing && m_depth < m_maxDepth) {
                ensureParagraph();
                MdElement e;
                e.tag = inlineHtmlTag(tag.name);
                e.setText(QString());
                open(e);
                openInline.push_back(tag.name);
                continue;
            }
            if (tag.kind == HtmlTag::Close) {
                const auto it = std::find(openInline.rbegin(), openInline.rend(), tag.name);
                if (it != openInline.rend()) {
                    const size_t keep = size_t(openInline.rend() - it) - 1;
                    while (openInline.size() > keep) {
                        openInline.pop_back();
                        close();
                    }
                    continue;
                }
            }
            ensureParagraph();
            m_v.visitText(t.text);
        }
        closeParagraph();
    }

    void enter(std::vector<Frame> &stack, cmark_node *n, bool tight)
    {
        static const QString kBlockquote = QStringLiteral("blockquote"), kUl = QStringLiteral("ul"),
                             kOl = QStringLiteral("ol"), kLi = QStringLiteral("li"),
                             kPre = QStringLiteral("pre"), kCode = QStringLiteral("code"),
                             kP = QStringLiteral("p"), kHr = QStringLiteral("hr"),
                             kBr = QStringLiteral("br"), kEm = QStringLiteral("em"),
                             kStrong = QStringLiteral("strong"), kDel = QStringLiteral("del"),
                             kA = QStringLiteral("a"), kImg = QStringLiteral("img"),
                             kSup = QStringLiteral("sup"), kLatex = QStringLiteral("latex"),
                             kTable = QStringLiteral("table"), kInput = QStringLiteral("input"),
                             kHref = QStringLiteral("href"), kSrc = QStringLiteral("src"),
                             kAlt = QStringLiteral("alt"), kTitle = QStringLiteral("title"),
                             kStart = QStringLiteral("start"), kChecked = QStringLiteral("checked"),
                             kClass = QStringLiteral("class"), kTrue = QStringLiteral("true");
        static const QString kHeadings[] = {QStringLiteral("h1"), QStringLiteral("h2"),
                                            QStringLiteral("h3"), QStringLiteral("h4"),
                                            QStringLiteral("h5"), QStringLiteral("h6")};
        MdElement e;
        const cmark_node_type t = cmark_node_get_type(n);
        const bool tooDeep = m_depth >= m_maxDepth;
        switch (t) {
        case CMARK_NODE_TEXT: {
            const QString text = literalOf(n, true, m_markers);
            if (!text.isEmpty())
                m_v.visitText(text);
            return;
        }
        case CMARK_NODE_HTML_INLINE:
            m_v.visitText(literalOf(n, false, m_markers));
            return;
        case CMARK_NODE_HTML_BLOCK:
            htmlBlock(literalOf(n, false, m_markers));
            return;
        case CMARK_NODE_SOFTBREAK:
            m_v.visitText(QStringLiteral("\n"));
            return;
        case CMARK_NODE_LINEBREAK:
            e.tag = kBr;
            leaf(e);
            return;
        case CMARK_NODE_PARAGRAPH:
            if (n->extension == plainTextExtension()) {
                if (!tight) {
                    e.tag = kP;
                    open(e);
                }
                m_v.visitText(plainContent(n));
                if (!tight)
                    close();
                return;
            }
            if (tight) { // items of a tight list hold their inline content directly
                pairInlineHtml(n);
                stack.push_back({cmark_node_first_child(n), nullptr, true, false, 0});
                return;
            }
            e.tag = kP;
            e.setTextSource(n, textOf);
            openWithChildren(stack, e, n);
            return;
        case CMARK_NODE_HEADING:
            e.tag = kHeadings[qBound(1, cmark_node_get_heading_level(n), 6) - 1];
            e.setTextSource(n, textOf);
            if (n->extension == plainTextExtension()) {
                open(e);
                m_v.visitText(plainContent(n));
                close();
                return;
            }
            openWithChildren(stack, e, n);
            return;
        case CMARK_NODE_BLOCK_QUOTE:
            if (tooDeep)
                return flatBlock(n);
            e.tag = kBlockquote;
            e.setTextSource(n, textOf);
            openWithChildren(stack, e, n);
            return;
        case CMARK_NODE_LIST: {
            if (tooDeep)
                return flatBlock(n);
            const bool ordered = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
            e.tag = ordered ? kOl : kUl;
            if (ordered && cmark_node_get_list_start(n) != 1)
                e.attributes.insert(kStart, QString::number(cmark_node_get_list_start(n)));
            e.setTextSource(n, textOf);
            openWithChildren(stack, e, n, cmark_node_get_list_tight(n));
            return;
        }
        case CMARK_NODE_ITEM: {
            e.tag = kLi;
            e.setTextSource(n, textOf);
            open(e);
            if (cmark_node_get_syntax_extension(n) == m_ext.tasklist) {
                MdElement box;
                box.tag = kInput;
                box.attributes.insert(QStringLiteral("type"), QStringLiteral("checkbox"));
                if (cmark_gfm_extensions_get_tasklist_item_checked(n))
                    box.attributes.insert(kChecked, kTrue);
                leaf(box);
            }
            stack.push_back({cmark_node_first_child(n), nullptr, true, tight, 1});
            return;
        }
        case CMARK_NODE_CODE_BLOCK: {
            e.tag = kPre;
            MdElement code;
            code.tag = kCode;
            const QString info = literalInfo(n);
            const QString word = info.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
            if (!word.isEmpty())
                code.attributes.insert(kClass, QStringLiteral("language-") + word);
            code.setTextSource(n, textOf);
            e.children.append(code);
            e.setTextSource(n, textOf);
            // The code block is built from its text content; its code child adds nothing.
            leaf(e);
            return;
        }
        case CMARK_NODE_THEMATIC_BREAK:
            e.tag = kHr;
            leaf(e);
            return;
        case CMARK_NODE_CODE:
            if (cmark_node_get_syntax_extension(n) == m_ext.latex) {
                e.tag = kLatex;
                const QString m = QString::fromUtf8(cmark_node_get_literal(n));
                e.attributes = LatexSyntax::attributes(m);
                e.setText(m);
            } else {
                e.tag = kCode;
                e.setText(literalOf(n, false, m_markers));
            }
            open(e);
            m_v.visitText(e.textContent());
            close();
            return;
        case CMARK_NODE_EMPH:
        case CMARK_NODE_STRONG:
        case CMARK_NODE_LINK:
            if (tooDeep) {
                m_v.visitText(flatText(n));
                return;
            }
            e.setTextSource(n, textOf);
            if (t == CMARK_NODE_LINK) {
                e.tag = kA;
                e.attributes.insert(kHref, urlOf(n));
                const char *title = cmark_node_get_title(n);
                if (title && *title)
                    e.attributes.insert(kTitle, restoreEscaped(title));
            } else {
                e.tag = t == CMARK_NODE_EMPH ? kEm : kStrong;
            }
            openWithChildren(stack, e, n);
            return;
        case CMARK_NODE_IMAGE: {
            e.tag = kImg;
            e.attributes.insert(kSrc, urlOf(n));
            QByteArray alt;
            appendText(cmark_node_first_child(n), alt);
            e.attributes.insert(kAlt, restoreEscaped(alt.constData()));
            e.setTextSource(n, textOf);
            leaf(e);
            return;
        }
        case CMARK_NODE_FOOTNOTE_REFERENCE:
            // A superscript label: the note's number.
            e.tag = kSup;
            e.setTextSource(n, textOf);
            open(e);
            m_v.visitText(literalOf(n, false, m_markers));
            close();
            return;
        default:
            break;
        }
        if (t == CMARK_NODE_STRIKETHROUGH) {
            if (tooDeep) {
                m_v.visitText(flatText(n));
                return;
            }
            e.tag = kDel;
            e.setTextSource(n, textOf);
            openWithChildren(stack, e, n);
        } else if (t == CMARK_NODE_TABLE) {
            if (tooDeep)
                return flatBlock(n);
            e.tag = kTable;
            e.setTextSource(n, textOf);
            open(e);
            table(n);
            close();
        } else {
            stack.push_back({cmark_node_first_child(n), nullptr, true, false, 0});
        }
    }

    QString restoreEscaped(const char *s) const
    {
        if (!s)
            return {};
        const int len = int(strlen(s));
        return m_markers ? LatexSyntax::restore(s, len, true) : QString::fromUtf8(s, len);
    }
    QString urlOf(cmark_node *n) const
    {
        const char *url = cmark_node_get_url(n);
        if (!url)
            return {};
        if (!m_markers || !LatexSyntax::hasMarker(url, int(strlen(url))))
            return QString::fromUtf8(url);
        // An autolink (its text is its address) keeps backslashes as written.
        QByteArray text;
        appendText(cmark_node_first_child(n), text);
        const QByteArray u(url);
        const bool autolink = u == text || u == "mailto:" + text;
        return LatexSyntax::restore(url, int(u.size()), !autolink);
    }
    QString literalInfo(cmark_node *n) const
    {
        return restoreEscaped(cmark_node_get_fence_info(n));
    }

    WidgetVisitor &m_v;
    bool m_markers;
    const Extensions &m_ext;
    int m_maxDepth;
    int m_depth = 0;
    QHash<cmark_node *, cmark_node *> m_htmlClose; // opening inline tag -> its closing tag
    QSet<cmark_node *> m_paired; // parents whose children were paired already
};

} // namespace

std::vector<MarkdownRoot> MarkdownGenerator::buildRoots(const QString &data, const MarkdownConfig &config,
                                                        int from,
                                                        const WidgetVisitor::NodeAccepted &onNodeAccepted) const
{
    std::vector<MarkdownRoot> roots;
    if (from >= data.size())
        return roots;
    if (data.size() > maxTextLength)
        return plainRoots(data, config, from, onNodeAccepted);
    LatexSyntax::EncodedText enc = LatexSyntax::encode(data, from);
    capTables(enc, maxTableColumns, maxTableRows);
    const Extensions &ext = extensions();
    cmark_node *doc = nullptr;
    {
        std::lock_guard<std::mutex> lock(parseLock());
        const LatexSyntax::ParseScope scope;
        cmark_parser *parser = cmark_parser_new(CMARK_OPT_FOOTNOTES | CMARK_OPT_UNSAFE);
        cmark_parser_attach_syntax_extension(parser, ext.table);
        cmark_parser_attach_syntax_extension(parser, ext.strikethrough);
        cmark_parser_attach_syntax_extension(parser, ext.autolink);
        cmark_parser_attach_syntax_extension(parser, ext.tasklist);
        if (latexSyntax)
            cmark_parser_attach_syntax_extension(parser, ext.latex);
        cmark_parser_feed(parser, enc.utf8.constData(), size_t(enc.utf8.size()));
        // The parser holds a last line without its line end back until finish; the end of
        // the text ends that line just as well.
        if (!enc.utf8.endsWith('\n'))
            cmark_parser_feed(parser, "\n", 1);
        // The blocks are all there now; the inline pass runs in finish.
        capInlineBlocks(parser->root, maxInlineBlockBytes);
        doc = cmark_parser_finish(parser);
        cmark_parser_free(parser);
    }
    WidgetVisitor visitor(config, generators, onNodeAccepted, defaultSplitRegExp());
    Walker walker(visitor, enc.hasMarkers, maxDepth);
    std::vector<cmark_node *> footnoteDefs;
    int footnoteLine = 0;
    int prevEnd = 0, prevStart = 0;
    const auto lineOffset = [&enc](int line) { // 1-based line of the parse input
        const int i = qBound(0, line - 1, int(enc.lineStarts.size()) - 1);
        return enc.lineStarts[size_t(i)];
    };
    for (cmark_node *n = cmark_node_first_child(doc); n; n = cmark_node_next(n)) {
        if (cmark_node_get_type(n) == CMARK_NODE_FOOTNOTE_DEFINITION) {
            if (footnoteDefs.empty())
                footnoteLine = cmark_node_get_start_line(n);
            footnoteDefs.push_back(n);
            continue;
        }
        // The table extension reports the line of the paragraph it grew from (and 0 for what is
        // left of that paragraph): a table starts on its header row, the line before its
        // delimiter row; a block without a line starts right after the block before it.
        int line = cmark_node_get_start_line(n);
        if (cmark_node_get_type(n) == CMARK_NODE_TABLE) {
            cmark_node *head = cmark_node_first_child(n);
            cmark_node *body = head ? cmark_node_next(head) : nullptr;
            line = body ? cmark_node_get_start_line(body) - 2 : cmark_node_get_end_line(n) - 1;
        }
        if (line <= 0)
            line = prevEnd + 1;
        line = qMax(line, prevStart + 1);
        prevStart = line;
        prevEnd = qMax(line, cmark_node_get_end_line(n));
        visitor.beginRoot();
        walker.walk(n, false);
        MarkdownRoot r;
        r.node = visitor.endRoot();
        if (static_cast<const ElementNode &>(*r.node).children().empty())
            continue; // nothing to show (an HTML comment, a closing tag)
        r.sourceOffset = lineOffset(line);
        r.plain = cmark_node_get_type(n) == CMARK_NODE_PARAGRAPH && n->extension == plainTextExtension();
        roots.push_back(std::move(r));
    }
    if (!footnoteDefs.empty()) {
        visitor.beginRoot();
        walker.footnotes(footnoteDefs);
        MarkdownRoot r;
        r.node = visitor.endRoot();
        r.sourceOffset = lineOffset(footnoteLine);
        roots.push_back(std::move(r));
    }
    cmark_node_free(doc);
    return roots;
}

std::vector<MarkdownRoot> MarkdownGenerator::plainRoots(const QString &data, const MarkdownConfig &config, int from,
                                                       const WidgetVisitor::NodeAccepted &onNodeAccepted) const
{
    // Text too long to format: one plain paragraph per run of non-blank lines.
    std::vector<MarkdownRoot> roots;
    WidgetVisitor visitor(config, generators, onNodeAccepted, defaultSplitRegExp());
    const QStringView v(data);
    qsizetype pos = from;
    while (pos < v.size()) {
        // skip blank lines
        qsizetype lineEnd = pos;
        while (lineEnd < v.size() && v[lineEnd] != QLatin1Char('\n') && v[lineEnd] != QLatin1Char('\r'))
            ++lineEnd;
        if (v.mid(pos, lineEnd - pos).trimmed().isEmpty()) {
            pos = lineEnd + ((lineEnd + 1 < v.size() && v[lineEnd] == QLatin1Char('\r') && v[lineEnd + 1] == QLatin1Char('\n')) ? 2 : 1);
            continue;
        }
        const qsizetype start = pos;
        qsizetype end = pos;
        // extend over non-blank lines
        while (pos < v.size()) {
            lineEnd = pos;
            while (lineEnd < v.size() && v[lineEnd] != QLatin1Char('\n') && v[lineEnd] != QLatin1Char('\r'))
                ++lineEnd;
            if (v.mid(pos, lineEnd - pos).trimmed().isEmpty())
                break;
            end = lineEnd;
            pos = lineEnd + ((lineEnd + 1 < v.size() && v[lineEnd] == QLatin1Char('\r') && v[lineEnd + 1] == QLatin1Char('\n')) ? 2 : 1);
        }
        visitor.beginRoot();
        MdElement p;
        p.tag = QStringLiteral("p");
        visitor.visitElementBefore(p);
        QString text = v.mid(start, end - start).toString();
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        visitor.visitText(text);
        visitor.visitElementAfter(p);
        MarkdownRoot r;
        r.node = visitor.endRoot();
        r.sourceOffset = int(start);
        roots.push_back(std::move(r));
    }
    return roots;
}
