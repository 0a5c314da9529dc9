#pragma once
// The span tree: one node per Markdown element or text, each knowing its effective text style.
// The view layer turns each top-level node into its rich text (see src/render/markdown).
#include "markdown_config.h"
#include "markdown_style.h"
#include "md_element.h"

#include <QHash>
#include <QString>
#include <memory>
#include <vector>

enum class SpanKind {
    ConcreteElement, Text, Heading, Paragraph, Blockquote, UlOrOl, List, Table, THead, TBody, Tr,
    Th, Td, CodeBlock, Code, Link, Del, Strong, Em, Image, Input, Hr, Br, Latex,
    // the inline HTML that answers may hold (<u>, <mark>, <sub>, <sup>, <kbd>); footnote
    // references are superscripts too
    Underline, Mark, Sub, Sup, Kbd,
    // a disclosure block (<details>): the node holds its summary; the blocks after it, up to
    // the matching DetailsEnd or the end of the enclosing container, are its content
    Details, DetailsEnd
};

class ElementNode;

class SpanNode {
public:
    virtual ~SpanNode() = default;
    virtual SpanKind kind() const = 0;
    // The node's effective text style, or nothing. Computed once from the parent's (top-down,
    // when the node is attached), so reading it never walks the ancestors.
    const OptStyle &style() const;
    const OptStyle &parentStyle() const;
    ElementNode *parent() const { return m_parent; }
    // Attaches the node under `parent` and computes the styles of the node and its subtree.
    void _acceptParent(ElementNode *parent);
    virtual bool isElement() const { return false; }

    // Number of list elements ("ul"/"ol") from the root down to this node, itself included.
    int listCount() const { return m_parent ? m_lists : (kind() == SpanKind::UlOrOl ? 1 : 0); }
    // Whether a link encloses this node.
    bool insideLink() const { return m_inLink; }

    template <typename T> const T *as() const { return dynamic_cast<const T *>(this); }

protected:
    // The node's style given its parent's (nothing when there is no parent). Unless a class
    // says otherwise, the parent's style.
    virtual OptStyle computeStyle(const OptStyle &parentStyle) const { return parentStyle; }

private:
    void refresh();

    ElementNode *m_parent = nullptr;
    mutable OptStyle m_style;
    mutable bool m_styled = false;
    int m_lists = 0;
    bool m_inLink = false;
};

class ElementNode : public SpanNode {
public:
    bool isElement() const override { return true; }
    virtual void accept(std::unique_ptr<SpanNode> node);
    const std::vector<std::unique_ptr<SpanNode>> &children() const { return m_children; }
    // Takes the first child out (a task item's check box becomes the item's marker).
    std::unique_ptr<SpanNode> takeFirstChild();

protected:
    std::vector<std::unique_ptr<SpanNode>> m_children;
};

class ConcreteElementNode : public ElementNode {
public:
    explicit ConcreteElementNode(OptStyle style = MdTextStyle{}) : m_fixed(std::move(style)) {}
    SpanKind kind() const override { return SpanKind::ConcreteElement; }

protected:
    OptStyle computeStyle(const OptStyle &) const override { return m_fixed; }

private:
    OptStyle m_fixed;
};

class TextNode : public SpanNode {
public:
    TextNode(QString text, MdTextStyle ownStyle) : m_text(std::move(text)), m_own(std::move(ownStyle)) {}
    SpanKind kind() const override { return SpanKind::Text; }
    const QString &text() const { return m_text; }
    void appendText(const QString &more) { m_text += more; }
    const MdTextStyle &ownStyle() const { return m_own; }
    // The text run's style: the own style merged with the parent style (the parent's properties win).
    MdTextStyle runStyle() const;

private:
    QString m_text;
    MdTextStyle m_own;
};

class HeadingNode : public ElementNode {
public:
    explicit HeadingNode(const HeadingConfig &c) : m_config(c) {}
    SpanKind kind() const override { return SpanKind::Heading; }
    OptStyle computeStyle(const OptStyle &parentStyle) const override { return mergeStyles(m_config.style, parentStyle); }
    const HeadingConfig &headingConfig() const { return m_config; }
    int level() const { return m_config.level; }

private:
    HeadingConfig m_config;
};

class ParagraphNode : public ElementNode {
public:
    explicit ParagraphNode(const PConfig &c) : m_config(c) {}
    SpanKind kind() const override { return SpanKind::Paragraph; }
    OptStyle computeStyle(const OptStyle &parentStyle) const override { return mergeStyles(m_config.textStyle, parentStyle); }

private:
    PConfig m_config;
};

