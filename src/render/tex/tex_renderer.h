#pragma once
// TexRenderer: the facade of the math engine. Lays out a TeX formula and paints it.
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QString>

class QPainter;

struct TexLayout {
    bool ok = false;
    QString error;     // parser or layout message when !ok
    QSizeF size;       // in pixels
    qreal baseline = 0; // distance from the top to the baseline, in pixels
};

class TexRenderer {
public:
    static TexRenderer &instance();
    // pixelSize: the font size of the surrounding text; display: display style (\[..\], $$..$$)
    TexLayout layout(const QString &tex, qreal pixelSize, bool display) const;
    // Paints with the top-left corner at `topLeft`; returns the layout used.
    TexLayout paint(QPainter *painter, QPointF topLeft, const QString &tex, qreal pixelSize,
                    bool display, const QColor &color) const;
    // Convenience: a transparent image of the formula (device pixel ratio applied).
    QImage renderImage(const QString &tex, qreal pixelSize, bool display, const QColor &color,
                       qreal devicePixelRatio = 1.0, TexLayout *layoutOut = nullptr) const;
};
