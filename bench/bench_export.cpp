// Taking a chat out: the chat's HTML (highlighted code, formulas as SVG) and PDF (vector
// formulas, messages kept whole across pages), against Qt's own Markdown document turned into
// HTML and printed to PDF, on the same chat in the same process.
#include "export/chat_document.h"
#include "ratio_reporter.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QPageSize>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTextDocument>

#include <benchmark/benchmark.h>

namespace {

// Ten turns, each answer the reference answer (code, tables, formulas, lists).
const QList<ChatMessage> &chat()
{
    // Built on the first call and shared, so the four benchmarks work on the same messages.
    static const QList<ChatMessage> messages = [] {
        // The directory macro must expand to a string literal, since it is joined to the path at
        // compile time.
        QFile f(QStringLiteral(QUORLIN_BENCH_DATA_DIR "/markdown/reference_answer.md"));
        f.open(QIODevice::ReadOnly);
        const QString answer = QString::fromUtf8(f.readAll());
        QList<ChatMessage> out;
        // Ten rounds of question and answer make 20 messages.
        for (int i = 0; i < 10; ++i) {
            out << ChatMessage::make(QStringLiteral("user"), QStringLiteral("Question %1: explain it again?").arg(i));
            out << ChatMessage::make(QStringLiteral("assistant"), answer);
        }
        return out;
    }();
    return messages;
}

// Flattens the chat for Qt's side of the comparison: each role becomes a second-level heading, and
// the blank lines keep a message's last paragraph apart from the next heading.
QString plainMarkdown()
{
    QString md;
    for (const ChatMessage &m : chat())
        md += QStringLiteral("## ") + m.role() + QStringLiteral("\n\n") + m.content() + QStringLiteral("\n\n");
    return md;
}

void BM_ChatHtml(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ChatDocument::toHtml(QStringLiteral("Chat"), chat()));
}
BENCHMARK(BM_ChatHtml)->Unit(benchmark::kMillisecond);

void BM_QtMarkdownHtml(benchmark::State &state)
{
    // Joined before the loop, so only Qt's parsing and HTML output are timed.
    const QString md = plainMarkdown();
    for (auto _ : state) {
        QTextDocument doc;
        doc.setMarkdown(md);
        benchmark::DoNotOptimize(doc.toHtml());
    }
}
BENCHMARK(BM_QtMarkdownHtml)->Unit(benchmark::kMillisecond);

void BM_ChatPdf(benchmark::State &state)
{
    QTemporaryDir dir;
    // Each iteration writes to this same path, and the directory is removed when the function
    // returns.
    const QString path = dir.filePath(QStringLiteral("chat.pdf"));
    for (auto _ : state) {
        QString error;
        benchmark::DoNotOptimize(ChatDocument::writePdf(QStringLiteral("Chat"), chat(), path, &error));
    }
}
BENCHMARK(BM_ChatPdf)->Unit(benchmark::kMillisecond);

void BM_QtMarkdownPdf(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString md = plainMarkdown();
    const QString path = dir.filePath(QStringLiteral("plain.pdf"));
    for (auto _ : state) {
        QTextDocument doc;
        doc.setMarkdown(md);
        QPdfWriter writer(path);
        // Page settings come before printing because the layout depends on them. A4 less 15 mm on
        // each side leaves 180 × 267 mm, about 2126 × 3154 dots at 300 dpi.
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(300);
        writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        doc.print(&writer);
    }
}
BENCHMARK(BM_QtMarkdownPdf)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Must run before the application object is created, since that is when Qt picks its platform
    // plugin. An unset or empty variable becomes "offscreen", which needs no display; a value
    // already set is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    // A GUI application, not a core one, because laying out text needs Qt's font support.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // The first name is the export and the second is Qt's own route, so a value below 1 means the
    // export is faster.
    reporter.addRatio("chat HTML (export / Qt's Markdown to HTML)", "BM_ChatHtml", "BM_QtMarkdownHtml");
    reporter.addRatio("chat PDF (export / Qt's Markdown printed)", "BM_ChatPdf", "BM_QtMarkdownPdf");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
