/*
 * Checks the TeX formula renderer from the outside, through the layouts, images and error messages
 * it returns. QtTest calls initTestCase first, which requires the renderer to be available and
 * loads the corpus the later slots share; a slot with a _data partner then runs once per row of
 * that table. Many checks compare the boxes of two related formulas instead of stating lengths,
 * while others scan the pixels of a drawn image or match an error text exactly. The corpus
 * comparisons skip themselves when no corpus was loaded, and the last slot writes picture sheets
 * for the eye instead of asserting.
 */
#include "tex/tex_mhchem.h"
#include "tex/tex_renderer.h"
#include "tst_tex_renderer_corpus.h"

#include <QGuiApplication>
#include <QPainter>
#include <QRandomGenerator>
#include <QtTest>

namespace {

// Bounding rectangle of the pixels with any alpha.
QRect inkRect(const QImage &img)
{
    // The left and top start past the far edges and the right and bottom at -1, so the first inked
    // pixel replaces all four. If none is found, r stays -1, which is the test for an empty image
    // at the end.
    int l = img.width(), t = img.height(), r = -1, b = -1;
    for (int y = 0; y < img.height(); ++y) {
        // Reading a scan line as QRgb needs a 32-bit image format; the row is then an array with
        // one element per pixel.
        const QRgb *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // Only alpha above 40 of 255 counts as ink, so the faintest antialiased fringe does
            // not widen the rectangle.
            if (qAlpha(line[x]) > 40) {
                l = std::min(l, x);
                r = std::max(r, x);
                t = std::min(t, y);
                b = std::max(b, y);
            }
        }
    }
    // QRect built from two points includes both corners: a single inked pixel gives a 1 x 1
    // rectangle, and bottom() is the last inked row, not the edge below it. No ink gives a null
    // QRect, which callers test with isNull().
    return r < 0 ? QRect() : QRect(QPoint(l, t), QPoint(r, b));
}

// Applies pred to the raw pixel value of each pixel and counts the matches, with the same 32-bit
// requirement as inkRect. In a premultiplied image the colour channels are already scaled by
// alpha, so the callers' predicates ask for a high alpha as well to stay clear of blended edge
// pixels.
int countPixels(const QImage &img, const std::function<bool(QRgb)> &pred)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            n += pred(line[x]) ? 1 : 0;
    }
    return n;
}

} // namespace

// QtTest runs the private slots in the order they are declared, apart from initTestCase and the
// _data functions, which it calls at their own moments. State lives only in the two members below.
class TestTexRenderer : public QObject {
    Q_OBJECT
private:
    // Bound when the test object is constructed. QTEST_MAIN creates the application object before
    // that, so the renderer instance is first asked for here with Qt already running.
    TexRenderer &R = TexRenderer::instance();
    // Filled once by initTestCase and only read afterwards. It may be empty, so each user has to
    // allow for that.
    QList<CorpusFormula> corpus;

private Q_SLOTS:
    // A failure here stops QtTest from running the other slots, so a missing font is reported once
    // and not as a failure in every test.
    void initTestCase()
    {
        QVERIFY2(R.available(), "Latin Modern Math is not installed");
        corpus = loadCorpus();
    }

    // Every valid corpus formula lays out and draws ink; every broken one is refused.
    void corpusFormulas()
    {
        if (corpus.isEmpty())
            QSKIP("formula corpus not found");
        // Problems are collected and asserted at the end, so that a single run names every failing
        // formula; a QVERIFY inside the loop would return at the first one.
        QStringList failures;
        int valid = 0;
        for (const CorpusFormula &f : std::as_const(corpus)) {
            TexLayout l;
            const QImage img = R.renderImage(f.tex, 20, f.display, Qt::black, 1.0, &l);
            // A broken formula has to be refused and explained: ok must be false and the error
            // text not empty. The continue keeps it out of the count of valid formulas.
            if (f.expectError) {
                if (l.ok || l.error.isEmpty())
                    failures << f.id + QStringLiteral(": accepted a broken formula");
                continue;
            }
            ++valid;
            // The ink check matters only once the layout succeeded. It catches a formula that gets
            // a box but draws nothing visible.
            if (!l.ok)
                failures << f.id + QStringLiteral(": ") + l.error;
            else if (img.isNull() || inkRect(img).isNull())
                failures << f.id + QStringLiteral(": no ink");
        }
        // Guards against a corpus that loaded only in part, which would otherwise pass with few
        // formulas tried. The count includes valid formulas that failed, so it measures the corpus
        // and not the renderer.
        QVERIFY2(valid >= 150, "corpus unexpectedly small");
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
    }

    // The box of each formula (text style for inline ones, as the references are drawn) stays
    // close to MathJax's box for the same formula at the same size.
    void corpusMetricsNearReference()
    {
        if (corpus.isEmpty())
            QSKIP("formula corpus not found");
        int compared = 0, close = 0;
        QStringList far;
        for (const CorpusFormula &f : std::as_const(corpus)) {
            if (!f.hasRef || f.category == QLatin1String("cjk"))
                continue;
            // With a font size of 1.0 the lengths come out in ems, so they compare directly with
            // the stored reference box.
            const TexLayout l = R.layout(f.tex, 1.0, f.display);
            QVERIFY2(l.ok, qPrintable(f.id));
            ++compared;
            const double dw = std::abs(l.advance - f.width);
            const double dh = std::abs(l.ascent - f.height);
            const double dd = std::abs(l.descent - f.depth);
            // Each tolerance has a relative and a constant part. A reference width of 5 allows
            // 0.08 * 5 + 0.3 = 0.7, and a height of 1 allows 0.12 + 0.15 = 0.27; the constant part
            // still leaves 0.15 for a depth of 0. All three must hold for the box to count as
            // close.
            if (dw <= 0.08 * f.width + 0.3 && dh <= 0.12 * f.height + 0.15 && dd <= 0.12 * f.depth + 0.15)
                ++close;
            else
                far << QStringLiteral("%1: w %2/%3 h %4/%5 d %6/%7")
                           .arg(f.id)
                           .arg(l.advance, 0, 'f', 2)
                           .arg(f.width, 0, 'f', 2)
                           .arg(l.ascent, 0, 'f', 2)
                           .arg(f.height, 0, 'f', 2)
                           .arg(l.descent, 0, 'f', 2)
                           .arg(f.depth, 0, 'f', 2);
        }
        // The list is printed even when the test passes, so a slow drift shows before the share
        // drops under the limit. noquote() keeps the line breaks readable.
        if (!far.isEmpty())
            qInfo().noquote() << "boxes off the reference:\n" + far.join('\n');
        // Up to about one box in twenty may miss. The division is on integers and rounds down:
        // with 150 compared, 14250 / 100 asks for 142 close ones.
        QVERIFY2(close >= compared * 95 / 100,
                 qPrintable(QStringLiteral("%1 of %2 boxes near the reference").arg(close).arg(compared)));
    }

