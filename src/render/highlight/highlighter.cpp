#include "highlighter.h"

#include "capture_classes.h"
#include "line_highlighter.h"
#include "query_predicates.h"

#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QRegularExpression>

#include <tree_sitter/api.h>

#include <algorithm>
#include <functional>
#include <vector>

Q_LOGGING_CATEGORY(lcHighlight, "quorlin.highlight")

extern "C" {
const TSLanguage *tree_sitter_bash();
const TSLanguage *tree_sitter_c();
const TSLanguage *tree_sitter_cpp();
const TSLanguage *tree_sitter_c_sharp();
const TSLanguage *tree_sitter_css();
const TSLanguage *tree_sitter_dart();
const TSLanguage *tree_sitter_go();
const TSLanguage *tree_sitter_haskell();
const TSLanguage *tree_sitter_html();
const TSLanguage *tree_sitter_java();
const TSLanguage *tree_sitter_javascript();
const TSLanguage *tree_sitter_json();
const TSLanguage *tree_sitter_kotlin();
const TSLanguage *tree_sitter_latex();
const TSLanguage *tree_sitter_lua();
const TSLanguage *tree_sitter_markdown();
const TSLanguage *tree_sitter_markdown_inline();
const TSLanguage *tree_sitter_php_only();
const TSLanguage *tree_sitter_powershell();
const TSLanguage *tree_sitter_python();
const TSLanguage *tree_sitter_r();
const TSLanguage *tree_sitter_ruby();
const TSLanguage *tree_sitter_rust();
const TSLanguage *tree_sitter_scala();
const TSLanguage *tree_sitter_sql();
const TSLanguage *tree_sitter_swift();
const TSLanguage *tree_sitter_toml();
const TSLanguage *tree_sitter_tsx();
const TSLanguage *tree_sitter_typescript();
const TSLanguage *tree_sitter_xml();
const TSLanguage *tree_sitter_yaml();
}