class BlockquoteNode : public ElementNode {
public:
    explicit BlockquoteNode(const BlockquoteConfig &c) : m_config(c) {}
    SpanKind kind() const override { return SpanKind::Blockquote; }
    OptStyle computeStyle(const OptStyle &parentStyle) const override;
    const BlockquoteConfig &blockquoteConfig() const { return m_config; }

private:
    BlockquoteConfig m_config;
};

class ListNode;

class UlOrOLNode : public ElementNode {
public:
    UlOrOLNode(QString tag, MdAttributes attributes, const ListConfig &c);
    SpanKind kind() const override { return SpanKind::UlOrOl; }
    void accept(std::unique_ptr<SpanNode> node) override;
    const QString &tag() const { return m_tag; }
    const MdAttributes &attributes() const { return m_attributes; }
    const ListConfig &listConfig() const { return m_config; }
    int start() const { return m_start; } // running number (the next item's index)

private:
    QString m_tag;
    MdAttributes m_attributes;
    ListConfig m_config;
    int m_start = 0;
};

class ListNode : public ElementNode {
public:
    explicit ListNode(int index = 0) : m_index(index) {}
    SpanKind kind() const override { return SpanKind::List; }
    int index() const { return m_index; }
    void setIndex(int i) { m_index = i; }
    bool isOrdered() const;
    bool isCheckbox() const;
    int depth() const;

private:
    int m_index;
};

class TableNode : public ElementNode {
public:
    SpanKind kind() const override { return SpanKind::Table; }
};

class THeadNode : public ElementNode {
public:
    explicit THeadNode(const PConfig &p) : m_p(p.textStyle) {}
    SpanKind kind() const override { return SpanKind::THead; }
    OptStyle computeStyle(const OptStyle &parentStyle) const override;

private:
    MdTextStyle m_p;
};

class TBodyNode : public ElementNode {
public:
    explicit TBodyNode(const PConfig &p) : m_p(p.textStyle) {}
    SpanKind kind() const override { return SpanKind::TBody; }
    OptStyle computeStyle(const OptStyle &parentStyle) const override;

private:
    MdTextStyle m_p;
};

class TrNode : public ElementNode {
public:
    SpanKind kind() const override { return SpanKind::Tr; }
};

class ThNode : public ElementNode {
public:
    SpanKind kind() const override { return SpanKind::Th; }
};

class TdNode : public ElementNode {
public:
    explicit TdNode(MdAttributes attributes) : m_attributes(std::move(attributes)) {}
    SpanKind kind() const override { return SpanKind::Td; }
    const MdAttributes &attributes() const { return m_attributes; }
    // "left", "center", "right" (tested in that order) or "" for no alignment.
    QString alignment() const;

private:
    MdAttributes m_attributes;
};

class CodeBlockNode : public ElementNode {
public:
    CodeBlockNode(const MdElement &element, const PreConfig &c);
    SpanKind kind() const override { return SpanKind::CodeBlock; }
    OptStyle computeStyle(const OptStyle &parentStyle) const override { return mergeStyles(m_config.textStyle, parentStyle); }
    const PreConfig &preConfig() const { return m_config; }
    // The element's text content exactly as written between the fences.
    const QString &text() const { return m_text; }
    // From the info word; absent when it could not be read.
    const std::optional<QString> &language() const { return m_language; }
    // The language used for highlighting ("bash" when absent).
    QString highlightLanguage() const { return m_language.value_or(QStringLiteral("bash")); }
    // The text split into lines: blank lines before it and white space after it dropped (the
    // first line keeps its indentation).
    QStringList lines() const;

private:
    PreConfig m_config;
    QString m_text;
    std::optional<QString> m_language;
};

class CodeNode : public ElementNode {
public:
    CodeNode(QString text, const CodeConfig &c) : m_text(std::move(text)), m_config(c) {}
    SpanKind kind() const override { return SpanKind::Code; }
    OptStyle computeStyle(const OptStyle &parentStyle) const override { return mergeStyles(m_config.style, parentStyle); }
    const QString &text() const { return m_text; }

private:
    QString m_text;
    CodeConfig m_config;
};

