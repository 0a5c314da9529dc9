// The native code highlighter: languages and aliases, classes of typical tokens in every
// language, line splitting of multi-line constructs, convertHiNodes, streaming re-highlights.
#include "highlight/code_spans.h"
#include "highlight/highlighter.h"
#include "highlight/query_predicates.h"
#include "tst_highlighter_samples.h"

#include <QPainter>
#include <QThread>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>

namespace {

// Flattened leaves with the chain of classes above them (outermost first).
struct Leaf {
    // Text of one leaf, in document order. Appending the texts of a whole leaf list gives back the
    // highlighted input, which joined() relies on.
    QString text;
    // Empty for text without a class. Otherwise the last entry is the leaf's own class, or that of
    // its nearest classed ancestor.
    QStringList classes;
};

// Walks the tree depth first, so leaves come out in reading order. The chain is passed by value:
// each call extends a copy of its own, and the classes of one branch never reach its siblings.
void flatten(const QList<HiNode> &nodes, QStringList chain, QList<Leaf> &out)
{
    for (const HiNode &n : nodes) {
        QStringList c = chain;
        // Nodes without a class add nothing, so a chain holds no empty names, and an empty chain
        // means that no ancestor has a class either.
        if (!n.className.isEmpty())
            c.append(n.className);
        if (n.isLeaf())
            out.append({n.text, c});
        else
            flatten(n.children, c, out);
    }
}

// Starts the walk with an empty chain, so the nodes passed in count as outermost even when they
// are one line cut from a longer block.
QList<Leaf> leaves(const QList<HiNode> &nodes)
{
    QList<Leaf> out;
    flatten(nodes, {}, out);
    return out;
}

// The text-only view of a tree. Tests compare it with the input to show that highlighting neither
// lost, doubled nor changed a character.
QString joined(const QList<HiNode> &nodes)
{
    QString s;
    for (const Leaf &l : leaves(nodes))
        s += l.text;
    return s;
}

// The class that decides the colour: the outermost one with a theme entry, else the innermost.
QString effectiveClass(const QStringList &chain)
{
    // Searched from the outside in: string/subst/number gives "string", because that has a theme
    // entry, while function/title gives "title", because "function" has none.
    for (const QString &c : chain) {
        if (a11yLightTheme().contains(c))
            return c;
    }
    // With no themed class in the chain the innermost name is still returned, so a table can
    // expect it. An empty chain gives an empty string, which is how tables write "this token must
    // stay plain".
    return chain.isEmpty() ? QString() : chain.last();
}

// Effective class of `token` (a whole word) in the text: the class all its characters share, or
// "<mixed>" / "<missing>"; the first occurrence outside comments is taken.
QString classOfToken(const QList<HiNode> &nodes, const QString &token)
{
    // text and perChar grow in step: perChar[i] is the effective class of text[i], counted in
    // UTF-16 units. A token can therefore span several leaves and still be judged as a whole.
    QString text;
    QStringList perChar;
    for (const Leaf &l : leaves(nodes)) {
        text += l.text;
        const QString cls = effectiveClass(l.classes);
        for (qsizetype i = 0; i < l.text.size(); ++i)
            perChar.append(cls);
    }
    // whole-word occurrences; ones inside comments count only when there is no other
    static const auto isWord = [](QChar c) { return c.isLetterOrNumber() || c == u'_'; };
    // Stays "<missing>" when no whole-word occurrence exists, and becomes "comment" once one has
    // been seen inside a comment. The caller gets it only if the loop finds nothing better.
    QString found = QStringLiteral("<missing>");
    // The search is case-sensitive and resumes one character after each hit, so a rejected hit
    // cannot hide a later or overlapping one.
    for (qsizetype at = 0, from = 0; (at = text.indexOf(token, from)) >= 0; from = at + 1) {
        const qsizetype end = at + token.size();
        // A boundary is tested only on a side where the token itself ends in a word character.
        // "error" is passed over inside "errors", but a token starting with a quote or a dash may
        // follow a letter directly. The position tests come first, so neither index leaves the
        // text.
        if ((at > 0 && isWord(text[at - 1]) && isWord(token.front()))
            || (end < text.size() && isWord(text[end]) && isWord(token.back())))
            continue;
        // Starts from the class of the first character. Once set to "<mixed>" it stays so, since
        // no character carries that name as its class.
        QString cls = perChar[at];
        for (qsizetype i = at; i < end; ++i) {
            if (perChar[i] != cls)
                cls = QStringLiteral("<mixed>");
        }
        // The first occurrence outside a comment decides, even if its result is "<mixed>" or
        // empty. Later occurrences are then not looked at.
        if (cls != QLatin1String("comment"))
            return cls;
        found = cls;
    }
    return found;
}

// Writes the tree as one comparable string: a "1" inside string/subst/number becomes
// [string/subst/number:1], and plain text stands bare. Equality tests on trees compare these
// strings, so a changed class chain counts as a difference even if the colour would be the same.
QString dump(const QList<HiNode> &nodes)
{
    QString s;
    for (const Leaf &l : leaves(nodes)) {
        // Both values go into a single arg() call, which fills the placeholders in one pass.
        // Highlighted code that itself contains %1 or %2 is therefore printed as it stands.
        if (l.classes.isEmpty())
            s += l.text;
        else
            s += QStringLiteral("[%1:%2]").arg(l.classes.join(u'/'), l.text);
    }
    return s;
}

} // namespace

