/*
 * Turns a TeX formula into pixels in two stages. lookup parses it and lays it out once in em
 * units, then toLayout and paintEntry multiply that shared result by the pixel size, so a new size
 * or colour needs no new parse. The layout cache holds the em-unit entries and the image cache
 * holds finished pictures, both for the whole process. The public methods that reach fonts or
 * caches take engineMutex first and keep it until they return; the helpers rely on that and lock
 * nothing themselves. breakLines works on its arguments alone and needs no lock.
 */
#include "tex_renderer.h"

#include "tex_font.h"
#include "tex_layout.h"
#include "tex_parser.h"

#include <QCache>
#include <QGlyphRun>
#include <QMutex>
#include <QPainter>

#include <cmath>
#include <memory>

namespace {

using namespace tex;

// A formula in em units, shared by all sizes and colours.
struct Entry {
    bool ok = false;
    QString error;
    LaidOutFormula f;
    // Copied from the parser even when the formula failed.
    int equations = 0;
};

// Sides longer than this are refused rather than allocated (QImage's own limit).
constexpr qreal kMaxImageSide = 32767;

// Guards the fonts and both caches. It is not recursive, so a public method that holds it must
// call the helpers and not another locking method, or it deadlocks.
QMutex &engineMutex()
{
    static QMutex m;
    return m;
}

// The cache holds shared entries so that a paint never copies a layout.
struct CachedEntry {
    std::shared_ptr<const Entry> entry;
};

// Capacity is 2000 cost units, not entries: lookup charges 1 plus one for each full 64 runs and
// rules, so a layout with 130 of them costs 3.
QCache<QString, CachedEntry> &layoutCache()
{
    static QCache<QString, CachedEntry> c(2000);
    return c;
}

// A picture at the kMaxFormulaPixels limit takes 16 MiB and costs 16385 of the 49152 units, so two
// such pictures fit but not three.
QCache<QString, QImage> &imageCache()
{
    static QCache<QString, QImage> c(48 * 1024); // cost in KiB
    return c;
}

std::shared_ptr<const Entry> lookup(const QString &tex, bool display, int firstEquation = 1)
{
    // The style letter leads the key because the same source is laid out differently in display
    // and text style. A first number other than 1 goes in front, as in "3#Dx", which cannot clash
    // with a plain key since those start with D or T.
    QString key = (display ? QLatin1Char('D') : QLatin1Char('T')) + tex;
    if (firstEquation != 1)
        key = QString::number(firstEquation) + QLatin1Char('#') + key;
    if (CachedEntry *cached = layoutCache().object(key))
        return cached->entry;
    auto e = std::make_shared<Entry>();
    MathFonts *fonts = MathFonts::instance();
    if (!fonts) { // not cached: the fonts may become available once the application runs
        e->error = QStringLiteral("Math font (Latin Modern Math) not available");
        return e;
    }
    {
        ParseResult p = parseFormula(tex, firstEquation);
        e->equations = p.equations;
        if (!p.ok) {
            e->error = p.error;
        } else {
            e->f = layoutFormula(p.list, p.tag, display ? 0 : 1, *fonts);
            // A NaN or infinite dimension would spread into the pixel sizes and the image
            // allocation, so it becomes an ordinary failure here.
            e->ok = std::isfinite(e->f.width) && std::isfinite(e->f.height) && std::isfinite(e->f.depth);
            if (!e->ok)
                e->error = QStringLiteral("Formula could not be laid out");
        }
    }
    // Parse failures are stored too, so a bad formula that is asked for repeatedly is not parsed
    // each time.
    const int cost = 1 + int(e->f.runs.size() + e->f.rules.size()) / 64;
    layoutCache().insert(key, new CachedEntry{e}, cost);
    // Returns the local pointer rather than the cached one, because QCache may delete an object
    // during its own insert when the cost is too high.
    return e;
}

// Scales em to pixels and widens the box to hold ink outside it. With width 2, inkLeft -0.1,
// inkRight 2.3 and px 20, the size is 48 wide, origin.x is 2 and advance stays 40.
TexLayout toLayout(const Entry &e, qreal px)
{
    TexLayout l;
    l.ok = e.ok;
    l.error = e.error;
    l.equations = e.equations;
    if (!e.ok)
        return l;
    const LaidOutFormula &f = e.f;
    const double left = std::min(0.0, f.inkLeft);
    const double right = std::max(f.width, f.inkRight);
    const double top = std::max(f.height, f.inkTop);
    const double bottom = std::max(f.depth, f.inkBottom);
    l.size = QSizeF((right - left) * px, (top + bottom) * px);
    l.baseline = top * px;
    l.origin = QPointF(-left * px, top * px);
    l.advance = f.width * px;
    l.ascent = f.height * px;
    l.descent = f.depth * px;
    l.breaks.reserve(qsizetype(f.breaks.size()));
    // Breaks are measured from the box's start, so they shift by the ink on its left: in the
    // example above, a break at 1 em lands at 22 pixels.
    for (double b : f.breaks)
        l.breaks.append((b - left) * px);
    return l;
}

// origin is the start of the baseline, not the top-left corner; callers add TexLayout::origin to
// get it.
void paintEntry(QPainter *p, QPointF origin, const Entry &e, qreal px, const QColor &color)
{
    MathFonts *fonts = MathFonts::instance();
    if (!fonts || !e.ok)
        return;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const qreal dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;
    for (const GlyphRunEm &r : e.f.runs) {
        QGlyphRun run;
        run.setRawFont(fonts->rawFont(Face(r.face), px * r.size));
        QList<quint32> ids(r.glyphs.begin(), r.glyphs.end());
        QList<QPointF> pos;
        pos.reserve(ids.size());
        for (size_t i = 0; i < r.glyphs.size(); ++i)
            pos.append(QPointF(r.xs[i] * px, r.ys[i] * px));
        run.setGlyphIndexes(ids);
        run.setPositions(pos);
        // A colour of 0 means the run has none of its own and takes the caller's; rules follow the
        // same convention.
        p->setPen(r.color ? QColor::fromRgba(r.color) : color);
        p->drawGlyphRun(origin, run);
    }
    // One device pixel in the painter's units: 0.5 at a ratio of 2, and 1 for ratios of 1 or less.
    const qreal minRule = 1.0 / std::max<qreal>(dpr, 1.0);
    for (const RuleEm &r : e.f.rules) {
        QRectF rect(origin.x() + r.x * px, origin.y() + r.y * px, r.w * px, r.h * px);
        if (r.diagonal) {
            p->setPen(QPen(r.color ? QColor::fromRgba(r.color) : color, std::max<qreal>(r.thickness * px, minRule),
                           Qt::SolidLine, Qt::FlatCap));
            if (r.diagonal == 1)
                p->drawLine(rect.bottomLeft(), rect.topRight());
            else
                p->drawLine(rect.topLeft(), rect.bottomRight());
            continue;
        }
        // Grows the rule about its centre: a height of 0.4 with minRule 1 moves both edges out by
        // 0.3.
        if (rect.height() < minRule) // hairlines stay visible
            rect.adjust(0, (rect.height() - minRule) / 2, 0, -(rect.height() - minRule) / 2);
        if (rect.width() < minRule)
            rect.adjust((rect.width() - minRule) / 2, 0, -(rect.width() - minRule) / 2, 0);
        p->fillRect(rect, r.color ? QColor::fromRgba(r.color) : color);
    }
    p->restore();
}

} // namespace

