// Attaching a 12-megapixel photo: preparing it (decode at the smaller size, scale to the
// longest side the models need, re-encode) beside decoding the same file alone, the plainest
// thing any program does with it. The goal is under half a second per photo.
#include "attach/attachment_files.h"
#include "ratio_reporter.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

namespace {
QString g_photo; // a 4000 × 3000 JPEG written once

// A photo-like picture: smooth gradients with detail on top, so the encoder has work to do.
QByteArray makePhoto()
{
    QImage img(4000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            line[x] = qRgb((x * 255 / img.width() + (x * y) % 17) & 255, (y * 255 / img.height() + x % 23) & 255,
                           ((x + y) / 16 + (x ^ y) % 31) & 255);
    }
    QPainter p(&img);
    for (int i = 0; i < 200; ++i) {
        p.setBrush(QColor::fromHsv((i * 37) % 360, 180, 220));
        p.drawEllipse(QPoint((i * 997) % 4000, (i * 613) % 3000), 40 + i % 90, 30 + i % 70);
    }
    p.end();
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    QImageWriter w(&b, "jpeg");
    w.setQuality(92);
    w.write(img);
    return out;
}

void BM_DecodePhoto_Baseline(benchmark::State &state)
{
    for (auto _ : state) {
        QImageReader reader(g_photo);
        const QImage img = reader.read();
        benchmark::DoNotOptimize(img.constBits());
        if (img.width() != 4000)
            state.SkipWithError("decode failed");
    }
}

void BM_PreparePhoto(benchmark::State &state)
{
    for (auto _ : state) {
        const Attachment a = AttachmentFiles::load(g_photo);
        benchmark::DoNotOptimize(a.data.constData());
        if (a.mime != QLatin1String("image/jpeg"))
            state.SkipWithError("prepare failed");
    }
}
} // namespace

BENCHMARK(BM_DecodePhoto_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreparePhoto)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    g_photo = dir.filePath(QStringLiteral("photo.jpg"));
    {
        QFile f(g_photo);
        if (!f.open(QIODevice::WriteOnly) || f.write(makePhoto()) <= 0)
            return 1;
    }
    std::printf("photo: 4000 x 3000 JPEG, %lld bytes\n", static_cast<long long>(QFileInfo(g_photo).size()));
    RatioReporter reporter;
    reporter.addRatio("prepare a 12 MP photo / decode it alone", "BM_PreparePhoto", "BM_DecodePhoto_Baseline");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("prepare a 12 MP photo: %.0f ms (goal under 500 ms)\n", reporter.seconds("BM_PreparePhoto") * 1000);
    return 0;
}