// QtTest runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name without that ending, which then runs once per row and reads its columns with
// QFETCH.
class TestHighlighter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Exports highlight on a worker while the views highlight on the UI thread: every thread
    // gets what one thread alone gets.
    void threadsHighlightAlike()
    {
        // Three lines repeated 20 times, with a comment, a number and quotes inside a comment, so
        // that a mix-up between threads has many tokens to show in.
        const QString python = QStringLiteral("def f(x):\n    # twice\n    return 2 * x  # \"done\"\n").repeated(20);
        const QString js = QStringLiteral("const a = [1, 2, 3].map((x) => x * 2); // list\n").repeated(20);
        // The expected results are computed on this thread before any worker exists. Afterwards
        // they are only read, so the workers can share them by reference.
        const auto expectedPython = Highlighter::instance().highlightLines(python, QStringLiteral("python"));
        const auto expectedJs = Highlighter::instance().highlightLines(js, QStringLiteral("javascript"));
        // Captures nothing and builds its result in local variables, so the workers and the UI
        // thread can call it at the same time.
        const auto dumpLines = [](const QList<QList<HiNode>> &lines) {
            QStringList out;
            for (const auto &line : lines)
                out << dump(line);
            return out.join(QLatin1Char('\n'));
        };
        // Atomic because four workers and the UI thread all count into it.
        QAtomicInt mismatches = 0;
        QList<QThread *> threads;
        // t is captured by value because the threads start only after this loop, when the loop
        // variable is gone. The other captures are locals of the test, which have to outlive the
        // workers.
        for (int t = 0; t < 4; ++t)
            threads << QThread::create([&, t]() {
                for (int i = 0; i < 40; ++i) {
                    // At i = 0 the threads 0 and 2 take Python while 1 and 3 take JavaScript, and
                    // each changes over on its next pass. Both grammars are thus in use side by
                    // side, and every worker keeps switching between them.
                    const bool py = (i + t) % 2 == 0;
                    const auto got = Highlighter::instance().highlightLines(py ? python : js,
                                                                            py ? QStringLiteral("python") : QStringLiteral("javascript"));
                    if (dumpLines(got) != dumpLines(py ? expectedPython : expectedJs))
                        mismatches.ref();
                }
            });
        // The counter belongs to the shared instance and may already be above zero. Reading it
        // before the threads start limits the later difference to the concurrent part of the test.
        const int timedOutBefore = Highlighter::instance().timedOutParses();
        for (QThread *t : threads)
            t->start();
        // Adds 40 runs to the workers' 4 x 40, which makes 200 concurrent highlights in all.
        for (int i = 0; i < 40; ++i) // the UI thread goes on highlighting meanwhile
            if (dumpLines(Highlighter::instance().highlightLines(python, QStringLiteral("python"))) != dumpLines(expectedPython))
                mismatches.ref();
        // Each thread has to be finished before its QThread object is deleted, and the wait for
        // all of them also makes the counters final before they are compared below.
        for (QThread *t : threads) {
            QVERIFY(t->wait(60000));
            delete t;
        }
        // a parse past its clock-time limit shows its block plain, which is no mix-up between
        // threads: only those may differ (a loaded machine can keep a thread waiting that long)
        const int timedOut = Highlighter::instance().timedOutParses() - timedOutBefore;
        // One difference is allowed for each timed-out parse. With no timeouts the limit is zero,
        // and a single differing result fails the test.
        QVERIFY2(mismatches.loadRelaxed() <= timedOut,
                 qPrintable(QStringLiteral("%1 results differ, %2 parses timed out").arg(mismatches.loadRelaxed()).arg(timedOut)));
    }

    void languageNames_data();
    void languageNames();
    void everyGrammarLoads();
    void samplesKeepTheirText();
    void tokenClasses_data();
    void tokenClasses();
    void predicateDrivenClasses_data();
    void predicateDrivenClasses();
    void namedTokens_data();
    void namedTokens();
    void unknownLanguageIsPlainText_data();
    void unknownLanguageIsPlainText();
    void hostileInput_data();
    void hostileInput();
    void multiLineConstructsKeepTheirClass_data();
    void multiLineConstructsKeepTheirClass();
    void lineBreaks_data();
    void lineBreaks();
    void convertTakesOutermostClass();
    void convertMergesBlockStyle();
    void highLightSpansTrimsTrailingWhitespace();
    void codeLinesTrimEachLine();
    void themeColours_data();
    void themeColours();
    void luaPatterns_data();
    void luaPatterns();
    void sessionMatchesFreshHighlight_data();
    void sessionMatchesFreshHighlight();
    void sessionForUnknownLanguage();
    void dumpSamples();
    void samplePicture();
};

// Maps what a user may write after a code fence to the name used internally. Upper case and
// surrounding blanks are covered by rows such as "Python3" and " python ".
void TestHighlighter::languageNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("canonical");
    // An empty second value marks a name that must not resolve. Note that "JSX" folds into
    // javascript while "tsx" keeps a name of its own, and that "markdown_inline" is not accepted
    // as a language name.
    const QList<QPair<const char *, const char *>> rows = {
        {"python", "python"}, {"py", "python"}, {"Python3", "python"},
        {"js", "javascript"}, {"JSX", "javascript"}, {"node", "javascript"},
        {"ts", "typescript"}, {"tsx", "tsx"}, {"sh", "bash"}, {"shell", "bash"},
        {"zsh", "bash"}, {"Bash", "bash"}, {"c", "c"}, {"h", "c"}, {"c++", "cpp"},
        {"C++", "cpp"}, {"cxx", "cpp"}, {"hpp", "cpp"}, {"c#", "csharp"}, {"cs", "csharp"},
        {"java", "java"}, {"golang", "go"}, {"rs", "rust"}, {"kt", "kotlin"},
        {"swift", "swift"}, {"rb", "ruby"}, {"php", "php"}, {"postgresql", "sql"},
        {"SQL", "sql"}, {"html", "html"}, {"xml", "xml"}, {"svg", "xml"}, {"css", "css"},
        {"json", "json"}, {"yml", "yaml"}, {"toml", "toml"}, {"md", "markdown"},
        {"lua", "lua"}, {"R", "r"}, {"scala", "scala"}, {"dart", "dart"}, {"hs", "haskell"},
        {"tex", "latex"}, {" python ", "python"},
        {"powershell", "powershell"}, {"ps1", "powershell"}, {"pwsh", "powershell"},
        // line-based, without a grammar
        {"dockerfile", "dockerfile"}, {"Dockerfile", "dockerfile"}, {"containerfile", "dockerfile"},
        {"diff", "diff"}, {"patch", "diff"},
        // no such language
        {"brainfuck", ""}, {"", ""},
        {"markdown_inline", ""},
    };
    for (const auto &r : rows)
        QTest::newRow(r.first) << QString::fromUtf8(r.first) << QString::fromUtf8(r.second);
}

void TestHighlighter::languageNames()
{
    QFETCH(QString, name);
    QFETCH(QString, canonical);
    QCOMPARE(Highlighter::canonicalLanguage(name), canonical);
    // supports() is given the name as written, not the canonical one. It has to agree with
    // canonicalLanguage(): true exactly when that returns a non-empty name.
    QCOMPARE(Highlighter::instance().supports(name), !canonical.isEmpty());
}

void TestHighlighter::everyGrammarLoads()
{
    // Every grammar's ABI is accepted by the runtime and its queries compile; patterns the
    // runtime rejects are counted, and there should be none with the pinned versions.
    for (const QString &lang : Highlighter::languages()) {
        // Counted per language, so a failure names the grammar and how many of its patterns were
        // refused.
        const int dropped = Highlighter::instance().droppedQueryPatterns(lang);
        QVERIFY2(dropped == 0, qPrintable(QStringLiteral("%1: %2").arg(lang).arg(dropped)));
    }
    // An unknown language gives -1, which keeps it apart from 0, the answer for a language whose
    // patterns were all accepted.
    QCOMPARE(Highlighter::instance().droppedQueryPatterns(QStringLiteral("nope")), -1);
}

