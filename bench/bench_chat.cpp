// The line protocol of the streaming clients: a recorded-style answer stream, cut into
// network-sized pieces, is decoded (incremental UTF-8, line split, "data: " payloads, JSON,
// text piece) beside a bare "\n" split of the same bytes in the same process. The ratios of
// throughput are printed after the runs, and the cost of one piece is reported for answers
// of growing length (it must stay flat).
#include "../tests/core/chat/fake_providers.h"
#include "chat/data_line_reader.h"
#include "chat/sse_reader.h"
#include "chat/utf8_chunks.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>

namespace {
// Cuts at this size ignore line ends and character boundaries, so the decoder and the reader both
// have to carry state from one segment to the next.
constexpr int SegmentSize = 1460; // one TCP segment

// Repeats eight words in order: a count of 10 gives all eight, then "The" and " quick". They
// include characters of two, three and four UTF-8 bytes, which a cut can split, and line breaks
// inside the text, which must not be taken for the end of a protocol line.
QStringList answerPieces(int count)
{
    static const QStringList words{QStringLiteral("The"), QStringLiteral(" quick"), QStringLiteral(" 狐狸"),
                                   QStringLiteral(" jumps"), QStringLiteral(" über"), QStringLiteral(" the"),
                                   QStringLiteral(" lazy 🐕"), QStringLiteral(".\n\n")};
    QStringList out;
    out.reserve(count);
    for (int i = 0; i < count; ++i)
        out.append(words.at(i % words.size()));
    return out;
}

// The size is taken before cutting, so throughput is based on the whole stream.
struct Recording {
    QList<QByteArray> segments;
    qint64 bytes = 0;
};

// The library may call a benchmark function several times while it settles on an iteration count,
// so each size is generated once and kept. References into a std::map stay valid when other sizes
// are added, so callers can hold the result.
const Recording &workers(int pieces)
{
    static std::map<int, Recording> cache;
    auto &r = cache[pieces];
    // An empty segment list marks an entry that operator[] has just created.
    if (r.segments.isEmpty()) {
        const QByteArray all = FakeProviders::workersStream(answerPieces(pieces));
        r.segments = FakeProviders::cutEvery(all, SegmentSize);
        r.bytes = all.size();
    }
    return r;
}

// Cached as in workers(), but in a map of its own, so equal piece counts of different protocols do
// not collide.
const Recording &dashScope(int pieces)
{
    static std::map<int, Recording> cache;
    auto &r = cache[pieces];
    if (r.segments.isEmpty()) {
        const QByteArray all = FakeProviders::dashScopeStream(answerPieces(pieces));
        r.segments = FakeProviders::cutEvery(all, SegmentSize);
        r.bytes = all.size();
    }
    return r;
}

const Recording &openAi(int pieces)
{
    static std::map<int, Recording> cache;
    auto &r = cache[pieces];
    if (r.segments.isEmpty()) {
        const QByteArray all = FakeProviders::openAiStream(answerPieces(pieces));
        r.segments = FakeProviders::cutEvery(all, SegmentSize);
        r.bytes = all.size();
    }
    return r;
}

// One event carrying a whole 1 MB answer: a line that spans hundreds of segments.
const Recording &longEvent()
{
    static Recording r;
    if (r.segments.isEmpty()) {
        // Joining makes all the words a single piece. 120,000 words are 15,000 rounds of 45 UTF-8
        // bytes, so 675,000 bytes of text before the JSON around it, or more than 460 segments.
        const QByteArray all = FakeProviders::workersStream({answerPieces(120000).join(QString())});
        r.segments = FakeProviders::cutEvery(all, SegmentSize);
        r.bytes = all.size();
    }
    return r;
}

void report(benchmark::State &state, const Recording &rec, qint64 pieces)
{
    // The library turns this into the counter "bytes_per_second", which the reporter below looks
    // up by that name.
    state.SetBytesProcessed(state.iterations() * rec.bytes);
    state.counters["pieces"] = double(pieces);
    // The rate flag gives pieces per second over all iterations, and the invert flag turns that
    // into seconds per piece. With 1000 pieces in 2 ms, the rate is 500,000 per second and the
    // counter holds 0.000002, printed as 2000 ns.
    state.counters["per_piece"] = benchmark::Counter(double(pieces), benchmark::Counter::kIsIterationInvariantRate
                                                                         | benchmark::Counter::kInvert);
}

// Baseline: find every "\n" in the segments, carrying an unfinished line over.
qint64 bareSplit(const Recording &rec)
{
    qint64 lines = 0;
    QByteArray carry;
    for (const QByteArray &seg : rec.segments) {
        qsizetype from = 0;
        for (;;) {
            const qsizetype nl = seg.indexOf('\n', from);
            if (nl < 0)
                break;
            if (!carry.isEmpty())
                carry.clear();
            ++lines;
            from = nl + 1;
        }
        // The bytes after the last line break are kept for the next segment. If the segment has no
        // line break, "from" is still 0 and the whole segment is appended, as happens throughout a
        // long event.
        carry.append(seg.constData() + from, seg.size() - from);
    }
    return lines;
}

void BM_BareLineSplit(benchmark::State &state)
{
    const Recording &rec = workers(int(state.range(0)));
    qint64 lines = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(lines = bareSplit(rec));
    report(state, rec, state.range(0));
}

void BM_WorkersProtocol(benchmark::State &state)
{
    const Recording &rec = workers(int(state.range(0)));
    qint64 pieces = 0;
    for (auto _ : state) {
        // Decoder and reader keep state between segments, so each pass over the recording needs
        // new ones.
        Utf8Chunks decoder(Utf8Chunks::Malformed::Fail);
        WorkersLineReader reader;
        QStringList out;
        // Reset in each pass, so that after the loop it holds the count of one pass and can be
        // compared with the requested number.
        pieces = 0;
        for (const QByteArray &seg : rec.segments) {
            if (reader.doneSeen())
                break;
            reader.feed(decoder.feed(seg), out);
            // Count before clearing: the list is emptied after each segment and so holds only the
            // pieces that segment completed.
            pieces += out.size();
            out.clear();
        }
        // Finishing may still append to the list, so it is counted once more afterwards.
        reader.finish(out);
        pieces += out.size();
        benchmark::DoNotOptimize(pieces);
    }
    // The stream was built from this many pieces; a lost, merged or repeated one changes the total
    // and marks the run as failed.
    if (pieces != state.range(0))
        state.SkipWithError("pieces lost");
    report(state, rec, pieces);
}

void BM_QwenProtocol(benchmark::State &state)
{
    const Recording &rec = dashScope(int(state.range(0)));
    qint64 pieces = 0;
    for (auto _ : state) {
        Utf8Chunks decoder(Utf8Chunks::Malformed::Fail);
        QwenLineReader reader;
        QStringList out;
        pieces = 0;
        // This reader is fed every segment; the loop has no early stop and no finishing call.
        for (const QByteArray &seg : rec.segments) {
            reader.feed(decoder.feed(seg), out);
            pieces += out.size();
            out.clear();
        }
        benchmark::DoNotOptimize(pieces);
    }
    if (pieces != state.range(0))
        state.SkipWithError("pieces lost");
    report(state, rec, pieces);
}

void BM_SseOpenAi(benchmark::State &state)
{
    const Recording &rec = openAi(int(state.range(0)));
    qint64 pieces = 0;
    for (auto _ : state) {
        Utf8Chunks decoder(Utf8Chunks::Malformed::Replace);
        pieces = 0;
        // The callback returns false at the end marker, and the feeding loop below stops once
        // feed() returns false.
        SseReader reader([&](const SseEvent &e) {
            // Tested before parsing, because the marker is not a JSON object.
            if (e.data == QLatin1String("[DONE]"))
                return false;
            const OrderedJson event = DataLines::parseObject(e.data);
            // Events without text are passed over, so that the total counts answer pieces and not
            // events.
            if (auto p = WorkersLineReader::extractStreamContent(event); p && !p->isEmpty())
                ++pieces;
            return true;
        });
        for (const QByteArray &seg : rec.segments)
            if (!reader.feed(decoder.feed(seg)))
                break;
        benchmark::DoNotOptimize(pieces);
    }
    if (pieces != state.range(0))
        state.SkipWithError("pieces lost");
    report(state, rec, pieces);
}

void BM_BareLineSplitLongEvent(benchmark::State &state)
{
    const Recording &rec = longEvent();
    for (auto _ : state)
        benchmark::DoNotOptimize(bareSplit(rec));
    // The whole answer counts as one piece, so the cost per piece here is the time for the full
    // event.
    report(state, rec, 1);
}

void BM_WorkersProtocolLongEvent(benchmark::State &state)
{
    const Recording &rec = longEvent();
    for (auto _ : state) {
        Utf8Chunks decoder(Utf8Chunks::Malformed::Fail);
        WorkersLineReader reader;
        QStringList out;
        for (const QByteArray &seg : rec.segments) {
            if (reader.doneSeen())
                break;
            reader.feed(decoder.feed(seg), out);
        }
        reader.finish(out);
        // The list is not cleared between segments here, so it must end with exactly the one
        // joined answer.
        if (out.size() != 1)
            state.SkipWithError("answer lost");
        benchmark::DoNotOptimize(out);
    }
    report(state, rec, 1);
}
} // namespace

