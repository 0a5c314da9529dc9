/*
 * Finds TeX formulas in Markdown text and hands them to cmark as custom inline nodes. encode()
 * prepares the parser input, matchLatex() then runs at the special characters during parsing and
 * asks matchAt() for the length of a formula, and restore() turns markers back into brackets.
 * attributes() later splits the stored match into content and kind through onMatch(). matchAt()
 * works on bytes and follows the same rules as pattern(), so the two have to change together.
 * Failed searches are remembered per thread while a ParseScope exists.
 */
#include "latex_syntax.h"

#include <cmark-gfm-extension_api.h>
#include <cmark-gfm/chunk.h>
#include <cmark-gfm.h>

#include <climits>
#include <cstring>

namespace {

// U+FDD0 + k as UTF-8: EF B7 90+k. 0: "\[", 1: "\]", 2: "\(", 3: "\)".
constexpr unsigned char kMarkerLead0 = 0xEF;
constexpr unsigned char kMarkerLead1 = 0xB7;
constexpr char kBracketOf[4] = {'[', ']', '(', ')'};

// Gives the marker's index 0 to 3, or -1 when there is none or fewer than three bytes remain. The
// mask 0xFC drops the two low bits, so it accepts 0x90 to 0x93; a third byte of 0x92 gives 2, the
// opening "\(".
inline int markerAt(const unsigned char *s, int len, int i)
{
    if (i + 2 < len && s[i] == kMarkerLead0 && s[i + 1] == kMarkerLead1 && (s[i + 2] & 0xFC) == 0x90)
        return s[i + 2] - 0x90;
    return -1;
}

// A line terminator as the pattern's "." sees it: LF, CR, U+2028, U+2029. Returns its length.
inline int terminatorAt(const unsigned char *s, int len, int i)
{
    if (s[i] == '\n' || s[i] == '\r')
        return 1;
    if (s[i] == 0xE2 && i + 2 < len && s[i + 1] == 0x80 && (s[i + 2] == 0xA8 || s[i + 2] == 0xA9))
        return 3;
    return 0;
}

// The closing backslash delimiter `close` (']' or ')') at i: a marker or the raw two characters.
inline int closerAt(const unsigned char *s, int len, int i, int markerIndex, char raw)
{
    // Encoded text can still hold the raw pair: in "\\]" the second backslash is itself escaped,
    // so encode() makes no marker of it, yet the pattern accepts it as a closer.
    if (markerAt(s, len, i) == markerIndex)
        return 3;
    if (s[i] == '\\' && i + 1 < len && s[i + 1] == static_cast<unsigned char>(raw))
        return 2;
    return 0;
}

} // namespace

