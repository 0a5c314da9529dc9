// The Markdown text -> span tree pipeline: tags, attributes, TeX math, styles.
#include "markdown/latex_syntax.h"
#include "markdown/markdown_generator.h"
#include "span_dump.h"
#include "test_support.h"

#include <QtTest>

class TestMarkdownParser : public QObject {
    Q_OBJECT

    static QString tree(const QString &md)
    {
        // Default settings throughout, which is why code without a named language shows as "bash"
        // in the expected trees.
        return dumpRoots(MarkdownGenerator().buildRoots(md, MarkdownConfig()));
    }

    // Counts the root as level 1, so "[p['x']]" has depth 3. The explicit stack keeps the walk
    // from recursing, so a tree that is far too deep fails the test instead of exhausting the call
    // stack here.
    static int treeDepth(const SpanNode &root)
    {
        int deepest = 0;
        std::vector<std::pair<const SpanNode *, int>> pending{{&root, 1}};
        while (!pending.empty()) {
            const auto [n, d] = pending.back();
            pending.pop_back();
            deepest = qMax(deepest, d);
            if (n->isElement())
                for (const auto &c : static_cast<const ElementNode &>(*n).children())
                    pending.push_back({c.get(), d + 1});
        }
        return deepest;
    }
    // Uses the same kind of walk as treeDepth, started from all roots at once, and stops at the
    // first match. The visiting order does not matter for a yes or no answer.
    static bool hasKind(const std::vector<MarkdownRoot> &roots, SpanKind kind)
    {
        std::vector<const SpanNode *> pending;
        for (const auto &r : roots)
            pending.push_back(r.node.get());
        while (!pending.empty()) {
            const SpanNode *n = pending.back();
            pending.pop_back();
            if (n->kind() == kind)
                return true;
            if (n->isElement())
                for (const auto &c : static_cast<const ElementNode &>(*n).children())
                    pending.push_back(c.get());
        }
        return false;
    }
    // Joins the roots without a separator, so a searched text could also match across the border
    // of two roots.
    static QString allText(const std::vector<MarkdownRoot> &roots)
    {
        QString out;
        for (const auto &r : roots)
            out += spanPlainText(*r.node);
        return out;
    }

private Q_SLOTS:
    void tree_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << "" << "";
        // CRLF, a lone CR and LF all become one newline, and the lines stay in a single text node.
        QTest::newRow("line endings") << "a\r\nb\rc\nd" << "[p['a\\nb\\nc\\nd']]";
        QTest::newRow("two paragraphs") << "one\n\ntwo" << "[p['one']] | [p['two']]";
        QTest::newRow("display dollars") << "$$x^2$$" << "[p[latex(d:x^2)]]";
        QTest::newRow("inline dollars") << "a $x$ b" << "[p['a ',latex(i:x),' b']]";
        QTest::newRow("backslash bracket") << "\\[x+1\\]" << "[p[latex(d:x+1)]]";
        QTest::newRow("backslash paren") << "so \\(y\\) ok" << "[p['so ',latex(i:y),' ok']]";
        QTest::newRow("display over lines") << "$$\nx\n$$" << "[p[latex(d:\\nx\\n)]]";
        QTest::newRow("bracket over lines") << "\\[\na\n\\]" << "[p[latex(d:\\na\\n)]]";
        // A blank line ends the paragraph before math is paired, so the two delimiters land in
        // different blocks and remain text.
        QTest::newRow("display split by blank line") << "$$\nx\n\n$$" << "[p['$$\\nx']] | [p['$$']]";
        // The two price signs form a pair, as the rule does not look at digits: the content is "5
        // and " and the "10" stays outside.
        QTest::newRow("prices") << "costs $5 and $10" << "[p['costs ',latex(i:5 and ),'10']]";
        // A single-dollar pair must close on its own line, unlike the double-dollar pair above.
        QTest::newRow("single dollar within a line") << "a $x\ny$ b" << "[p['a $x\\ny$ b']]";
        // The outer two dollars act as delimiters and the middle one is the content; onMatchRules
        // has the same case.
        QTest::newRow("triple dollar") << "$$$" << "[p[latex(i:$)]]";
        QTest::newRow("escaped dollar") << "\\$5 and \\$6" << "[p['$5 and $6']]";
        // The Markdown here is \\(x\\). Each double backslash is one escaped backslash, so the
        // parentheses are plain and no math starts.
        QTest::newRow("escaped backslash before paren") << "\\\\(x\\\\)" << "[p['\\(x\\)']]";
        // Without a closing delimiter, \( is an ordinary Markdown escape and loses its backslash.
        QTest::newRow("unclosed paren") << "a \\(b" << "[p['a (b']]";
        QTest::newRow("math beats emphasis") << "$a*b*c$ *d*" << "[p[latex(i:a*b*c),' ',em['d']]]";
        QTest::newRow("math keeps escapes") << "$\\{a\\}$" << "[p[latex(i:\\{a\\})]]";
        QTest::newRow("code span keeps math") << "`$x$ \\(y\\)`" << "[p[code'$x$ \\(y\\)']]";
        QTest::newRow("code block keeps math")
            << "```\n$x$ \\(y\\)\n```" << "[pre(bash:'$x$ \\(y\\)\\n')]";
        QTest::newRow("fence language") << "```python\nprint(1)\n```" << "[pre(python:'print(1)\\n')]";
        // Of a name with a dash only the part after it arrives in the node.
        QTest::newRow("fence language with dash") << "```objective-c\nx\n```" << "[pre(c:'x\\n')]";
        QTest::newRow("indented code") << "    a \\(b\\)\n" << "[pre(bash:'a \\(b\\)\\n')]";
        // The alignment of the delimiter row shows on the body cells; ":-:" gives center and "---"
        // gives none.
        QTest::newRow("math in table cell")
            << "| a | b |\n|:-:|---|\n| $x$ | \\(y\\) |"
            << "[table[thead[tr[th['a'],th['b']]],tbody[tr[td:center[latex(i:x)],td[latex(i:y)]]]]]";
        // The row has one cell too few and is filled up with an empty one, which still carries its
        // column's alignment.
        QTest::newRow("short table row")
            << "| a | b |\n|---|--:|\n| 1 |" << "[table[thead[tr[th['a'],th['b']]],tbody[tr[td['1'],td:right[]]]]]";
        QTest::newRow("header only table") << "| a |\n|---|" << "[table[thead[tr[th['a']]]]]";
        QTest::newRow("ordered from 3") << "3. a\n4. b" << "[ol[li2/0['a'],li3/0['b']]]";
        // The blank line makes the list loose, so items wrap their text in paragraphs; tight items
        // hold the text directly.
        QTest::newRow("loose list keeps paragraphs") << "- a\n\n- b" << "[ul[li0/0[p['a']],li1/0[p['b']]]]";
        QTest::newRow("tasks") << "- [x] done\n- [ ] open" << "[ul[li0/0[[x],'done'],li1/0[[ ],'open']]]";
        QTest::newRow("nested depth")
            << "- a\n  - b\n    - c" << "[ul[li0/0['a',ul[li0/1['b',ul[li0/2['c']]]]]]]";
        QTest::newRow("footnotes")
            << "Text[^n]\n\n[^n]: The note" << "[p['Text',sup['1']]] | [hr,ol[li0/0[p['The note']]]]";
        // Notes are numbered by their first reference in the text, not by where they are defined:
        // [^b] is defined first but referenced second, so it gets 2 and is listed second.
        QTest::newRow("footnote label after a year")
            << "introduced in 2017[^1], kept[^b].\n\n[^b]: Second\n[^1]: First with $x^2$"
            << "[p['introduced in 2017',sup['1'],', kept',sup['2'],'.']] | "
               "[hr,ol[li0/0[p['First with ',latex(i:x^2)]],li1/0[p['Second']]]]";
        QTest::newRow("html sub and sup") << "H<sub>2</sub>O and x<sup>2</sup>" << "[p['H',sub['2'],'O and x',sup['2']]]";
        QTest::newRow("html kbd") << "<kbd>Ctrl</kbd>+<kbd>C</kbd>" << "[p[kbd['Ctrl'],'+',kbd['C']]]";
        QTest::newRow("html br") << "a<br>b<br/>c" << "[p['a',br,'b',br,'c']]";
        // The comment vanishes, but the spaces on both sides of it remain.
        QTest::newRow("html comment") << "x <!-- hidden --> y" << "[p['x  y']]";
        QTest::newRow("html emphasis tags")
            << "<b>b</b><strong>s</strong><i>i</i><em>e</em><u>u</u><s>s</s><del>d</del><mark>m</mark>"
            << "[p[strong['b'],strong['s'],em['i'],em['e'],u['u'],del['s'],del['d'],mark['m']]]";
        // Unlike a backtick span, the content of the tag is parsed as Markdown first: the stars
        // are consumed and just the text is kept.
        QTest::newRow("html code") << "<code>a *b* c</code>" << "[p[code'a b c']]";
        QTest::newRow("html nested") << "<b>x <i>y</i></b>" << "[p[strong['x ',em['y']]]]";
        QTest::newRow("html unclosed") << "<b>open" << "[p['<b>open']]";
        // Tags are paired within one block. The <b> in the list item and the </b> in the table
        // cell are not joined and both show as written.
        QTest::newRow("html pairs in several blocks")
            << "<b>a</b>\n\n- <i>b</i>\n- c<b>\n\n| h |\n|---|\n| </b><u>d</u> |\n\n<i>e</i>"
            << "[p[strong['a']]] | [ul[li0/0[em['b']],li1/0['c<b>']]] | [table[thead[tr[th['h']]],tbody[tr[td['</b>',u['d']]]]]] | [p[em['e']]]";
        QTest::newRow("html other tags") << "see <img src=x onerror=alert(1)> <a href=\"javascript:x\">a</a>"
                                         << "[p['see <img src=x onerror=alert(1)> <a href=\"javascript:x\">a</a>']]";
        // The text hangs directly on the root, with no paragraph around it.
        QTest::newRow("html script block") << "<script>alert(1)</script>" << "['<script>alert(1)</script>']";
        QTest::newRow("html paragraphs block") << "<p>one <b>two</b></p>\n<p>three</p>"
                                               << "[p['one ',strong['two']],p['three']]";
        // Details are not a container in the tree. An opening node holding the summary and a
        // separate end node bracket the content, which stays in roots of its own between them.
        QTest::newRow("html details")
            << "<details>\n<summary>More</summary>\n\nHidden *text*\n\n</details>"
            << "[details['More']] | [p['Hidden ',em['text']]] | [/details]";
        QTest::newRow("html details in one block")
            << "<details><summary>Why <b>this</b>?</summary>Because.</details>\n\nAfter"
            << "[details['Why ',strong['this'],'?'],p['Because.'],/details] | [p['After']]";
        QTest::newRow("html details without summary")
            << "<details>\n\n- a\n\n</details>" << "[details[]] | [ul[li0/0['a']]] | [/details]";
        // White space before the summary text is dropped, and the line break after it collapses to
        // one space.
        QTest::newRow("html details written open")
            << "<details open>\n<summary>\n  Shown\n</summary>\n\nx\n</details>"
            << "[details+open['Shown ']] | [p['x']] | [/details]";
        // Both closing tags sit in one HTML block, so a single root carries the two end nodes.
        QTest::newRow("html details nested")
            << "<details><summary>A</summary>\n\n<details><summary>B</summary>\n\nb\n\n</details>\n</details>"
            << "[details['A']] | [details['B']] | [p['b']] | [/details,/details]";
        QTest::newRow("html details in a list item")
            << "- item\n\n  <details>\n  <summary>More</summary>\n\n  hidden\n\n  </details>"
            << "[ul[li0/0[p['item'],details['More'],p['hidden'],/details]]]";
        QTest::newRow("html summary alone") << "<summary>S</summary>" << "[p[strong['S']]]";
        QTest::newRow("html comment block") << "a\n\n<!-- note -->\n\nb" << "[p['a']] | [p['b']]";
        QTest::newRow("inline html") << "<span>hi</span> &amp;" << "[p['<span>hi</span> &']]";
        // Markdown inside such a block is not parsed, so the stars stay.
        QTest::newRow("html block") << "<div>\n*x*\n</div>" << "['<div>\\n*x*\\n</div>']";
        QTest::newRow("hard break") << "a  \nb" << "[p['a',br,'b']]";
        QTest::newRow("inline styles") << "~~d~~ **b** *i*" << "[p[del['d'],' ',strong['b'],' ',em['i']]]";
        QTest::newRow("link") << "[go](http://x.org/a)" << "[p[a(http://x.org/a)['go']]]";
        QTest::newRow("autolink") << "see www.example.com" << "[p['see ',a(http://www.example.com)['www.example.com']]]";
        QTest::newRow("email autolink") << "mail a@b.org" << "[p['mail ',a(mailto:a@b.org)['a@b.org']]]";
        // The alt text is plain: the emphasis inside the label loses its stars and leaves no node.
        QTest::newRow("image") << "![a *b*](pic.png)" << "[p[img(pic.png|a b)]]";
        QTest::newRow("image in link") << "[![x](i.png)](http://y)" << "[p[a(http://y)[img(i.png|x)]]]";
        QTest::newRow("headings") << "# H1\n#### H4" << "[h1['H1']] | [h4['H4']]";
        QTest::newRow("setext") << "Title\n===" << "[h1['Title']]";
        QTest::newRow("quote") << "> q $x$" << "[quote[p['q ',latex(i:x)]]]";
        QTest::newRow("rule") << "a\n\n---" << "[p['a']] | [hr]";
        // In a link target \( is an escape and not a math delimiter.
        QTest::newRow("link target escape") << "[a](http://x/\\(y\\))" << "[p[a(http://x/(y))['a']]]";
        // U+FDD0 is a Unicode noncharacter; it comes out as the replacement character U+FFFD.
        QTest::newRow("marker characters in input") << QString(QChar(0xFDD0)) + "x" << QString("[p['") + QChar(0xFFFD) + "x']]";
    }
    void tree()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, expected);
        // The argument selects the static helper; the slot of the same name takes none.
        QCOMPARE(this->tree(markdown), expected);
    }

    // The math found inside plain prose is what the syntax's regular expression finds.
    void matchesReferencePattern_data()
    {
        QTest::addColumn<QString>("text");
        for (const char *t : {"a $b$ c $d$ e", "$$a$b$$", "$$a$ b", "x \\(a\\) and \\[b\\] y", "\\[a\nb\\]",
                              "\\(a\nb\\)", "$ $ $", "$$ $$ $$", "\\(a\\\\)", "\\[\\]x\\]", "$a$$b$",
                              "one $ two", "\\(\\) \\(x\\)", "$\\(x\\)$", "\\($x$\\)"})
            QTest::newRow(t) << QString::fromUtf8(t);
    }
    void matchesReferencePattern()
    {
        QFETCH(QString, text);
        QStringList expected;
        // Two routes to the same list: the pattern run over the raw text, and the latex nodes of
        // the parsed tree. The rows must stay plain prose, since a code span, for example, would
        // hide from the tree what the pattern still finds.
        auto it = LatexSyntax::pattern().globalMatch(text);
        while (it.hasNext())
            expected << LatexSyntax::onMatch(it.next().captured(0)).content;
        QStringList actual;
        // A std::function, because the lambda calls itself. It goes depth first from left to
        // right, so the formulas come out in text order like the matches.
        std::function<void(const SpanNode &)> collect = [&](const SpanNode &n) {
            if (const auto *l = n.as<LatexNode>())
                actual << l->content();
            if (n.isElement())
                for (const auto &c : static_cast<const ElementNode &>(n).children())
                    collect(*c);
        };
        for (const auto &r : MarkdownGenerator().buildRoots(text, MarkdownConfig()))
            collect(*r.node);
        QCOMPARE(actual, expected);
    }

    void onMatchRules_data()
    {
        QTest::addColumn<QString>("matched");
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("isInline");
        QTest::newRow("double dollar") << "$$a$$" << "a" << false;
        QTest::newRow("dollar") << "$a$" << "a" << true;
        QTest::newRow("bracket") << "\\[a\\]" << "a" << false;
        QTest::newRow("paren") << "\\(a\\)" << "a" << true;
        // Three characters cannot hold a pair of dollars at both ends, so the single-dollar rule
        // applies and leaves "$".
        QTest::newRow("three dollars") << "$$$" << "$" << true;
        // Text without delimiters gives empty content and counts as inline.
        QTest::newRow("other") << "x" << "" << true;
    }
    void onMatchRules()
    {
        QFETCH(QString, matched);
        const auto f = LatexSyntax::onMatch(matched);
        // QTEST compares with the column of that name in the current row.
        QTEST(f.content, "content");
        QTEST(f.isInline, "isInline");
        // The attribute map carries the flag as the words "true" and "false", and it has to agree
        // with onMatch.
        const auto attrs = LatexSyntax::attributes(matched);
        QCOMPARE(attrs.value("isInline"), f.isInline ? QString("true") : QString("false"));
    }

    // Nesting far deeper than any answer needs: the tree stays shallow and the innermost text
    // still shows, flat.
    void hostileNesting_data()
    {
        QTest::addColumn<QString>("markdown");
        const auto rep = [](const char *s, int n) { return QString::fromLatin1(s).repeated(n); };
        QTest::newRow("12000 quotes") << rep(">", 12000) + " deep";
        QTest::newRow("8000 quotes over lines") << rep(">", 8000) + " deep\n" + rep(">", 8000) + " er";
        QTest::newRow("20000 bullets") << rep("- ", 20000) + "deep";
        QTest::newRow("10000 numbers") << rep("1. ", 10000) + "deep";
        QTest::newRow("5000 emphasis") << rep("*", 5000) + "deep" + rep("*", 5000);
        QTest::newRow("5000 emphasis words") << rep("*a ", 5000) + "deep" + rep(" a*", 5000);
        QTest::newRow("10000 strikethrough") << rep("~~a ", 10000) + "deep" + rep(" a~~", 10000);
        QTest::newRow("3000 mixed containers") << rep("> - 1. ", 3000) + "deep";
        QTest::newRow("5000 html bold") << rep("<b>", 5000) + "deep" + rep("</b>", 5000);
        QTest::newRow("5000 links") << rep("[", 5000) + "deep" + rep("](u)", 5000);
    }
    void hostileNesting()
    {
        QFETCH(QString, markdown);
        const MarkdownGenerator gen;
        const auto roots = gen.buildRoots(markdown, MarkdownConfig());
        // Without this the loop below would pass on an empty result.
        QVERIFY(!roots.empty());
        // The bound is taken from the generator, so a changed maxDepth needs no change here; the
        // five extra levels leave room for nodes beyond the cap.
        for (const auto &r : roots)
            QVERIFY2(treeDepth(*r.node) <= gen.maxDepth + 5, qPrintable(QString::number(treeDepth(*r.node))));
        // Levels beyond the cap may lose their structure but not their text.
        QVERIFY(allText(roots).contains("deep"));
    }

    // Inputs on which the parser's cost grows faster than linearly are capped before parsing.
    void caps_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<bool>("table");    // a table is built
        QTest::addColumn<bool>("emphasis"); // inline syntax is parsed
        QTest::addColumn<QString>("shown"); // text that shows as written
        // Builds a header, a delimiter and one body row, with the prefix before every line so that
        // the table can sit in a quote. table(2, "> ") gives "> |a|a|", "> |-|-|" and "> |b|b|".
        const auto table = [](int columns, const QString &prefix = {}) {
            return prefix + "|" + QString("a|").repeated(columns) + "\n" + prefix + "|"
                   + QString("-|").repeated(columns) + "\n" + prefix + "|" + QString("b|").repeated(columns);
        };
        QTest::newRow("64 columns") << table(64) << true << false << "a";
        // One column more than the row above and no table is built: the delimiter row then shows
        // as plain text.
        QTest::newRow("65 columns") << table(65) << false << false << "|-|-|-|";
        QTest::newRow("4000 columns") << table(4000) << false << false << "|-|-|-|";
        QTest::newRow("1000 columns in a quote") << table(1000, "> ") << false << false << "|-|-|-|";
        QTest::newRow("1000 aligned columns") << "| a |\n|" + QString(":-:|").repeated(1000) << false << false
                                              << "|:-:|:-:|";
        // The last of the 2500 body rows has to show even though no table body may exceed
        // maxTableRows.
        QTest::newRow("2500 rows") << "| h |\n|---|\n" + QString("| r |\n").repeated(2499) + "| last |" << true << false
                                   << "| last |";
        QTest::newRow("rows after vertical tabs") << QString("aaa\rbbb\n-\v\n").repeated(3000) << true << false << "aaa";
        // None of these openers is ever closed. They end up as escapes without their backslashes,
        // while the "$$" stays as it is.
        QTest::newRow("unclosed math openers") << QString("\\[ \\( ").repeated(3000) + "$$ x"
                                               << false << false << "[ ( [ ( $$ x";
        QTest::newRow("short paragraph") << "*a* " + QString("word ").repeated(100) << false << true << "word";
        // 8000 times five characters make about 40 KB. Emphasis and math then stay unparsed with
        // their markers visible, whereas the short paragraph above is still parsed.
        QTest::newRow("40 KB paragraph") << "*a* \\(x\\) " + QString("word ").repeated(8000) << false << false
                                         << "*a* \\(x\\) word";
        // Only the inline syntax is skipped; the "#" still makes a heading and does not show.
        QTest::newRow("40 KB heading") << "# *a* " + QString("word ").repeated(8000) << false << false << "*a* word";
        QTest::newRow("40 KB table cell") << "| h |\n|---|\n| *a* " + QString("word ").repeated(8000) + "|"
                                          << true << false << "*a* word";
        // The paragraph "*a*" is tiny, yet it stays unparsed: here the size of the whole text
        // counts, not that of the paragraph.
        QTest::newRow("2 MB text") << "*a*\n\n" + QString("x").repeated(2 * 1024 * 1024) << false << false << "*a*";
    }
    void caps()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, shown);
        const MarkdownGenerator gen;
        const auto roots = gen.buildRoots(markdown, MarkdownConfig());
        std::vector<const SpanNode *> pending;
        for (const auto &r : roots)
            pending.push_back(r.node.get());
        while (!pending.empty()) { // no table beyond the caps
            const SpanNode *n = pending.back();
            pending.pop_back();
            // A failed QVERIFY leaves caps() at once, so the first oversized row ends the test.
            if (n->kind() == SpanKind::Tr)
                QVERIFY(static_cast<const ElementNode *>(n)->children().size() <= size_t(gen.maxTableColumns));
            if (n->kind() == SpanKind::TBody)
                QVERIFY(static_cast<const ElementNode *>(n)->children().size() <= size_t(gen.maxTableRows));
            if (n->isElement())
                for (const auto &c : static_cast<const ElementNode &>(*n).children())
                    pending.push_back(c.get());
        }
        QTEST(hasKind(roots, SpanKind::Table), "table");
        QTEST(hasKind(roots, SpanKind::Em), "emphasis");
        QVERIFY(allText(roots).contains(shown));
    }

    void stylesComputedTopDown()
    {
        // A subtree built before it is attached takes its styles from where it ends up.
        auto em = std::make_unique<EmNode>();
        auto strong = std::make_unique<StrongNode>();
        auto text = std::make_unique<TextNode>("t", MdTextStyle{});
        // Taken before the node is moved. Ownership passes from text to strong, em and finally p,
        // so the pointer stays usable as long as p lives.
        const TextNode *t = text.get();
        strong->accept(std::move(text));
        em->accept(std::move(strong));
        // No paragraph is above the text yet, so there is no size to inherit.
        QVERIFY(!t->runStyle().fontSize.has_value());
        ParagraphNode p{PConfig()};
        // The braces matter: with parentheses this line would declare a function instead of an
        // object.
        p.accept(std::move(em));
        // Each value comes from a different ancestor: the size from the paragraph, italic from em
        // and the weight from strong.
        QCOMPARE(t->runStyle().fontSize, 16.0);
        QCOMPARE(t->runStyle().italic, true);
        QCOMPARE(t->runStyle().fontWeight, 700);
    }

    void styles()
    {
        const auto roots = MarkdownGenerator().buildRoots(
            "# Big\n\n> quoted **bold**\n\n[l](u)\n\n| h |\n|---|\n| c |\n\n`c`", MarkdownConfig());
        // The indices below rely on these five blocks in order: heading, quote, link, table and
        // code.
        QCOMPARE(int(roots.size()), 5);
        // Each root is a wrapper and the block itself is its first child, hence the double step in
        // the lookups here.
        const auto *h1 = static_cast<const ElementNode &>(*roots[0].node).children()[0]->as<HeadingNode>();
        QVERIFY(h1);
        QCOMPARE(h1->style()->fontSize, 32.0);
        QCOMPARE(h1->style()->fontWeight, 700);
        QCOMPARE(h1->style()->height, 1.25);
        QCOMPARE(h1->headingConfig().divider->space, 4.8);
        const auto *h1text = h1->children()[0]->as<TextNode>();
        QCOMPARE(h1text->runStyle().fontSize, 32.0); // the parent's size wins over the paragraph size

        const auto &quote = static_cast<const ElementNode &>(*static_cast<const ElementNode &>(*roots[1].node).children()[0]);
        const auto &para = static_cast<const ElementNode &>(*quote.children()[0]);
        // Child 0 is the text "quoted ", so the bold part is child 1.
        const auto *strong = para.children()[1]->as<StrongNode>();
        // The color is inherited from the quote, the weight is strong's own, and the size comes
        // from the paragraph.
        QCOMPARE(strong->style()->color, 0xFF57606Au);
        QCOMPARE(strong->style()->fontWeight, 700);
        QCOMPARE(strong->style()->fontSize, 16.0);

        const auto &lp = static_cast<const ElementNode &>(*static_cast<const ElementNode &>(*roots[2].node).children()[0]);
        const auto *link = lp.children()[0]->as<LinkNode>();
        QCOMPARE(link->style()->color, 0xFF0969DAu);
        QCOMPARE(link->style()->underline, true);

        const auto &table = static_cast<const ElementNode &>(*static_cast<const ElementNode &>(*roots[3].node).children()[0]);
        const auto *thead = table.children()[0]->as<THeadNode>();
        QVERIFY(thead->style().has_value());
        QVERIFY(!thead->style()->fontWeight.has_value()); // the root's empty style keeps headers regular

        const auto &cp = static_cast<const ElementNode &>(*static_cast<const ElementNode &>(*roots[4].node).children()[0]);
        QCOMPARE(cp.children()[0]->as<CodeNode>()->style()->background, 0xCCEFF1F3u);
    }

    void configOverrides()
    {
        auto pre = std::make_shared<PreConfig>();
        pre->language = "python";
        auto h2 = std::make_shared<HeadingConfig>(2);
        h2->style.fontSize = 40;
        // Entries given here replace the defaults of their own kind; h3, blockquote, hr and h4
        // below still report default values. The 2 passed to HeadingConfig is what ties the entry
        // to h2.
        const MarkdownConfig config({pre, h2});
        QCOMPARE(config.pre().language, QString("python"));
        QCOMPARE(config.h2().style.fontSize, 40.0);
        QCOMPARE(config.h3().style.fontSize, 20.0);
        QCOMPARE(config.blockquote().sideWith, 4.0);
        QCOMPARE(config.hr().color, 0xFFD0D7DEu);
        QCOMPARE(config.h4().divider.has_value(), false);
        const auto roots = MarkdownGenerator().buildRoots("```\nx\n```", config);
        const auto *block = static_cast<const ElementNode &>(*roots[0].node).children()[0]->as<CodeBlockNode>();
        // The fence names no language, so the overridden "python" is used instead of "bash".
        QCOMPARE(block->highlightLanguage(), QString("python"));
        QCOMPARE(block->lines(), QStringList{"x"});
    }

    // A code block's lines keep the first line's indentation (a diff's context line starts with
    // a space, Python nested code with its indent); blank lines around the code and trailing
    // white space go.
    void codeBlockLines_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("diff context first") << "```diff\n #include <a>\n+#include <b>\n```"
                                            << QStringList{" #include <a>", "+#include <b>"};
        QTest::newRow("indented first line") << "```python\n    return x\ny = 1\n```" << QStringList{"    return x", "y = 1"};
        QTest::newRow("blank lines around") << "```\n\n\nx\n\n\n```" << QStringList{"x"};
        // A line of nothing but spaces counts as blank and is removed, while the two spaces before
        // x belong to the code and stay.
        QTest::newRow("blank line with spaces first") << "```\n   \n  x\n```" << QStringList{"  x"};
        // The tab in front survives; the two spaces after y and the line endings do not.
        QTest::newRow("tabs and crlf") << "```\r\n\tx\r\ny  \r\n```" << QStringList{"\tx", "y"};
    }
    void codeBlockLines()
    {
        QFETCH(QString, markdown);
        QFETCH(QStringList, lines);
        const auto roots = MarkdownGenerator().buildRoots(markdown, MarkdownConfig());
        QCOMPARE(roots.size(), size_t(1));
        const auto *block = static_cast<const ElementNode &>(*roots[0].node).children()[0]->as<CodeBlockNode>();
        // Checked first, because as() gives null for another node kind and the next line uses the
        // pointer.
        QVERIFY(block);
        QCOMPARE(block->lines(), lines);
    }

    void codeBlockWithoutChildrenLogs()
    {
        // Has to exist before the node is built, so that a message logged during construction is
        // caught.
        LogCapture log;
        MdElement pre;
        pre.tag = "pre";
        // The text is set on the element itself, so there is no child element from which a
        // language could be read.
        pre.setText("echo 1\n");
        const CodeBlockNode node(pre, PreConfig());
        QVERIFY(!node.language().has_value());
        // language() stays empty, but highlighting still falls back to the default of PreConfig.
        QCOMPARE(node.highlightLanguage(), QString("bash"));
        QVERIFY(log.contains("get language error:"));
    }

    void visitorRules()
    {
        // An unknown tag becomes its text; children of a non-element node are dropped.
        WidgetVisitor v(MarkdownConfig(), {latexGenerator()});
        // The visitor is driven by hand here in the order it needs: beginRoot, then a before and
        // after call around each element with its text between them, then endRoot for the finished
        // tree.
        v.beginRoot();
        MdElement abbr;
        abbr.tag = "abbr";
        abbr.setText("1");
        v.visitElementBefore(abbr);
        // Arrives while the text node made from abbr is the current node. That node cannot hold
        // children, so the dump below shows just "1".
        v.visitText("dropped");
        v.visitElementAfter(abbr);
        const auto root = v.endRoot();
        QCOMPARE(dumpSpan(*root), QString("['1']"));
        QVERIFY(static_cast<const ElementNode &>(*root).children()[0]->as<TextNode>()->ownStyle().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestMarkdownParser)
#include "tst_markdown_parser.moc"
