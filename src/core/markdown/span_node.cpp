/*
 * Computes what the nodes of the span tree inherit (text style, list nesting, being inside a link)
 * and reads their content back out. Attaching a node derives these from its parent and passes them
 * down its subtree, so later reads are plain lookups. The order of the two operands in a style
 * merge decides whether the node or its parent wins. Lists number items as they are attached, so
 * items must arrive in order.
 */
#include "span_node.h"

#include "markdown_log.h"

#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcMarkdown, "quorlin.markdown")

const OptStyle &SpanNode::style() const
{
    if (!m_styled) { // a node that was never attached: its style without a parent
        m_style = computeStyle(parentStyle());
        m_styled = true;
    }
    return m_style;
}

const OptStyle &SpanNode::parentStyle() const
{
    static const OptStyle none;
    return m_parent ? m_parent->style() : none;
}

void SpanNode::refresh()
{
    // Uses the parent's stored values, so the parent must be refreshed first; listCount() also
    // works for a root, which is never attached.
    m_lists = (m_parent ? m_parent->listCount() : 0) + (kind() == SpanKind::UlOrOl ? 1 : 0);
    m_inLink = m_parent && (m_parent->m_inLink || m_parent->kind() == SpanKind::Link);
    m_style = computeStyle(parentStyle());
    m_styled = true;
}

void SpanNode::_acceptParent(ElementNode *parent)
{
    m_parent = parent;
    // A node usually arrives without children; a subtree built bottom-up is refreshed top-down
    // with an explicit stack, however deep it is.
    std::vector<SpanNode *> pending{this};
    // Each node is refreshed before its children are pushed, so a child finds its parent's new
    // values.
    while (!pending.empty()) {
        SpanNode *n = pending.back();
        pending.pop_back();
        n->refresh();
        if (n->isElement())
            for (const auto &c : static_cast<ElementNode *>(n)->children())
                pending.push_back(c.get());
    }
}

void ElementNode::accept(std::unique_ptr<SpanNode> node)
{
    node->_acceptParent(this);
    if (m_children.capacity() == 0)
        m_children.reserve(4);
    m_children.push_back(std::move(node));
}

std::unique_ptr<SpanNode> ElementNode::takeFirstChild()
{
    if (m_children.empty())
        return {};
    // The node keeps its parent pointer and style until attached again. isCheckbox() looks at the
    // first child, so ask it before taking the box.
    auto first = std::move(m_children.front());
    m_children.erase(m_children.begin());
    return first;
}

MdTextStyle TextNode::runStyle() const
{
    const OptStyle &p = parentStyle();
    return p ? m_own.merge(*p) : m_own;
}

OptStyle BlockquoteNode::computeStyle(const OptStyle &parentStyle) const
{
    MdTextStyle s;
    s.color = m_config.textColor;
    // The parent goes second, so a colour it already sets beats the configured one.
    return mergeStyles(s, parentStyle);
}

UlOrOLNode::UlOrOLNode(QString tag, MdAttributes attributes, const ListConfig &c)
    : m_tag(std::move(tag)), m_attributes(std::move(attributes)), m_config(c)
{
    bool ok = false;
    const int n = m_attributes.value(QStringLiteral("start")).toInt(&ok);
    // Kept zero-based: "5" gives 4; a missing or unreadable value counts as 1 and gives 0.
    m_start = (ok ? n : 1) - 1;
}

void UlOrOLNode::accept(std::unique_ptr<SpanNode> node)
{
    // Only list items use up a number: from "5", three items get 4, 5 and 6, and start() then
    // returns 7.
    if (node->kind() == SpanKind::List)
        static_cast<ListNode *>(node.get())->setIndex(m_start++);
    ElementNode::accept(std::move(node));
}

bool ListNode::isOrdered() const
{
    const auto *list = parent() ? parent()->as<UlOrOLNode>() : nullptr;
    return list && list->tag() == QLatin1String("ol");
}

bool ListNode::isCheckbox() const
{
    return !m_children.empty() && m_children.front()->kind() == SpanKind::Input;
}

int ListNode::depth() const
{
    // The item's own list is not counted: an item of an outermost list has depth 0, one in a list
    // nested in that item has depth 1.
    const ElementNode *grandparent = parent() ? parent()->parent() : nullptr;
    return grandparent ? grandparent->listCount() : 0;
}

OptStyle THeadNode::computeStyle(const OptStyle &p) const
{
    // A parent style with nothing set still counts as present; bold is added only when there is no
    // parent style.
    if (p)
        return p;
    MdTextStyle s = m_p;
    s.fontWeight = 700;
    return s;
}

OptStyle TBodyNode::computeStyle(const OptStyle &p) const
{
    return p ? p : OptStyle(m_p);
}

QString TdNode::alignment() const
{
    const QString a = m_attributes.value(QStringLiteral("align"));
    for (const char *k : {"left", "center", "right"})
        if (a.contains(QLatin1String(k)))
            return QString::fromLatin1(k);
    return {};
}

