// Math engine speed: a typical formula parsed, laid out and painted (no cache), against QPainter
// drawing the formula's source text with an ordinary font in the same process.
#include "tex/tex_renderer.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

// Formulas of the kinds that language models write (fractions, scripts, roots, big operators,
// delimiters, matrices, cases, aligned, accents, fonts, text).
const QStringList &formulas()
{
    // The first entry is also the one formula used by the typical and baseline benchmarks, so
    // reordering the list changes what they measure. With 15 entries the median over the formulas
    // is a true middle value, index 7.
    static const QStringList list = {
        QStringLiteral("x = \\frac{-b \\pm \\sqrt{b^2 - 4ac}}{2a}"),
        QStringLiteral("\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}"),
        QStringLiteral("\\int_a^b f(x)\\,dx = F(b) - F(a)"),
        QStringLiteral("\\lim_{x \\to 0} \\frac{\\sin x}{x} = 1"),
        QStringLiteral("\\left( \\frac{a}{b} \\right)^2 = \\frac{a^2}{b^2}"),
        QStringLiteral("A = \\begin{pmatrix} 1 & 2 \\\\ 3 & 4 \\end{pmatrix}"),
        QStringLiteral("|x| = \\begin{cases} x & \\text{if } x \\ge 0 \\\\ -x & \\text{if } x < 0 \\end{cases}"),
        QStringLiteral("\\operatorname{softmax}(\\mathbf{z})_i = \\frac{e^{z_i}}{\\sum_{j=1}^{K} e^{z_j}}"),
        QStringLiteral("\\hat{f}(\\xi) = \\int_{-\\infty}^{\\infty} f(x)\\, e^{-2\\pi i x \\xi}\\, dx"),
        QStringLiteral("e^{i\\pi} + 1 = 0"),
        QStringLiteral("\\mathcal{N}(\\mathbf{x} \\mid \\boldsymbol{\\mu}, \\boldsymbol{\\Sigma})"),
        QStringLiteral("\\begin{aligned} (a+b)^2 &= a^2 + 2ab + b^2 \\\\ &= (a+b)(a+b) \\end{aligned}"),
        QStringLiteral("\\theta_{t+1} = \\theta_t - \\eta \\nabla_\\theta \\mathcal{L}(\\theta_t)"),
        QStringLiteral("P(A \\mid B) = \\frac{P(B \\mid A)\\, P(A)}{P(B)}"),
        QStringLiteral("\\text{速度} = \\frac{\\text{距离}}{\\text{时间}}"),
    };
    return list;
}

// The image is declared before the painter so that it is destroyed after it; a painter must not
// outlive the device it is active on.
struct Canvas {
    QImage image{1600, 400, QImage::Format_ARGB32_Premultiplied};
    QPainter painter;
    Canvas()
    {
        image.fill(Qt::white);
        painter.begin(&image);
        painter.setRenderHint(QPainter::Antialiasing);
    }
};

// Emptying the cache before each paint forces the formula to be parsed and laid out again. The
// cost of clearing is part of the measured time.
void drawFormula(Canvas &c, const QString &tex)
{
    TexRenderer::instance().clearCache();
    benchmark::DoNotOptimize(TexRenderer::instance().paint(&c.painter, QPointF(10, 10), tex, 20, true, Qt::black));
}

void drawSource(Canvas &c, const QString &tex)
{
    // Static, so the font is set up once, on the first call. That call comes after main has
    // created the QGuiApplication, which fonts need.
    static QFont font(QStringLiteral("DejaVu Serif"), 15);
    c.painter.setFont(font);
    // The y coordinate is the text's baseline, not its top, so 40 leaves room for the glyphs above
    // it.
    c.painter.drawText(QPointF(10, 40), tex);
}

// Takes the median time of each formula, then the median of those, so neither a slow first round
// nor one costly formula dominates. It needs rounds >= 1, since an empty list has no middle. With
// 15 rounds the result is the sorted element 7; an even count would take the upper of the two
// middle ones.
template <typename F> double medianMicros(F &&f, int rounds)
{
    std::vector<double> all;
    for (const QString &t : formulas()) {
        std::vector<double> times;
        for (int r = 0; r < rounds; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            f(t);
            times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
        std::sort(times.begin(), times.end());
        all.push_back(times[times.size() / 2]);
    }
    std::sort(all.begin(), all.end());
    return all[all.size() / 2];
}

// Median over the formulas of (parse + layout + paint), and of the text baseline.
void BM_TexMedianVsText(benchmark::State &state)
{
    Canvas c;
    double tex = 0, text = 0;
    for (auto _ : state) {
        // Each pass makes 15 formulas x 15 rounds = 225 drawings. Both values are overwritten per
        // iteration, so the counters report the last one.
        tex = medianMicros([&](const QString &t) { drawFormula(c, t); }, 15);
        text = medianMicros([&](const QString &t) { drawSource(c, t); }, 15);
    }
    state.counters["tex_median_us"] = tex;
    state.counters["text_median_us"] = text;
    state.counters["ratio_tex_to_text"] = text > 0 ? tex / text : 0;
}
// The time shown for this benchmark covers both passes together, 450 drawings; the comparison
// itself is in the counters.
BENCHMARK(BM_TexMedianVsText)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TexTypicalUncached(benchmark::State &state)
{
    Canvas c;
    const QString t = formulas().first();
    for (auto _ : state)
        drawFormula(c, t);
}
BENCHMARK(BM_TexTypicalUncached)->Unit(benchmark::kMicrosecond);

void BM_TextBaseline(benchmark::State &state)
{
    Canvas c;
    const QString t = formulas().first();
    for (auto _ : state)
        drawSource(c, t);
}
BENCHMARK(BM_TextBaseline)->Unit(benchmark::kMicrosecond);

void BM_TexTypicalCached(benchmark::State &state)
{
    Canvas c;
    const QString t = formulas().first();
    // Paints once before the timed loop to fill the cache, because an earlier benchmark may have
    // emptied it. The loop repeats the call with identical arguments.
    TexRenderer::instance().paint(&c.painter, QPointF(10, 10), t, 20, true, Qt::black);
    for (auto _ : state)
        benchmark::DoNotOptimize(TexRenderer::instance().paint(&c.painter, QPointF(10, 10), t, 20, true, Qt::black));
}
BENCHMARK(BM_TexTypicalCached)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before the QGuiApplication is constructed, as that is when Qt picks its
    // platform plugin. A value already in the environment is kept; otherwise "offscreen" lets the
    // benchmark run without a display.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
