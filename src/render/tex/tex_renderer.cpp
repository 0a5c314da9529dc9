#include "tex_renderer.h"

#include <QPainter>

TexRenderer &TexRenderer::instance()
{
    static TexRenderer r;
    return r;
}

TexLayout TexRenderer::layout(const QString &, qreal, bool) const
{
    TexLayout l;
    l.error = QStringLiteral("math engine not available");
    return l;
}

TexLayout TexRenderer::paint(QPainter *, QPointF, const QString &tex, qreal pixelSize, bool display,
                             const QColor &) const
{
    return layout(tex, pixelSize, display);
}

QImage TexRenderer::renderImage(const QString &tex, qreal pixelSize, bool display, const QColor &,
                                qreal, TexLayout *layoutOut) const
{
    const TexLayout l = layout(tex, pixelSize, display);
    if (layoutOut)
        *layoutOut = l;
    return {};
}