void TestHighlighter::samplesKeepTheirText()
{
    // Whatever the classes, the leaves spell out the input exactly, for each language.
    for (const CodeSample &s : codeSamples()) {
        const QString code = QString::fromUtf8(s.code);
        const QList<HiNode> nodes = Highlighter::instance().highlight(code, QString::fromLatin1(s.language));
        QCOMPARE(joined(nodes), code);
        // Plain, unhighlighted output would also spell out the input. Requiring at least one
        // classed leaf makes sure that the language was really highlighted.
        bool classed = false;
        for (const Leaf &l : leaves(nodes))
            classed = classed || !l.classes.isEmpty();
        QVERIFY2(classed, s.language);
    }
}

// Each token has to occur in the codeSamples() entry of its language, so a change to a sample may
// need a change here. Quotes and comment marks are part of the token where the class must cover
// them too.
void TestHighlighter::tokenClasses_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("expected");
    struct Row { const char *lang, *token, *cls; };
    // The expected values are effective classes, as effectiveClass() picks them. "let" in html and
    // "def" in markdown are no words of the markup itself: these rows need code embedded in the
    // sample to be highlighted in its own language.
    const Row rows[] = {
        {"python", "# compute totals", "comment"}, {"python", "class", "keyword"},
        {"python", "Order", "title"}, {"python", "total", "title"}, {"python", "0.2", "number"},
        {"python", "float", "type"}, {"python", "len", "built_in"}, {"python", "True", "literal"},
        {"python", "dataclass", "meta"},
        {"javascript", "// greet someone", "comment"}, {"javascript", "function", "keyword"},
        {"javascript", "greet", "title"}, {"javascript", "name", "params"},
        {"javascript", "42", "number"}, {"javascript", "'x'", "string"},
        {"typescript", "Point", "type"}, {"typescript", "number", "built_in"},
        {"typescript", "\"str\"", "string"}, {"typescript", "dist", "title"},
        {"tsx", "\"a\"", "string"}, {"tsx", "const", "keyword"},
        {"bash", "# list files", "comment"}, {"bash", "for", "keyword"}, {"bash", "run", "title"},
        {"c", "/* entry */", "comment"}, {"c", "int", "type"}, {"c", "main", "title"},
        {"c", "42", "number"}, {"c", "return", "keyword"},
        {"cpp", "template", "keyword"}, {"cpp", "sum", "title"}, {"cpp", "\"text\"", "string"},
        {"cpp", "// sum", "comment"},
        {"csharp", "class", "keyword"}, {"csharp", "Program", "type"}, {"csharp", "\"hi\"", "string"},
        {"csharp", "Main", "title"},
        {"java", "public", "keyword"}, {"java", "main", "title"}, {"java", "// entry", "comment"},
        {"go", "func", "keyword"}, {"go", "main", "title"}, {"go", "Println", "title"},
        {"go", "\"fmt\"", "string"},
        {"rust", "fn", "keyword"}, {"rust", "main", "title"}, {"rust", "i32", "built_in"},
        {"rust", "Point", "type"}, {"rust", "// make", "comment"},
        {"kotlin", "fun", "keyword"}, {"kotlin", "main", "title"}, {"kotlin", "Foo", "type"},
        {"swift", "func", "keyword"}, {"swift", "greet", "title"}, {"swift", "String", "type"},
        {"ruby", "def", "keyword"}, {"ruby", "hello", "title"}, {"ruby", "# greet", "comment"},
        {"php", "function", "keyword"}, {"php", "greet", "title"}, {"php", "42", "number"},
        {"sql", "SELECT", "keyword"}, {"sql", "'bob'", "string"}, {"sql", "-- all users", "comment"},
        {"sql", "42", "number"},
        {"html", "div", "tag"}, {"html", "class", "attribute"}, {"html", "<!-- page -->", "comment"},
        {"html", "let", "keyword"},
        {"xml", "note", "tag"}, {"xml", "<!-- note -->", "comment"},
        {"css", "body", "selector-tag"}, {"css", "box", "selector-class"}, {"css", "id", "selector-id"},
        {"css", "color", "attribute"}, {"css", "/* theme */", "comment"},
        {"json", "\"quorlin\"", "string"}, {"json", "42", "number"}, {"json", "true", "literal"},
        {"yaml", "# config", "comment"}, {"yaml", "42", "number"},
        {"toml", "\"quorlin\"", "string"}, {"toml", "# config", "comment"},
        {"markdown", "Title", "section"}, {"markdown", "**bold**", "strong"},
        {"markdown", "*em*", "emphasis"}, {"markdown", "def", "keyword"},
        {"lua", "function", "keyword"}, {"lua", "greet", "title"}, {"lua", "-- greet", "comment"},
        {"r", "function", "keyword"}, {"r", "# mean", "comment"}, {"r", "\"hi\"", "string"},
        {"scala", "object", "keyword"}, {"scala", "main", "title"}, {"scala", "Int", "type"},
        {"dart", "class", "keyword"}, {"dart", "main", "title"}, {"dart", "'hi $x'", "string"},
        {"haskell", "square", "title"}, {"haskell", "Int", "type"}, {"haskell", "-- square", "comment"},
        {"haskell", "\"hi\"", "string"},
        {"latex", "\\section", "keyword"}, {"latex", "% preamble", "comment"},
        {"latex", "document", "title"},
    };
    for (const Row &r : rows) {
        // addRow() takes a printf-style format. The token goes in as an argument, so one like "%
        // preamble" is not read as a format.
        QTest::addRow("%s %s", r.lang, r.token)
            << QString::fromLatin1(r.lang) << QString::fromUtf8(r.token) << QString::fromLatin1(r.cls);
    }
}

void TestHighlighter::tokenClasses()
{
    QFETCH(QString, language);
    QFETCH(QString, token);
    QFETCH(QString, expected);
    QString code;
    // The loop does not stop at a match, so if a language had several samples the last one would
    // be used.
    for (const CodeSample &s : codeSamples()) {
        if (QLatin1String(s.language) == language)
            code = QString::fromUtf8(s.code);
    }
    // Fails early when a language in the table has no sample, instead of reporting each of its
    // tokens as "<missing>".
    QVERIFY(!code.isEmpty());
    const QList<HiNode> nodes = Highlighter::instance().highlight(code, language);
    QCOMPARE(classOfToken(nodes, token), expected);
}