namespace {

// Text of another language inside nodes of this one (script and style elements, the inline
// content of Markdown blocks, fenced code). All nodes of one rule are parsed together as one
// document of the inner language, as tree-sitter's included ranges allow.
struct InjectionSpec {
    const char *nodeType;    // node whose text is in the inner language
    const char *parentType;  // required parent type, or nullptr
    const char *language;    // inner language; nullptr: the text of the parent's info string
};

struct LanguageSpec {
    const char *name;
    const TSLanguage *(*grammar)();
    // Query resources (under :/highlight/queries/) in order: where patterns of several files
    // capture the same node, the later pattern wins.
    QStringList queries;
    QStringList aliases;
    std::vector<InjectionSpec> injections;
    // Of several patterns capturing the same node the later one wins, as the queries of most
    // grammars are written; a few grammars write theirs the other way round.
    bool firstPatternWins = false;
};

const std::vector<LanguageSpec> &languageSpecs()
{
    static const std::vector<LanguageSpec> specs = {
        {"bash", tree_sitter_bash, {"bash"}, {"sh", "shell", "zsh", "ksh", "shellscript", "shell-script", "console", "shellsession", "bashrc", "zshrc"}, {}},
        {"c", tree_sitter_c, {"c"}, {"h"}, {}},
        {"cpp", tree_sitter_cpp, {"c", "cpp"}, {"c++", "cc", "cxx", "hpp", "hxx", "hh", "h++", "cplusplus", "cuda", "cu"}, {}},
        {"csharp", tree_sitter_c_sharp, {"c_sharp"}, {"c#", "cs", "c-sharp", "c_sharp", "dotnet"}, {}},
        {"css", tree_sitter_css, {"css", "own/css"}, {}, {}},
        {"dart", tree_sitter_dart, {"dart"}, {"flutter"}, {}},
        {"go", tree_sitter_go, {"own/go", "go"}, {"golang"}, {}, true},
        {"haskell", tree_sitter_haskell, {"haskell", "own/haskell"}, {"hs"}, {}},
        {"html", tree_sitter_html, {"html"}, {"htm", "xhtml", "vue", "svelte"},
         {{"raw_text", "script_element", "javascript"}, {"raw_text", "style_element", "css"}}},
        {"java", tree_sitter_java, {"java"}, {"jsp"}, {}},
        {"javascript", tree_sitter_javascript, {"javascript", "javascript_jsx", "javascript_params"}, {"js", "jsx", "mjs", "cjs", "node", "nodejs", "ecmascript"}, {}},
        {"json", tree_sitter_json, {"json"}, {"jsonc", "json5", "jsonl", "geojson", "ipynb"}, {}, true},
        {"kotlin", tree_sitter_kotlin, {"kotlin", "own/kotlin"}, {"kt", "kts"}, {}},
        {"latex", tree_sitter_latex, {"own/latex"}, {"tex", "context", "bibtex"}, {}},
        {"lua", tree_sitter_lua, {"lua"}, {"luau"}, {}},
        {"markdown", tree_sitter_markdown, {"markdown"}, {"md", "mkd", "mkdown", "gfm"},
         {{"inline", nullptr, "markdown_inline"}, {"pipe_table_cell", nullptr, "markdown_inline"},
          {"code_fence_content", "fenced_code_block", nullptr}}},
        {"markdown_inline", tree_sitter_markdown_inline, {"markdown_inline"}, {}, {}},
        {"php", tree_sitter_php_only, {"php"}, {"php3", "php4", "php5", "php7", "php8", "phtml"}, {}},
        {"powershell", tree_sitter_powershell, {"powershell"}, {"ps1", "pwsh", "ps", "psm1", "psd1", "posh"}, {}},
        {"python", tree_sitter_python, {"python", "own/python"}, {"py", "python3", "py3", "python2", "gyp", "pyw", "sage", "bazel", "starlark"}, {}},
        {"r", tree_sitter_r, {"r"}, {"rlang", "rscript", "splus"}, {}},
        {"ruby", tree_sitter_ruby, {"ruby"}, {"rb", "gemspec", "podspec", "thor", "irb", "rake", "jruby"}, {}},
        {"rust", tree_sitter_rust, {"rust"}, {"rs"}, {}},
        {"scala", tree_sitter_scala, {"scala"}, {"sc", "sbt"}, {}},
        {"sql", tree_sitter_sql, {"sql"}, {"mysql", "postgresql", "postgres", "psql", "pgsql", "plsql", "sqlite", "tsql", "mssql", "mariadb"}, {}},
        {"swift", tree_sitter_swift, {"swift"}, {}, {}},
        {"toml", tree_sitter_toml, {"toml"}, {}, {}},
        {"tsx", tree_sitter_tsx, {"typescript", "javascript_jsx", "javascript"}, {}, {}},
        {"typescript", tree_sitter_typescript, {"typescript", "javascript"}, {"ts", "mts", "cts"}, {}},
        {"xml", tree_sitter_xml, {"xml"}, {"svg", "xsd", "xsl", "xslt", "plist", "rss", "atom", "xaml", "wsdl", "xhtml+xml"}, {}},
        {"yaml", tree_sitter_yaml, {"yaml"}, {"yml"}, {}},
    };
    return specs;
}

// Languages that only exist to be injected into others.
bool isInternalLanguage(const char *name)
{
    return qstrcmp(name, "markdown_inline") == 0;
}

const QHash<QString, int> &languageIndex()
{
    static const QHash<QString, int> index = [] {
        QHash<QString, int> h;
        const auto &specs = languageSpecs();
        for (int i = 0; i < int(specs.size()); ++i) {
            h.insert(QString::fromLatin1(specs[i].name), i);
            for (const QString &alias : specs[i].aliases)
                h.insert(alias, i);
        }
        return h;
    }();
    return index;
}

int specIndexFor(const QString &language)
{
    const QString key = language.trimmed().toLower();
    if (key.isEmpty())
        return -1;
    return languageIndex().value(key, -1);
}

// One capture that survived its pattern's predicates, in UTF-16 units.
struct Capture {
    int start;
    int end;
    int pattern;  // higher wins among captures of the same range
    int classId;  // index into LoadedLanguage::classes; -1: claims the text, gives no class
};

// The compiled state of one language: parser, query, predicate programs and class per capture.
struct LoadedLanguage {
    const LanguageSpec *spec = nullptr;
    TSParser *parser = nullptr;
    TSQuery *query = nullptr;
    std::vector<std::vector<QueryPredicate>> predicates;  // per pattern
    std::vector<int> captureClass;  // per capture id; -2: private capture, ignored
    QStringList classes;
    int droppedPatterns = 0;

