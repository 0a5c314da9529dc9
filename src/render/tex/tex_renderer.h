#pragma once
// TexRenderer: the facade of the math engine. Lays out a TeX formula and paints it.
// Parsing, layout and painting are separate layers (tex_parser, tex_layout, this facade);
// results are cached by formula, size, style, colour and pixel ratio. Thread-safe.
#include <QColor>
#include <QImage>
#include <QList>
#include <QPair>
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
    // x (pixels from the left of `size`) where a display formula may break onto a new line:
    // after a top-level relation or binary operator and its space, as TeX breaks.
    QList<qreal> breaks;
    // Rows the formula numbered (numbered environments), from the first number it was given.
    int equations = 0;
    // renderImage drew the formula smaller than asked to keep within kMaxFormulaPixels.
    qreal scale = 1.0;
};

// A formula's picture holds at most this many pixels (device pixels): larger ones are drawn
// smaller, down to kMinFormulaScale of the asked size, and refused beyond that.
constexpr qreal kMaxFormulaPixels = 4.0 * 1024 * 1024;
constexpr qreal kMinFormulaScale = 0.5;

class TexRenderer {
public:
    static TexRenderer &instance();
    // pixelSize: the font size of the surrounding text; display: display style (\[..\], $$..$$),
    // otherwise text style.
    TexLayout layout(const QString &tex, qreal pixelSize, bool display) const;
    // Paints with the top-left corner at `topLeft`; returns the layout used. Draws nothing when
    // the formula does not parse. firstEquation as for renderImage.
    TexLayout paint(QPainter *painter, QPointF topLeft, const QString &tex, qreal pixelSize,
                    bool display, const QColor &color, int firstEquation = 1) const;
    // Cuts a laid-out display formula into lines no wider than maxWidth (pixels) at its
    // breaks, greedily as TeX fills lines: each line is the [from, to) range of x in pixels.
    // A piece wider than maxWidth between two breaks stays whole (it scrolls).
    static QList<QPair<qreal, qreal>> breakLines(const TexLayout &layout, qreal maxWidth);
    // Convenience: a transparent image of the formula (device pixel ratio applied).
    // firstEquation: the number that the first row of a numbered environment gets.
    QImage renderImage(const QString &tex, qreal pixelSize, bool display, const QColor &color,
                       qreal devicePixelRatio = 1.0, TexLayout *layoutOut = nullptr,
                       int firstEquation = 1) const;
    // False when the math font is not installed (every formula then fails with a message).
    bool available() const;
    // Drops the cached layouts and images (memory pressure, benchmarks).
    void clearCache() const;
};
