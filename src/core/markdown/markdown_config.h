/*
 * Describes how each kind of Markdown element looks and gives views one object to read it from.
 * Each settings struct derives from WidgetConfig and names its own tag, which MarkdownConfig uses
 * as the key. A caller creates the structs it wants to change, passes them as shared pointers to
 * const, and reads the result through typed accessors. Tags left out come from defaults that all
 * instances share.
 */
#pragma once
// MarkdownConfig: the per-tag look of the Markdown views (sizes, colours, paddings), with the
// defaults that take effect when a tag is not configured. UI-free: colours are ARGB numbers.
#include "markdown_style.h"

#include <QHash>
#include <QList>
#include <QString>
#include <memory>

// Brace values go in the order left, top, right, bottom, so {0, 8, 0, 8} means 8 above and 8
// below.
struct MdInsets {
    qreal left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const MdInsets &) const = default;
};

// Names of the configurable tags.
namespace MarkdownTag {
// A configuration is looked up by these strings, so the tag() of a struct has to return the same
// constant that resolve() asks for.
inline const QString p = QStringLiteral("p");
inline const QString pre = QStringLiteral("pre");
inline const QString code = QStringLiteral("code");
inline const QString a = QStringLiteral("a");
inline const QString hr = QStringLiteral("hr");
inline const QString li = QStringLiteral("li");
inline const QString blockquote = QStringLiteral("blockquote");
inline const QString table = QStringLiteral("table");
inline const QString img = QStringLiteral("img");
inline const QString input = QStringLiteral("input");
QString heading(int level); // "h1" … "h6"
}

// The virtual functions make the type polymorphic, which the dynamic_cast in _getConfig() depends
// on. A new kind of settings also needs its pointer, its accessor and a line in resolve().
struct WidgetConfig {
    virtual ~WidgetConfig() = default;
    virtual QString tag() const = 0;
};

struct PConfig : WidgetConfig {
    // The lambda sets one field and leaves the rest of the style at its own defaults.
    MdTextStyle textStyle = [] { MdTextStyle s; s.fontSize = 16; return s; }();
    QString tag() const override { return MarkdownTag::p; }
};

// Class name of a highlighted token -> its style.
using HighlightTheme = QHash<QString, MdTextStyle>;
const HighlightTheme &defaultHighlightTheme();

struct PreConfig : WidgetConfig {
    MdInsets padding{16, 16, 16, 16};
    // The highest byte is the opacity: 0xFF here is fully opaque.
    quint32 decorationColor = 0xFFEFF1F3;
    qreal decorationRadius = 8;
    MdInsets margin{0, 8, 0, 8};
    MdTextStyle textStyle = [] { MdTextStyle s; s.fontSize = 16; return s; }();
    // This is a copy, so changing the theme of one PreConfig leaves the shared default as it is.
    HighlightTheme theme = defaultHighlightTheme();
    QString language = QStringLiteral("bash");
    // The conversation view frames every code block in a CodeWrapper (language label, copy button).
    bool wrapper = false;
    QString tag() const override { return MarkdownTag::pre; }
};

struct CodeConfig : WidgetConfig {
    // An opacity of 0xCC is 204 of 255, or 80 percent, so what lies behind the code shows through
    // a little.
    MdTextStyle style = [] { MdTextStyle s; s.background = 0xCCEFF1F3; return s; }();
    QString tag() const override { return MarkdownTag::code; }
};

struct LinkConfig : WidgetConfig {
    MdTextStyle style = [] { MdTextStyle s; s.color = 0xFF0969DA; s.underline = true; return s; }();
    QString tag() const override { return MarkdownTag::a; }
};

struct HrConfig : WidgetConfig {
    qreal height = 2;
    quint32 color = 0xFFD0D7DE;
    QString tag() const override { return MarkdownTag::hr; }
};

struct ListConfig : WidgetConfig {
    qreal marginLeft = 32;
    qreal marginBottom = 4;
    QString tag() const override { return MarkdownTag::li; }
};

