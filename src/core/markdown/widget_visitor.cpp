/*
 * Turns a walk over parsed Markdown elements into a tree of span nodes. The caller opens a root
 * with beginRoot, reports the elements and texts in document order, and takes the finished tree
 * from endRoot. The constructor fills a table from tag to factory; visitElementBefore asks that
 * table for a node, hands the node to the parent on top of the stack and pushes it, and
 * visitElementAfter pops it. The tree owns its nodes, while the stack and the last-text pointer
 * only borrow them, so both are reset whenever a root starts or ends.
 */
#include "widget_visitor.h"

#include "latex_syntax.h"

// The first alternative takes an optional carriage return together with its line feed, so "a\r\nb"
// has one break, not two; the second catches a carriage return standing alone.
const QRegularExpression &defaultSplitRegExp()
{
    static const QRegularExpression re(QStringLiteral("(\\r?\\n)|(\\r)"));
    return re;
}

// The constructor registers no "latex" factory of its own. Unless this entry is passed in its
// generators, such an element falls through to the plain TextNode in getNodeByElement.
SpanNodeGeneratorWithTag latexGenerator()
{
    return {QStringLiteral("latex"),
            [](const MdElement &e, const MarkdownConfig &, WidgetVisitor &) -> std::unique_ptr<SpanNode> {
                return std::make_unique<LatexNode>(e.attributes, e.textContent());
            }};
}

WidgetVisitor::WidgetVisitor(const MarkdownConfig &config,
                             const QList<SpanNodeGeneratorWithTag> &generators,
                             NodeAccepted onNodeAccepted, const QRegularExpression &splitRegExp)
    : m_config(config), m_onNodeAccepted(std::move(onNodeAccepted)), m_split(splitRegExp)
{
    using E = const MdElement &;
    using C = const MarkdownConfig &;
    using V = WidgetVisitor &;
    using P = std::unique_ptr<SpanNode>;
    // The level is captured by value because each factory outlives the loop that created it.
    for (int level = 1; level <= 6; ++level)
        _tag2node.insert(MarkdownTag::heading(level),
                         [level](E, C c, V) -> P { return std::make_unique<HeadingNode>(c.heading(level)); });
    _tag2node.insert(QStringLiteral("li"), [](E, C, V) -> P { return std::make_unique<ListNode>(0); });
    // One factory serves both list tags; the node tells them apart by the element's tag passed to
    // it.
    const SpanNodeFactory list = [](E e, C c, V) -> P {
        return std::make_unique<UlOrOLNode>(e.tag, e.attributes, c.li());
    };
    _tag2node.insert(QStringLiteral("ol"), list);
    _tag2node.insert(QStringLiteral("ul"), list);
    _tag2node.insert(QStringLiteral("blockquote"),
                     [](E, C c, V) -> P { return std::make_unique<BlockquoteNode>(c.blockquote()); });
    _tag2node.insert(QStringLiteral("pre"),
                     [](E e, C c, V) -> P { return std::make_unique<CodeBlockNode>(e, c.pre()); });
    _tag2node.insert(QStringLiteral("hr"), [](E, C c, V) -> P { return std::make_unique<HrNode>(c.hr()); });
    _tag2node.insert(QStringLiteral("table"), [](E, C, V) -> P { return std::make_unique<TableNode>(); });
    _tag2node.insert(QStringLiteral("thead"), [](E, C c, V) -> P { return std::make_unique<THeadNode>(c.p()); });
    _tag2node.insert(QStringLiteral("tbody"), [](E, C c, V) -> P { return std::make_unique<TBodyNode>(c.p()); });
    _tag2node.insert(QStringLiteral("tr"), [](E, C, V) -> P { return std::make_unique<TrNode>(); });
    _tag2node.insert(QStringLiteral("th"), [](E, C, V) -> P { return std::make_unique<ThNode>(); });
    _tag2node.insert(QStringLiteral("td"), [](E e, C, V) -> P { return std::make_unique<TdNode>(e.attributes); });
    _tag2node.insert(QStringLiteral("p"), [](E, C c, V) -> P { return std::make_unique<ParagraphNode>(c.p()); });
    _tag2node.insert(QStringLiteral("details"),
                     [](E e, C c, V) -> P { return std::make_unique<DetailsNode>(e.attributes, c.p()); });
    _tag2node.insert(QStringLiteral("detailsend"), [](E, C, V) -> P { return std::make_unique<DetailsEndNode>(); });
    _tag2node.insert(QStringLiteral("input"), [](E e, C, V) -> P { return std::make_unique<InputNode>(e.attributes); });
    _tag2node.insert(QStringLiteral("a"), [](E e, C c, V) -> P { return std::make_unique<LinkNode>(e.attributes, c.a()); });
    _tag2node.insert(QStringLiteral("del"), [](E, C, V) -> P { return std::make_unique<DelNode>(); });
    _tag2node.insert(QStringLiteral("strong"), [](E, C, V) -> P { return std::make_unique<StrongNode>(); });
    _tag2node.insert(QStringLiteral("em"), [](E, C, V) -> P { return std::make_unique<EmNode>(); });
    _tag2node.insert(QStringLiteral("br"), [](E, C, V) -> P { return std::make_unique<BrNode>(); });
    _tag2node.insert(QStringLiteral("code"),
                     [](E e, C c, V) -> P { return std::make_unique<CodeNode>(e.textContent(), c.code()); });
    _tag2node.insert(QStringLiteral("img"), [](E e, C, V) -> P { return std::make_unique<ImageNode>(e.attributes); });
    const std::pair<const char *, SpanKind> inlineStyles[] = {{"u", SpanKind::Underline}, {"mark", SpanKind::Mark},
                                                              {"sub", SpanKind::Sub}, {"sup", SpanKind::Sup},
                                                              {"kbd", SpanKind::Kbd}};
    // The init capture copies the kind into the factory, as capturing a structured binding by its
    // bare name is not allowed before C++20.
    for (const auto &[tag, kind] : inlineStyles)
        _tag2node.insert(QString::fromLatin1(tag),
                         [kind = kind](E, C, V) -> P { return std::make_unique<InlineStyleNode>(kind); });
    // These come after the built-in tags on purpose: insert replaces an existing value, so a
    // caller's generator overrides the built-in one, and of two generators for one tag the later
    // wins.
    for (const auto &g : generators)
        _tag2node.insert(g.tag, g.generator);
    m_textStyle = m_config.p().textStyle;
}

