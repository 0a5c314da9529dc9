// Markdown benchmarks, each against a baseline measured in the same process:
//  - parse + span-tree build vs bare cmark-gfm parsing (same extensions) of the same text;
//  - streaming a ~50 KB answer in 5-character pieces: incremental work vs full rebuilds;
//  - per-piece view update times while streaming vs building the whole view once.
#include "markdown/markdown_generator.h"
#include "markdown/markdown_stream.h"
#include "markdown/markdown_view_item.h"

#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

QString answer()
{
    static const QString text = [] {
        QFile f(QStringLiteral(QUORLIN_BENCH_DATA_DIR "/markdown/reference_answer.md"));
        if (!f.open(QIODevice::ReadOnly))
            qFatal("reference answer missing");
        const QString ref = QString::fromUtf8(f.readAll());
        QString out;
        for (int i = 0; out.size() < 50 * 1024; ++i)
            out += ref + QStringLiteral("\n\nPart %1 ends with $x_%1$ and \\(y^%1\\).\n\n").arg(i);
        return out;
    }();
    return text;
}

double g_rebuildNs = 0; // full rebuilds of every prefix, ns per stream

void BM_CmarkGfmBare(benchmark::State &state)
{
    const QByteArray utf8 = answer().toUtf8();
    cmark_gfm_core_extensions_ensure_registered();
    const char *names[] = {"table", "strikethrough", "autolink", "tasklist"};
    for (auto _ : state) {
        cmark_parser *p = cmark_parser_new(CMARK_OPT_FOOTNOTES);
        for (const char *n : names)
            cmark_parser_attach_syntax_extension(p, cmark_find_syntax_extension(n));
        cmark_parser_feed(p, utf8.constData(), size_t(utf8.size()));
        cmark_node *doc = cmark_parser_finish(p);
        benchmark::DoNotOptimize(doc);
        cmark_node_free(doc);
        cmark_parser_free(p);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * utf8.size());
}

void BM_ParseAndSpanTree(benchmark::State &state)
{
    const QString text = answer();
    const MarkdownConfig config = MarkdownConfig::conversationConfig();
    const MarkdownGenerator gen;
    QElapsedTimer t;
    qint64 ns = 0;
    for (auto _ : state) {
        t.start();
        auto roots = gen.buildRoots(text, config);
        benchmark::DoNotOptimize(roots.data());
        ns += t.nsecsElapsed();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.toUtf8().size());
    // Baseline in the same process, interleaved: bare cmark-gfm on the same text.
    const QByteArray utf8 = text.toUtf8();
    const char *names[] = {"table", "strikethrough", "autolink", "tasklist"};
    qint64 base = 0;
    for (int i = 0; i < int(state.iterations()); ++i) {
        t.start();
        cmark_parser *p = cmark_parser_new(CMARK_OPT_FOOTNOTES);
        for (const char *n : names)
            cmark_parser_attach_syntax_extension(p, cmark_find_syntax_extension(n));
        cmark_parser_feed(p, utf8.constData(), size_t(utf8.size()));
        cmark_node *doc = cmark_parser_finish(p);
        cmark_node_free(doc);
        cmark_parser_free(p);
        base += t.nsecsElapsed();
    }
    state.counters["speed_vs_cmark"] = double(base) / double(ns); // >= 0.5 wanted
}

// Parses `utf8` with bare cmark-gfm and the same extensions; nanoseconds taken.
qint64 bareCmarkNs(const QByteArray &utf8)
{
    cmark_gfm_core_extensions_ensure_registered();
    const char *names[] = {"table", "strikethrough", "autolink", "tasklist"};
    QElapsedTimer t;
    t.start();
    cmark_parser *p = cmark_parser_new(CMARK_OPT_FOOTNOTES);
    for (const char *n : names)
        cmark_parser_attach_syntax_extension(p, cmark_find_syntax_extension(n));
    cmark_parser_feed(p, utf8.constData(), size_t(utf8.size()));
    cmark_node *doc = cmark_parser_finish(p);
    cmark_node_free(doc);
    cmark_parser_free(p);
    return t.nsecsElapsed();
}

// About 400 KB of answer made of small 3x3 tables, against bare cmark-gfm on ordinary text of
// the same size (the reference answer repeated).
void BM_ManySmallTables(benchmark::State &state)
{
    QString tables;
    for (int i = 0; tables.size() < 400 * 1024; ++i)
        tables += QStringLiteral("| a%1 | b | c |\n|---|---|---|\n| 1 | 2 | 3 |\n| 4 | 5 | 6 |\n\n").arg(i);
    QString normal;
    while (normal.size() < tables.size())
        normal += answer();
    normal.truncate(tables.size());
    const MarkdownConfig config = MarkdownConfig::conversationConfig();
    const MarkdownGenerator gen;
    QElapsedTimer t;
    qint64 ns = 0, bareTables = 0, bareNormal = 0;
    for (auto _ : state) {
        t.start();
        auto roots = gen.buildRoots(tables, config);
        benchmark::DoNotOptimize(roots.data());
        ns += t.nsecsElapsed();
        bareTables += bareCmarkNs(tables.toUtf8());
        bareNormal += bareCmarkNs(normal.toUtf8());
    }
    const double n = double(state.iterations());
    state.counters["ours_ms"] = double(ns) / n / 1e6;
    state.counters["bare_cmark_tables_ms"] = double(bareTables) / n / 1e6;
    state.counters["bare_cmark_normal_ms"] = double(bareNormal) / n / 1e6;
    state.counters["vs_bare_cmark_normal_x"] = double(ns) / double(bareNormal);
}