    ~LoadedLanguage()
    {
        if (query)
            ts_query_delete(query);
        if (parser)
            ts_parser_delete(parser);
    }
};

// Splits query source into its top-level patterns (byte ranges), so that a pattern this runtime
// rejects can be left out without losing the rest of the file.
std::vector<std::pair<int, int>> topLevelPatterns(const QByteArray &src)
{
    std::vector<std::pair<int, int>> patterns;
    static const QByteArray delimiters(" \t\r\n()[]\";");
    int depth = 0;
    int start = -1;
    const int n = int(src.size());
    for (int i = 0; i < n; ++i) {
        const char c = src[i];
        if (c == ';') {
            while (i < n && src[i] != '\n')
                ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        if (depth == 0) {
            // a capture or quantifier after a pattern belongs to it; anything else starts one
            const bool suffix = (c == '@' || c == '*' || c == '+' || c == '?') && start >= 0;
            if (!suffix) {
                if (start >= 0)
                    patterns.push_back({start, i});
                start = i;
            }
        }
        if (c == '"') {
            for (++i; i < n && src[i] != '"'; ++i) {
                if (src[i] == '\\')
                    ++i;
            }
        } else if (c == '(' || c == '[') {
            ++depth;
        } else if (c == ')' || c == ']') {
            depth = std::max(0, depth - 1);
        } else {
            while (i + 1 < n && !delimiters.contains(src[i + 1]))
                ++i;
        }
    }
    if (start >= 0)
        patterns.push_back({start, n});
    return patterns;
}

QByteArray readQueries(const LanguageSpec &spec)
{
    QByteArray source;
    for (const QString &name : spec.queries) {
        QFile f(QStringLiteral(":/highlight/queries/%1.scm").arg(name));
        if (!f.open(QIODevice::ReadOnly)) {
            qCWarning(lcHighlight).noquote() << "Highlight queries not found:" << name;
            continue;
        }
        source += f.readAll();
        source += '\n';
    }
    return source;
}

// A node type the grammar lacks inside an alternation ([(a) (b) "c"] @keyword): blanks only
// that alternative, so that one keyword missing from this grammar's version does not cost the
// colours of all the others. False when the offending node is not such an alternative.
bool dropAlternative(QByteArray &source, int offset)
{
    const int n = int(source.size());
    if (offset < 0 || offset >= n)
        return false;
    int from = -1, to = -1;
    if (source[offset] == '"') {
        from = offset;
        for (to = offset + 1; to < n && source[to] != '"'; ++to) {
            if (source[to] == '\\')
                ++to;
        }
        if (to >= n)
            return false;
    } else {
        from = offset - 1;
        while (from >= 0 && (source[from] == ' ' || source[from] == '\t' || source[from] == '\n'))
            --from;
        if (from < 0 || source[from] != '(')
            return false;
        int depth = 0;
        for (to = from; to < n; ++to) {
            if (source[to] == '(')
                ++depth;
            else if (source[to] == ')' && --depth == 0)
                break;
        }
        if (to >= n)
            return false;
    }
    // the innermost bracket around the alternative must open an alternation: walk the source up
    // to it with a stack of open brackets (strings and comments skipped)
    std::vector<char> open;
    for (int i = 0; i < from; ++i) {
        const char c = source[i];
        if (c == ';') {
            while (i < from && source[i] != '\n')
                ++i;
        } else if (c == '"') {
            for (++i; i < from && source[i] != '"'; ++i) {
                if (source[i] == '\\')
                    ++i;
            }
        } else if (c == '(' || c == '[') {
            open.push_back(c);
        } else if ((c == ')' || c == ']') && !open.empty()) {
            open.pop_back();
        }
    }
    if (open.empty() || open.back() != '[')
        return false;
    for (int i = from; i <= to; ++i) {
        if (source[i] != '\n')
            source[i] = ' ';
    }
    return true;
}

// Compiles the queries; patterns that this tree-sitter version cannot compile (newer syntax,
// node names the grammar lacks) are blanked out one by one.
TSQuery *compileQuery(const TSLanguage *language, QByteArray source, int *dropped)
{
    *dropped = 0;
    const auto patterns = topLevelPatterns(source);
    for (size_t attempt = 0; attempt <= patterns.size() + 4000; ++attempt) {
        uint32_t errorOffset = 0;
        TSQueryError error = TSQueryErrorNone;
        TSQuery *q = ts_query_new(language, source.constData(), uint32_t(source.size()),
                                  &errorOffset, &error);
        if (q)
            return q;
        if (error == TSQueryErrorNodeType && dropAlternative(source, int(errorOffset))) {
            ++*dropped;
            continue;
        }
        auto bad = std::find_if(patterns.begin(), patterns.end(), [&](const auto &p) {
            return int(errorOffset) >= p.first && int(errorOffset) < p.second;
        });
        if (bad == patterns.end()) {
            // the offset may point just past a pattern (an unclosed one): take the last before it
            for (auto it = patterns.rbegin(); it != patterns.rend(); ++it) {
                if (it->first <= int(errorOffset)) {
                    bad = std::prev(it.base());
                    break;
                }
            }
        }
        if (bad == patterns.end())
            return nullptr;
        bool changed = false;
        for (int i = bad->first; i < bad->second; ++i) {
            if (source[i] != '\n' && source[i] != ' ') {
                source[i] = ' ';
                changed = true;
            }
        }
        if (!changed)
            return nullptr;
        ++*dropped;
    }
    return nullptr;
}

} // namespace

struct Highlighter::Private {
    QHash<int, LoadedLanguage *> loaded;  // spec index -> state (nullptr: failed to load)
    // Parsers, queries and the loaded languages are shared: one thread at a time uses them
    // (the views on the UI thread, an export on a worker).
    QRecursiveMutex mutex;
    // parses given up past the time limit (their block shows as plain text); the limit is
    // clock time, so a thread kept off the processor long enough reaches it too
    QAtomicInt timedOut = 0;