void TestHighlighter::predicateDrivenClasses_data()
{
    // Patterns guarded by #match? / #eq? / #any-of? / #is-not? must apply exactly when the
    // predicate holds.
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("token");
    // An empty string here means that the token must get no class at all.
    QTest::addColumn<QString>("expected");
    QTest::newRow("match: constant") << "python" << "MAX_SIZE = 1" << "MAX_SIZE" << "literal";
    // The counterpart of the row above: the code has the same shape and only the spelling differs.
    // If the predicate were ignored, this name would come out as "literal" too.
    QTest::newRow("match: not constant") << "python" << "max_size = 1" << "max_size" << "";
    QTest::newRow("match: builtin call") << "python" << "print(x)" << "print" << "built_in";
    QTest::newRow("match: other call") << "python" << "show(x)" << "show" << "title";
    QTest::newRow("match: constructor") << "python" << "p = Point(1)" << "Point" << "title";
    QTest::newRow("eq + is-not local") << "javascript" << "const fs = require('fs');" << "require" << "built_in";
    // One letter more than "require". An exact comparison has to reject it, which leaves the class
    // of an ordinary call.
    QTest::newRow("eq: other name") << "javascript" << "const fs = requires('fs');" << "requires" << "title";
    QTest::newRow("match: js builtin var") << "javascript" << "console.log(1)" << "console" << "built_in";
    QTest::newRow("go builtin") << "go" << "func f() { x := len(a) }" << "len" << "built_in";
    // The minus sign belongs to the token. Since classOfToken() wants one class for all its
    // characters, a number class on the 7 alone would give "<mixed>".
    QTest::newRow("lua-style class in match") << "sql" << "SELECT -7;" << "-7" << "number";
    QTest::newRow("bash option") << "bash" << "ls -la /tmp" << "-la" << "literal";
}

void TestHighlighter::predicateDrivenClasses()
{
    QFETCH(QString, language);
    QFETCH(QString, code);
    QFETCH(QString, token);
    QFETCH(QString, expected);
    const QList<HiNode> nodes = Highlighter::instance().highlight(code, language);
    QCOMPARE(classOfToken(nodes, token), expected);
}

void TestHighlighter::namedTokens_data()
{
    // Samples as answers write them; each named token must get its class (as the colour table
    // decides it). Tokens found inside comments only are reported as comments.
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("expected");
    // Several tokens occur more than once and the first whole word counts: "BY" is checked in
    // GROUP BY, not in ORDER BY. "ORDER" does not hit the table name "orders", because case
    // matters in the search.
    const char *sql = "SELECT u.name, COUNT(o.id) AS total\nFROM users u\nJOIN orders o ON o.user_id = u.id\n"
                      "LEFT JOIN items i ON i.order_id = o.id\nWHERE u.status = 'active' AND o.total > 10\n"
                      "GROUP BY u.name\nORDER BY total DESC\nLIMIT 5;\n";
    // The same kind of query in lower case, since SQL keywords are not case-sensitive and have to
    // be recognised either way.
    const char *sqlLower = "select name from users where id = 1 order by name;\n";
    // The token "error" is first met inside "errors" in the import, where the following s rules it
    // out. The next hit is the return type, which is the one meant to be a type.
    const char *go = "package main\n\nimport \"errors\"\n\nfunc parse(s string) (int, error) {\n\tswitch s {\n"
                     "\tcase \"one\":\n\t\treturn 1, nil\n\tdefault:\n\t\treturn 0, errors.New(\"bad\")\n\t}\n}\n";
    const char *kotlin = "fun sign(x: Int): String {\n    return if (x > 0) {\n        \"pos\"\n    } else {\n        \"neg\"\n    }\n}\n";
    const char *swift = "func check(x: Int) {\n    if x > 0 {\n        print(\"pos\")\n    } else {\n        print(\"neg\")\n    }\n}\n";
    const char *yaml = "server:\n  host: example.org\n  port: 8080\nenabled: true\nnames:\n  - alpha\n";
    // Keys and values look alike as quoted strings. The rows expect "attribute" for a key, at the
    // top level and nested, and "string" for a value.
    const char *json = "{\"name\": \"quorlin\", \"count\": 2, \"nested\": {\"deep\": null}}\n";
    // The first character of a line is not enough to class it: "+++ b/x.py" starts with a plus but
    // is a file header, so it is expected as a comment and not as an addition.
    const char *diff = "diff --git a/x.py b/x.py\n--- a/x.py\n+++ b/x.py\n@@ -1,3 +1,3 @@\n def f():\n-    return 1\n+    return 2\n";
    // The RUN command continues after a backslash, so "done" checks that a string on the
    // continuation line is still found. "install" is an ordinary shell word and is expected to
    // stay plain.
    const char *docker = "# build stage\nFROM python:3.12-slim AS build\nWORKDIR /app\nCOPY requirements.txt .\n"
                         "RUN pip install -r requirements.txt \\\n    && echo \"done\"\nEXPOSE 8080\nENV PORT=8080\n"
                         "CMD [\"python\", \"app.py\"]\n";
    // The token "Hello" is searched with both its quotes, so it matches the returned string and
    // not the longer one that contains $Name. "$Name" itself is first met in the param list.
    const char *ps = "# greet\nfunction Get-Greeting {\n    param([string]$Name)\n    if ($Name -eq \"\") {\n"
                     "        return \"Hello\"\n    }\n    Write-Output \"Hello $Name\"\n}\n";
    struct Row {
        const char *lang, *code, *token, *cls;
    };
    const Row rows[] = {
        {"sql", sql, "SELECT", "keyword"},   {"sql", sql, "FROM", "keyword"},
        {"sql", sql, "JOIN", "keyword"},     {"sql", sql, "LEFT", "keyword"},
        {"sql", sql, "WHERE", "keyword"},    {"sql", sql, "ORDER", "keyword"},
        {"sql", sql, "BY", "keyword"},       {"sql", sql, "'active'", "string"},
        {"sql", sql, "AS", "keyword"},       {"sql", sql, "10", "number"},
        {"sql", sqlLower, "select", "keyword"}, {"sql", sqlLower, "where", "keyword"},
        {"go", go, "case", "keyword"},       {"go", go, "int", "type"},
        {"go", go, "string", "type"},        {"go", go, "error", "type"},
        {"go", go, "switch", "keyword"},     {"go", go, "\"one\"", "string"},
        {"kotlin", kotlin, "else", "keyword"}, {"kotlin", kotlin, "if", "keyword"},
        {"swift", swift, "if", "keyword"},   {"swift", swift, "else", "keyword"},
        {"yaml", yaml, "server", "attribute"}, {"yaml", yaml, "host", "attribute"},
        {"yaml", yaml, "8080", "number"},
        {"json", json, "\"name\"", "attribute"}, {"json", json, "\"deep\"", "attribute"},
        {"json", json, "\"quorlin\"", "string"},
        {"diff", diff, "+    return 2", "addition"}, {"diff", diff, "-    return 1", "deletion"},
        {"diff", diff, "@@ -1,3 +1,3 @@", "meta"}, {"diff", diff, "+++ b/x.py", "comment"},
        {"dockerfile", docker, "FROM", "keyword"}, {"dockerfile", docker, "RUN", "keyword"},
        {"dockerfile", docker, "AS", "keyword"},   {"dockerfile", docker, "# build stage", "comment"},
        {"dockerfile", docker, "\"done\"", "string"}, {"dockerfile", docker, "8080", "number"},
        {"dockerfile", docker, "install", ""},
        {"powershell", ps, "function", "keyword"}, {"powershell", ps, "if", "keyword"},
        {"powershell", ps, "\"Hello\"", "string"}, {"powershell", ps, "# greet", "comment"},
        {"powershell", ps, "$Name", "variable"},
    };
    for (const Row &r : rows) {
        QTest::addRow("%s %s", r.lang, r.token) << QString::fromLatin1(r.lang) << QString::fromUtf8(r.code)
                                                << QString::fromUtf8(r.token) << QString::fromLatin1(r.cls);
    }
}

