#include "span_node.h"

#include "markdown_log.h"

#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcMarkdown, "quorlin.markdown")

OptStyle SpanNode::parentStyle() const
{
    return m_parent ? m_parent->style() : std::nullopt;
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
    auto first = std::move(m_children.front());
    m_children.erase(m_children.begin());
    return first;
}

MdTextStyle TextNode::runStyle() const
{
    const OptStyle p = parentStyle();
    return p ? m_own.merge(*p) : m_own;
}

OptStyle BlockquoteNode::style() const
{
    MdTextStyle s;
    s.color = m_config.textColor;
    return mergeStyles(s, parentStyle());
}

UlOrOLNode::UlOrOLNode(QString tag, MdAttributes attributes, const ListConfig &c)
    : m_tag(std::move(tag)), m_attributes(std::move(attributes)), m_config(c)
{
    bool ok = false;
    const int n = m_attributes.value(QStringLiteral("start")).toInt(&ok);
    m_start = (ok ? n : 1) - 1;
}

void UlOrOLNode::accept(std::unique_ptr<SpanNode> node)
{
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
    int d = 0;
    const ElementNode *p = parent() ? parent()->parent() : nullptr;
    for (; p; p = p->parent())
        if (p->kind() == SpanKind::UlOrOl)
            ++d;
    return d;
}

OptStyle THeadNode::style() const
{
    const OptStyle p = parentStyle();
    if (p)
        return p;
    MdTextStyle s = m_p;
    s.fontWeight = 700;
    return s;
}

OptStyle TBodyNode::style() const
{
    const OptStyle p = parentStyle();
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
        m_language = cls.mid(cls.lastIndexOf(QLatin1Char('-')) + 1);
    }
}

QStringList CodeBlockNode::lines() const
{
    static const QRegularExpression split(QStringLiteral("(\\r?\\n)|(\\r)"));
    QStringList l = m_text.trimmed().split(split);
    if (!l.isEmpty() && l.last().isEmpty())
        l.removeLast();
    return l;
}

OptStyle DelNode::style() const
{
    MdTextStyle s;
    s.lineThrough = true;
    return mergeStyles(parentStyle(), s);
}

OptStyle StrongNode::style() const
{
    MdTextStyle s;
    s.fontWeight = 700;
    return mergeStyles(parentStyle(), s);
}

OptStyle EmNode::style() const
{
    MdTextStyle s;
    s.italic = true;
    return mergeStyles(parentStyle(), s);
}

bool ImageNode::isInsideLink() const
{
    for (const ElementNode *p = parent(); p; p = p->parent())
        if (p->kind() == SpanKind::Link)
            return true;
    return false;
}

std::optional<qreal> ImageNode::number(const QString &key) const
{
    if (!m_attributes.contains(key))
        return std::nullopt;
    bool ok = false;
    const qreal v = m_attributes.value(key).toDouble(&ok);
    return ok ? std::optional<qreal>(v) : std::nullopt;
}

QString spanPlainText(const SpanNode &node)
{
    switch (node.kind()) {
    case SpanKind::Text:
        return static_cast<const TextNode &>(node).text();
    case SpanKind::Code:
        return static_cast<const CodeNode &>(node).text();
    case SpanKind::CodeBlock:
        return static_cast<const CodeBlockNode &>(node).text();
    case SpanKind::Latex:
        return static_cast<const LatexNode &>(node).textContent();
    case SpanKind::Br:
        return QStringLiteral("\n");
    case SpanKind::Image:
        return static_cast<const ImageNode &>(node).alt();
    default:
        break;
    }
    QString out;
    if (node.isElement())
        for (const auto &c : static_cast<const ElementNode &>(node).children())
            out += spanPlainText(*c);
    return out;
}
