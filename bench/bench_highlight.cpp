// Highlighting 100 lines of Python, C++ and Rust: the whole code-block path (parse, queries,
// node tree, lines, styled runs) against the baseline of a bare tree-sitter parse of the same
// text, in the same process. Budget: median under 2 ms per 100 lines.
#include "highlight/code_spans.h"
#include "highlight/highlighter.h"

#include <benchmark/benchmark.h>
#include <tree_sitter/api.h>

#include <QGuiApplication>
#include <QMap>

#include <cstdio>

extern "C" {
// Times four ways of processing the same text in three languages and prints each median as a
// multiple of the plain parse. A benchmark's argument is an index into kLangs. Its text is built
// by hundredLines before the timed loop, and the three highlighter benchmarks also make one
// untimed call there as a warm-up. While the runs are reported, RatioReporter stores their medians
// under function name and index. After the last run main looks up the same keys, so a renamed
// benchmark must be renamed there too.
const TSLanguage *tree_sitter_python();
const TSLanguage *tree_sitter_cpp();
const TSLanguage *tree_sitter_rust();
}

namespace {

const char *kPython = R"SRC(import os
from dataclasses import dataclass

# Orders and their totals
@dataclass
class Order:
    """An order with line items.

    Totals are computed lazily.
    """
    items: list
    rate: float = 0.2

    def total(self, discount: int = 0) -> float:
        s = sum(i.price * i.count for i in self.items)
        if discount > 0:
            s -= discount  # flat discount
        return round(s * (1 + self.rate), 2)

def load(path):
    with open(os.path.join(path, "orders.txt")) as f:
        return [line.strip() for line in f if line and not line.startswith("#")]
)SRC";

const char *kCpp = R"SRC(#include <vector>
#include <string>

// A box of values
template <typename T>
class Box {
public:
    explicit Box(std::vector<T> v) : values_(std::move(v)) {}
    /* Sum of all the values,
       or zero when empty. */
    T sum() const {
        T s{};
        for (const auto &x : values_) s += x;
        return s * 2 + 42;
    }
private:
    std::vector<T> values_;
};

int main(int argc, char **argv) {
    Box<int> b({1, 2, 3});
    std::string name = "box";
    return b.sum() > 0 ? 0 : 1;
}
)SRC";

const char *kRust = R"SRC(use std::collections::HashMap;
use std::fmt;

/// A point in the plane.
#[derive(Debug, Clone, Copy)]
struct Point { x: i32, y: i32 }

impl fmt::Display for Point {
    fn fmt(&self, f: &mut fmt::Formatter) -> fmt::Result {
        write!(f, "({}, {})", self.x, self.y)
    }
}

fn count(words: &[&str]) -> HashMap<String, usize> {
    let mut m = HashMap::new();
    for w in words {
        *m.entry(w.to_string()).or_insert(0) += 1; // tally
    }
    m
}

fn main() {
    let p = Point { x: 1, y: 42 };
    println!("{}", p);
}
)SRC";

// Repeats the sample line by line until there are exactly 100 lines, each ended by a newline, so
// that times for samples of different length can be compared.
QString hundredLines(const char *sample)
{
    // The sample ends in a newline, so the last element is an empty string, which becomes a blank
    // line between two copies. split returns at least one element, so the modulo below never
    // divides by zero.
    const QStringList src = QString::fromUtf8(sample).split(u'\n');
    QStringList out;
    // The copy may stop in the middle of a sample. Python gives 23 elements, so 100 lines are four
    // copies and 8 lines more, ending inside the open docstring; C++ gives 25 and fits exactly
    // four times.
    for (int i = 0; out.size() < 100; ++i)
        out.append(src[i % src.size()]);
    return out.join(u'\n') + u'\n';
}

// The name is both the language passed to the highlighter and the label in the report; only the
// plain parse uses the grammar.
struct Lang {
    const char *name;
    const char *sample;
    const TSLanguage *(*grammar)();
};
const Lang kLangs[] = {{"python", kPython, tree_sitter_python},
                       {"cpp", kCpp, tree_sitter_cpp},
                       {"rust", kRust, tree_sitter_rust}};

// Baseline: tree-sitter parsing the same text, nothing else.
void BM_ParseOnly(benchmark::State &state)
{
    // The argument indexes kLangs unchecked, so the ranges registered below must stay within the
    // array.
    const Lang &lang = kLangs[state.range(0)];
    const QString code = hundredLines(lang.sample);
    TSParser *parser = ts_parser_new();
    ts_parser_set_language(parser, lang.grammar());
    for (auto _ : state) {
        // With no old tree passed, each iteration is a full parse. The length is in bytes, two for
        // each UTF-16 unit of the QString.
        TSTree *tree = ts_parser_parse_string_encoding(
            parser, nullptr, reinterpret_cast<const char *>(code.utf16()),
            uint32_t(code.size() * 2), TSInputEncodingUTF16);
        benchmark::DoNotOptimize(tree);
        // Freeing the tree is inside the timed loop and counts towards the baseline; creating the
        // parser does not.
        ts_tree_delete(tree);
    }
    ts_parser_delete(parser);
    state.SetLabel(lang.name);
}

