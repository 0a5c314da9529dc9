#pragma once
// TexRenderer: the facade of the math engine. Lays out a TeX formula and paints it.
// Parsing, layout and painting are separate layers (tex_parser, tex_layout, this facade);
// results are cached by formula, size, style, colour and pixel ratio. Thread-safe.
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QString>

class QPainter;

struct TexLayout {
    bool ok = false;
    QString error;     // parser or layout message when !ok
    QSizeF size;       // in pixels: the box plus any ink that reaches outside it
    qreal baseline = 0; // distance from the top to the baseline, in pixels
    // The TeX box in pixels: its width and its extent above and below the baseline.
    qreal advance = 0;
    qreal ascent = 0;
    qreal descent = 0;
    // Where the box's baseline starts, relative to the top-left corner of `size`.
    QPointF origin;
};

class TexRenderer {
public:
    static TexRenderer &instance();
    // pixelSize: the font size of the surrounding text; display: display style (\[..\], $$..$$),
    // otherwise text style.
    TexLayout layout(const QString &tex, qreal pixelSize, bool display) const;
    // Paints with the top-left corner at `topLeft`; returns the layout used. Draws nothing when
    // the formula does not parse.
    TexLayout paint(QPainter *painter, QPointF topLeft, const QString &tex, qreal pixelSize,
                    bool display, const QColor &color) const;
    // Convenience: a transparent image of the formula (device pixel ratio applied).
    QImage renderImage(const QString &tex, qreal pixelSize, bool display, const QColor &color,
                       qreal devicePixelRatio = 1.0, TexLayout *layoutOut = nullptr) const;
    // False when the math font is not installed (every formula then fails with a message).
    bool available() const;
    // Drops the cached layouts and images (memory pressure, benchmarks).
    void clearCache() const;
};