// Each argument becomes part of the run's name, as in "BM_BareLineSplit/1000", and the reporter
// builds the same names to find its figures.
BENCHMARK(BM_BareLineSplit)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorkersProtocol)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QwenProtocol)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SseOpenAi)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareLineSplitLongEvent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorkersProtocolLongEvent)->Unit(benchmark::kMicrosecond);

// Collects figures by run name as the runs are reported, then compares them at the end, when the
// baseline and the protocols have both been measured.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const auto &r : runs) {
            const auto bytes = r.counters.find("bytes_per_second");
            // Converted from bytes to megabytes per second; the cost below goes from seconds to
            // nanoseconds.
            if (bytes != r.counters.end())
                speed[r.benchmark_name()] = bytes->second.value / 1e6;
            const auto per = r.counters.find("per_piece");
            if (per != r.counters.end())
                perPiece[r.benchmark_name()] = per->second.value * 1e9;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nthroughput (MB/s) and ratio to a bare line split of the same bytes:\n");
        for (const char *n : {"1000", "10000", "50000"}) {
            // Looking up a run that was filtered out yields 0, so the size is skipped instead of
            // dividing by it.
            const double base = speed[std::string("BM_BareLineSplit/") + n];
            if (base <= 0)
                continue;
            for (const char *b : {"BM_WorkersProtocol", "BM_QwenProtocol", "BM_SseOpenAi"}) {
                const std::string name = std::string(b) + "/" + n;
                std::printf("  %-26s %8.1f MB/s  ratio %.3f  %7.0f ns/piece\n", name.c_str(), speed[name],
                            speed[name] / base, perPiece[name]);
            }
            std::printf("  %-26s %8.1f MB/s\n", (std::string("BM_BareLineSplit/") + n).c_str(), base);
        }
        const double longBase = speed["BM_BareLineSplitLongEvent"];
        if (longBase > 0)
            std::printf("  one 1 MB event: %.1f MB/s, ratio %.3f\n", speed["BM_WorkersProtocolLongEvent"],
                        speed["BM_WorkersProtocolLongEvent"] / longBase);
        // A value near 1 means the cost per piece does not depend on the answer's length; work
        // that rescans the whole answer for each piece would push it towards 50.
        std::printf("per-piece cost 50000 / 1000 pieces: workers %.2f, qwen %.2f, sse %.2f\n",
                    perPiece["BM_WorkersProtocol/50000"] / perPiece["BM_WorkersProtocol/1000"],
                    perPiece["BM_QwenProtocol/50000"] / perPiece["BM_QwenProtocol/1000"],
                    perPiece["BM_SseOpenAi/50000"] / perPiece["BM_SseOpenAi/1000"]);
    }
    std::map<std::string, double> speed;
    std::map<std::string, double> perPiece;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
