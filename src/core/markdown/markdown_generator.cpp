#include "markdown_generator.h"

#include "latex_syntax.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <cmark-gfm/node.h>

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

void appendText(cmark_node *n, QByteArray &out)
{
    for (cmark_node *c = n; c; c = cmark_node_next(c)) {
        const cmark_node_type t = cmark_node_get_type(c);
        switch (t) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_CODE:
        case CMARK_NODE_CODE_BLOCK:
        case CMARK_NODE_HTML_INLINE:
        case CMARK_NODE_HTML_BLOCK:
        case CMARK_NODE_FOOTNOTE_REFERENCE:
            if (const char *s = cmark_node_get_literal(c))
                out.append(s);
            break;
        case CMARK_NODE_SOFTBREAK:
            out.append('\n');
            break;
        default:
            break;
        }
        if (cmark_node *fc = cmark_node_first_child(c))
            appendText(fc, out);
    }
}

QString textOf(const void *handle)
{
    auto *n = static_cast<cmark_node *>(const_cast<void *>(handle));
    QByteArray b;
    switch (cmark_node_get_type(n)) {
    case CMARK_NODE_TEXT:
    case CMARK_NODE_CODE:
    case CMARK_NODE_CODE_BLOCK:
    case CMARK_NODE_HTML_INLINE:
    case CMARK_NODE_HTML_BLOCK:
    case CMARK_NODE_FOOTNOTE_REFERENCE:
        if (const char *s = cmark_node_get_literal(n))
            b = s;
        break;
    default:
        if (cmark_node *fc = cmark_node_first_child(n))
            appendText(fc, b);
    }
    return LatexSyntax::hasMarker(b.constData(), int(b.size()))
               ? LatexSyntax::restore(b.constData(), int(b.size()), false)
               : QString::fromUtf8(b);
}

class Walker {
public:
    Walker(WidgetVisitor &v, bool markers) : m_v(v), m_markers(markers), m_ext(extensions()) {}

    void walkChildren(cmark_node *parent, bool tight = false)
    {
        for (cmark_node *c = cmark_node_first_child(parent); c; c = cmark_node_next(c))
            walk(c, tight);
    }

    void element(MdElement &e, cmark_node *n, bool visitChildren = true, bool tight = false)
    {
        e.setTextSource(n, textOf);
        if (m_v.visitElementBefore(e) && visitChildren)
            walkChildren(n, tight);
        m_v.visitElementAfter(e);
    }

