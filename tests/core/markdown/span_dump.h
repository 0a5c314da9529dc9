/*
 * Writes a tree by recursion: leaf kinds return their complete text from the switch, while element
 * kinds just choose a head and go on to a shared tail that adds the children in brackets. The
 * expected strings of the parser tests are written in this notation, so a changed head or
 * separator has to be changed there too.
 */
#pragma once
// A compact text form of a span tree, so tests can compare whole trees in one line.
#include "markdown/markdown_generator.h"
#include "markdown/span_node.h"

#include <QStringList>

// Takes its argument by value because replace() edits in place. A real newline becomes a backslash
// and an n, which keeps the dump on one line.
inline QString escapeDump(QString s)
{
    return s.replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

// The casts trust kind() to match the node's class. A case that ends in break must belong to an
// ElementNode, because the tail reads children().
inline QString dumpSpan(const SpanNode &n)
{
    QString head;
    switch (n.kind()) {
    case SpanKind::Text:
        return QStringLiteral("'") + escapeDump(static_cast<const TextNode &>(n).text()) + QStringLiteral("'");
    case SpanKind::Latex: {
        const auto &l = static_cast<const LatexNode &>(n);
        // Passing both values to one arg() call fills them in a single pass, so a "%1" inside the
        // TeX text is not taken for a placeholder.
        return QStringLiteral("latex(%1:%2)").arg(l.isInline() ? QStringLiteral("i") : QStringLiteral("d"),
                                                  escapeDump(l.content()));
    }
    case SpanKind::Code:
        return QStringLiteral("code'%1'").arg(escapeDump(static_cast<const CodeNode &>(n).text()));
    case SpanKind::CodeBlock: {
        const auto &c = static_cast<const CodeBlockNode &>(n);
        // A "-" stands for a block without a language value.
        return QStringLiteral("pre(%1:'%2')").arg(c.language().value_or(QStringLiteral("-")), escapeDump(c.text()));
    }
    case SpanKind::Image: {
        const auto &i = static_cast<const ImageNode &>(n);
        return QStringLiteral("img(%1|%2)").arg(i.src(), i.alt());
    }
    case SpanKind::Input:
        return static_cast<const InputNode &>(n).checked() ? QStringLiteral("[x]") : QStringLiteral("[ ]");
    case SpanKind::Hr: return QStringLiteral("hr");
    case SpanKind::Br: return QStringLiteral("br");
    case SpanKind::DetailsEnd: return QStringLiteral("/details");
    case SpanKind::Details:
        head = static_cast<const DetailsNode &>(n).initiallyOpen() ? QStringLiteral("details+open") : QStringLiteral("details");
        break;
    // The wrapper around a root has no head, so a paragraph shows as "[p['one']]".
    case SpanKind::ConcreteElement: head = QString(); break;
    case SpanKind::Heading: head = QStringLiteral("h%1").arg(static_cast<const HeadingNode &>(n).level()); break;
    case SpanKind::Paragraph: head = QStringLiteral("p"); break;
    case SpanKind::Blockquote: head = QStringLiteral("quote"); break;
    case SpanKind::UlOrOl: head = static_cast<const UlOrOLNode &>(n).tag(); break;
    case SpanKind::List: {
        const auto &l = static_cast<const ListNode &>(n);
        // Index, then depth, both from 0: the item "3." at top level is "li2/0".
        head = QStringLiteral("li%1/%2").arg(l.index()).arg(l.depth());
        break;
    }
    case SpanKind::Table: head = QStringLiteral("table"); break;
    case SpanKind::THead: head = QStringLiteral("thead"); break;
    case SpanKind::TBody: head = QStringLiteral("tbody"); break;
    case SpanKind::Tr: head = QStringLiteral("tr"); break;
    case SpanKind::Th: head = QStringLiteral("th"); break;
    case SpanKind::Td: {
        const QString a = static_cast<const TdNode &>(n).alignment();
        head = a.isEmpty() ? QStringLiteral("td") : QStringLiteral("td:") + a;
        break;
    }
    case SpanKind::Link: head = QStringLiteral("a(%1)").arg(static_cast<const LinkNode &>(n).href()); break;
    case SpanKind::Del: head = QStringLiteral("del"); break;
    case SpanKind::Strong: head = QStringLiteral("strong"); break;
    case SpanKind::Em: head = QStringLiteral("em"); break;
    case SpanKind::Underline: head = QStringLiteral("u"); break;
    case SpanKind::Mark: head = QStringLiteral("mark"); break;
    case SpanKind::Sub: head = QStringLiteral("sub"); break;
    case SpanKind::Sup: head = QStringLiteral("sup"); break;
    case SpanKind::Kbd: head = QStringLiteral("kbd"); break;
    }
    QStringList parts;
    // An element without children still gets its brackets, as in "td:right[]".
    for (const auto &c : static_cast<const ElementNode &>(n).children())
        parts << dumpSpan(*c);
    return head + QStringLiteral("[") + parts.join(QLatin1Char(',')) + QStringLiteral("]");
}

// Roots are parted by " | " and siblings by a comma, so a test can tell several blocks from
// several children of one block. No roots give an empty string.
inline QString dumpRoots(const std::vector<MarkdownRoot> &roots)
{
    QStringList parts;
    for (const auto &r : roots)
        parts << dumpSpan(*r.node);
    return parts.join(QStringLiteral(" | "));
}