// The index starts at -1, so the first root gets 0. Replacing m_root also destroys a previous tree
// that endRoot never handed over.
int WidgetVisitor::beginRoot()
{
    ++_rootIndex;
    m_root = std::make_unique<ConcreteElementNode>(MdTextStyle{});
    _spansStack.clear();
    _spansStack.push_back(m_root.get());
    m_lastText = nullptr;
    return _rootIndex;
}

// Ownership of the tree passes to the caller, so the borrowed pointers are dropped first. Without
// a root open the result is null, and the index stays as it is until the next beginRoot.
std::unique_ptr<SpanNode> WidgetVisitor::endRoot()
{
    _spansStack.clear();
    m_lastText = nullptr;
    return std::move(m_root);
}

std::unique_ptr<SpanNode> WidgetVisitor::getNodeByElement(const MdElement &element,
                                                          const MarkdownConfig &config)
{
    // Looking up by address avoids hashing the tag's text for each element. Equal tags held in
    // different storage merely get an entry each.
    const void *key = element.tag.constData();
    auto fast = m_byStorage.constFind(key);
    if (fast == m_byStorage.constEnd()) {
        const auto it = _tag2node.constFind(element.tag);
        // The cached pointer refers to a value inside _tag2node, which is sound because only the
        // constructor fills that table. Inserting a tag later could move the values and leave
        // these pointers dangling, and a tag already cached as unknown would stay unknown.
        fast = m_byStorage.insert(key, {element.tag, it != _tag2node.constEnd() ? &*it : nullptr});
    }
    if (const SpanNodeFactory *factory = fast->second)
        return (*factory)(element, config, *this);
    // An element with an unknown tag is reduced to its text, in a default style instead of the
    // paragraph style that visitText uses.
    return std::make_unique<TextNode>(element.textContent(), MdTextStyle{});
}

bool WidgetVisitor::visitElementBefore(const MdElement &element)
{
    std::unique_ptr<SpanNode> owned = getNodeByElement(element, m_config);
    // The raw pointer is taken before the move below empties the owner; the callback and the stack
    // both need it.
    SpanNode *node = owned.get();
    SpanNode *top = _spansStack.empty() ? nullptr : _spansStack.back();
    // A new element ends the current text run. In "a", em "b", "c", the "c" must become a node
    // after the em and not be appended to "a".
    m_lastText = nullptr;
    // The isElement check is what makes the downcast valid, and it also covers an empty stack or a
    // null placeholder on top.
    if (top && top->isElement()) {
        static_cast<ElementNode *>(top)->accept(std::move(owned));
        if (m_onNodeAccepted)
            m_onNodeAccepted(node, _rootIndex);
        _spansStack.push_back(node);
    } else {
        // Attached nowhere: its children are dropped with it. Kept alive until the root ends.
        _spansStack.push_back(nullptr);
    }
    // Both branches have pushed exactly one entry, so the single pop in visitElementAfter keeps
    // the stack level even for an element that was not attached.
    return true;
}

// Must be paired with an earlier visitElementBefore, since popping an empty stack is undefined.
void WidgetVisitor::visitElementAfter(const MdElement &)
{
    _spansStack.pop_back();
    m_lastText = nullptr;
}

void WidgetVisitor::visitText(const QString &text)
{
    SpanNode *top = _spansStack.empty() ? nullptr : _spansStack.back();
    if (!top || !top->isElement())
        return;
    // Texts "a" and "b" arriving in a row become one node "ab". The callback runs only when the
    // node is created, so it is not told of text appended later.
    if (m_lastText) {
        m_lastText->appendText(text);
        return;
    }
    auto node = std::make_unique<TextNode>(text, m_textStyle);
    TextNode *raw = node.get();
    static_cast<ElementNode *>(top)->accept(std::move(node));
    if (m_onNodeAccepted)
        m_onNodeAccepted(raw, _rootIndex);
    m_lastText = raw;
}
