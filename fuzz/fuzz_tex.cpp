// libFuzzer target: the math engine on arbitrary formula text. Parses, lays out and paints
// into a small image in display and text style; also the chemistry and macro paths, which
// rewrite the source while it is parsed.
#include "tex/tex_renderer.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv); // fonts need a GUI application
    if (!TexRenderer::instance().available())
        std::abort(); // without the math font every input fails the same way: nothing to fuzz
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    const QString tex = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    TexRenderer &r = TexRenderer::instance();
    for (const bool display : {true, false}) {
        TexLayout l = r.layout(tex, 16, display);
        if (l.ok)
            (void)TexRenderer::breakLines(l, 200);
        QImage small(64, 48, QImage::Format_ARGB32_Premultiplied);
        small.fill(Qt::transparent);
        QPainter p(&small);
        r.paint(&p, QPointF(0, 0), tex, 16, display, Qt::black);
    }
    (void)r.renderImage(tex, 4, true, Qt::black, 1.0);
    // the layout cache would hide repeated work from the fuzzer's coverage
    r.clearCache();
    return 0;
}