TexRenderer &TexRenderer::instance()
{
    static TexRenderer r;
    return r;
}

bool TexRenderer::available() const
{
    QMutexLocker lock(&engineMutex());
    return MathFonts::instance() != nullptr;
}

void TexRenderer::clearCache() const
{
    QMutexLocker lock(&engineMutex());
    layoutCache().clear();
    imageCache().clear();
}

// Lays out with first number 1 and applies no pixel limit, so the size can differ from what
// renderImage reports for another number or a huge formula.
TexLayout TexRenderer::layout(const QString &tex, qreal pixelSize, bool display) const
{
    QMutexLocker lock(&engineMutex());
    return toLayout(*lookup(tex, display), pixelSize);
}

TexLayout TexRenderer::paint(QPainter *painter, QPointF topLeft, const QString &tex, qreal pixelSize, bool display,
                             const QColor &color, int firstEquation) const
{
    QMutexLocker lock(&engineMutex());
    const std::shared_ptr<const Entry> e = lookup(tex, display, firstEquation);
    const TexLayout l = toLayout(*e, pixelSize);
    // A null painter just measures.
    if (l.ok && painter)
        paintEntry(painter, topLeft + l.origin, *e, pixelSize, color);
    return l;
}

QImage TexRenderer::renderImage(const QString &tex, qreal pixelSize, bool display, const QColor &color,
                                qreal devicePixelRatio, TexLayout *layoutOut, int firstEquation) const
{
    QMutexLocker lock(&engineMutex());
    const std::shared_ptr<const Entry> e = lookup(tex, display, firstEquation);
    TexLayout l = toLayout(*e, pixelSize);
    if (devicePixelRatio <= 0 || !std::isfinite(devicePixelRatio))
        devicePixelRatio = 1.0;
    QImage image;
    if (l.ok) {
        const qreal asked = pixelSize;
        qreal w = std::ceil(l.size.width() * devicePixelRatio);
        qreal h = std::ceil(l.size.height() * devicePixelRatio);
        // Pixels grow with the square of the size, hence the root. 4000 x 4000 gives a shrink of
        // 0.512 and is drawn smaller; 5000 x 5000 gives 0.41 and is refused.
        if (w * h > kMaxFormulaPixels) {
            // too many pixels: drawn smaller, down to a size that still reads; else refused
            const qreal shrink = std::sqrt(kMaxFormulaPixels / (w * h));
            if (shrink < kMinFormulaScale) {
                l = TexLayout{};
                l.error = QStringLiteral("Formula too large to draw");
            } else {
                pixelSize *= shrink;
                l = toLayout(*e, pixelSize);
                w = std::ceil(l.size.width() * devicePixelRatio);
                h = std::ceil(l.size.height() * devicePixelRatio);
                while (w * h > kMaxFormulaPixels) { // rounding up may overshoot by a row
                    pixelSize *= 0.99;
                    l = toLayout(*e, pixelSize);
                    w = std::ceil(l.size.width() * devicePixelRatio);
                    h = std::ceil(l.size.height() * devicePixelRatio);
                }
                l.scale = pixelSize / asked;
            }
        }
        // Tested separately from the pixel count, since a long thin formula passes that one: 40000
        // x 20 is only 800000 pixels.
        if (l.ok && (w > kMaxImageSide || h > kMaxImageSide)) {
            l = TexLayout{};
            l.error = QStringLiteral("Formula too large to draw");
        } else if (l.ok) {
            // Uses the size after shrinking, which is the size drawn. The formula is filled in
            // last, because a "%1" inside it would otherwise be replaced by a later arg call.
            const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6")
                                    .arg(display ? 'D' : 'T')
                                    .arg(pixelSize)
                                    .arg(color.rgba())
                                    .arg(devicePixelRatio)
                                    .arg(firstEquation)
                                    .arg(tex);
            if (QImage *cached = imageCache().object(key)) {
                image = *cached;
            } else {
                // A formula with no extent still gets a 1 x 1 image, as a QImage with a zero side
                // is null and cannot be painted on.
                image = QImage(int(std::max<qreal>(w, 1)), int(std::max<qreal>(h, 1)),
                               QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::transparent);
                // Must precede the painter, which then works in logical pixels like the layout.
                image.setDevicePixelRatio(devicePixelRatio);
                {
                    // The block ends the painter before the image is copied into the cache.
                    QPainter p(&image);
                    p.setRenderHint(QPainter::Antialiasing);
                    p.setRenderHint(QPainter::TextAntialiasing);
                    paintEntry(&p, l.origin, *e, pixelSize, color);
                }
                imageCache().insert(key, new QImage(image), int(1 + image.sizeInBytes() / 1024));
            }
        }
    }
    // Written on failure as well, so the caller gets the error along with a null image.
    if (layoutOut)
        *layoutOut = l;
    return image;
}

// Needs breaks in ascending order. For breaks 40, 90, 130, a width of 160 and maxWidth 100, the
// break at 130 is too far, so the line ends at 90; the result is [0, 90) and [90, 160). A failed
// layout gives no lines, any other at least one.
QList<QPair<qreal, qreal>> TexRenderer::breakLines(const TexLayout &layout, qreal maxWidth)
{
    QList<QPair<qreal, qreal>> lines;
    if (!layout.ok)
        return lines;
    const qreal end = layout.size.width();
    qreal from = 0, lastBreak = -1;
    for (qreal b : layout.breaks) {
        if (b <= from)
            continue;
        // Cuts at the previous break, the last one that fitted. Without one after the line's
        // start, the piece runs on whole.
        if (b - from > maxWidth && lastBreak > from) {
            lines.append({from, lastBreak});
            from = lastBreak;
        }
        lastBreak = b;
    }
    // The stretch after the last break has not been measured yet and may need one more cut.
    if (end - from > maxWidth && lastBreak > from) {
        lines.append({from, lastBreak});
        from = lastBreak;
    }
    lines.append({from, end});
    return lines;
}