struct BlockquoteConfig : WidgetConfig {
    quint32 sideColor = 0xFFD0D7DE;
    quint32 textColor = 0xFF57606A;
    qreal sideWith = 4;
    // Only the left side is wide: 16 there, 2 above and below, none on the right.
    MdInsets padding{16, 2, 0, 2};
    MdInsets margin{0, 8, 0, 8};
    QString tag() const override { return MarkdownTag::blockquote; }
};

struct TableConfig : WidgetConfig {
    MdInsets headPadding{8, 4, 8, 4};
    MdInsets bodyPadding{8, 4, 8, 4};
    QString tag() const override { return MarkdownTag::table; }
};

struct HeadingDivider {
    // HeadingConfig sets this by level: 4.8, 3.6 or 2.4.
    qreal space = 0;
    quint32 color = 0xFFD7DDE3;
    qreal height = 1;
};

struct HeadingConfig : WidgetConfig {
    explicit HeadingConfig(int level = 1);
    // Holds the clamped level after construction. Because tag() is derived from it, changing it
    // later also changes the tag under which the heading is entered.
    int level = 1;
    MdTextStyle style;
    std::optional<HeadingDivider> divider; // levels 1 to 3
    MdInsets padding{0, 8, 0, 4};
    QString tag() const override { return MarkdownTag::heading(level); }
};

// Has no settings of its own; the tag alone gives it a place in the map.
struct ImgConfig : WidgetConfig {
    QString tag() const override { return MarkdownTag::img; }
};

struct CheckBoxConfig : WidgetConfig {
    QString tag() const override { return MarkdownTag::input; }
};

class MarkdownConfig {
public:
    // Each configuration is entered under its own tag; a later one replaces an earlier one.
    explicit MarkdownConfig(const QList<std::shared_ptr<const WidgetConfig>> &configs = {});
    // The configuration of the conversation view: code blocks framed by a CodeWrapper.
    static MarkdownConfig conversationConfig();

    // The accessors can dereference without a check, because the constructor runs resolve(), which
    // sets every pointer.
    const PConfig &p() const { return *m_p; }
    const PreConfig &pre() const { return *m_pre; }
    const CodeConfig &code() const { return *m_code; }
    const LinkConfig &a() const { return *m_a; }
    const HrConfig &hr() const { return *m_hr; }
    const ListConfig &li() const { return *m_li; }
    const BlockquoteConfig &blockquote() const { return *m_blockquote; }
    const TableConfig &table() const { return *m_table; }
    // Out-of-range levels are clamped: 0 gives the h1 settings and 9 those of h6.
    const HeadingConfig &heading(int level) const { return *m_h[qBound(1, level, 6) - 1]; }
    const HeadingConfig &h1() const { return heading(1); }
    const HeadingConfig &h2() const { return heading(2); }
    const HeadingConfig &h3() const { return heading(3); }
    const HeadingConfig &h4() const { return heading(4); }
    const HeadingConfig &h5() const { return heading(5); }
    const HeadingConfig &h6() const { return heading(6); }
    const ImgConfig &img() const { return *m_img; }
    const CheckBoxConfig &input() const { return *m_input; }

private:
    template <typename T> const T *_getConfig(const QString &tag, const T &fallback) const;
    // Has to run after m_configs is filled. A later change to the map would need another call, or
    // the pointers would still refer to the earlier objects.
    void resolve();
    // Keeps the caller's objects alive for the raw pointers below. A copied MarkdownConfig shares
    // the same objects, so its copied pointers stay valid as well.
    QHash<QString, std::shared_ptr<const WidgetConfig>> m_configs;
    // Resolved once: every element asks for its configuration.
    const PConfig *m_p = nullptr;
    const PreConfig *m_pre = nullptr;
    const CodeConfig *m_code = nullptr;
    const LinkConfig *m_a = nullptr;
    const HrConfig *m_hr = nullptr;
    const ListConfig *m_li = nullptr;
    const BlockquoteConfig *m_blockquote = nullptr;
    const TableConfig *m_table = nullptr;
    // Indexed by level - 1.
    const HeadingConfig *m_h[6] = {};
    const ImgConfig *m_img = nullptr;
    const CheckBoxConfig *m_input = nullptr;
};
