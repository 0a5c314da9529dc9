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
    int l = img.width(), t = img.height(), r = -1, b = -1;
    for (int y = 0; y < img.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            if (qAlpha(line[x]) > 40) {
                l = std::min(l, x);
                r = std::max(r, x);
                t = std::min(t, y);
                b = std::max(b, y);
            }
        }
    }
    return r < 0 ? QRect() : QRect(QPoint(l, t), QPoint(r, b));
}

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

class TestTexRenderer : public QObject {
    Q_OBJECT
private:
    TexRenderer &R = TexRenderer::instance();
    QList<CorpusFormula> corpus;

private Q_SLOTS:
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
        QStringList failures;
        int valid = 0;
        for (const CorpusFormula &f : std::as_const(corpus)) {
            TexLayout l;
            const QImage img = R.renderImage(f.tex, 20, f.display, Qt::black, 1.0, &l);
            if (f.expectError) {
                if (l.ok || l.error.isEmpty())
                    failures << f.id + QStringLiteral(": accepted a broken formula");
                continue;
            }
            ++valid;
            if (!l.ok)
                failures << f.id + QStringLiteral(": ") + l.error;
            else if (img.isNull() || inkRect(img).isNull())
                failures << f.id + QStringLiteral(": no ink");
        }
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
            const TexLayout l = R.layout(f.tex, 1.0, f.display);
            QVERIFY2(l.ok, qPrintable(f.id));
            ++compared;
            const double dw = std::abs(l.advance - f.width);
            const double dh = std::abs(l.ascent - f.height);
            const double dd = std::abs(l.descent - f.depth);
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
        if (!far.isEmpty())
            qInfo().noquote() << "boxes off the reference:\n" + far.join('\n');
        QVERIFY2(close >= compared * 95 / 100,
                 qPrintable(QStringLiteral("%1 of %2 boxes near the reference").arg(close).arg(compared)));
    }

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
        QTest::newRow("stray amp") << "a & b" << "Misplaced &";
        QTest::newRow("left alone") << "\\left( a" << "Missing \\right";
        QTest::newRow("right alone") << "a \\right)" << "Extra \\right";
        QTest::newRow("double sup") << "x^2^3" << "Double superscript";
        QTest::newRow("double sub") << "x_2_3" << "Double subscript";
        QTest::newRow("unknown env") << "\\begin{foo} x \\end{foo}" << "Unknown environment 'foo'";
        QTest::newRow("missing arg") << "\\frac{1}" << "Missing argument for \\frac";
        QTest::newRow("missing script") << "x^" << "Missing superscript or subscript argument";
        QTest::newRow("bad delimiter") << "\\left x \\right)" << "Missing or unrecognized delimiter for \\left";
        QTest::newRow("bad colour") << "\\color{notacolour} x" << "Undefined color 'notacolour'";
        QTest::newRow("bad unit") << "\\hspace{3furlongs}" << "Illegal unit of measure (furlongs)";
        QTest::newRow("text unknown") << "\\text{\\foo}" << "Undefined control sequence \\foo";
        QTest::newRow("too deep") << QString(200, '{') + QString(200, '}') << "Formula nested too deeply";
        QTest::newRow("limits on ord") << "x\\limits" << "\\limits is allowed only on operators";
    }
    void parseErrors()
    {
        QFETCH(QString, tex);
        QFETCH(QString, message);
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
        QTest::newRow("empty") << "";
        QTest::newRow("spaces only") << "   ";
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
        QTest::newRow("huge delimiter") << "\\left( \\begin{matrix}" + QString("a\\\\").repeated(200) + "\\end{matrix} \\right)";
        QTest::newRow("colours") << "\\color[HTML]{FF0000} x \\textcolor[rgb]{0,1,0}{y}";
        QTest::newRow("unicode") << "α + β = γ, x ∈ ℝ, 中文";
        QTest::newRow("limits") << "\\int\\limits_0^1 \\sum\\nolimits_i \\lim\\limits_{x}";
        QTest::newRow("operators") << "\\operatorname*{arg\\,min}_x \\operatorname{sgn} x \\mathop{f}\\mathbin{g}";
        QTest::newRow("nested roots") << "\\sqrt[\\sqrt[3]{n}]{\\sqrt{\\sqrt{x}}}";
        QTest::newRow("arrows") << "\\xleftrightarrow{abc} \\xRightarrow[x]{} \\overleftrightarrow{AB}";
        QTest::newRow("comment") << "a % comment\n + b";
        QTest::newRow("cancel") << "\\cancel{x} + \\bcancel{y} - \\xcancel{\\frac{a}{b}}";
        QTest::newRow("bold nabla") << "\\boldsymbol{\\nabla} \\mathbf{\\partial} \\lt \\gt \\intercal";
        QTest::newRow("font switch") << "{\\rm d}x + {\\bf v}";
        QTest::newRow("braket") << "\\bra{\\psi} \\ket{\\phi} \\braket{a|b} \\Set{x | x > 0} \\Ket{\\frac12}";
        QTest::newRow("laps") << "\\sum_{\\mathclap{1 \\le i \\le n}} \\mathllap{a}\\mathrlap{b}\\smash{\\frac{a}{b}}";
        QTest::newRow("text extras") << "\\text{1--2 --- \\textdegree{}C} \\upalpha \\celsius";
        QTest::newRow("repeated columns") << "\\begin{array}{*{3}{c}|c} 1 & 2 & 3 & 4 \\end{array}";
        QTest::newRow("aligned position") << "\\begin{aligned}[t] a &= b \\end{aligned}";
        QTest::newRow("aligned bracket content") << "\\begin{aligned} [0, 1) &= I \\end{aligned}";
        QTest::newRow("nicefrac") << "\\nicefrac{1}{2} + \\sfrac{a}{b}";
        QTest::newRow("top-level lines") << "a = b \\\\ c = d \\\\";
    }
    void accepted()
    {
        QFETCH(QString, tex);
        const TexLayout l = R.layout(tex, 16, true);
        QVERIFY2(l.ok, qPrintable(l.error));
        QVERIFY(l.size.width() >= 0 && l.size.height() >= 0);
    }

    // Appendix G behaviour that a reader sees: styles, limits, scripts, delimiters, spacing.
    void layoutRules()
    {
        const qreal px = 20;
        // display fractions are taller than text ones; \dfrac forces display size
        const TexLayout fd = R.layout("\\frac{a}{b}", px, true);
        const TexLayout ft = R.layout("\\frac{a}{b}", px, false);
        const TexLayout dft = R.layout("\\dfrac{a}{b}", px, false);
        QVERIFY(fd.ascent + fd.descent > ft.ascent + ft.descent);
        QCOMPARE(dft.ascent, fd.ascent);
        // limits go above and below in display style, beside in text style
        const TexLayout sd = R.layout("\\sum_{i=1}^{n}", px, true);
        const TexLayout st = R.layout("\\sum_{i=1}^{n}", px, false);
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
        QVERIFY(tall.ascent + tall.descent > small.ascent + small.descent + px);
        // relations get thick spaces, binary operators medium ones, and a leading minus none
        const qreal eq = R.layout("a=b", px, false).advance;
        const qreal plain = R.layout("a{=}b", px, false).advance;
        QVERIFY(eq > plain + 0.4 * px);
        QVERIFY(R.layout("-a", px, false).advance < R.layout("b-a", px, false).advance
                                                        - R.layout("b", px, false).advance);
        // scripts shrink
        QVERIFY(R.layout("\\scriptstyle x", px, false).advance < x.advance);
        // the box scales with the font size
        const TexLayout big = R.layout("\\frac{a}{b}", 2 * px, true);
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
        QVERIFY(qAbs(ink.bottom() + 1 - l.baseline) <= 1.5);
        QVERIFY(qAbs(l.origin.y() - l.baseline) < 1e-9);
        // the device pixel ratio scales the image, not the layout
        TexLayout l2;
        const QImage img2 = R.renderImage("x", 40, false, Qt::black, 2.0, &l2);
        QCOMPARE(l2.size, l.size);
        QCOMPARE(img2.width(), qCeil(l.size.width() * 2));
        // painting into any device uses the given colour
        QImage canvas(200, 100, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter p(&canvas);
        const TexLayout pl = R.paint(&p, QPointF(10, 10), "\\frac{1}{2}", 30, true, Qt::white);
        p.end();
        QVERIFY(pl.ok);
        QVERIFY(countPixels(canvas, [](QRgb c) { return qAlpha(c) > 200 && qRed(c) > 200 && qBlue(c) > 200; }) > 20);
        QVERIFY(inkRect(canvas).left() >= 9);
    }

    void colours()
    {
        const QImage img = R.renderImage("{\\color{red} x} + y", 40, false, Qt::black);
        const int red = countPixels(img, [](QRgb c) { return qAlpha(c) > 200 && qRed(c) > 200 && qGreen(c) < 60; });
        const int black = countPixels(img, [](QRgb c) { return qAlpha(c) > 200 && qRed(c) < 60; });
        QVERIFY(red > 20);
        QVERIFY(black > 20);
        // cached images are keyed by colour
        const QImage white = R.renderImage("{\\color{red} x} + y", 40, false, Qt::white);
        QVERIFY(countPixels(white, [](QRgb c) { return qAlpha(c) > 200 && qRed(c) > 200 && qGreen(c) > 200; }) > 20);
    }

    void cjkText()
    {
        TexLayout l;
        const QImage img = R.renderImage("\\text{速度} = 1", 20, true, Qt::black, 1.0, &l);
        QVERIFY(l.ok);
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
        if (seeds.isEmpty())
            seeds << "\\frac{a}{b}" << "\\left( x^2 \\right)" << "\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}";
        static const QStringList pieces = {"{", "}", "\\", "^", "_", "&", "\\\\", "\\left(", "\\right)", "\\frac",
                                           "\\sqrt", "\\begin{matrix}", "\\end{matrix}", "\\text{", "$", "'", "[",
                                           "]", "\\over", "\\middle|", "\\hline", "#", "%", "\\not", "\\color{red}",
                                           "\\hspace{", "\\begin{array}{", "x", " "};
        QRandomGenerator rng(12345);
        int failures = 0;
        for (int i = 0; i < 3000; ++i) {
            QString t = seeds[rng.bounded(seeds.size())];
            const int edits = 1 + rng.bounded(4);
            for (int e = 0; e < edits; ++e) {
                const int at = t.isEmpty() ? 0 : rng.bounded(t.size() + 1);
                switch (rng.bounded(3)) {
                case 0:
                    t.insert(at, pieces[rng.bounded(pieces.size())]);
                    break;
                case 1:
                    t.remove(at, 1 + rng.bounded(3));
                    break;
                default:
                    t.insert(at, QChar(char16_t(rng.bounded(0x20, 0x7F))));
                    break;
                }
            }
            const TexLayout l = R.layout(t, 16, rng.bounded(2) == 0);
            if (!l.ok) {
                ++failures;
                QVERIFY2(!l.error.isEmpty(), qPrintable(t));
            }
        }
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
        for (const QString &t : hostile) {
            TexLayout l;
            R.renderImage(t, 16, true, Qt::black, 1.0, &l);
            QVERIFY(l.ok || !l.error.isEmpty());
        }
    }

    // Draws every corpus formula beside its reference (set QUORLIN_TEX_SHEET_DIR to a folder).
    void contactSheet()
    {
        const QString outDir = qEnvironmentVariable("QUORLIN_TEX_SHEET_DIR");
        if (outDir.isEmpty() || corpus.isEmpty())
            QSKIP("set QUORLIN_TEX_SHEET_DIR to draw the contact sheet");
        QDir().mkpath(outDir);
        const QString refDir = corpusDir() + QStringLiteral("/ref/");
        const int perSheet = 12;
        const int cellW = 1400;
        QList<QImage> rows;
        int sheet = 1;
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
            out.save(QStringLiteral("%1/sheet-%2.png").arg(outDir).arg(sheet++, 2, 10, QLatin1Char('0')));
            rows.clear();
        };
        for (const CorpusFormula &f : std::as_const(corpus)) {
            TexLayout l;
            const QImage ours = R.renderImage(f.tex, 40, f.display, Qt::black, 1.0, &l);
            const QImage ref(refDir + f.id + QStringLiteral(".png"));
            const int half = cellW / 2;
            const int h = std::max({ours.height() + 30, ref.height() + 30, 60});
            QImage row(cellW, std::min(h, 400), QImage::Format_RGB32);
            row.fill(Qt::white);
            QPainter p(&row);
            p.setPen(Qt::darkGray);
            p.drawText(4, 14, f.id + (f.display ? QStringLiteral(" (display)") : QStringLiteral(" (inline)")));
            p.drawLine(half, 0, half, row.height());
            p.drawLine(0, row.height() - 1, cellW, row.height() - 1);
            if (l.ok) {
                QImage o = ours.width() > half - 20 ? ours.scaledToWidth(half - 20, Qt::SmoothTransformation) : ours;
                p.drawImage(10, 20, o);
                p.setPen(Qt::red);
                const int by = 20 + int(l.baseline * o.width() / std::max(1, ours.width()));
                p.drawLine(0, by, 6, by);
            } else {
                p.setPen(Qt::red);
                p.drawText(10, 40, f.tex.left(80) + QStringLiteral("  — ") + l.error);
            }
            if (!ref.isNull()) {
                QImage r = ref.width() > half - 20 ? ref.scaledToWidth(half - 20, Qt::SmoothTransformation) : ref;
                p.drawImage(half + 10, 20, r);
            }
            p.end();
            rows << row;
            if (rows.size() == perSheet)
                flush();
        }
        flush();
    }
};

QTEST_MAIN(TestTexRenderer)
#include "tst_tex_renderer.moc"