    // Each row is one run of parseErrors. The column names and types here must agree with the
    // QFETCH lines there, and the message is matched in full, so rewording an error in the parser
    // means changing its row.
    void parseErrors_data()
    {
        QTest::addColumn<QString>("tex");
        QTest::addColumn<QString>("message");
        QTest::newRow("open brace") << "\\frac{a}{b" << "Missing close brace";
        QTest::newRow("close brace") << "a}" << "Extra close brace or missing open brace";
        QTest::newRow("unknown macro") << "\\foo{x}" << "Undefined control sequence \\foo";
        QTest::newRow("missing end") << "\\begin{pmatrix} a" << "Missing \\end{pmatrix}";
        QTest::newRow("mismatched end") << "\\begin{bmatrix} a \\end{pmatrix}"
                                        << "\\begin{bmatrix} ended with \\end{pmatrix}";
        // An ampersand has a meaning only as a column separator, so outside an alignment it is an
        // error and not a literal character.
        QTest::newRow("stray amp") << "a & b" << "Misplaced &";
        QTest::newRow("left alone") << "\\left( a" << "Missing \\right";
        QTest::newRow("right alone") << "a \\right)" << "Extra \\right";
        QTest::newRow("double sup") << "x^2^3" << "Double superscript";
        QTest::newRow("double sub") << "x_2_3" << "Double subscript";
        QTest::newRow("unknown env") << "\\begin{foo} x \\end{foo}" << "Unknown environment 'foo'";
        // \frac needs two arguments and gets one here; the message names the command that was left
        // short.
        QTest::newRow("missing arg") << "\\frac{1}" << "Missing argument for \\frac";
        QTest::newRow("missing script") << "x^" << "Missing superscript or subscript argument";
        QTest::newRow("bad delimiter") << "\\left x \\right)" << "Missing or unrecognized delimiter for \\left";
        QTest::newRow("bad colour") << "\\color{notacolour} x" << "Undefined color 'notacolour'";
        QTest::newRow("bad unit") << "\\hspace{3furlongs}" << "Illegal unit of measure (furlongs)";
        QTest::newRow("text unknown") << "\\text{\\foo}" << "Undefined control sequence \\foo";
        // The 200 braces are balanced, so the only thing wrong is the depth. Unbalanced ones could
        // be reported as a missing brace instead and would not test the limit.
        QTest::newRow("too deep") << QString(200, '{') + QString(200, '}') << "Formula nested too deeply";
        QTest::newRow("limits on ord") << "x\\limits" << "\\limits is allowed only on operators";
    }
    void parseErrors()
    {
        QFETCH(QString, tex);
        QFETCH(QString, message);
        // The same source goes through both entry points: layout() must give the message, and
        // renderImage() must return a null image and not a blank one.
        const TexLayout l = R.layout(tex, 16, true);
        QVERIFY(!l.ok);
        QCOMPARE(l.error, message);
        // nothing is drawn for a failed formula
        const QImage img = R.renderImage(tex, 16, true, Qt::black);
        QVERIFY(img.isNull());
    }

    // Valid input that exercises the less common paths lays out.
    void accepted_data()
    {
        QTest::addColumn<QString>("tex");
        // An empty formula is valid input: it gives an ok layout, and its size may be zero, which
        // is why accepted() tests with >= 0.
        QTest::newRow("empty") << "";
        QTest::newRow("spaces only") << "   ";
        // A script with no base in front of it is accepted, as in TeX, where it attaches to an
        // empty nucleus.
        QTest::newRow("lone script") << "^2";
        QTest::newRow("over") << "a \\over b";
        QTest::newRow("atop") << "{a \\atop b}";
        QTest::newRow("not") << "a \\not= b \\not\\in C \\not\\to";
        QTest::newRow("phantoms") << "\\phantom{x}\\hphantom{y}\\vphantom{\\frac12}\\mathstrut";
        QTest::newRow("array rules") << "\\begin{array}{|l|c|r|} \\hline a & b & c \\\\ \\hline \\end{array}";
        QTest::newRow("row spacing") << "\\begin{aligned} a &= b \\\\[2pt] c &= d \\end{aligned}";
        QTest::newRow("text math") << "\\text{if $x > 0$ then}";
        QTest::newRow("big delims") << "\\bigl( \\Bigr] \\biggl\\{ \\Biggr\\rangle \\bigm| \\big.";
        QTest::newRow("middle") << "\\left\\langle a \\middle| b \\middle\\| c \\right\\rangle";
        // The 200 rows need parentheses far taller than a single glyph is likely to offer, so the
        // delimiter has to be built up to the height of its content.
        QTest::newRow("huge delimiter") << "\\left( \\begin{matrix}" + QString("a\\\\").repeated(200) + "\\end{matrix} \\right)";
        QTest::newRow("colours") << "\\color[HTML]{FF0000} x \\textcolor[rgb]{0,1,0}{y}";
        QTest::newRow("unicode") << "α + β = γ, x ∈ ℝ, 中文";
        QTest::newRow("limits") << "\\int\\limits_0^1 \\sum\\nolimits_i \\lim\\limits_{x}";
        QTest::newRow("operators") << "\\operatorname*{arg\\,min}_x \\operatorname{sgn} x \\mathop{f}\\mathbin{g}";
        QTest::newRow("nested roots") << "\\sqrt[\\sqrt[3]{n}]{\\sqrt{\\sqrt{x}}}";
        QTest::newRow("arrows") << "\\xleftrightarrow{abc} \\xRightarrow[x]{} \\overleftrightarrow{AB}";
        // A percent sign drops the rest of its line, so this reads as a + b; the newline in the
        // string is what ends the comment.
        QTest::newRow("comment") << "a % comment\n + b";
        QTest::newRow("cancel") << "\\cancel{x} + \\bcancel{y} - \\xcancel{\\frac{a}{b}}";
        QTest::newRow("bold nabla") << "\\boldsymbol{\\nabla} \\mathbf{\\partial} \\lt \\gt \\intercal";
        QTest::newRow("font switch") << "{\\rm d}x + {\\bf v}";
        QTest::newRow("braket") << "\\bra{\\psi} \\ket{\\phi} \\braket{a|b} \\Set{x | x > 0} \\Ket{\\frac12}";
        QTest::newRow("laps") << "\\sum_{\\mathclap{1 \\le i \\le n}} \\mathllap{a}\\mathrlap{b}\\smash{\\frac{a}{b}}";
        QTest::newRow("text extras") << "\\text{1--2 --- \\textdegree{}C} \\upalpha \\celsius";
        QTest::newRow("repeated columns") << "\\begin{array}{*{3}{c}|c} 1 & 2 & 3 & 4 \\end{array}";
        QTest::newRow("aligned position") << "\\begin{aligned}[t] a &= b \\end{aligned}";
        // Pairs with the row above. A bracket right after \begin{aligned} is the position
        // argument, but after a space it is the start of the content, and "[0, 1)" must not be
        // taken as an argument.
        QTest::newRow("aligned bracket content") << "\\begin{aligned} [0, 1) &= I \\end{aligned}";
        QTest::newRow("nicefrac") << "\\nicefrac{1}{2} + \\sfrac{a}{b}";
        QTest::newRow("top-level lines") << "a = b \\\\ c = d \\\\";
    }
    void accepted()
    {
        QFETCH(QString, tex);
        const TexLayout l = R.layout(tex, 16, true);
        QVERIFY2(l.ok, qPrintable(l.error));
        // Zero is allowed for the empty rows; what is excluded is a negative box, which spacing
        // commands or overlaps could otherwise produce.
        QVERIFY(l.size.width() >= 0 && l.size.height() >= 0);
    }

