/*
 * Converts between sRGB and OKLCh and finds the sRGB colour for a hue, chroma and tone. solve()
 * does the main work: it turns the tone into a luminance, lets atLuminance() search for the OKLab
 * lightness that has it, and lowers the chroma until the result fits sRGB. TonalPalette fixes hue
 * and chroma and remembers the tones it has solved. Luminance is computed on linear channels, so
 * 8-bit values pass through linearize() on the way in and delinearize() on the way out.
 */
#include "tonal_color.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace TonalColor {

namespace {
struct Rgb {
    double r, g, b;
};

// Channels fall outside 0..1 when the colour lies beyond sRGB; they are left unclamped because
// inGamut() needs to see that.
Rgb oklabToLinear(double L, double a, double b)
{
    const double l_ = L + 0.3963377774 * a + 0.2158037573 * b;
    const double m_ = L - 0.1055613458 * a - 0.0638541728 * b;
    const double s_ = L - 0.0894841775 * a - 1.2914855480 * b;
    const double l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
    return {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
            -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
            -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
}

double luminance(const Rgb &c)
{
    return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
}

bool inGamut(const Rgb &c)
{
    // Lets colours on the very edge pass despite rounding; delinearize() clamps the tiny excess.
    constexpr double eps = 1e-7;
    return c.r >= -eps && c.r <= 1 + eps && c.g >= -eps && c.g <= 1 + eps && c.b >= -eps
        && c.b <= 1 + eps;
}

int delinearize(double v)
{
    v = std::clamp(v, 0.0, 1.0);
    const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    return std::clamp(int(std::lround(s * 255.0)), 0, 255);
}

// OKLab lightness whose colour at (a, b) has luminance y; luminance grows with L for
// every colour near the sRGB gamut, so bisection finds it.
Rgb atLuminance(double a, double b, double y)
{
    // For a grey, a and b are 0 and L is the cube root of y: 0.1125 leads to about 0.483.
    double lo = 0, hi = 1;
    Rgb c{};
    for (int i = 0; i < 22; ++i) { // 2^-22 in L: far below one 8-bit step
        const double mid = 0.5 * (lo + hi);
        c = oklabToLinear(mid, a, b);
        (luminance(c) < y ? lo : hi) = mid;
    }
    return oklabToLinear(0.5 * (lo + hi), a, b);
}
} // namespace

double linearize(int channel8)
{
    const double s = channel8 / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

double relativeLuminance(QRgb rgb)
{
    return 0.2126 * linearize(qRed(rgb)) + 0.7152 * linearize(qGreen(rgb))
        + 0.0722 * linearize(qBlue(rgb));
}

double contrastRatio(QRgb a, QRgb b)
{
    const double ya = relativeLuminance(a), yb = relativeLuminance(b);
    return (std::max(ya, yb) + 0.05) / (std::min(ya, yb) + 0.05);
}

double lstarFromY(double y)
{
    constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
    // The two branches meet at L* 8, since k * e = 216 / 27, which is why yFromLstar() switches at
    // 8.
    return y > e ? 116.0 * std::cbrt(y) - 16.0 : k * y;
}

double yFromLstar(double lstar)
{
    constexpr double k = 24389.0 / 27.0;
    if (lstar > 8.0) {
        const double f = (lstar + 16.0) / 116.0;
        return f * f * f;
    }
    return lstar / k;
}

double toneOf(QRgb rgb)
{
    return lstarFromY(relativeLuminance(rgb));
}

Lch toLch(QRgb rgb)
{
    const double r = linearize(qRed(rgb)), g = linearize(qGreen(rgb)), b = linearize(qBlue(rgb));
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    const double L = 0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s;
    const double A = 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s;
    const double B = 0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s;
    double hue = std::atan2(B, A) * 180.0 / std::numbers::pi;
    // atan2 gives -180..180, so -90 becomes 270. For greys the hue is little more than rounding
    // noise.
    if (hue < 0)
        hue += 360.0;
    return {L, std::hypot(A, B), hue};
}

QRgb solve(double hue, double chroma, double tone)
{
    if (tone <= 0.0)
        return qRgb(0, 0, 0);
    if (tone >= 100.0)
        return qRgb(255, 255, 255);
    const double y = yFromLstar(tone);
    const double rad = hue * std::numbers::pi / 180.0;
    const double ca = std::cos(rad), sa = std::sin(rad);
    auto at = [&](double c) { return atLuminance(c * ca, c * sa, y); };

    Rgb best = at(0.0);
    if (chroma > 0.0) {
        const Rgb full = at(chroma);
        if (inGamut(full)) {
            best = full;
        } else {
            // lo stays displayable and hi does not, and best is the last colour that fitted. The
            // lightness is solved anew for each chroma, so the tone holds while the chroma
            // shrinks.
            double lo = 0.0, hi = chroma;
            for (int i = 0; i < 14; ++i) { // chroma to a few 1e-5
                const double mid = 0.5 * (lo + hi);
                const Rgb c = at(mid);
                if (inGamut(c)) {
                    lo = mid;
                    best = c;
                } else {
                    hi = mid;
                }
            }
        }
    }
    return qRgb(delinearize(best.r), delinearize(best.g), delinearize(best.b));
}

} // namespace TonalColor

TonalPalette TonalPalette::fromColor(QRgb rgb)
{
    const auto lch = TonalColor::toLch(rgb);
    return TonalPalette(lch.hue, lch.chroma);
}

QRgb TonalPalette::tone(double t) const
{
    // The key is the tone in tenths: 40.02 and 40.04 both give 400 and share the colour of
    // whichever was asked for first. Solving can take 16 searches of 23 conversions each, which
    // the cache saves on later calls. This const method writes to the cache, so threads sharing
    // one palette need a lock.
    const int key = int(std::lround(t * 10.0));
    const auto it = m_cache.constFind(key);
    if (it != m_cache.cend())
        return *it;
    const QRgb c = TonalColor::solve(m_hue, m_chroma, t);
    m_cache.insert(key, c);
    return c;
}
