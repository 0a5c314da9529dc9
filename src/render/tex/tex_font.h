#pragma once
// MathFonts: the faces the math engine draws with (Latin Modern Math, Latin Modern Roman for \text,
// a CJK face as the fallback) with their metrics in em and the OpenType MATH table read through
// HarfBuzz. Lengths are in em of the base size; callers scale them by the style's size.
#include <QHash>
#include <QRawFont>
#include <QString>

#include <cstdint>
#include <vector>

struct hb_font_t;

namespace tex {

enum Face : uint8_t { MathFace = 0, TextRegular, TextBold, TextItalic, TextBoldItalic, CjkFace, FaceCount };

struct GlyphMetrics {
    double advance = 0, height = 0, depth = 0, italic = 0, topAccent = 0;
    double inkLeft = 0, inkRight = 0;
};

struct GlyphVariant {
    uint32_t glyph = 0;
    double size = 0; // advance along the stretch direction
};

struct GlyphPart {
    uint32_t glyph = 0;
    double startConnector = 0, endConnector = 0, fullAdvance = 0;
    bool extender = false;
};

class MathFonts {
public:
    // The process-wide fonts; nullptr when the math font cannot be found.
    static MathFonts *instance();
    ~MathFonts();

    bool hasGlyph(Face face, char32_t cp, uint32_t *glyph) const;
    GlyphMetrics metrics(Face face, uint32_t glyph) const;
    // The math face's optical variant of a character for script (level 1) or scriptscript (2) size.
    uint32_t scriptGlyph(char32_t cp, uint32_t glyph, int level) const;
    // A MATH constant in em (the two percentages are returned as fractions, e.g. 0.7).
    double constant(int which) const { return m_constants[which]; }
    double xHeight() const { return m_xHeight; }
    std::vector<GlyphVariant> variants(uint32_t glyph, bool vertical) const;
    std::vector<GlyphPart> assembly(uint32_t glyph, bool vertical) const;
    double minConnectorOverlap(bool vertical) const;
    // The face at a pixel size, for painting (cached).
    QRawFont rawFont(Face face, double pixelSize) const;
    bool hasFace(Face face) const { return m_faces[face].hb != nullptr; }

private:
    MathFonts() = default;
    bool load();
    struct FaceData {
        QRawFont raw;  // at pixel size = units per em
        hb_font_t *hb = nullptr;
        double upem = 1000;
    };
    FaceData m_faces[FaceCount];
    std::vector<double> m_constants;
    double m_xHeight = 0.43;
    mutable QHash<uint64_t, GlyphMetrics> m_metricsCache;
    mutable QHash<uint64_t, QRawFont> m_rawCache;
    mutable QHash<uint64_t, uint32_t> m_sstyCache;
};

} // namespace tex