class LinkNode : public ElementNode {
public:
    LinkNode(MdAttributes attributes, const LinkConfig &c)
        : m_attributes(std::move(attributes)), m_config(c) {}
    SpanKind kind() const override { return SpanKind::Link; }
    OptStyle computeStyle(const OptStyle &parentStyle) const override { return mergeStyles(parentStyle, m_config.style); }
    QString href() const { return m_attributes.value(QStringLiteral("href")); }
    const MdAttributes &attributes() const { return m_attributes; }

private:
    MdAttributes m_attributes;
    LinkConfig m_config;
};

class DelNode : public ElementNode {
public:
    SpanKind kind() const override { return SpanKind::Del; }
    OptStyle computeStyle(const OptStyle &parentStyle) const override;
};

class StrongNode : public ElementNode {
public:
    SpanKind kind() const override { return SpanKind::Strong; }
    OptStyle computeStyle(const OptStyle &parentStyle) const override;
};

class EmNode : public ElementNode {
public:
    SpanKind kind() const override { return SpanKind::Em; }
    OptStyle computeStyle(const OptStyle &parentStyle) const override;
};

// An inline element that only adds to its parent's style: underline, highlight, sub- and
// superscript (a smaller size, shifted), keyboard keys.
class InlineStyleNode : public ElementNode {
public:
    explicit InlineStyleNode(SpanKind kind) : m_kind(kind) {}
    SpanKind kind() const override { return m_kind; }
    OptStyle computeStyle(const OptStyle &parentStyle) const override;

private:
    SpanKind m_kind;
};

// The head of a disclosure block: its children are the summary's inline content (none: the
// view shows a default label). Its content follows as sibling blocks (the parser splits the
// HTML into separate blocks around Markdown), so a block may open in one top-level block and
// close in a later one.
class DetailsNode : public ElementNode {
public:
    DetailsNode(MdAttributes attributes, const PConfig &c) : m_attributes(std::move(attributes)), m_config(c) {}
    SpanKind kind() const override { return SpanKind::Details; }
    OptStyle computeStyle(const OptStyle &parentStyle) const override { return mergeStyles(m_config.textStyle, parentStyle); }
    // Written with the `open` attribute: shown expanded at first.
    bool initiallyOpen() const { return m_attributes.contains(QStringLiteral("open")); }

private:
    MdAttributes m_attributes;
    PConfig m_config;
};

class DetailsEndNode : public SpanNode {
public:
    SpanKind kind() const override { return SpanKind::DetailsEnd; }
};

class ImageNode : public SpanNode {
public:
    explicit ImageNode(MdAttributes attributes) : m_attributes(std::move(attributes)) {}
    SpanKind kind() const override { return SpanKind::Image; }
    QString src() const { return m_attributes.value(QStringLiteral("src")); }
    QString alt() const { return m_attributes.value(QStringLiteral("alt")); }
    std::optional<qreal> width() const { return number(QStringLiteral("width")); }
    std::optional<qreal> height() const { return number(QStringLiteral("height")); }
    // Inside a link the link handles taps; elsewhere a tap opens the image viewer.
    bool isInsideLink() const;

private:
    std::optional<qreal> number(const QString &key) const;
    MdAttributes m_attributes;
};

class InputNode : public SpanNode {
public:
    explicit InputNode(MdAttributes attributes) : m_attributes(std::move(attributes)) {}
    SpanKind kind() const override { return SpanKind::Input; }
    bool checked() const
    {
        return m_attributes.value(QStringLiteral("checked")).toLower() == QLatin1String("true");
    }

private:
    MdAttributes m_attributes;
};

class HrNode : public SpanNode {
public:
    explicit HrNode(const HrConfig &c) : m_config(c) {}
    SpanKind kind() const override { return SpanKind::Hr; }
    const HrConfig &hrConfig() const { return m_config; }

private:
    HrConfig m_config;
};

class BrNode : public SpanNode {
public:
    SpanKind kind() const override { return SpanKind::Br; }
};

class LatexNode : public SpanNode {
public:
    LatexNode(MdAttributes attributes, QString textContent)
        : m_attributes(std::move(attributes)), m_text(std::move(textContent)) {}
    SpanKind kind() const override { return SpanKind::Latex; }
    QString content() const { return m_attributes.value(QStringLiteral("content")); }
    bool isInline() const { return m_attributes.value(QStringLiteral("isInline")) == QLatin1String("true"); }
    // The formula with its delimiters, as written.
    const QString &textContent() const { return m_text; }

private:
    MdAttributes m_attributes;
    QString m_text;
};

// Plain text of a subtree (text runs, inline code, formulas' sources), for tests and copying.
QString spanPlainText(const SpanNode &node);