void TestHighlighter::namedTokens()
{
    QFETCH(QString, language);
    QFETCH(QString, code);
    QFETCH(QString, token);
    QFETCH(QString, expected);
    const QList<HiNode> nodes = Highlighter::instance().highlight(code, language);
    // The rule that no text may change also holds for languages handled line by line, such as diff
    // and dockerfile.
    QCOMPARE(joined(nodes), code);
    // Prints the whole tree on failure, which shows what the token was classed as and what
    // surrounds it. A plain comparison would show only the two class names.
    QVERIFY2(classOfToken(nodes, token) == expected, qPrintable(dump(nodes)));
}

void TestHighlighter::unknownLanguageIsPlainText_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("unknown") << QStringLiteral("klingon");
    QTest::newRow("empty") << QString();
    QTest::newRow("no grammar") << QStringLiteral("cobol");
}

void TestHighlighter::unknownLanguageIsPlainText()
{
    QFETCH(QString, language);
    // Contains a line break and a Python keyword on purpose: the result has to be one single leaf,
    // neither split at the break nor guessed to be Python.
    const QString code = QStringLiteral("def f():\n  return 1\n");
    const QList<HiNode> nodes = Highlighter::instance().highlight(code, language);
    QCOMPARE(nodes.size(), 1);
    QVERIFY(nodes.front().isLeaf());
    QVERIFY(nodes.front().className.isEmpty());
    QCOMPARE(nodes.front().text, code);
    // A leaf without a class leaves the format unset instead of giving a default one, so the
    // caller can tell that its own format applies, as samplePicture() does.
    QCOMPARE(convertHiNodes(nodes, QTextCharFormat()).front().format.has_value(), false);
}

void TestHighlighter::hostileInput_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("code");
    QTest::newRow("empty") << QStringLiteral("python") << QString();
    // 0xD800 is half of a surrogate pair without its partner. UTF-8 cannot represent it, so a text
    // passed through UTF-8 and back would come out changed, while the test wants the original.
    QTest::newRow("lone surrogate") << QStringLiteral("javascript")
                                    << (QStringLiteral("let s = \"") + QChar(0xD800) + QStringLiteral("\";"));
    // The explicit length keeps the text from ending at the embedded NUL. The units are 10 + 1 + 6
    // = 17, and the 18th is the literal's own terminator, so the text also ends in a NUL.
    QTest::newRow("nul") << QStringLiteral("c") << QString::fromUtf16(u"int x = 1;\0int y;", 18);
    // Both the triple-quoted string and the text after it are left open, as happens when a block
    // is shown before its end has arrived.
    QTest::newRow("unterminated") << QStringLiteral("python") << QStringLiteral("s = \"\"\"open\n\nx = (");
    // Byte and character offsets drift apart here: é takes two bytes in UTF-8 but one QChar, the
    // emoji four bytes but two QChars. A mix-up of the two would cut the text in the wrong places.
    QTest::newRow("emoji") << QStringLiteral("rust") << QStringLiteral("let s = \"héllo 👋\"; // ünï\n");
    // One line of 1 + 40000 + 2 = 40003 characters with 20001 numbers in it.
    QTest::newRow("long line") << QStringLiteral("json") << (QStringLiteral("[") + QStringLiteral("1,").repeated(20000) + QStringLiteral("2]"));
    // 3000 levels deep, which puts a strain on any code that recurses once per level of the tree.
    QTest::newRow("nested brackets") << QStringLiteral("python") << (QStringLiteral("(").repeated(3000) + QStringLiteral(")").repeated(3000));
}

void TestHighlighter::hostileInput()
{
    QFETCH(QString, language);
    QFETCH(QString, code);
    const QList<HiNode> nodes = Highlighter::instance().highlight(code, language);
    // For the empty row a null QString is compared with what joined() builds from no leaves. Qt
    // treats null and empty strings as equal, so any number of empty leaves passes.
    QCOMPARE(joined(nodes), code);
}

void TestHighlighter::multiLineConstructsKeepTheirClass_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("lineCount");
    QTest::newRow("python docstring") << QStringLiteral("python")
        << QStringLiteral("def f():\n    \"\"\"first\n    second line\n    \"\"\"\n    return 1") << QStringLiteral("string") << 5;
    QTest::newRow("c block comment") << QStringLiteral("c")
        << QStringLiteral("/* one\n * two\n * three */\nint x;") << QStringLiteral("comment") << 4;
    // Only the middle line is checked. It has neither a backtick nor a quote of its own, so its
    // class can come only from the line before.
    QTest::newRow("js template") << QStringLiteral("javascript")
        << QStringLiteral("const s = `a\nb b\nc`;") << QStringLiteral("string") << 3;
    QTest::newRow("rust raw string") << QStringLiteral("rust")
        << QStringLiteral("let s = r#\"x\ny y\n\"#;") << QStringLiteral("string") << 3;
}