// The code block's path: highlight once, cut into lines, convert to styled runs.
void BM_HighlightBlock(benchmark::State &state)
{
    const Lang &lang = kLangs[state.range(0)];
    const QString code = hundredLines(lang.sample);
    QTextCharFormat block;
    block.setFontPointSize(16);
    highlightCodeLines(code, QString::fromLatin1(lang.name), block);  // loads the language
    for (auto _ : state) {
        auto lines = highlightCodeLines(code, QString::fromLatin1(lang.name), block);
        benchmark::DoNotOptimize(lines);
    }
    state.SetLabel(lang.name);
}

// The highlighter alone: node tree of the whole block.
void BM_HighlightNodes(benchmark::State &state)
{
    const Lang &lang = kLangs[state.range(0)];
    const QString code = hundredLines(lang.sample);
    Highlighter::instance().highlight(code, QString::fromLatin1(lang.name));
    for (auto _ : state) {
        auto nodes = Highlighter::instance().highlight(code, QString::fromLatin1(lang.name));
        benchmark::DoNotOptimize(nodes);
    }
    state.SetLabel(lang.name);
}

// A streaming block: 100 lines, then one more piece appended per step (incremental parse).
void BM_StreamPiece(benchmark::State &state)
{
    const Lang &lang = kLangs[state.range(0)];
    const QString code = hundredLines(lang.sample);
    // One session lives through the whole loop, so each step starts from the state the previous
    // one left.
    HighlightSession session(QString::fromLatin1(lang.name));
    QString text = code;
    session.update(text);
    int i = 0;
    for (auto _ : state) {
        // Odd steps add one character and even steps two, a space and a newline, so the text gains
        // a line every second step.
        text += (++i % 2) ? QStringLiteral("x") : QStringLiteral(" \n");
        auto lines = session.updateLines(text);
        benchmark::DoNotOptimize(lines);
        // Keeps the text near 100 lines however many iterations run. Two steps add 3 characters,
        // so 133 steps add 199 and the 134th makes it 201, which triggers the reset.
        if (text.size() > code.size() + 200) {
            state.PauseTiming();
            text = code;
            // The session has to be taken back to the short text as well, with the clock stopped
            // so that this step is not counted as a streamed piece.
            session.update(text);
            state.ResumeTiming();
        }
    }
    state.SetLabel(lang.name);
}

// The range 0 to 2 covers the three entries of kLangs. The median is an aggregate over the nine
// repetitions, and without repetitions there would be none to collect. The unit matters too, since
// main prints the figures as microseconds.
BENCHMARK(BM_ParseOnly)->DenseRange(0, 2)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HighlightNodes)->DenseRange(0, 2)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HighlightBlock)->DenseRange(0, 2)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreamPiece)->DenseRange(0, 2)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// Collects the medians to print the ratios against the parse baseline at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    QMap<QString, double> medians;  // "BM_x/i" -> CPU microseconds (the machine may be shared)
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // The base class still prints the usual table; the medians are gathered in addition.
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            // The key is put together from function name and argument, giving "BM_ParseOnly/0",
            // because the full run name also carries the repetition count and would not match the
            // lookup in main.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                medians.insert(QString::fromStdString(r.run_name.function_name + "/" + r.run_name.args),
                               r.GetAdjustedCPUTime());
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    // Must be set before the application object is built, as that is when Qt picks its platform;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nMedians per 100 lines (budget 2000 us), ratio to the bare parse:\n");
    // The count must match kLangs and the registered ranges.
    for (int i = 0; i < 3; ++i) {
        const double parse = reporter.medians.value(QStringLiteral("BM_ParseOnly/%1").arg(i));
        const double nodes = reporter.medians.value(QStringLiteral("BM_HighlightNodes/%1").arg(i));
        const double block = reporter.medians.value(QStringLiteral("BM_HighlightBlock/%1").arg(i));
        const double stream = reporter.medians.value(QStringLiteral("BM_StreamPiece/%1").arg(i));
        // A benchmark left out by a command-line filter has no median and reads as 0. Without the
        // baseline the language is skipped, which avoids dividing by zero; any other missing
        // figure is printed as 0.
        if (parse <= 0)
            continue;
        std::printf("  %-7s parse %7.1f us | nodes %7.1f us (x%.2f) | block to styled lines %7.1f us (x%.2f)"
                    " | streamed piece %7.1f us (x%.2f)\n",
                    kLangs[i].name, parse, nodes, nodes / parse, block, block / parse, stream, stream / parse);
    }
    benchmark::Shutdown();
    return 0;
}
