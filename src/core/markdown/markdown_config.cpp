/*
 * Supplies the default look of Markdown elements and merges a caller's configurations with it. The
 * MarkdownConfig constructor first fills the map by tag and then calls resolve(), which picks for
 * each tag either the caller's object or a shared default. Later reads just follow the stored
 * pointers.
 */
#include "markdown_config.h"

QString MarkdownTag::heading(int level)
{
    return QStringLiteral("h") + QString::number(level);
}

const HighlightTheme &defaultHighlightTheme()
{
    static const HighlightTheme theme = [] {
        HighlightTheme t;
        // Each name gets its own style in which only the text colour is set.
        auto colour = [&t](std::initializer_list<const char *> names, quint32 c) {
            for (const char *n : names) {
                MdTextStyle s;
                s.color = c;
                t.insert(QString::fromLatin1(n), s);
            }
        };
        colour({"comment", "quote"}, 0xFF696969);
        colour({"variable", "template-variable", "tag", "name", "selector-id", "selector-class",
                "regexp", "deletion"},
               0xFFD91E18);
        colour({"number", "built_in", "builtin-name", "literal", "type", "params", "meta", "link",
                "attribute"},
               0xFFAA5D00);
        colour({"string", "symbol", "bullet", "addition"}, 0xFF008000);
        colour({"title", "section"}, 0xFF007FAA);
        colour({"keyword", "selector-tag"}, 0xFF7928A1);
        MdTextStyle root;
        root.color = 0xFF545454;
        root.background = 0xFFFEFEFE;
        t.insert(QStringLiteral("root"), root);
        MdTextStyle em;
        em.italic = true;
        t.insert(QStringLiteral("emphasis"), em);
        MdTextStyle strong;
        strong.fontWeight = 700;
        t.insert(QStringLiteral("strong"), strong);
        return t;
    }();
    return theme;
}

HeadingConfig::HeadingConfig(int lvl) : level(lvl)
{
    static const qreal sizes[] = {32, 24, 20, 16, 16, 16};
    static const qreal spaces[] = {4.8, 3.6, 2.4};
    // The clamp keeps both table lookups below in range and the tag within "h1" to "h6". Level 9
    // becomes 6 with size 16; level 2 gets size 24 and a divider space of 3.6.
    level = qBound(1, lvl, 6);
    style.fontWeight = 700;
    style.height = 1.25;
    style.fontSize = sizes[level - 1];
    if (level <= 3) {
        HeadingDivider d;
        d.space = spaces[level - 1];
        divider = d;
    }
}

MarkdownConfig::MarkdownConfig(const QList<std::shared_ptr<const WidgetConfig>> &configs)
{
    // Null entries are skipped, so that tag() is not called through an empty pointer.
    for (const auto &c : configs)
        if (c)
            m_configs.insert(c->tag(), c);
    resolve();
}

MarkdownConfig MarkdownConfig::conversationConfig()
{
    auto pre = std::make_shared<PreConfig>();
    pre->wrapper = true;
    return MarkdownConfig({pre});
}

template <typename T>
const T *MarkdownConfig::_getConfig(const QString &tag, const T &fallback) const
{
    const auto it = m_configs.constFind(tag);
    // Both the tag and the type must fit. An object that reports this tag but is not a T is passed
    // over for the default, so the result is never null.
    if (it != m_configs.constEnd())
        if (const T *t = dynamic_cast<const T *>(it->get()))
            return t;
    return &fallback;
}

void MarkdownConfig::resolve()
{
    // The defaults are static because the stored pointers refer to them after this function
    // returns; as plain locals they would leave those pointers dangling.
    static const PConfig p;
    static const PreConfig pre;
    static const CodeConfig code;
    static const LinkConfig a;
    static const HrConfig hr;
    static const ListConfig li;
    static const BlockquoteConfig blockquote;
    static const TableConfig table;
    static const ImgConfig img;
    static const CheckBoxConfig input;
    static const HeadingConfig headings[] = {HeadingConfig(1), HeadingConfig(2), HeadingConfig(3),
                                             HeadingConfig(4), HeadingConfig(5), HeadingConfig(6)};
    m_p = _getConfig(MarkdownTag::p, p);
    m_pre = _getConfig(MarkdownTag::pre, pre);
    m_code = _getConfig(MarkdownTag::code, code);
    m_a = _getConfig(MarkdownTag::a, a);
    m_hr = _getConfig(MarkdownTag::hr, hr);
    m_li = _getConfig(MarkdownTag::li, li);
    m_blockquote = _getConfig(MarkdownTag::blockquote, blockquote);
    m_table = _getConfig(MarkdownTag::table, table);
    m_img = _getConfig(MarkdownTag::img, img);
    m_input = _getConfig(MarkdownTag::input, input);
    // Level 1 sits at index 0, in m_h as in headings.
    for (int l = 1; l <= 6; ++l)
        m_h[l - 1] = _getConfig(MarkdownTag::heading(l), headings[l - 1]);
}