    // Appendix G behaviour that a reader sees: styles, limits, scripts, delimiters, spacing.
    void layoutRules()
    {
        const qreal px = 20;
        // display fractions are taller than text ones; \dfrac forces display size
        const TexLayout fd = R.layout("\\frac{a}{b}", px, true);
        // The last argument of layout() selects display style (true) or text style (false). The
        // three fractions differ only in that and in \dfrac, so a difference in height comes from
        // the style alone.
        const TexLayout ft = R.layout("\\frac{a}{b}", px, false);
        const TexLayout dft = R.layout("\\dfrac{a}{b}", px, false);
        QVERIFY(fd.ascent + fd.descent > ft.ascent + ft.descent);
        QCOMPARE(dft.ascent, fd.ascent);
        // limits go above and below in display style, beside in text style
        const TexLayout sd = R.layout("\\sum_{i=1}^{n}", px, true);
        const TexLayout st = R.layout("\\sum_{i=1}^{n}", px, false);
        // Stacked limits raise the top of the box. They add little width, so the display form may
        // be at most 1.2 times as wide as the text form, which leaves room for the larger sign.
        // The \nolimits line keeps display style and moves only the scripts, so its extra width
        // must come from setting them beside the sign.
        QVERIFY(sd.ascent > st.ascent);
        QVERIFY(sd.advance < st.advance * 1.2);
        QVERIFY(R.layout("\\sum\\nolimits_{i=1}^{n}", px, true).advance > sd.advance);
        // a superscript raises the top, a subscript lowers the bottom
        const TexLayout x = R.layout("x", px, false);
        QVERIFY(R.layout("x^2", px, false).ascent > x.ascent);
        QVERIFY(R.layout("x_2", px, false).descent > x.descent);
        // \left( grows with its content
        const TexLayout small = R.layout("\\left( x \\right)", px, true);
        const TexLayout tall = R.layout("\\left( \\frac{\\frac{a}{b}}{c} \\right)", px, true);
        // Being merely taller would not be enough: the taller content has to add more than one
        // font size, 20 px, to the height.
        QVERIFY(tall.ascent + tall.descent > small.ascent + small.descent + px);
        // relations get thick spaces, binary operators medium ones, and a leading minus none
        const qreal eq = R.layout("a=b", px, false).advance;
        // Braces turn the equals sign into an ordinary atom, which gets no relation spacing. TeX's
        // thick space is 5/18 em, so the two around a relation add about 11 px at size 20, above
        // the 8 px asked for.
        const qreal plain = R.layout("a{=}b", px, false).advance;
        QVERIFY(eq > plain + 0.4 * px);
        // Subtracting b from b-a leaves a minus with its binary spacing plus a. The leading minus
        // has no left operand and is set without that spacing, so -a must be narrower.
        QVERIFY(R.layout("-a", px, false).advance < R.layout("b-a", px, false).advance
                                                        - R.layout("b", px, false).advance);
        // scripts shrink
        QVERIFY(R.layout("\\scriptstyle x", px, false).advance < x.advance);
        // the box scales with the font size
        const TexLayout big = R.layout("\\frac{a}{b}", 2 * px, true);
        // The tolerance is a hundredth of a pixel, so lengths have to scale with the size without
        // being rounded to whole pixels.
        QVERIFY(qAbs(big.advance - 2 * fd.advance) < 0.01);
        // line breaks at the top level stack the lines
        QVERIFY(R.layout("a \\\\ b", px, true).ascent + R.layout("a \\\\ b", px, true).descent
                > 2 * (x.ascent + x.descent));
        // matrices: a 3-row column is taller than a 2-row one
        QVERIFY(R.layout("\\begin{pmatrix}a\\\\b\\\\c\\end{pmatrix}", px, true).ascent
                > R.layout("\\begin{pmatrix}a\\\\b\\end{pmatrix}", px, true).ascent);
    }

