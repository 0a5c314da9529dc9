#pragma once
// Colour arithmetic of the scheme generator. A colour is addressed by hue and chroma
// taken from OKLCh (a perceptually even hue circle) and by tone = CIELAB L*, the
// perceived lightness that alone decides the WCAG contrast of two colours. Fixing the
// tones of a pair of roles therefore fixes their contrast whatever the hue, which is
// what makes the generated schemes readable by construction.
#include <QColor>
#include <QHash>

namespace TonalColor {

struct Lch {
    double lightness = 0; // OKLab L, 0..1
    double chroma = 0;    // OKLCh C, about 0..0.37 inside sRGB
    double hue = 0;       // degrees, 0..360
};

double linearize(int channel8);            // sRGB 0..255 -> linear 0..1
double relativeLuminance(QRgb rgb);        // WCAG relative luminance (= CIE Y)
double contrastRatio(QRgb a, QRgb b);      // WCAG contrast ratio, 1..21
double lstarFromY(double y);               // CIE Y 0..1 -> L* 0..100
double yFromLstar(double lstar);           // L* 0..100 -> CIE Y 0..1
double toneOf(QRgb rgb);                   // L* of an sRGB colour
Lch toLch(QRgb rgb);

// The sRGB colour of the given hue and tone with the largest chroma not above `chroma`
// that sRGB can show (hue and tone kept, chroma given up first).
QRgb solve(double hue, double chroma, double tone);

} // namespace TonalColor

// One hue and chroma at every tone: the source of a family of roles (primary, its
// container, the colours on them...).
class TonalPalette {
public:
    TonalPalette() = default;
    TonalPalette(double hue, double chroma) : m_hue(hue), m_chroma(chroma) {}
    static TonalPalette fromColor(QRgb rgb);
    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }
    QRgb tone(double t) const;

private:
    double m_hue = 0;
    double m_chroma = 0;
    mutable QHash<int, QRgb> m_cache;
};