CodeBlockNode::CodeBlockNode(const MdElement &element, const PreConfig &c)
    : m_config(c), m_text(element.textContent())
{
    m_language = c.language;
    if (element.children.isEmpty()) {
        qCDebug(lcMarkdown).noquote() << QStringLiteral("get language error:")
                                             + QStringLiteral("the code block has no children");
        m_language.reset();
        return;
    }
    const MdElement &first = element.children.first();
    if (first.attributes.contains(QStringLiteral("class"))) {
        const QString cls = first.attributes.value(QStringLiteral("class"));
        // The part after the last hyphen: "language-cpp" gives "cpp". Without one, lastIndexOf
        // returns -1 and the whole value is taken.
        m_language = cls.mid(cls.lastIndexOf(QLatin1Char('-')) + 1);
    }
}

QStringList CodeBlockNode::lines() const
{
    static const QRegularExpression split(QStringLiteral("(\\r?\\n)|(\\r)"));
    // Blank lines before the code and white space after it go; the first line keeps its indent.
    qsizetype end = m_text.size();
    while (end > 0 && m_text.at(end - 1).isSpace())
        --end;
    qsizetype start = 0;
    // Each line break in the leading white space moves start past it: "\n\n  a\nb\n" gives "  a"
    // and "b".
    for (qsizetype i = 0; i < end && m_text.at(i).isSpace(); ++i)
        if (m_text.at(i) == QLatin1Char('\n') || m_text.at(i) == QLatin1Char('\r'))
            start = i + 1;
    QStringList l = m_text.mid(start, end - start).split(split);
    // After the trimming above, the last line is empty only for blank text, which then gives no
    // lines.
    if (!l.isEmpty() && l.last().isEmpty())
        l.removeLast();
    return l;
}

OptStyle DelNode::computeStyle(const OptStyle &parentStyle) const
{
    MdTextStyle s;
    s.lineThrough = true;
    // The own style goes second here, so it wins over the parent's.
    return mergeStyles(parentStyle, s);
}

OptStyle StrongNode::computeStyle(const OptStyle &parentStyle) const
{
    MdTextStyle s;
    s.fontWeight = 700;
    return mergeStyles(parentStyle, s);
}

OptStyle EmNode::computeStyle(const OptStyle &parentStyle) const
{
    MdTextStyle s;
    s.italic = true;
    return mergeStyles(parentStyle, s);
}

OptStyle InlineStyleNode::computeStyle(const OptStyle &parentStyle) const
{
    MdTextStyle s;
    switch (m_kind) {
    case SpanKind::Underline:
        s.underline = true;
        break;
    case SpanKind::Mark:
        s.background = 0xFFFFF8C5;
        s.color = 0xFF1F2328;
        break;
    case SpanKind::Sub:
    case SpanKind::Sup:
        s.verticalAlign = m_kind == SpanKind::Sup ? 1 : 2;
        // The inherited size, or 16 when unset, is scaled: 16 gives 12, and a superscript nested
        // in that gives 9.
        s.fontSize = qRound((parentStyle && parentStyle->fontSize ? *parentStyle->fontSize : 16) * 0.75);
        break;
    case SpanKind::Kbd:
        s.fontFamily = QStringLiteral("monospace");
        s.background = 0xFFF6F8FA;
        s.color = 0xFF1F2328;
        s.fontSize = qRound((parentStyle && parentStyle->fontSize ? *parentStyle->fontSize : 16) * 0.85);
        break;
    default:
        break;
    }
    return mergeStyles(parentStyle, s);
}

bool ImageNode::isInsideLink() const
{
    return insideLink();
}

std::optional<qreal> ImageNode::number(const QString &key) const
{
    if (!m_attributes.contains(key))
        return std::nullopt;
    bool ok = false;
    const qreal v = m_attributes.value(key).toDouble(&ok);
    // Text such as "50%" does not convert and reads like a missing attribute.
    return ok ? std::optional<qreal>(v) : std::nullopt;
}

QString spanPlainText(const SpanNode &root)
{
    QString out;
    std::vector<const SpanNode *> pending{&root};
    while (!pending.empty()) {
        const SpanNode &node = *pending.back();
        pending.pop_back();
        switch (node.kind()) {
        case SpanKind::Text:
            out += static_cast<const TextNode &>(node).text();
            continue;
        case SpanKind::Code:
            out += static_cast<const CodeNode &>(node).text();
            continue;
        case SpanKind::CodeBlock:
            out += static_cast<const CodeBlockNode &>(node).text();
            continue;
        case SpanKind::Latex:
            out += static_cast<const LatexNode &>(node).textContent();
            continue;
        case SpanKind::Br:
            out += QLatin1Char('\n');
            continue;
        case SpanKind::Image:
            out += static_cast<const ImageNode &>(node).alt();
            continue;
        default:
            break;
        }
        if (node.isElement()) {
            const auto &children = static_cast<const ElementNode &>(node).children();
            // Pushed in reverse so the first child is popped first. Nothing separates blocks:
            // paragraphs "a" and "b" give "ab".
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                pending.push_back(it->get());
        }
    }
    return out;
}