void TestHighlighter::multiLineConstructsKeepTheirClass()
{
    QFETCH(QString, language);
    QFETCH(QString, code);
    QFETCH(QString, expected);
    QFETCH(int, lineCount);
    const QList<QList<HiNode>> lines = Highlighter::instance().highlightLines(code, language);
    QCOMPARE(lines.size(), lineCount);
    // Every line inside the construct (not the first) shows its class on all its text.
    for (int i = 1; i < lineCount - 1; ++i) {
        const QList<Leaf> ls = leaves(lines[i]);
        // Without this a line that lost its leaves would pass, since the loop below would have
        // nothing to check.
        QVERIFY(!ls.isEmpty());
        for (const Leaf &l : ls) {
            // Indentation may lie outside the construct: the four spaces before the opening quotes
            // of the docstring are not part of the string.
            if (l.text.trimmed().isEmpty())
                continue;
            QVERIFY2(effectiveClass(l.classes) == expected,
                     qPrintable(QStringLiteral("line %1: %2").arg(i).arg(dump(lines[i]))));
        }
    }
    // The lines put back together give the text.
    QStringList texts;
    for (const auto &line : lines)
        texts.append(joined(line));
    // The lines carry no breaks of their own, so these have to be put back. It works out exactly
    // because none of the samples ends in a line break, which would be dropped.
    QCOMPARE(texts.join(u'\n'), code);
}

void TestHighlighter::lineBreaks_data()
{
    QTest::addColumn<QString>("code");
    // The expected lines contain no break characters: \n, \r\n and a lone \r each count as one
    // break and vanish from the text.
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("lf") << QStringLiteral("a = 1\nb = 2") << QStringList{"a = 1", "b = 2"};
    QTest::newRow("crlf") << QStringLiteral("a = 1\r\nb = 2\r\n") << QStringList{"a = 1", "b = 2"};
    QTest::newRow("cr") << QStringLiteral("a = 1\rb = 2") << QStringList{"a = 1", "b = 2"};
    // A break ends a line and does not start a new one. The first ends "a", the second ends the
    // empty line after it, and no third line follows.
    QTest::newRow("final break dropped once") << QStringLiteral("a\n\n") << QStringList{"a", ""};
    QTest::newRow("empty lines kept") << QStringLiteral("a\n\n\nb") << QStringList{"a", "", "", "b"};
    QTest::newRow("empty") << QString() << QStringList{};
}

void TestHighlighter::lineBreaks()
{
    QFETCH(QString, code);
    QFETCH(QStringList, lines);
    // Run once with a grammar and once with a name that has none, since both ways have to split
    // the text alike.
    for (const QString &lang : {QStringLiteral("python"), QStringLiteral("nope")}) {
        const QList<QList<HiNode>> got = Highlighter::instance().highlightLines(code, lang);
        QStringList texts;
        for (const auto &line : got)
            texts.append(joined(line));
        QCOMPARE(texts, lines);
    }
}

void TestHighlighter::convertTakesOutermostClass()
{
    // string > (subst > number): the number inside takes the string's colour; a class without a
    // theme entry hands nothing down, so its child keeps its own colour.
    HiNode number{QStringLiteral("number"), QStringLiteral("1"), {}};
    HiNode subst{QStringLiteral("subst"), {}, {number}};
    HiNode str{QStringLiteral("string"), {}, {HiNode{{}, QStringLiteral("\"a"), {}}, subst}};
    HiNode call{QStringLiteral("function"), {}, {HiNode{QStringLiteral("title"), QStringLiteral("f"), {}}}};
    HiNode plain{{}, QStringLiteral(" + "), {}};
    // Three nodes give four runs, one per leaf: two from the string, the plain text, and the title
    // inside the function node.
    const QList<StyledRun> runs = convertHiNodes({str, plain, call}, QTextCharFormat());
    QCOMPARE(runs.size(), 4);
    const QColor green = QColor::fromRgba(0xFF008000);
    QCOMPARE(runs[0].text, QStringLiteral("\"a"));
    QCOMPARE(runs[0].format->foreground().color(), green);
    QCOMPARE(runs[1].text, QStringLiteral("1"));
    // "number" has a theme colour of its own, 0xFFAA5D00, so green here shows that the outer
    // string took precedence.
    QCOMPARE(runs[1].format->foreground().color(), green);
    QCOMPARE(runs[2].text, QStringLiteral(" + "));
    QVERIFY(!runs[2].format.has_value());
    // The theme's colour for "title", although the node above it is a "function".
    QCOMPARE(runs[3].format->foreground().color(), QColor::fromRgba(0xFF007FAA));
}

void TestHighlighter::convertMergesBlockStyle()
{
    // At first the block style sets only the size, so there is nothing in it that could compete
    // with a token's colour or slant.
    QTextCharFormat block;
    block.setFontPointSize(16);
    HiNode kw{QStringLiteral("keyword"), QStringLiteral("if"), {}};
    HiNode em{QStringLiteral("emphasis"), QStringLiteral("x"), {}};
    QList<StyledRun> runs = convertHiNodes({kw, em}, block);
    // The size comes from the block style and the colour checked next from the theme, so one run
    // carries both.
    QCOMPARE(runs[0].format->fontPointSize(), 16.0);
    QCOMPARE(runs[0].format->foreground().color(), QColor::fromRgba(0xFF7928A1));
    QVERIFY(runs[1].format->fontItalic());
    // where the block style sets a property, it wins over the token's
    block.setForeground(Qt::blue);
    // The same token again, now with a colour on both sides, to show which one has the last word.
    runs = convertHiNodes({kw}, block);
    QCOMPARE(runs[0].format->foreground().color(), QColor(Qt::blue));
}

void TestHighlighter::highLightSpansTrimsTrailingWhitespace()
{
    const QList<StyledRun> runs = highLightSpans(QStringLiteral("return x   \t"), QStringLiteral("python"), QTextCharFormat());
    QString text;
    for (const StyledRun &r : runs)
        text += r.text;
    // The three blanks and the tab at the end are gone, while the blank between the two words
    // stays.
    QCOMPARE(text, QStringLiteral("return x"));
    // The keyword has to be a run of its own, not joined with the text after it, or its colour
    // would spread.
    QCOMPARE(runs.front().text, QStringLiteral("return"));
    QVERIFY(runs.front().format.has_value());
}