    ~Private() { qDeleteAll(loaded); }

    LoadedLanguage *load(int specIndex);
    LoadedLanguage *load(const QString &language) { return load(specIndexFor(language)); }

    TSTree *parse(LoadedLanguage *lang, const QString &text, TSTree *old,
                  const std::vector<TSRange> &ranges = {});
    void collect(LoadedLanguage *lang, TSTree *tree, const QString &text,
                 std::vector<Capture> &out, QStringList &classes, int patternBase, int depth,
                 int from = 0);
    // Nodes of text[from..]: captures of the whole tree that reach past `from`, cut there.
    QList<HiNode> highlightTree(LoadedLanguage *lang, TSTree *tree, const QString &text,
                                int from = 0);
    QList<HiNode> highlight(const QString &code, const QString &language);
};

LoadedLanguage *Highlighter::Private::load(int specIndex)
{
    if (specIndex < 0)
        return nullptr;
    auto it = loaded.constFind(specIndex);
    if (it != loaded.constEnd())
        return *it;

    const LanguageSpec &spec = languageSpecs()[size_t(specIndex)];
    auto *lang = new LoadedLanguage;
    lang->spec = &spec;
    const TSLanguage *grammar = spec.grammar();
    lang->parser = ts_parser_new();
    // A pathological input must not freeze the view: past this it shows as plain text.
    ts_parser_set_timeout_micros(lang->parser, 500 * 1000);
    if (!ts_parser_set_language(lang->parser, grammar)) {
        qCWarning(lcHighlight).noquote() << "Grammar version not supported:" << spec.name;
        delete lang;
        loaded.insert(specIndex, nullptr);
        return nullptr;
    }
    lang->query = compileQuery(grammar, readQueries(spec), &lang->droppedPatterns);
    if (!lang->query) {
        qCWarning(lcHighlight).noquote() << "Highlight queries unusable:" << spec.name;
    } else {
        if (lang->droppedPatterns > 0) {
            qCDebug(lcHighlight).noquote() << "Highlight patterns left out for" << spec.name << ":"
                                           << lang->droppedPatterns;
        }
        const uint32_t patternCount = ts_query_pattern_count(lang->query);
        lang->predicates.resize(patternCount);
        for (uint32_t p = 0; p < patternCount; ++p)
            lang->predicates[p] = compilePredicates(lang->query, p);
        const uint32_t captureCount = ts_query_capture_count(lang->query);
        const QString languageName = QString::fromLatin1(spec.name);
        for (uint32_t c = 0; c < captureCount; ++c) {
            uint32_t len = 0;
            const char *name = ts_query_capture_name_for_id(lang->query, c, &len);
            const QString capture = QString::fromUtf8(name, len);
            // private captures and editor-only ones (spell checking) take no part
            if (capture.startsWith(u'_') || capture == QLatin1String("spell")
                || capture == QLatin1String("nospell") || capture == QLatin1String("conceal")) {
                if (!capture.startsWith(u'_'))
                    ts_query_disable_capture(lang->query, name, len);
                lang->captureClass.push_back(-2);
                continue;
            }
            const QString cls = capture_classes::classFor(capture, languageName);
            if (cls.isEmpty()) {
                // Operators and punctuation are the most frequent matches and never coloured:
                // the query need not look for them at all.
                if (capture.startsWith(QLatin1String("operator"))
                    || capture.startsWith(QLatin1String("punctuation"))) {
                    ts_query_disable_capture(lang->query, name, len);
                }
                lang->captureClass.push_back(-1);
                continue;
            }
            qsizetype id = lang->classes.indexOf(cls);
            if (id < 0) {
                lang->classes.append(cls);
                id = lang->classes.size() - 1;
            }
            lang->captureClass.push_back(int(id));
        }
    }
    loaded.insert(specIndex, lang);
    return lang;
}

TSTree *Highlighter::Private::parse(LoadedLanguage *lang, const QString &text, TSTree *old,
                                    const std::vector<TSRange> &ranges)
{
    if (!ranges.empty())
        ts_parser_set_included_ranges(lang->parser, ranges.data(), uint32_t(ranges.size()));
    TSTree *tree = ts_parser_parse_string_encoding(
        lang->parser, old, reinterpret_cast<const char *>(text.utf16()),
        uint32_t(text.size() * 2), TSInputEncodingUTF16);
    if (!ranges.empty())
        ts_parser_set_included_ranges(lang->parser, nullptr, 0);
    if (!tree) {
        timedOut.ref();
        ts_parser_reset(lang->parser);  // timed out: the next parse starts afresh
    }
    return tree;
}

void Highlighter::Private::collect(LoadedLanguage *lang, TSTree *tree, const QString &text,
                                   std::vector<Capture> &out, QStringList &classes,
                                   int patternBase, int depth, int from)
{
    if (!lang->query)
        return;
    // Map this language's class ids onto the shared list of the whole highlight.
    std::vector<int> classMap(size_t(lang->classes.size()));
    for (qsizetype i = 0; i < lang->classes.size(); ++i) {
        qsizetype id = classes.indexOf(lang->classes[i]);
        if (id < 0) {
            classes.append(lang->classes[i]);
            id = classes.size() - 1;
        }
        classMap[size_t(i)] = int(id);
    }

    TSQueryCursor *cursor = ts_query_cursor_new();
    if (from > 0)
        ts_query_cursor_set_byte_range(cursor, uint32_t(from * 2), uint32_t(text.size() * 2));
    ts_query_cursor_exec(cursor, lang->query, ts_tree_root_node(tree));
    TSQueryMatch match;
    while (ts_query_cursor_next_match(cursor, &match)) {
        if (!predicatesHold(lang->predicates[match.pattern_index], match, text))
            continue;
        for (uint16_t i = 0; i < match.capture_count; ++i) {
            const TSQueryCapture &cap = match.captures[i];
            const int cls = lang->captureClass[cap.index];
            if (cls == -2)
                continue;
            const int start = std::max(from, int(ts_node_start_byte(cap.node) / 2));
            const int end = int(ts_node_end_byte(cap.node) / 2);
            if (end <= start)
                continue;
            const int rank = lang->spec->firstPatternWins
                ? int(lang->predicates.size()) - int(match.pattern_index)
                : int(match.pattern_index);
            out.push_back({start, end, patternBase + rank,
                           cls < 0 ? -1 : classMap[size_t(cls)]});
        }
    }
    ts_query_cursor_delete(cursor);

    if (depth >= 2)
        return;
    // Injected languages: collect every node of each rule, parse them as one document.
    for (const InjectionSpec &inj : lang->spec->injections) {
        QHash<QString, std::vector<TSRange>> rangesByLanguage;
        std::vector<TSNode> stack{ts_tree_root_node(tree)};
        while (!stack.empty()) {
            TSNode node = stack.back();
            stack.pop_back();
            const uint32_t count = ts_node_child_count(node);
            for (uint32_t i = count; i-- > 0;)
                stack.push_back(ts_node_child(node, i));
            if (qstrcmp(ts_node_type(node), inj.nodeType) != 0)
                continue;
            TSNode parent = ts_node_parent(node);
            if (inj.parentType
                && (ts_node_is_null(parent) || qstrcmp(ts_node_type(parent), inj.parentType) != 0))
                continue;
            QString innerLanguage;
            if (inj.language) {
                innerLanguage = QString::fromLatin1(inj.language);
            } else {
                // fenced code: the first word of the info string names the language
                for (uint32_t i = 0; i < ts_node_named_child_count(parent); ++i) {
                    TSNode child = ts_node_named_child(parent, i);
                    if (qstrcmp(ts_node_type(child), "info_string") == 0) {
                        const int s = int(ts_node_start_byte(child) / 2);
                        const int e = int(ts_node_end_byte(child) / 2);
                        innerLanguage = text.mid(s, e - s).trimmed().section(u' ', 0, 0);
                        break;
                    }
                }
            }
            if (innerLanguage.isEmpty())
                continue;
            rangesByLanguage[innerLanguage].push_back(
                {ts_node_start_point(node), ts_node_end_point(node), ts_node_start_byte(node),
                 ts_node_end_byte(node)});
        }
        for (auto it = rangesByLanguage.begin(); it != rangesByLanguage.end(); ++it) {
            LoadedLanguage *inner = load(it.key());
            if (!inner || inner == lang)
                continue;
            TSTree *innerTree = parse(inner, text, nullptr, it.value());
            if (!innerTree)
                continue;
            // Inner captures nest inside the outer ones; on equal ranges the outer class wins.
            collect(inner, innerTree, text, out, classes, patternBase - (1 << 20), depth + 1);
            ts_tree_delete(innerTree);
        }
    }
}

namespace {

// Builds the node tree from the captures: captures nest by their ranges; of several captures
// with the same range the one of the later pattern wins; a capture that would cross the end of
// the enclosing one is cut there.
QList<HiNode> buildTree(const QString &text, std::vector<Capture> &caps, const QStringList &classes,
                        int from)
{
    std::sort(caps.begin(), caps.end(), [](const Capture &a, const Capture &b) {
        if (a.start != b.start)
            return a.start < b.start;
        if (a.end != b.end)
            return a.end > b.end;
        if (a.pattern != b.pattern)
            return a.pattern > b.pattern;
        return a.classId > b.classId;  // one pattern, two captures: the classed one
    });

    struct Frame {
        int end;
        HiNode node;
    };
    std::vector<Frame> stack;
    QList<HiNode> root;
    int pos = from;

    auto container = [&]() -> QList<HiNode> & {
        return stack.empty() ? root : stack.back().node.children;
    };
    auto flushTo = [&](int to) {
        if (to > pos) {
            HiNode leaf;
            leaf.text = text.mid(pos, to - pos);
            container().append(std::move(leaf));
            pos = to;
        }
    };
    auto closeTop = [&]() {
        flushTo(stack.back().end);
        Frame f = std::move(stack.back());
        stack.pop_back();
        if (f.node.children.size() == 1 && f.node.children.front().isLeaf()
            && f.node.children.front().className.isEmpty()) {
            f.node.text = f.node.children.front().text;  // a classed leaf
            f.node.children.clear();
        }
        if (!f.node.children.isEmpty() || !f.node.text.isEmpty())
            container().append(std::move(f.node));
    };

    int lastStart = -1, lastEnd = -1;
    for (const Capture &c : caps) {
        if (c.start == lastStart && c.end == lastEnd)
            continue;  // an earlier pattern on the same range: the later one was taken
        lastStart = c.start;
        lastEnd = c.end;
        if (c.classId < 0)
            continue;
        while (!stack.empty() && stack.back().end <= c.start)
            closeTop();
        const int end = stack.empty() ? c.end : std::min(c.end, stack.back().end);
        if (end <= c.start)
            continue;
        flushTo(c.start);
        Frame f;
        f.end = end;
        f.node.className = classes[c.classId];
        stack.push_back(std::move(f));
    }
    while (!stack.empty())
        closeTop();
    flushTo(int(text.size()));
    return root;
}

QList<HiNode> plainText(const QString &code)
{
    HiNode leaf;
    leaf.text = code;
    return {leaf};
}

} // namespace

QList<HiNode> Highlighter::Private::highlightTree(LoadedLanguage *lang, TSTree *tree,
                                                  const QString &text, int from)
{
    std::vector<Capture> caps;
    QStringList classes;
    collect(lang, tree, text, caps, classes, 0, 0, from);
    return buildTree(text, caps, classes, from);
}

QList<HiNode> Highlighter::Private::highlight(const QString &code, const QString &language)
{
    if (const QString lines = line_highlighter::canonical(language); !lines.isEmpty())
        return code.isEmpty() ? plainText(code) : line_highlighter::highlight(code, lines);
    LoadedLanguage *lang = load(language);
    if (!lang || code.isEmpty())
        return plainText(code);
    TSTree *tree = parse(lang, code, nullptr);
    if (!tree)
        return plainText(code);
    QList<HiNode> nodes = highlightTree(lang, tree, code);
    ts_tree_delete(tree);
    return nodes;
}

Highlighter::Highlighter() : d(std::make_unique<Private>()) {}
Highlighter::~Highlighter() = default;

Highlighter &Highlighter::instance()
{
    static Highlighter h;
    return h;
}

QList<HiNode> Highlighter::highlight(const QString &code, const QString &language) const
{
    QMutexLocker lock(&d->mutex);
    return d->highlight(code, language);
}

bool Highlighter::supports(const QString &language) const
{
    return !canonicalLanguage(language).isEmpty();
}

QString Highlighter::canonicalLanguage(const QString &language)
{
    const int i = specIndexFor(language);
    if (i < 0)
        return line_highlighter::canonical(language);
    if (isInternalLanguage(languageSpecs()[size_t(i)].name))
        return {};
    return QString::fromLatin1(languageSpecs()[size_t(i)].name);
}

QStringList Highlighter::languages()
{
    QStringList names;
    for (const LanguageSpec &spec : languageSpecs()) {
        if (!isInternalLanguage(spec.name))
            names.append(QString::fromLatin1(spec.name));
    }
    names += line_highlighter::languages();
    return names;
}

namespace {

QString normalizeLineBreaks(const QString &code)
{
    if (!code.contains(u'\r'))
        return code;
    QString out = code;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(u'\r', u'\n');
    return out;
}

// Lines of nodes whose texts hold no "\r".
QList<QList<HiNode>> splitNormalizedLines(const QList<HiNode> &nodes);

} // namespace

QList<QList<HiNode>> Highlighter::highlightLines(const QString &code, const QString &language) const
{
    return splitNormalizedLines(highlight(normalizeLineBreaks(code), language));
}

int Highlighter::timedOutParses() const
{
    return d->timedOut.loadRelaxed();
}

int Highlighter::droppedQueryPatterns(const QString &language) const
{
    const QString name = canonicalLanguage(language);
    if (name.isEmpty())
        return -1;
    if (!line_highlighter::canonical(name).isEmpty())
        return 0; // no queries to drop
    QMutexLocker lock(&d->mutex);
    LoadedLanguage *lang = d->load(name);
    return lang ? lang->droppedPatterns : -1;
}

// ---- splitting into lines ----

namespace {

void appendLines(const QList<HiNode> &nodes, QList<QList<HiNode>> &lines);

void appendNode(const HiNode &node, QList<QList<HiNode>> &lines)
{
    if (node.isLeaf()) {
        qsizetype from = 0;
        for (;;) {
            const qsizetype nl = node.text.indexOf(u'\n', from);
            const QString part = node.text.mid(from, nl < 0 ? -1 : nl - from);
            if (!part.isEmpty()) {
                HiNode piece;
                piece.className = node.className;
                piece.text = part;
                lines.last().append(std::move(piece));
            }
            if (nl < 0)
                break;
            lines.append(QList<HiNode>());
            from = nl + 1;
        }
        return;
    }
    QList<QList<HiNode>> sub{{}};
    appendLines(node.children, sub);
    for (qsizetype i = 0; i < sub.size(); ++i) {
        if (i > 0)
            lines.append(QList<HiNode>());
        if (sub[i].isEmpty())
            continue;
        HiNode piece;
        piece.className = node.className;
        if (sub[i].size() == 1 && sub[i].front().isLeaf() && sub[i].front().className.isEmpty())
            piece.text = sub[i].front().text;
        else
            piece.children = std::move(sub[i]);
        lines.last().append(std::move(piece));
    }
}

void appendLines(const QList<HiNode> &nodes, QList<QList<HiNode>> &lines)
{
    for (const HiNode &n : nodes)
        appendNode(n, lines);
}

QList<QList<HiNode>> splitNormalizedLines(const QList<HiNode> &nodes)
{
    QList<QList<HiNode>> lines{{}};
    appendLines(nodes, lines);
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

QList<QList<HiNode>> splitHiNodesIntoLines(const QList<HiNode> &nodes)
{
    // Only "\n" is searched below: other breaks become "\n" first.
    QList<HiNode> normalized;
    bool hasCr = false;
    std::function<void(const QList<HiNode> &)> scan = [&](const QList<HiNode> &ns) {
        for (const HiNode &n : ns) {
            if (n.text.contains(u'\r'))
                hasCr = true;
            scan(n.children);
        }
    };
    scan(nodes);
    const QList<HiNode> *source = &nodes;
    if (hasCr) {
        std::function<QList<HiNode>(const QList<HiNode> &)> fix = [&](const QList<HiNode> &ns) {
            QList<HiNode> out;
            for (const HiNode &n : ns) {
                HiNode c = n;
                c.text = normalizeLineBreaks(n.text);
                c.children = fix(n.children);
                out.append(std::move(c));
            }
            return out;
        };
        normalized = fix(nodes);
        source = &normalized;
    }
    return splitNormalizedLines(*source);
}

// ---- streaming ----

HighlightSession::HighlightSession(const QString &language)
    : m_language(Highlighter::canonicalLanguage(language))
{
}

HighlightSession::~HighlightSession()
{
    if (m_tree)
        ts_tree_delete(static_cast<TSTree *>(m_tree));
}

namespace {

// Offset of the first character of line `n` (n > 0 line breaks before it).
qsizetype nthLineStart(const QString &text, qsizetype n)
{
    qsizetype at = -1;
    for (qsizetype i = 0; i < n; ++i)
        at = text.indexOf(u'\n', at + 1);
    return at + 1;
}

TSPoint pointAt(const QString &text, qsizetype offset)
{
    const qsizetype lineStart = text.lastIndexOf(u'\n', offset - 1) + 1;
    return {uint32_t(text.left(offset).count(u'\n')), uint32_t((offset - lineStart) * 2)};
}

} // namespace

void *HighlightSession::reparse(const QString &code, int *firstChange)
{
    Highlighter::Private *d = Highlighter::instance().d.get();
    LoadedLanguage *lang = d->load(m_language);
    auto *old = static_cast<TSTree *>(m_tree);
    m_tree = nullptr;
    *firstChange = 0;
    if (!lang || code.isEmpty()) {
        if (old)
            ts_tree_delete(old);
        m_text.clear();
        return nullptr;
    }
    qsizetype prefix = 0;
    if (old) {
        // Tell the old tree what changed: common prefix and suffix stay, the middle is replaced.
        const qsizetype oldLen = m_text.size(), newLen = code.size();
        const qsizetype maxPrefix = std::min(oldLen, newLen);
        while (prefix < maxPrefix && m_text[prefix] == code[prefix])
            ++prefix;
        qsizetype suffix = 0;
        while (suffix < maxPrefix - prefix
               && m_text[oldLen - 1 - suffix] == code[newLen - 1 - suffix])
            ++suffix;
        TSInputEdit edit;
        edit.start_byte = uint32_t(prefix * 2);
        edit.old_end_byte = uint32_t((oldLen - suffix) * 2);
        edit.new_end_byte = uint32_t((newLen - suffix) * 2);
        edit.start_point = pointAt(m_text, prefix);
        edit.old_end_point = pointAt(m_text, oldLen - suffix);
        edit.new_end_point = pointAt(code, newLen - suffix);
        ts_tree_edit(old, &edit);
    }
    TSTree *tree = d->parse(lang, code, old);
    if (old && tree) {
        // Where the syntax changed may lie before the edit (a token that grew, a node that
        // now closes differently): the earliest of both is where highlighting may differ.
        uint32_t count = 0;
        TSRange *ranges = ts_tree_get_changed_ranges(old, tree, &count);
        qsizetype first = prefix;
        for (uint32_t i = 0; i < count; ++i)
            first = std::min<qsizetype>(first, ranges[i].start_byte / 2);
        free(ranges);
        *firstChange = int(first);
    }
    if (old)
        ts_tree_delete(old);
    m_tree = tree;
    m_text = tree ? code : QString();
    return tree;
}

QList<HiNode> HighlightSession::update(const QString &code)
{
    QMutexLocker lock(&Highlighter::instance().d->mutex);
    if (!line_highlighter::canonical(m_language).isEmpty())
        return Highlighter::instance().highlight(code, m_language); // cheap: no tree to keep
    m_lines.reset();
    int firstChange = 0;
    auto *tree = static_cast<TSTree *>(reparse(code, &firstChange));
    if (!tree)
        return plainText(code);
    Highlighter::Private *d = Highlighter::instance().d.get();
    return d->highlightTree(d->load(m_language), tree, code);
}

QList<QList<HiNode>> HighlightSession::updateLines(const QString &code)
{
    QMutexLocker lock(&Highlighter::instance().d->mutex);
    if (!line_highlighter::canonical(m_language).isEmpty())
        return Highlighter::instance().highlightLines(code, m_language);
    const QString text = normalizeLineBreaks(code);
    int firstChange = 0;
    auto *tree = static_cast<TSTree *>(reparse(text, &firstChange));
    if (!tree) {
        m_lines.reset();
        return splitNormalizedLines(plainText(text));
    }
    Highlighter::Private *d = Highlighter::instance().d.get();
    LoadedLanguage *lang = d->load(m_language);
    // Lines before the one holding the first change keep their nodes; the query runs only
    // over the rest, so a growing block costs per piece what its last lines cost. Languages
    // with injected ones are highlighted whole.
    QList<QList<HiNode>> lines;
    int from = 0;
    if (m_lines && lang->spec->injections.empty()) {
        const qsizetype keep = std::min<qsizetype>(text.left(firstChange).count(u'\n'), m_lines->size());
        from = keep == 0 ? 0 : int(nthLineStart(text, keep));
        lines = m_lines->mid(0, keep);
    }
    lines += splitNormalizedLines(d->highlightTree(lang, tree, text, from));
    m_lines = lines;
    return lines;
}