namespace LatexSyntax {

const QRegularExpression &pattern()
{
    // The "$$" form has to come before "$", which would otherwise take "$$a$" out of "$$a$$".
    // "[\s\S]" lets the display forms cross lines, while "." keeps the inline forms on one line.
    static const QRegularExpression re(
        QStringLiteral("(\\$\\$[\\s\\S]+?\\$\\$)|(\\$.+?\\$)|(\\\\\\[[\\s\\S]+?\\\\\\])|(\\\\\\(.+?\\\\\\))"),
        QRegularExpression::MultilineOption);
    return re;
}

// Text that fits none of the forms gives the default Formula: empty content, inline.
Formula onMatch(const QString &m)
{
    Formula f;
    const auto sw = [&m](const char *p) { return m.startsWith(QLatin1String(p)); };
    const auto ew = [&m](const char *p) { return m.endsWith(QLatin1String(p)); };
    // "$$$" starts and ends with "$$" but has no room for a formula between them; it is the
    // single-dollar form around one "$".
    if (sw("$$") && ew("$$") && m.size() >= 4) {
        // Two characters go from each end: "$$x$$" has 5, so mid(2, 1) leaves "x".
        f.content = m.mid(2, m.size() - 4);
        f.isInline = false;
    } else if (sw("$") && ew("$") && m != QLatin1String("$")) {
        f.content = m.mid(1, m.size() - 2);
        f.isInline = true;
    } else if (sw("\\[") && ew("\\]") && m != QLatin1String("\\[\\]") && m.size() >= 4) {
        f.content = m.mid(2, m.size() - 4);
        f.isInline = false;
    } else if (sw("\\(") && ew("\\)") && m != QLatin1String("\\(\\)") && m.size() >= 4) {
        f.content = m.mid(2, m.size() - 4);
        f.isInline = true;
    }
    return f;
}

MdAttributes attributes(const QString &matched)
{
    const Formula f = onMatch(matched);
    return {{QStringLiteral("content"), f.content},
            {QStringLiteral("isInline"), f.isInline ? QStringLiteral("true") : QStringLiteral("false")}};
}

namespace {

// What earlier searches in the same inline text found missing. A failed search for a closing
// delimiter fails from every later start as well, so an opening delimiter repeated many times
// costs one scan of the text, not one per delimiter.
struct SearchMemo {
    // Address and length together identify the text that the limits below belong to.
    const char *data = nullptr;
    int len = -1;
    int noDisplayFrom = INT_MAX; // no "$$" closer for starts at or after this
    int noBracketFrom = INT_MAX; // no "\\]" closer for starts at or after this
    int dollarFailFrom = 0, dollarFailUntil = -1; // single "$" fails for starts in [from, until)
    int parenFailFrom = 0, parenFailUntil = -1;
};
thread_local bool t_memoOn = false;
thread_local SearchMemo t_memo;

} // namespace

ParseScope::ParseScope()
{
    // Scopes must not nest on one thread, because the inner destructor would also switch off the
    // memory of the outer one.
    t_memoOn = true;
    t_memo = SearchMemo();
}

ParseScope::~ParseScope()
{
    t_memoOn = false;
    t_memo = SearchMemo();
}

// Returns the match length with both delimiters included. Only "$" and the two opening markers can
// start a match; at any other byte the answer is 0.
int matchAt(const char *cs, int len, int p)
{
    const auto *s = reinterpret_cast<const unsigned char *>(cs);
    if (p >= len)
        return 0;
    SearchMemo scratch;
    // Outside a ParseScope nothing is remembered between calls, since a later text could reuse the
    // address of an earlier one.
    SearchMemo &memo = t_memoOn ? t_memo : scratch;
    if (memo.data != cs || memo.len != len) {
        memo = SearchMemo();
        memo.data = cs;
        memo.len = len;
    }
    if (s[p] == '$') {
        // $$ … $$ across lines, at least one character between.
        if (p + 1 < len && s[p + 1] == '$' && p < memo.noDisplayFrom) {
            // Starting at p + 3 leaves room for one byte between the delimiters. For "$$x$$" at p
            // = 0 the closer is found at q = 3 and the result is 5.
            for (int q = p + 3; q + 1 < len; ++q)
                if (s[q] == '$' && s[q + 1] == '$')
                    return q + 2 - p;
            // A later start would search only a part of the same range, so it must fail too.
            // Control then falls through to the single-dollar form, which still matches "$$a$" as
            // 4 bytes.
            memo.noDisplayFrom = p;
        }
        // $ … $ within a line.
        if (p >= memo.dollarFailFrom && p < memo.dollarFailUntil)
            return 0;
        int q = p + 1;
        for (; q < len;) {
            if (terminatorAt(s, len, q))
                break;
            // A "$" right after the opener counts as content, because the formula needs at least
            // one character.
            if (s[q] == '$' && q > p + 1)
                return q + 1 - p;
            ++q;
        }
        memo.dollarFailFrom = p;
        // The failure holds only up to the line end where the scan stopped; starts on a later line
        // are searched afresh.
        memo.dollarFailUntil = q;
        return 0;
    }
    const int m = markerAt(s, len, p);
    if (m == 0) { // \[ … \] across lines
        if (p >= memo.noBracketFrom)
            return 0;
        // The opening marker takes 3 bytes and the content at least one, hence p + 4.
        for (int q = p + 4; q < len; ++q)
            if (const int c = closerAt(s, len, q, 1, ']'))
                return q + c - p;
        memo.noBracketFrom = p;
        return 0;
    }
    if (m == 2) { // \( … \) within a line
        if (p >= memo.parenFailFrom && p < memo.parenFailUntil)
            return 0;
        // Begins one byte earlier than the closer may stand, so that a line end directly after the
        // opener also stops the search.
        int q = p + 3;
        for (; q < len; ++q) {
            if (terminatorAt(s, len, q))
                break;
            if (q > p + 3)
                if (const int c = closerAt(s, len, q, 3, ')'))
                    return q + c - p;
        }
        memo.parenFailFrom = p;
        memo.parenFailUntil = q;
        return 0;
    }
    return 0;
}

EncodedText encode(const QString &text, int from)
{
    EncodedText out;
    const char16_t *d = reinterpret_cast<const char16_t *>(text.constData());
    const int n = int(text.size());
    out.utf8.resize(qsizetype(n - from) * 3 + 4); // the longest form: 3 bytes per UTF-16 unit
    auto *o = reinterpret_cast<unsigned char *>(out.utf8.data());
    unsigned char *const begin = o;
    out.lineStarts.reserve(size_t((n - from) / 32 + 2));
    out.lineStarts.push_back(from);
    int backslashes = 0;
    for (int i = from; i < n; ++i) {
        const char16_t c = d[i];
        if (c < 0x80) {
            if (c == '\\') {
                // Only a backslash after an even run is unescaped. In "\\[" the second one follows
                // a run of one and stays as written; in "\\\[" the third starts a marker.
                if (i + 1 < n && (backslashes % 2) == 0) {
                    const char16_t nx = d[i + 1];
                    const int k = nx == '[' ? 0 : nx == ']' ? 1 : nx == '(' ? 2 : nx == ')' ? 3 : -1;
                    if (k >= 0) {
                        *o++ = kMarkerLead0;
                        *o++ = kMarkerLead1;
                        *o++ = static_cast<unsigned char>(0x90 + k);
                        out.hasMarkers = true;
                        ++i;
                        backslashes = 0;
                        continue;
                    }
                }
                ++backslashes;
                *o++ = '\\';
                continue;
            }
            backslashes = 0;
            if (c == '\r') {
                // Stepping over the LF here makes CR LF count as one line, and i + 1 below then
                // points past both characters.
                if (i + 1 < n && d[i + 1] == '\n')
                    ++i;
                *o++ = '\n';
                out.lineStarts.push_back(i + 1);
                continue;
            }
            if (c == '\n')
                out.lineStarts.push_back(i + 1);
            *o++ = static_cast<unsigned char>(c);
            continue;
        }
        backslashes = 0;
        char32_t u = c;
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(d[i + 1])) {
            u = QChar::surrogateToUcs4(c, d[i + 1]);
            ++i;
        } else if (QChar::isSurrogate(c) || (u >= 0xFDD0 && u <= 0xFDD3)) {
            // Replacing marker characters found in the input means that each marker in the output
            // stands for a real delimiter, so restore() cannot invent brackets.
            u = 0xFFFD; // lone surrogates and our own marker characters
        }
        if (u < 0x800) {
            *o++ = static_cast<unsigned char>(0xC0 | (u >> 6));
            *o++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            *o++ = static_cast<unsigned char>(0xE0 | (u >> 12));
            *o++ = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
        } else {
            *o++ = static_cast<unsigned char>(0xF0 | (u >> 18));
            *o++ = static_cast<unsigned char>(0x80 | ((u >> 12) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
        }
    }
    out.utf8.truncate(o - begin);
    return out;
}

// Copies the stretches between markers unchanged and writes a bracket for each marker. Marker 0
// between "a" and "b" becomes "a[b" when escaped is true and "a\[b" when it is false.
QString restore(const char *cs, int len, bool escaped)
{
    const auto *s = reinterpret_cast<const unsigned char *>(cs);
    QByteArray b;
    b.reserve(len);
    int last = 0;
    for (int i = 0; i < len; ++i) {
        const int m = markerAt(s, len, i);
        if (m < 0)
            continue;
        b.append(cs + last, i - last);
        if (!escaped)
            b.append('\\');
        b.append(kBracketOf[m]);
        // Together with the loop's own step this passes the 3 marker bytes.
        i += 2;
        last = i + 1;
    }
    b.append(cs + last, len - last);
    return QString::fromUtf8(b);
}

} // namespace LatexSyntax

namespace {

// Returning nullptr leaves the character to the parser's other rules.
cmark_node *matchLatex(cmark_syntax_extension *self, cmark_parser *, cmark_node *,
                       unsigned char, cmark_inline_parser *ip)
{
    cmark_chunk *chunk = cmark_inline_parser_get_chunk(ip);
    const int pos = cmark_inline_parser_get_offset(ip);
    const char *data = reinterpret_cast<const char *>(chunk->data);
    const int n = LatexSyntax::matchAt(data, chunk->len, pos);
    if (n <= 0)
        return nullptr;
    cmark_node *node = cmark_node_new_with_mem(CMARK_NODE_CODE, cmark_get_default_mem_allocator());
    // The backslashes must come back here, because onMatch() recognises the bracket forms by them.
    const QByteArray m = LatexSyntax::restore(data + pos, n, false).toUtf8();
    cmark_node_set_literal(node, m.constData());
    cmark_node_set_syntax_extension(node, self);
    cmark_inline_parser_set_offset(ip, pos + n);
    return node;
}

} // namespace

cmark_syntax_extension *LatexSyntax::extension()
{
    static cmark_syntax_extension *ext = [] {
        cmark_syntax_extension *e = cmark_syntax_extension_new("latex");
        cmark_syntax_extension_set_match_inline_func(e, matchLatex);
        cmark_mem *mem = cmark_get_default_mem_allocator();
        cmark_llist *chars = nullptr;
        chars = cmark_llist_append(mem, chars, reinterpret_cast<void *>(size_t('$')));
        // 0xEF also begins ordinary characters such as U+FFFD; matchAt() returns 0 for those.
        chars = cmark_llist_append(mem, chars, reinterpret_cast<void *>(size_t(kMarkerLead0)));
        cmark_syntax_extension_set_special_inline_chars(e, chars);
        return e;
    }();
    return ext;
}