void TestHighlighter::codeLinesTrimEachLine()
{
    const QList<QList<StyledRun>> lines = highlightCodeLines(QStringLiteral("x = 1   \n# c  \n\n"), QStringLiteral("py"), QTextCharFormat());
    // The input has three breaks and the last adds no line after it: "x = 1", "# c" and an empty
    // line.
    QCOMPARE(lines.size(), 3);
    // The blanks after the 1 leave no run behind, not even an empty one, so the number is really
    // the last run.
    QCOMPARE(lines[0].last().text, QStringLiteral("1"));
    QCOMPARE(lines[1].size(), 1);
    // Here the trailing blanks can be part of the comment token itself, so the trimming has to
    // shorten a formatted run and not just drop unformatted ones.
    QCOMPARE(lines[1][0].text, QStringLiteral("# c"));
    QCOMPARE(lines[1][0].format->foreground().color(), QColor::fromRgba(0xFF696969));
    // An empty line stays in the list as a line without runs, which keeps the line numbers in step
    // with the source.
    QVERIFY(lines[2].isEmpty());
}

void TestHighlighter::themeColours_data()
{
    QTest::addColumn<QString>("cls");
    // Written as 0xAARRGGBB, the layout QColor::rgba() returns. The alpha byte is compared too, so
    // the colours have to be fully opaque.
    QTest::addColumn<uint>("argb");
    const QList<QPair<const char *, uint>> rows = {
        {"comment", 0xFF696969}, {"quote", 0xFF696969}, {"variable", 0xFFD91E18},
        {"template-variable", 0xFFD91E18}, {"tag", 0xFFD91E18}, {"name", 0xFFD91E18},
        {"selector-id", 0xFFD91E18}, {"selector-class", 0xFFD91E18}, {"regexp", 0xFFD91E18},
        {"deletion", 0xFFD91E18}, {"number", 0xFFAA5D00}, {"built_in", 0xFFAA5D00},
        {"builtin-name", 0xFFAA5D00}, {"literal", 0xFFAA5D00}, {"type", 0xFFAA5D00},
        {"params", 0xFFAA5D00}, {"meta", 0xFFAA5D00}, {"link", 0xFFAA5D00},
        {"attribute", 0xFFAA5D00}, {"string", 0xFF008000}, {"symbol", 0xFF008000},
        {"bullet", 0xFF008000}, {"addition", 0xFF008000}, {"title", 0xFF007FAA},
        {"section", 0xFF007FAA}, {"keyword", 0xFF7928A1}, {"selector-tag", 0xFF7928A1},
        {"root", 0xFF545454},
    };
    for (const auto &r : rows)
        QTest::newRow(r.first) << QString::fromLatin1(r.first) << r.second;
}

void TestHighlighter::themeColours()
{
    QFETCH(QString, cls);
    QFETCH(uint, argb);
    // Checked before the colour, so that a class absent from the theme is reported as such and not
    // as a wrong colour.
    QVERIFY(a11yLightTheme().contains(cls));
    QCOMPARE(a11yLightTheme().value(cls).foreground().color().rgba(), argb);
}

void TestHighlighter::luaPatterns_data()
{
    QTest::addColumn<QString>("lua");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<bool>("matches");
    // %w stands inside brackets here, so its translation has to be valid within a character class,
    // next to the underscore.
    QTest::newRow("upper start") << QStringLiteral("^%u[%w_]*$") << QStringLiteral("Foo_1") << true;
    QTest::newRow("lower start") << QStringLiteral("^%u[%w_]*$") << QStringLiteral("foo") << false;
    QTest::newRow("signed int") << QStringLiteral("^[-+]?%d+$") << QStringLiteral("-42") << true;
    QTest::newRow("not int") << QStringLiteral("^[-+]?%d+$") << QStringLiteral("4a") << false;
    QTest::newRow("escaped dot") << QStringLiteral("^a%.b$") << QStringLiteral("a.b") << true;
    // An escaped dot has to stay a literal dot. Translated to a bare dot, which stands for any
    // character, the pattern would accept "axb".
    QTest::newRow("escaped dot 2") << QStringLiteral("^a%.b$") << QStringLiteral("axb") << false;
    // In Lua patterns the capital letter is the complement of the small one: %D is anything but a
    // digit.
    QTest::newRow("negated class") << QStringLiteral("^%D+$") << QStringLiteral("abc") << true;
}

void TestHighlighter::luaPatterns()
{
    QFETCH(QString, lua);
    QFETCH(QString, subject);
    QFETCH(bool, matches);
    const QRegularExpression re(luaPatternToRegex(lua));
    // An invalid QRegularExpression matches nothing, so without this check the rows that expect no
    // match would pass on a broken translation.
    QVERIFY2(re.isValid(), qPrintable(re.pattern()));
    QCOMPARE(re.match(subject).hasMatch(), matches);
}

void TestHighlighter::sessionMatchesFreshHighlight_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("chunk");
    // Steps of one character show every state a token passes through while it is typed out, steps
    // of seven let several characters arrive at once and end in the middle of tokens.
    for (const char *lang : {"python", "cpp", "rust", "markdown"}) {
        QTest::addRow("%s by 1", lang) << QString::fromLatin1(lang) << 1;
        QTest::addRow("%s by 7", lang) << QString::fromLatin1(lang) << 7;
    }
}

void TestHighlighter::sessionMatchesFreshHighlight()
{
    QFETCH(QString, language);
    QFETCH(int, chunk);
    QString code;
    for (const CodeSample &s : codeSamples()) {
        if (QLatin1String(s.language) == language)
            code = QString::fromUtf8(s.code);
    }
    // A streamed block grows piece by piece; every intermediate result equals a fresh highlight,
    // as nodes and as lines (where earlier lines are reused).
    auto dumpLines = [](const QList<QList<HiNode>> &lines) {
        QStringList out;
        for (const auto &line : lines)
            out.append(dump(line));
        return out.join(QStringLiteral("\n"));
    };
    // Nodes and lines get a session each, so that each is updated in one way only while the text
    // grows.
    HighlightSession session(language);
    HighlightSession lineSession(language);
    // Starts with the empty prefix, so a session also has to cope with an update that brings no
    // text yet.
    for (qsizetype n = 0; n <= code.size(); n += chunk) {
        const QString prefix = code.left(n);
        // The reference is computed from scratch at every step, so an error in the reused state
        // shows at the first prefix where it matters.
        QCOMPARE(dump(session.update(prefix)), dump(Highlighter::instance().highlight(prefix, language)));
        QCOMPARE(dumpLines(lineSession.updateLines(prefix)),
                 dumpLines(Highlighter::instance().highlightLines(prefix, language)));
    }
    // a construct opened on an earlier line and closed later recolours the lines in between
    const QString opened = QStringLiteral("x = 1\n/* open\ny = 2\n");
    HighlightSession cSession(QStringLiteral("c"));
    // The result is not needed, but the call is: it gives the session earlier lines that it could
    // wrongly reuse in the next update.
    cSession.updateLines(opened);
    QCOMPARE(dumpLines(cSession.updateLines(opened + QStringLiteral("*/\n"))),
             dumpLines(Highlighter::instance().highlightLines(opened + QStringLiteral("*/\n"), QStringLiteral("c"))));
    // An edit in the middle and a shrink are handled too.
    QString edited = code;
    // The new text agrees with the old one only up to the middle, and everything after that point
    // has moved. A session that took every update for an addition at the end would go wrong here.
    edited.insert(code.size() / 2, QStringLiteral("\n// x\n"));
    QCOMPARE(dump(session.update(edited)), dump(Highlighter::instance().highlight(edited, language)));
    QCOMPARE(dump(session.update(code.left(5))), dump(Highlighter::instance().highlight(code.left(5), language)));
    // Goes from five characters back to the whole sample and also changes from nodes to lines
    // within one session.
    const auto lines = session.updateLines(code);
    // Only the number of lines is checked. It equals the number of breaks because the sample is
    // expected to end in one, and a final break adds no line.
    QCOMPARE(lines.size(), code.count(u'\n'));
}