QList<int> pieceEnds(int size, int piece)
{
    QList<int> ends;
    for (int e = piece; e < size + piece; e += piece)
        ends << qMin(e, size);
    return ends;
}

void BM_StreamFullRebuild(benchmark::State &state)
{
    // Every prefix parsed in full; every 25th prefix is measured and scaled (the cost is linear in
    // the prefix length, so uniform sampling estimates the total).
    const QString text = answer();
    const MarkdownConfig config = MarkdownConfig::conversationConfig();
    const MarkdownGenerator gen;
    const QList<int> ends = pieceEnds(int(text.size()), 5);
    constexpr int kSample = 25;
    QElapsedTimer t;
    double total = 0;
    for (auto _ : state) {
        t.start();
        for (int i = kSample / 2; i < ends.size(); i += kSample) {
            auto roots = gen.buildRoots(text.left(ends[i]), config);
            benchmark::DoNotOptimize(roots.data());
        }
        total += double(t.nsecsElapsed()) * kSample;
    }
    g_rebuildNs = total / double(state.iterations());
    state.counters["estimated_total_ms"] = g_rebuildNs / 1e6;
}

void BM_StreamIncremental(benchmark::State &state)
{
    const QString text = answer();
    const QList<int> ends = pieceEnds(int(text.size()), 5);
    QElapsedTimer t;
    double total = 0;
    std::vector<double> perPiece(size_t(ends.size()), 0);
    for (auto _ : state) {
        MarkdownStream stream(MarkdownConfig::conversationConfig());
        double streamNs = 0;
        for (int i = 0; i < ends.size(); ++i) {
            const QString prefix = text.left(ends[i]); // the caller's text, not our work
            t.start();
            stream.setText(prefix);
            const double ns = double(t.nsecsElapsed());
            perPiece[size_t(i)] += ns;
            streamNs += ns;
        }
        total += streamNs;
    }
    const double n = double(state.iterations());
    const size_t tenth = perPiece.size() / 10;
    const double firstTenth = std::accumulate(perPiece.begin(), perPiece.begin() + long(tenth), 0.0);
    const double lastTenth = std::accumulate(perPiece.end() - long(tenth), perPiece.end(), 0.0);
    state.counters["pieces"] = double(ends.size());
    state.counters["total_ms"] = total / n / 1e6;
    state.counters["less_work_than_rebuilds_x"] = g_rebuildNs > 0 ? g_rebuildNs / (total / n) : 0; // >= 20 wanted
    state.counters["last_vs_first_tenth"] = lastTenth / firstTenth; // ~1: no growth with length
}

void BM_ViewStreaming(benchmark::State &state)
{
    // The view's per-piece update (tail re-parse + document update), one update per piece as if
    // every piece arrived in its own frame; against building the whole view once.
    const QString text = answer();
    const QList<int> ends = pieceEnds(int(text.size()), 5);
    QElapsedTimer t;
    std::vector<double> times;
    double fullNs = 0;
    for (auto _ : state) {
        times.clear();
        {
            MarkdownViewItem view;
            for (int i = 0; i < ends.size(); ++i) {
                const QString prefix = text.left(ends[i]);
                t.start();
                view.setText(prefix); // without a window the update applies at once
                times.push_back(double(t.nsecsElapsed()));
            }
        }
        t.start();
        {
            MarkdownViewItem view;
            view.setText(text);
            fullNs += double(t.nsecsElapsed());
        }
    }
    std::sort(times.begin(), times.end());
    const double n = double(state.iterations());
    state.counters["piece_median_ms"] = times[times.size() / 2] / 1e6;
    state.counters["piece_p99_ms"] = times[size_t(double(times.size()) * 0.99)] / 1e6;
    state.counters["piece_max_ms"] = times.back() / 1e6;
    state.counters["whole_view_ms"] = fullNs / n / 1e6;
    state.counters["p99_piece_vs_whole"] = times[size_t(double(times.size()) * 0.99)] / (fullNs / n);
}

} // namespace

BENCHMARK(BM_CmarkGfmBare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndSpanTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManySmallTables)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_StreamFullRebuild)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StreamIncremental)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ViewStreaming)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