    // The inline formula's baseline sits where the box says: ink of "x" ends at the baseline.
    void baselineAndPainting()
    {
        TexLayout l;
        const QImage img = R.renderImage("x", 40, false, Qt::black, 1.0, &l);
        QVERIFY(l.ok);
        const QRect ink = inkRect(img);
        QVERIFY(!ink.isNull());
        // The letter x has no descender, so its ink should end on the baseline, which is measured
        // from the top of the image. bottom() is the last inked row, and adding 1 gives the edge
        // below it; 1.5 px is left for antialiasing and rounding.
        QVERIFY(qAbs(ink.bottom() + 1 - l.baseline) <= 1.5);
        // origin is the point where the formula starts on its baseline, so the two fields have to
        // agree.
        QVERIFY(qAbs(l.origin.y() - l.baseline) < 1e-9);
        // the device pixel ratio scales the image, not the layout
        TexLayout l2;
        const QImage img2 = R.renderImage("x", 40, false, Qt::black, 2.0, &l2);
        QCOMPARE(l2.size, l.size);
        // The image rounds up to whole device pixels so that no part of the box is cut off: a
        // layout 20.3 wide at ratio 2 gives 41 pixels, while l2.size stays at 20.3.
        QCOMPARE(img2.width(), qCeil(l.size.width() * 2));
        // painting into any device uses the given colour
        QImage canvas(200, 100, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter p(&canvas);
        const TexLayout pl = R.paint(&p, QPointF(10, 10), "\\frac{1}{2}", 30, true, Qt::white);
        // Drawing has to be finished before the pixels of the canvas are read below.
        p.end();
        QVERIFY(pl.ok);
        // The canvas began fully transparent, so nearly opaque pixels with high red and blue can
        // come only from the white formula.
        QVERIFY(countPixels(canvas, [](QRgb c) { return qAlpha(c) > 200 && qRed(c) > 200 && qBlue(c) > 200; }) > 20);
        // The formula was placed at x = 10; one pixel less is allowed for an antialiased edge. Ink
        // further left would mean the given position was ignored.
        QVERIFY(inkRect(canvas).left() >= 9);
    }

    void colours()
    {
        // The colour command stands inside a group, so it must end with the closing brace: x is
        // red, while the plus and y keep the colour passed in.
        const QImage img = R.renderImage("{\\color{red} x} + y", 40, false, Qt::black);
        const int red = countPixels(img, [](QRgb c) { return qAlpha(c) > 200 && qRed(c) > 200 && qGreen(c) < 60; });
        // Low red at high alpha separates black ink from the red letter, whose red channel is
        // high.
        const int black = countPixels(img, [](QRgb c) { return qAlpha(c) > 200 && qRed(c) < 60; });
        QVERIFY(red > 20);
        QVERIFY(black > 20);
        // cached images are keyed by colour
        const QImage white = R.renderImage("{\\color{red} x} + y", 40, false, Qt::white);
        // Source, size and style are the same as in the first call and only the colour differs. A
        // cache that left the colour out of its key would hand back the earlier image, with no
        // white pixel in it.
        QVERIFY(countPixels(white, [](QRgb c) { return qAlpha(c) > 200 && qRed(c) > 200 && qGreen(c) > 200; }) > 20);
    }

    void cjkText()
    {
        TexLayout l;
        const QImage img = R.renderImage("\\text{速度} = 1", 20, true, Qt::black, 1.0, &l);
        QVERIFY(l.ok);
        // Measured alone, so that the equals sign and its spacing do not count. At size 20 the
        // advance has to lie between 17 and 23.
        const TexLayout one = R.layout("\\text{速}", 20, true);
        // each CJK character is about one em wide
        QVERIFY(qAbs(one.advance - 20) < 3);
        QVERIFY(!inkRect(img).isNull());
    }

    // Random and mutated input never crashes or hangs; errors come back as messages.
    void fuzz()
    {
        QStringList seeds;
        for (const CorpusFormula &f : std::as_const(corpus))
            seeds << f.tex;
        // Without a corpus the test still runs, on three formulas that cover a fraction, stretched
        // delimiters and an alignment.
        if (seeds.isEmpty())
            seeds << "\\frac{a}{b}" << "\\left( x^2 \\right)" << "\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}";
        // The pieces are mostly halves of constructs, such as an opening without its end, because
        // these upset nesting and argument reading far more often than random letters do.
        static const QStringList pieces = {"{", "}", "\\", "^", "_", "&", "\\\\", "\\left(", "\\right)", "\\frac",
                                           "\\sqrt", "\\begin{matrix}", "\\end{matrix}", "\\text{", "$", "'", "[",
                                           "]", "\\over", "\\middle|", "\\hline", "#", "%", "\\not", "\\color{red}",
                                           "\\hspace{", "\\begin{array}{", "x", " "};
        // The constant seed makes each run draw the same numbers, so with the same corpus a
        // failure can be repeated. Adding, removing or reordering a draw changes all the input
        // that follows.
        QRandomGenerator rng(12345);
        int failures = 0;
        for (int i = 0; i < 3000; ++i) {
            QString t = seeds[rng.bounded(seeds.size())];
            const int edits = 1 + rng.bounded(4);
            for (int e = 0; e < edits; ++e) {
                // The position may equal the length, which lets an insertion append at the end. A
                // removal there, or one that reaches past the end, takes only what exists.
                const int at = t.isEmpty() ? 0 : rng.bounded(t.size() + 1);
                switch (rng.bounded(3)) {
                case 0:
                    t.insert(at, pieces[rng.bounded(pieces.size())]);
                    break;
                case 1:
                    t.remove(at, 1 + rng.bounded(3));
                    break;
                default:
                    // The upper bound is exclusive, so this inserts a printable ASCII character
                    // from 0x20 to 0x7E.
                    t.insert(at, QChar(char16_t(rng.bounded(0x20, 0x7F))));
                    break;
                }
            }
            const TexLayout l = R.layout(t, 16, rng.bounded(2) == 0);
            // Either outcome is fine for mutated input; what is required is that a refusal carries
            // a message. The source is printed on failure, as it exists nowhere else.
            if (!l.ok) {
                ++failures;
                QVERIFY2(!l.error.isEmpty(), qPrintable(t));
            }
        }
        // Shows that the edits really reached the error paths; if every mutation were accepted,
        // the check above would never have run.
        QVERIFY(failures > 0);
        // pathological nesting and sizes
        const QStringList hostile = {
            QString("x^{").repeated(40) + QString("}").repeated(40),
            QString("\\sqrt{").repeated(40) + QString("}").repeated(40),
            QString("\\frac{").repeated(40) + QString("}{x}").repeated(40),
            QString("\\left(").repeated(40) + QString("\\right)").repeated(40),
            QString("{").repeated(100000),
            "\\hspace{99999999em}",
            "\\begin{matrix}" + QString("a&").repeated(5000) + "\\end{matrix}",
            QString("x").repeated(25000),
            QString("\\text{").repeated(60),
            QString("\\not").repeated(4000) + "=",
            QString("\\sqrt").repeated(3000) + "x",
            QString("\\mathrm").repeated(2500) + "x",
            QString("\\left(\\middle|").repeated(2000),
            "\\left(\\begin{matrix}" + QString("\\\\").repeated(3000) + "\\end{matrix}\\right)",
        };
        // These go through renderImage() as well, so that a huge but valid layout also meets the
        // drawing step. They cover deep nesting, 100000 unclosed braces, an extreme length, very
        // wide and very tall matrices, and long chains of commands waiting for an argument. No
        // particular result is expected, only an ok layout or a message.
        for (const QString &t : hostile) {
            TexLayout l;
            R.renderImage(t, 16, true, Qt::black, 1.0, &l);
            QVERIFY(l.ok || !l.error.isEmpty());
        }
    }

    // Two formulas that must give the same boxes (the written-out form of a shorthand).
    void sameLayout_data()
    {
        QTest::addColumn<QString>("tex");
        QTest::addColumn<QString>("expanded");
        // The tex column holds the definition together with its use, and the other column what it
        // should expand to, so a row tests the expansion without stating any measure.
        QTest::newRow("newcommand") << "\\newcommand{\\R}{\\mathbb{R}} x \\in \\R^n" << "x \\in \\mathbb{R}^n";
        QTest::newRow("newcommand args") << "\\newcommand{\\norm}[1]{\\left\\| #1 \\right\\|} \\norm{v} + \\norm{\\frac{a}{b}}"
                                         << "\\left\\| v \\right\\| + \\left\\| \\frac{a}{b} \\right\\|";
        // The bracket after the count gives #1 a default. \f{x} therefore takes 1 and x, and
        // \f[a]{b} takes a and b.
        QTest::newRow("optional argument") << "\\newcommand{\\f}[2][1]{\\frac{#1}{#2}} \\f{x} + \\f[a]{b}"
                                           << "\\frac{1}{x} + \\frac{a}{b}";
        QTest::newRow("renewcommand builtin") << "\\renewcommand{\\vec}[1]{\\mathbf{#1}} \\vec{v}" << "\\mathbf{v}";
        // An argument without braces is a single token, so \sq y squares just the y.
        QTest::newRow("def") << "\\def\\sq#1{#1^2} \\sq{x} + \\sq y" << "x^2 + y^2";
        QTest::newRow("def no params") << "\\def\\half{\\frac12} \\half x" << "\\frac12 x";
        QTest::newRow("macro as argument") << "\\def\\half{\\frac12} \\sqrt\\half" << "\\sqrt{\\frac12}";
        // The expansion puts the letter x directly after \alpha. The two must stay separate
        // tokens; joined as text they would read as the unknown command \alphax.
        QTest::newRow("control word argument") << "\\newcommand{\\tw}[1]{#1x} \\tw\\alpha" << "\\alpha x";
        QTest::newRow("nested macros") << "\\def\\a{b} \\def\\c{\\a\\a} \\c" << "bb";
        QTest::newRow("DeclareMathOperator") << "\\DeclareMathOperator{\\tr}{tr} \\tr A" << "\\operatorname{tr} A";
        QTest::newRow("DeclareMathOperator*") << "\\DeclareMathOperator*{\\am}{arg\\,max} \\am_x f"
                                              << "\\operatorname*{arg\\,max}_x f";
        QTest::newRow("let") << "\\let\\eps\\varepsilon \\eps" << "\\varepsilon";
        // The outer braces on the expected side make it one group, as a \ce result is, so that
        // spacing towards its neighbours is compared on equal terms.
        QTest::newRow("ce water") << "\\ce{H2O}" << "{\\mathrm{H}_{2}\\mathrm{O}}";
        QTest::newRow("ce reaction") << "\\ce{2H2 + O2 -> 2H2O}"
                                     << "{2\\,\\mathrm{H}_{2} + \\mathrm{O}_{2} \\longrightarrow 2\\,\\mathrm{H}_{2}\\mathrm{O}}";
        QTest::newRow("ce charges") << "\\ce{Fe^{3+} + SO4^2- + Na+}"
                                    << "{\\mathrm{Fe}^{3+} + \\mathrm{S}\\mathrm{O}_{4}^{2-} + \\mathrm{Na}^{+}}";
        // A rule thickness of 0pt removes the fraction bar, and the empty style leaves the size to
        // the surroundings, which is what \binom does. In the next two rows style 0 forces display
        // and 1 forces text, and the empty thickness keeps the normal bar.
        QTest::newRow("genfrac binom") << "\\genfrac{(}{)}{0pt}{}{n}{k}" << "\\binom{n}{k}";
        QTest::newRow("genfrac dfrac") << "\\genfrac{}{}{}{0}{a}{b}" << "\\dfrac{a}{b}";
        QTest::newRow("genfrac tfrac") << "\\genfrac{}{}{}{1}{a}{b}" << "\\tfrac{a}{b}";
    }
    void sameLayout()
    {
        QFETCH(QString, tex);
        QFETCH(QString, expanded);
        // Both styles are tried because a group or command lost in the expansion may show in only
        // one of them. The source is also laid out twice this way, so its \newcommand must be
        // accepted both times.
        for (const bool display : {true, false}) {
            const TexLayout a = R.layout(tex, 20, display);
            const TexLayout b = R.layout(expanded, 20, display);
            QVERIFY2(a.ok, qPrintable(a.error));
            QVERIFY2(b.ok, qPrintable(b.error));
            QCOMPARE(a.advance, b.advance);
            QCOMPARE(a.ascent, b.ascent);
            QCOMPARE(a.descent, b.descent);
        }
    }

    // What \ce writes: upright elements, counts as subscripts, charges as superscripts,
    // states, arrows with texts, precipitates and gases, adducts, isotopes.
    void chemistry_data()
    {
        QTest::addColumn<QString>("ce");
        QTest::addColumn<QString>("tex");
        // The expected strings are compared character by character with the converter's output,
        // spaces included. A changed but equivalent way of writing the TeX therefore needs its row
        // changed too.
        QTest::newRow("formula") << "H2SO4" << "\\mathrm{H}_{2}\\mathrm{S}\\mathrm{O}_{4}";
        QTest::newRow("coefficient") << "2H2O" << "2\\,\\mathrm{H}_{2}\\mathrm{O}";
        QTest::newRow("charge") << "Na+" << "\\mathrm{Na}^{+}";
        // A number after an element is normally a count, as in H2, but directly before a final
        // sign it belongs to the charge. The caret in the next row separates the two: 4 is the
        // count and 2- the charge.
        QTest::newRow("count charge") << "Fe3+" << "\\mathrm{Fe}^{3+}";
        QTest::newRow("explicit charge") << "SO4^2-" << "\\mathrm{S}\\mathrm{O}_{4}^{2-}";
        QTest::newRow("electron") << "e-" << "\\mathrm{e}^{-}";
        QTest::newRow("state") << "NaCl(aq)" << "\\mathrm{Na}\\mathrm{Cl}\\mathrm{(aq)}";
        QTest::newRow("parentheses") << "Ca(OH)2" << "\\mathrm{Ca}(\\mathrm{O}\\mathrm{H})_{2}";
        QTest::newRow("arrow") << "A -> B" << "\\mathrm{A} \\longrightarrow \\mathrm{B}";
        // The text in the brackets is chemistry too and is converted like the rest, hence the
        // subscript over the arrow.
        QTest::newRow("arrow text") << "A ->[H2O] B" << "\\mathrm{A} \\xrightarrow{\\mathrm{H}_{2}\\mathrm{O}} \\mathrm{B}";
        // The order turns round: \ce takes the upper text first, while \xrightarrow takes the
        // lower one first, in its optional argument.
        QTest::newRow("arrow two texts") << "A ->[a][b] B"
                                         << "\\mathrm{A} \\xrightarrow[\\mathrm{b}]{\\mathrm{a}} \\mathrm{B}";
        QTest::newRow("equilibrium") << "A <=> B" << "\\mathrm{A} \\rightleftharpoons \\mathrm{B}";
        QTest::newRow("gas and precipitate") << "CO2 ^ + AgCl v"
                                             << "\\mathrm{C}\\mathrm{O}_{2}\\uparrow  + \\mathrm{Ag}\\mathrm{Cl}\\downarrow ";
        // A number right after the adduct dot counts as a coefficient again, as at the start of a
        // formula, and gets the thin space after it.
        QTest::newRow("adduct") << "CuSO4*5H2O" << "\\mathrm{Cu}\\mathrm{S}\\mathrm{O}_{4}\\cdot 5\\,\\mathrm{H}_{2}\\mathrm{O}";
        QTest::newRow("isotope") << "^{14}_{6}C" << "^{14}_{6}\\mathrm{C}";
        QTest::newRow("math inside") << "$x$ H" << "{x}\\mathrm{H}";
    }
    void chemistry()
    {
        QFETCH(QString, ce);
        QFETCH(QString, tex);
        QString out, error;
        // The converter is called directly first, so that a wrong string is told apart from a
        // string the layout cannot handle; the same input then goes through \ce.
        QVERIFY2(tex::mhchemToTex(ce, &out, &error), qPrintable(error));
        QCOMPARE(out, tex);
        const TexLayout l = R.layout("\\ce{" + ce + "}", 20, true);
        QVERIFY2(l.ok, qPrintable(l.error));
    }

    // Definitions that call themselves end with a message, quickly, whatever they would grow to.
    void macroBombs_data()
    {
        QTest::addColumn<QString>("tex");
        // The rows grow in different ways, so a limit on one quantity alone may not catch them
        // all. This one never gets longer, and only the number of expansions can stop it.
        QTest::newRow("self") << "\\def\\a{\\a}\\a";
        QTest::newRow("doubling") << "\\def\\a{\\a\\a}\\a";
        QTest::newRow("growing") << "\\newcommand{\\x}{\\x xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx}\\x";
        QTest::newRow("mutual") << "\\def\\a{\\b}\\def\\b{\\a}\\a";
        // The argument doubles with each call: x, xx, xxxx, and after ten calls 1024 letters. Text
        // size becomes the problem long before the number of calls does.
        QTest::newRow("argument doubling") << "\\def\\a#1{\\a{#1#1}}\\a{x}";
        // Each expansion opens another group inside a superscript, so the nesting limit may be
        // reached before the expansion limit. This is why macroBombs() accepts either message.
        QTest::newRow("in a group") << "\\def\\a{{x^\\a}}\\a";
    }
    void macroBombs()
    {
        QFETCH(QString, tex);
        const TexLayout l = R.layout(tex, 16, true);
        QVERIFY(!l.ok);
        QVERIFY2(l.error.startsWith("Macro expansion limit exceeded") || l.error == "Formula nested too deeply",
                 qPrintable(l.error));
    }

    void macroErrors_data()
    {
        QTest::addColumn<QString>("tex");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing name") << "\\newcommand{x}{y}" << "Missing control sequence name for \\newcommand";
        QTest::newRow("bad count") << "\\newcommand{\\a}[x]{y}" << "Illegal number of parameters for \\a";
        QTest::newRow("missing argument") << "\\newcommand{\\a}[1]{#1} \\a" << "Missing argument for \\a";
        // The body uses #1 although the definition declares no parameters, so there is nothing to
        // put in its place.
        QTest::newRow("bad parameter") << "\\newcommand{\\a}{#1} \\a" << "Illegal parameter number in definition of \\a";
        // Here the parentheses would be part of the call syntax. Such delimited parameters are
        // refused with a message instead of being read as something else.
        QTest::newRow("delimited def") << "\\def\\a(#1){#1}" << "Unsupported parameter text in the definition of \\a";
        QTest::newRow("ce bracket") << "\\ce{A ->[x B}" << "Missing ] in \\ce arrow";
        QTest::newRow("two tags") << "x \\tag{1} \\tag{2}" << "Multiple \\tag";
        QTest::newRow("genfrac style") << "\\genfrac{}{}{}{7}{a}{b}" << "Bad math style for \\genfrac";
    }
    void macroErrors()
    {
        QFETCH(QString, tex);
        QFETCH(QString, message);
        const TexLayout l = R.layout(tex, 16, true);
        QVERIFY(!l.ok);
        QCOMPARE(l.error, message);
    }

    // Equation numbers: \tag and the numbered environments put a label at the right of each
    // line; the formula keeps its place in the middle (as much room on its left).
    void equationNumbers()
    {
        const TexLayout plain = R.layout("E = mc^2", 20, true);
        const TexLayout tagged = R.layout("E = mc^2 \\tag{1}", 20, true);
        // \tag{1} prints its number in parentheses, so this stands in for the label when its width
        // is needed below.
        const TexLayout label = R.layout("\\text{(1)}", 20, true);
        QVERIFY(tagged.ok);
        // The label and a gap of one font size, 20 px, are reserved on both sides, which keeps the
        // formula centred. A formula 100 wide with a label 25 wide gives 100 + 2 * 45 = 190.
        QCOMPARE(tagged.advance, plain.advance + 2 * (label.advance + 20));
        const TexLayout star = R.layout("E = mc^2 \\tag*{A}", 20, true);
        // The starred form prints its text as it is, so the label is measured without parentheses.
        QCOMPARE(star.advance, plain.advance + 2 * (R.layout("\\text{A}", 20, true).advance + 20));

        // align: one number per row unless \notag; align* has none
        const TexLayout unnumbered = R.layout("\\begin{align*} a &= b \\\\ c &= d \\end{align*}", 20, true);
        const TexLayout numbered = R.layout("\\begin{align} a &= b \\\\ c &= d \\end{align}", 20, true);
        QVERIFY(numbered.ok);
        QVERIFY(numbered.advance > unnumbered.advance + 2 * label.advance);
        // the numbers are drawn at the right, one per row
        const QImage img = R.renderImage("\\begin{align} a &= b \\\\ c &= d \\end{align}", 20, true, Qt::black);
        // Cuts out the strip at the right edge that is just wide enough for a label, plus 2 px for
        // rounding, so that the equations themselves stay out of the count.
        const QImage right = img.copy(img.width() - int(label.advance) - 2, 0, int(label.advance) + 2, img.height());
        int inkRows = 0;
        bool inRun = false;
        for (int y = 0; y < right.height(); ++y) {
            bool ink = false;
            for (int x = 0; x < right.width(); ++x)
                ink = ink || qAlpha(right.pixel(x, y)) > 60;
            // Counts runs of inked rows, not the rows: a blank row ends a run. Rows 0 1 1 0 0 1 1
            // give 2. The parentheses span the height of a label, so one label makes one run.
            if (ink && !inRun)
                ++inkRows;
            inRun = ink;
        }
        QCOMPARE(inkRows, 2);
        const TexLayout oneTag = R.layout("\\begin{align} a &= b \\notag \\\\ c &= d \\end{align}", 20, true);
        // One remaining number is enough to reserve the room on both sides, so the width stays
        // that of the fully numbered block. Only when every row has lost its number, as in the
        // next case, does it shrink to the width of align*.
        QCOMPARE(oneTag.advance, numbered.advance);
        const TexLayout none = R.layout("\\begin{align} a &= b \\notag \\\\ c &= d \\nonumber \\end{align}", 20, true);
        QCOMPARE(none.advance, unnumbered.advance);
        // equation: one number, its own \tag replaces it
        const TexLayout eq = R.layout("\\begin{equation} x = 1 \\end{equation}", 20, true);
        const TexLayout eqStar = R.layout("\\begin{equation*} x = 1 \\end{equation*}", 20, true);
        QCOMPARE(eq.advance, eqStar.advance + 2 * (label.advance + 20));
        const TexLayout eqTag = R.layout("\\begin{equation} x = 1 \\tag{1} \\end{equation}", 20, true);
        // Equal widths show that the tag takes the place of the automatic number; with both
        // present the label would be wider or the tag refused as a second one.
        QCOMPARE(eqTag.advance, eq.advance);
        // a tag inside aligned belongs to the whole formula
        const TexLayout aligned = R.layout("\\begin{aligned} a &= b \\tag{1} \\end{aligned}", 20, true);
        QVERIFY(aligned.ok);
        // The tag gives the formula a single place for its label, so no line breaks are offered.
        QVERIFY(aligned.breaks.isEmpty());
    }

    // \sideset puts scripts at the four corners of a big operator; its limits stay above and below.
    void sideset()
    {
        const TexLayout sum = R.layout("\\sum", 20, true);
        const TexLayout corners = R.layout("\\sideset{_a^b}{_c^d}\\sum", 20, true);
        QVERIFY2(corners.ok, qPrintable(corners.error));
        // The scripts at the corners stand beside the sign and must widen the box by more than 10
        // px, half the font size.
        QVERIFY(corners.advance > sum.advance + 10);
        // scripts beside, not above: lower than a limit would stand
        QVERIFY(corners.ascent < R.layout("\\sum\\limits^{b}", 20, true).ascent - 3);
        // An empty left group and a prime on the right: the corners must not take over the limits
        // that follow the operator.
        const TexLayout limits = R.layout("\\sideset{}{'}\\sum_{i=1}^{n}", 20, true);
        QVERIFY(limits.ok);
        QVERIFY(limits.ascent > sum.ascent + 5); // the limit goes above
        QVERIFY(limits.descent > sum.descent + 5);
    }

    // A display square root over a tall radicand takes a sign at least as tall as MathJax's.
    void radicalSize_data()
    {
        QTest::addColumn<QString>("tex");
        QTest::newRow("fraction") << "\\sqrt{\\frac{a}{b}}";
        QTest::newRow("nested fraction") << "\\sqrt{\\frac{\\frac{a}{b}}{c}}";
        QTest::newRow("sum") << "\\sqrt{\\sum_{i=1}^n x_i^2}";
        QTest::newRow("tall matrix") << "\\sqrt{\\begin{matrix} a \\\\ b \\end{matrix}}";
    }
    void radicalSize()
    {
        QFETCH(QString, tex);
        const TexLayout root = R.layout(tex, 20, true);
        // Strips the root from the source: "\sqrt{" is 6 characters and the closing brace 1. For
        // \sqrt{\frac{a}{b}}, 18 characters long, mid(6, 11) gives \frac{a}{b}. Each row must
        // therefore be one \sqrt{...} that spans the whole string.
        const TexLayout body = R.layout(tex.mid(6, tex.size() - 7), 20, true);
        QVERIFY(root.ok && body.ok);
        // MathJax: the sign spans the radicand, two rule thicknesses (0.06 em) and a quarter
        // x-height
        const qreal needed = body.ascent + body.descent + 20 * (2 * 0.06 + 0.43 / 4);
        // At size 20 the clearance comes to 20 * (0.12 + 0.1075) = 4.55 px over the height of the
        // radicand, of which half a pixel is forgiven. There is no upper bound here.
        QVERIFY2(root.ascent + root.descent >= needed - 0.5,
                 qPrintable(QStringLiteral("%1 < %2").arg(root.ascent + root.descent).arg(needed)));
    }

    // The corpus's tall radicand: the sign MathJax draws is the 3 em variant, not the 2.4 em one.
    void radicalMatchesReference()
    {
        const TexLayout l = R.layout("\\sqrt{\\frac{a^2 + b^2}{c^2 + d^2}}", 1.0, true);
        QVERIFY(l.ok);
        // At size 1.0 the figures are ems: 1.99 + 1.07 is a total of 3.06. A box built on the 2.4
        // em sign would fall short by about 0.66, more than the two tolerances together.
        QVERIFY2(qAbs(l.ascent - 1.99) < 0.15 && qAbs(l.descent - 1.07) < 0.15,
                 qPrintable(QStringLiteral("h %1 d %2").arg(l.ascent).arg(l.descent)));
    }

    // A long display formula may break after its relations and binary operators.
    void lineBreaks()
    {
        const QString tex = "f(x) = a_0 + a_1 x + a_2 x^2 + a_3 x^3 + a_4 x^4 + a_5 x^5 + a_6 x^6 + a_7 x^7 = \\sum_{k=0}^{7} a_k x^k";
        const TexLayout l = R.layout(tex, 20, true);
        QVERIFY(l.ok);
        // The equals sign in the subscript of the sum is not counted, since breaks exist only at
        // the top level of the formula.
        QCOMPARE(l.breaks.size(), 9); // after "=", seven "+" and the second "="
        for (int i = 1; i < l.breaks.size(); ++i)
            QVERIFY(l.breaks[i] > l.breaks[i - 1]);
        // breakLines() needs only the finished layout and a width. It returns a start and an end
        // offset for each line, measured along the unbroken formula.
        const auto lines = TexRenderer::breakLines(l, 250);
        QVERIFY(lines.size() >= 3);
        QCOMPARE(lines.front().first, 0.0);
        // Together with the start at 0 and the check that each line begins where the previous one
        // ended, this shows that the lines cover the formula with no gap and no overlap.
        QCOMPARE(lines.back().second, l.size.width());
        for (int i = 0; i < lines.size(); ++i) {
            QVERIFY(lines[i].second - lines[i].first <= 250);
            if (i > 0)
                QCOMPARE(lines[i].first, lines[i - 1].second);
        }
        // wide enough: one line; no breaks inside groups, fractions or between relations
        QCOMPARE(TexRenderer::breakLines(l, 10000).size(), 1);
        QVERIFY(R.layout("\\frac{a + b}{c + d}", 20, true).breaks.isEmpty());
        // Two relations in a row count as one place to break, after the second, so the pair is not
        // torn apart.
        QCOMPARE(R.layout("a \\le = b", 20, true).breaks.size(), 1);
        QCOMPARE(R.layout("a + (b)", 20, true).breaks.size(), 1);
    }

    // A formula's picture never holds more than kMaxFormulaPixels: larger ones are drawn
    // smaller, and refused when they would shrink below half size.
    void pixelCap()
    {
        QString cells;
        for (int r = 0; r < 50; ++r) {
            // No separator goes before the first cell of a row, which gives exactly 50 cells to
            // match the 50 column letters; one more would exceed the declared columns.
            for (int c = 0; c < 50; ++c)
                cells += (c ? " & " : "") + QStringLiteral("xyzw");
            cells += " \\\\ ";
        }
        const QString tex = "\\begin{array}{" + QString(50, 'c') + "}" + cells + "\\end{array}";
        const TexLayout full = R.layout(tex, 24, true);
        QVERIFY2(full.ok, qPrintable(full.error));
        // A precondition of the test: the formula has to exceed the limit at full size, or the
        // checks on shrinking would prove nothing.
        QVERIFY(full.size.width() * full.size.height() > kMaxFormulaPixels);
        TexLayout l;
        const QImage img = R.renderImage(tex, 24, true, Qt::black, 1.0, &l);
        QVERIFY(l.ok);
        // scale tells the caller how much smaller the picture was drawn. The layout still counts
        // as ok down to the smallest permitted scale.
        QVERIFY(l.scale < 1 && l.scale >= kMinFormulaScale);
        // The product is formed in 64 bits, so an image that was far too large could not overflow
        // int and pass by accident.
        QVERIFY(qint64(img.width()) * img.height() <= qint64(kMaxFormulaPixels));
        QVERIFY(!inkRect(img).isNull());
        TexLayout refused;
        // A pixel ratio of 3 needs 9 times the pixels, so the scale that fits the limit drops to a
        // third. As it was already below 1 at ratio 1, it now lies below one third and the drawing
        // is refused.
        QVERIFY(R.renderImage(tex, 24, true, Qt::black, 3.0, &refused).isNull());
        QVERIFY(!refused.ok);
        QCOMPARE(refused.error, QStringLiteral("Formula too large to draw"));
        // ordinary formulas are drawn at their size
        TexLayout small;
        R.renderImage("x^2", 20, true, Qt::black, 2.0, &small);
        // The pixel ratio of 2 does not enter into scale, which reports only shrinking forced by
        // the limit.
        QCOMPARE(small.scale, 1.0);
    }

    // Draws every corpus formula beside its reference (set QUORLIN_TEX_SHEET_DIR to a folder).
    void contactSheet()
    {
        const QString outDir = qEnvironmentVariable("QUORLIN_TEX_SHEET_DIR");
        // Ordinary runs stop here. The slot asserts nothing and writes files, so it runs only when
        // a folder is named.
        if (outDir.isEmpty() || corpus.isEmpty())
            QSKIP("set QUORLIN_TEX_SHEET_DIR to draw the contact sheet");
        QDir().mkpath(outDir);
        const QString refDir = corpusDir() + QStringLiteral("/ref/");
        const int perSheet = 12;
        const int cellW = 1400;
        QList<QImage> rows;
        int sheet = 1;
        // Stacks the collected rows into one image, saves it and empties the list. With nothing
        // collected it returns at once, so the last call after the loop is harmless when the
        // number of formulas is a multiple of 12.
        auto flush = [&] {
            if (rows.isEmpty())
                return;
            int h = 0;
            for (const QImage &r : std::as_const(rows))
                h += r.height();
            QImage out(cellW, h, QImage::Format_RGB32);
            out.fill(Qt::white);
            QPainter p(&out);
            int y = 0;
            for (const QImage &r : std::as_const(rows)) {
                p.drawImage(0, y, r);
                y += r.height();
            }
            p.end();
            // The number is padded to two digits, as in sheet-01.png, which keeps the files in
            // order when sorted by name. It advances only when a sheet is written.
            out.save(QStringLiteral("%1/sheet-%2.png").arg(outDir).arg(sheet++, 2, 10, QLatin1Char('0')));
            rows.clear();
        };
        for (const CorpusFormula &f : std::as_const(corpus)) {
            TexLayout l;
            const QImage ours = R.renderImage(f.tex, 40, f.display, Qt::black, 1.0, &l);
            // A reference that cannot be loaded gives a null image of height 0. The row is then
            // sized by our picture alone, and the right half stays empty.
            const QImage ref(refDir + f.id + QStringLiteral(".png"));
            const int half = cellW / 2;
            // The 30 px are the 20 px above the picture, where the caption stands, and 10 px below
            // it. Pictures 50 and 45 px high give a row of 80; the row is at least 60 and is cut
            // off at 400.
            const int h = std::max({ours.height() + 30, ref.height() + 30, 60});
            QImage row(cellW, std::min(h, 400), QImage::Format_RGB32);
            row.fill(Qt::white);
            QPainter p(&row);
            p.setPen(Qt::darkGray);
            p.drawText(4, 14, f.id + (f.display ? QStringLiteral(" (display)") : QStringLiteral(" (inline)")));
            p.drawLine(half, 0, half, row.height());
            p.drawLine(0, row.height() - 1, cellW, row.height() - 1);
            if (l.ok) {
                // Wider pictures are reduced to 680 px, half the sheet less the margins, and
                // narrower ones are never enlarged.
                QImage o = ours.width() > half - 20 ? ours.scaledToWidth(half - 20, Qt::SmoothTransformation) : ours;
                p.drawImage(10, 20, o);
                p.setPen(Qt::red);
                // The red mark shows where the layout puts the baseline, and it has to follow the
                // reduction of the picture. For a picture 1360 wide drawn at 680, a baseline of 60
                // is marked at 20 + 30 = 50. The max() avoids a division by zero for an empty
                // picture.
                const int by = 20 + int(l.baseline * o.width() / std::max(1, ours.width()));
                p.drawLine(0, by, 6, by);
            } else {
                p.setPen(Qt::red);
                // Only the first 80 characters of the source are shown, so that the error message
                // after them has a chance to fit in the row.
                p.drawText(10, 40, f.tex.left(80) + QStringLiteral("  — ") + l.error);
            }
            if (!ref.isNull()) {
                QImage r = ref.width() > half - 20 ? ref.scaledToWidth(half - 20, Qt::SmoothTransformation) : ref;
                p.drawImage(half + 10, 20, r);
            }
            p.end();
            rows << row;
            // Full sheets are written at once, so no more than 12 rows are held in memory.
            if (rows.size() == perSheet)
                flush();
        }
        flush();
    }
};

// Generates main(), which creates the application and then the test object. As the class with
// Q_OBJECT is declared in a .cpp file, its moc output has to be included after it, or the
// meta-object code would be missing at link time.
QTEST_MAIN(TestTexRenderer)
#include "tst_tex_renderer.moc"