void TestHighlighter::sessionForUnknownLanguage()
{
    HighlightSession session(QStringLiteral("klingon"));
    // The session keeps the resolved name and not the one it was given, so an unknown language
    // reads as empty.
    QVERIFY(session.language().isEmpty());
    const QList<HiNode> nodes = session.update(QStringLiteral("a\nb"));
    QCOMPARE(nodes.size(), 1);
    QCOMPARE(nodes.front().text, QStringLiteral("a\nb"));
    // The same session goes on with lines. Splitting works without a grammar, and the final break
    // adds no third line.
    QCOMPARE(session.updateLines(QStringLiteral("a\nb\n")).size(), 2);
}

void TestHighlighter::dumpSamples()
{
    // Checks nothing and is meant for reading, so it is skipped unless asked for. The output has
    // the form that namedTokens() prints on failure.
    if (qEnvironmentVariableIsEmpty("HL_DUMP"))
        QSKIP("set HL_DUMP=1 to print the samples");
    for (const CodeSample &s : codeSamples()) {
        const QString lang = QString::fromLatin1(s.language);
        qInfo().noquote() << "=====" << lang << "dropped" << Highlighter::instance().droppedQueryPatterns(lang);
        qInfo().noquote() << dump(Highlighter::instance().highlight(QString::fromUtf8(s.code), lang));
    }
}

void TestHighlighter::samplePicture()
{
    // A picture of one block per language, framed like the conversation's code blocks, for a
    // person to look at: HL_PICTURE=/path/to/file.png
    const QString path = qEnvironmentVariable("HL_PICTURE");
    if (path.isEmpty())
        QSKIP("set HL_PICTURE=file.png to draw the samples");
    QTextDocument doc;
    doc.setDocumentMargin(16);
    // The base format for all code text. Runs are laid over it, and a run without a format is
    // drawn with it unchanged.
    QTextCharFormat frameDefault;
    frameDefault.setFontFamilies({QStringLiteral("monospace")});
    frameDefault.setFontPointSize(10.5);
    frameDefault.setForeground(QColor(0x45, 0x46, 0x4f));
    QTextCharFormat blockStyle;
    blockStyle.setFontPointSize(12);  // the block's size 16 px at 96 dpi
    QTextCursor cur(&doc);
    QList<CodeSample> samples = codeSamples();
    // A language that does not resolve, so the picture also shows what an unhighlighted block
    // looks like.
    samples.append(CodeSample{"klingon", "tlhIngan Hol Dajatlh'a'?\n"});
    bool first = true;
    for (const CodeSample &s : samples) {
        QTextBlockFormat label;
        label.setBackground(QColor(0xE6, 0xE8, 0xEB));
        // The gap separates a label from the block before it, so the first label has none.
        label.setTopMargin(first ? 0 : 10);
        first = false;
        QTextCharFormat labelFmt;
        labelFmt.setFontWeight(700);
        labelFmt.setFontPointSize(9);
        cur.insertBlock(label, labelFmt);
        cur.insertText(QString::fromLatin1(s.language), labelFmt);
        QTextBlockFormat codeBlock;
        codeBlock.setBackground(QColor(0xF5, 0xF6, 0xF7));
        // Trimming the whole sample first avoids empty shaded lines at the start and end of its
        // block.
        for (const QList<StyledRun> &line :
             highlightCodeLines(QString::fromUtf8(s.code).trimmed(), QString::fromLatin1(s.language), blockStyle)) {
            // The block is inserted before its runs are looked at, so an empty line of code still
            // takes up a line in the picture.
            cur.insertBlock(codeBlock, frameDefault);
            for (const StyledRun &r : line) {
                // Starts afresh from the base format for each run, otherwise the colour of one
                // token would carry over to the next.
                QTextCharFormat f = frameDefault;
                if (r.format)
                    f.merge(*r.format);
                cur.insertText(r.text, f);
            }
        }
    }
    const int columns = 3;
    // Has to come before size() is read, because the width decides where lines wrap and so how
    // tall the document gets.
    doc.setTextWidth(560);
    // lay the single document out in columns by drawing it in slices
    const QSizeF size = doc.size();
    // The 40 pixels make up for rounding and leave some room: a height of 3000 gives slices of
    // 1040, together 3120, so the end of the document is not cut off.
    const int sliceHeight = int(size.height() / columns) + 40;
    QImage image(int(560 * columns), sliceHeight, QImage::Format_ARGB32);
    // A new QImage has undefined contents, and the document does not paint every pixel.
    image.fill(Qt::white);
    QPainter p(&image);
    for (int c = 0; c < columns; ++c) {
        p.save();
        // Moves slice c to the top of column c. With slices of 1040 pixels, column 1 shows the
        // document from 1040 to 2080 at the image height 0 to 1040.
        p.translate(560 * c, -sliceHeight * c + (c ? 0 : 0));
        // The rectangle is in document coordinates and clips the drawing to this slice, so the
        // neighbouring slices do not spill into the column. A text line on the border is split
        // between two columns.
        doc.drawContents(&p, QRectF(0, sliceHeight * c, 560, sliceHeight));
        // Undoes the translation, which would otherwise add up from column to column.
        p.restore();
    }
    p.end();
    // QImage takes the format from the ending of the file name, so a path without a known ending
    // fails here, as does one that cannot be written.
    QVERIFY(image.save(path));
}

// Creates the application object before the tests run, which fonts and text documents need. The
// moc output is included after it because the class with Q_OBJECT is defined in a .cpp and not in
// a header.
QTEST_MAIN(TestHighlighter)
#include "tst_highlighter.moc"