    void walk(cmark_node *n, bool tight)
    {
        static const QString kBlockquote = QStringLiteral("blockquote"), kUl = QStringLiteral("ul"),
                             kOl = QStringLiteral("ol"), kLi = QStringLiteral("li"),
                             kPre = QStringLiteral("pre"), kCode = QStringLiteral("code"),
                             kP = QStringLiteral("p"), kHr = QStringLiteral("hr"),
                             kBr = QStringLiteral("br"), kEm = QStringLiteral("em"),
                             kStrong = QStringLiteral("strong"), kDel = QStringLiteral("del"),
                             kA = QStringLiteral("a"), kImg = QStringLiteral("img"),
                             kSup = QStringLiteral("sup"), kLatex = QStringLiteral("latex"),
                             kTable = QStringLiteral("table"), kThead = QStringLiteral("thead"),
                             kTbody = QStringLiteral("tbody"), kTr = QStringLiteral("tr"),
                             kTh = QStringLiteral("th"), kTd = QStringLiteral("td"),
                             kInput = QStringLiteral("input"), kHref = QStringLiteral("href"),
                             kSrc = QStringLiteral("src"), kAlt = QStringLiteral("alt"),
                             kTitle = QStringLiteral("title"), kStart = QStringLiteral("start"),
                             kChecked = QStringLiteral("checked"), kClass = QStringLiteral("class"),
                             kAlign = QStringLiteral("align"), kTrue = QStringLiteral("true");
        static const QString kHeadings[] = {QStringLiteral("h1"), QStringLiteral("h2"),
                                            QStringLiteral("h3"), QStringLiteral("h4"),
                                            QStringLiteral("h5"), QStringLiteral("h6")};
        MdElement e;
        const cmark_node_type t = cmark_node_get_type(n);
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
        case CMARK_NODE_HTML_BLOCK: {
            QString html = literalOf(n, false, m_markers);
            if (html.endsWith(QLatin1Char('\n')))
                html.chop(1);
            m_v.visitText(html);
            return;
        }
        case CMARK_NODE_SOFTBREAK:
            m_v.visitText(QStringLiteral("\n"));
            return;
        case CMARK_NODE_LINEBREAK:
            e.tag = kBr;
            element(e, n, false);
            return;
        case CMARK_NODE_PARAGRAPH:
            if (tight) { // items of a tight list hold their inline content directly
                walkChildren(n);
                return;
            }
            e.tag = kP;
            element(e, n);
            return;
        case CMARK_NODE_HEADING:
            e.tag = kHeadings[qBound(1, cmark_node_get_heading_level(n), 6) - 1];
            element(e, n);
            return;
        case CMARK_NODE_BLOCK_QUOTE:
            e.tag = kBlockquote;
            element(e, n);
            return;
        case CMARK_NODE_LIST: {
            const bool ordered = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
            e.tag = ordered ? kOl : kUl;
            if (ordered && cmark_node_get_list_start(n) != 1)
                e.attributes.insert(kStart, QString::number(cmark_node_get_list_start(n)));
            e.setTextSource(n, textOf);
            if (m_v.visitElementBefore(e)) {
                const bool isTight = cmark_node_get_list_tight(n);
                for (cmark_node *c = cmark_node_first_child(n); c; c = cmark_node_next(c))
                    walk(c, isTight);
            }
            m_v.visitElementAfter(e);
            return;
        }
        case CMARK_NODE_ITEM: {
            e.tag = kLi;
            e.setTextSource(n, textOf);
            if (m_v.visitElementBefore(e)) {
                if (cmark_node_get_syntax_extension(n) == m_ext.tasklist) {
                    MdElement box;
                    box.tag = kInput;
                    box.attributes.insert(QStringLiteral("type"), QStringLiteral("checkbox"));
                    if (cmark_gfm_extensions_get_tasklist_item_checked(n))
                        box.attributes.insert(kChecked, kTrue);
                    m_v.visitElementBefore(box);
                    m_v.visitElementAfter(box);
                }
                walkChildren(n, tight);
            }
            m_v.visitElementAfter(e);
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
            // The code block is built from its text content; its code child adds nothing.
            element(e, n, false);
            return;
        }
        case CMARK_NODE_THEMATIC_BREAK:
            e.tag = kHr;
            element(e, n, false);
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
            if (m_v.visitElementBefore(e))
                m_v.visitText(e.textContent());
            m_v.visitElementAfter(e);
            return;
        case CMARK_NODE_EMPH:
            e.tag = kEm;
            element(e, n);
            return;
        case CMARK_NODE_STRONG:
            e.tag = kStrong;
            element(e, n);
            return;
        case CMARK_NODE_LINK: {
            e.tag = kA;
            e.attributes.insert(kHref, urlOf(n));
            const char *title = cmark_node_get_title(n);
            if (title && *title)
                e.attributes.insert(kTitle, restoreEscaped(title));
            element(e, n);
            return;
        }
        case CMARK_NODE_IMAGE: {
            e.tag = kImg;
            e.attributes.insert(kSrc, urlOf(n));
            QByteArray alt;
            if (cmark_node *fc = cmark_node_first_child(n))
                appendText(fc, alt);
            e.attributes.insert(kAlt, restoreEscaped(alt.constData()));
            element(e, n, false);
            return;
        }
        case CMARK_NODE_FOOTNOTE_REFERENCE:
            e.tag = kSup;
            element(e, n, false);
            return;
        default:
            break;
        }
        if (t == CMARK_NODE_STRIKETHROUGH) {
            e.tag = kDel;
            element(e, n);
        } else if (t == CMARK_NODE_TABLE) {
            e.tag = kTable;
            e.setTextSource(n, textOf);
            if (m_v.visitElementBefore(e))
                table(n);
            m_v.visitElementAfter(e);
        } else {
            walkChildren(n);
        }
    }

    void table(cmark_node *n)
    {
        const int columns = cmark_gfm_extensions_get_table_columns(n);
        const uint8_t *align = cmark_gfm_extensions_get_table_alignments(n);
        cmark_node *row = cmark_node_first_child(n);
        if (row) {
            MdElement head;
            head.tag = QStringLiteral("thead");
            head.setTextSource(row, textOf);
            if (m_v.visitElementBefore(head))
                this->row(row, true, columns, align);
            m_v.visitElementAfter(head);
            row = cmark_node_next(row);
        }
        if (row) {
            MdElement body;
            body.tag = QStringLiteral("tbody");
            body.setTextSource(row, textOf);
            if (m_v.visitElementBefore(body))
                for (; row; row = cmark_node_next(row))
                    this->row(row, false, columns, align);
            m_v.visitElementAfter(body);
        }
    }

    void row(cmark_node *r, bool header, int columns, const uint8_t *align)
    {
        MdElement tr;
        tr.tag = QStringLiteral("tr");
        tr.setTextSource(r, textOf);
        if (m_v.visitElementBefore(tr)) {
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
                element(cell, c);
            }
        }
        m_v.visitElementAfter(tr);
    }

    // Footnote definitions gathered at the end: one element of an unknown tag, its plain text.
    void footnotes(const std::vector<cmark_node *> &defs)
    {
        MdElement section;
        section.tag = QStringLiteral("section");
        QStringList parts;
        for (cmark_node *d : defs)
            parts << textOf(d).trimmed();
        section.setText(parts.join(QLatin1Char('\n')));
        m_v.visitElementBefore(section);
        m_v.visitElementAfter(section);
    }

private:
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
        if (cmark_node *fc = cmark_node_first_child(n))
            appendText(fc, text);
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
};

} // namespace

std::vector<MarkdownRoot> MarkdownGenerator::buildRoots(const QString &data, const MarkdownConfig &config,
                                                        int from,
                                                        const WidgetVisitor::NodeAccepted &onNodeAccepted) const
{
    std::vector<MarkdownRoot> roots;
    if (from >= data.size())
        return roots;
    const LatexSyntax::EncodedText enc = LatexSyntax::encode(data, from);
    const Extensions &ext = extensions();
    cmark_node *doc = nullptr;
    {
        std::lock_guard<std::mutex> lock(parseLock());
        cmark_parser *parser = cmark_parser_new(CMARK_OPT_FOOTNOTES | CMARK_OPT_UNSAFE);
        cmark_parser_attach_syntax_extension(parser, ext.table);
        cmark_parser_attach_syntax_extension(parser, ext.strikethrough);
        cmark_parser_attach_syntax_extension(parser, ext.autolink);
        cmark_parser_attach_syntax_extension(parser, ext.tasklist);
        if (latexSyntax)
            cmark_parser_attach_syntax_extension(parser, ext.latex);
        cmark_parser_feed(parser, enc.utf8.constData(), size_t(enc.utf8.size()));
        doc = cmark_parser_finish(parser);
        cmark_parser_free(parser);
    }
    WidgetVisitor visitor(config, generators, onNodeAccepted, defaultSplitRegExp());
    Walker walker(visitor, enc.hasMarkers);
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
        r.sourceOffset = lineOffset(line);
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
