/*
 * Loads one math face, four text faces and an optional CJK face, and answers questions about their
 * glyphs in em. Each entry of the face table pairs a QRawFont for painting with a HarfBuzz font
 * for measuring, and load() must set its units per em before anything is scaled by them. The
 * shared instance is built on first use; the lookups after that are const calls, several of which
 * fill hash caches. Those caches take no lock, so calls must not overlap between threads.
 */
#include "tex_font.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>

#include <hb-ot.h>
#include <hb.h>

namespace tex {

namespace {

const char *const kMathFontFiles[] = {
    "/usr/share/texmf/fonts/opentype/public/lm-math/latinmodern-math.otf",
    "/usr/share/fonts/opentype/lm-math/latinmodern-math.otf",
    "/usr/local/share/fonts/latinmodern-math.otf",
    "/Library/Fonts/latinmodern-math.otf",
};

const char *const kTextFontDirs[] = {
    "/usr/share/texmf/fonts/opentype/public/lm/",
    "/usr/share/fonts/opentype/lm/",
};

// The search ends at the first path that opens, even if that file has no bytes. load() treats an
// empty result as a missing font and goes on to the font database.
QByteArray readFirst(const QStringList &paths)
{
    for (const QString &p : paths) {
        QFile f(p);
        if (f.open(QIODevice::ReadOnly))
            return f.readAll();
    }
    return {};
}

void destroyByteArray(void *p) { delete static_cast<QByteArray *>(p); }

// HarfBuzz calls this when the face needs a table, with `user` being the QRawFont given to
// hbFromRawFont. The four bytes of the tag become the table name, so 0x4D415448 gives "MATH".
hb_blob_t *tableFromRawFont(hb_face_t *, hb_tag_t tag, void *user)
{
    auto *raw = static_cast<QRawFont *>(user);
    const char name[5] = {char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag), 0};
    auto *data = new QByteArray(raw->fontTable(name));
    // Qt returns an empty array for an absent table, and null tells HarfBuzz the same. No blob has
    // taken over the heap copy yet, so it has to be deleted here.
    if (data->isEmpty()) {
        delete data;
        return nullptr;
    }
    return hb_blob_create(data->constData(), unsigned(data->size()), HB_MEMORY_MODE_READONLY, data,
                          destroyByteArray);
}

// A HarfBuzz font over the bytes of a font file (kept alive by the blob).
hb_font_t *hbFromData(const QByteArray &bytes)
{
    // QByteArray shares its data, so this heap copy only holds a reference that keeps the bytes
    // alive once the caller's array is gone. The blob owns the copy and frees it through
    // destroyByteArray.
    auto *copy = new QByteArray(bytes);
    hb_blob_t *blob = hb_blob_create(copy->constData(), unsigned(copy->size()), HB_MEMORY_MODE_READONLY,
                                     copy, destroyByteArray);
    hb_face_t *face = hb_face_create(blob, 0);
    // The face now holds its own reference to the blob, as the font will to the face. Dropping the
    // local references leaves the returned font as the sole owner of the chain, so one
    // hb_font_destroy frees it all.
    hb_blob_destroy(blob);
    hb_font_t *font = hb_font_create(face);
    hb_face_destroy(face);
    return font;
}

hb_font_t *hbFromRawFont(QRawFont *raw)
{
    // The face keeps the bare pointer and may ask for tables long after this returns. The QRawFont
    // must outlive the font and stay at the same address, which is why load() passes entries of
    // m_faces and not locals.
    hb_face_t *face = hb_face_create_for_tables(tableFromRawFont, raw, nullptr);
    hb_font_t *font = hb_font_create(face);
    hb_face_destroy(face);
    return font;
}

} // namespace

MathFonts *MathFonts::instance()
{
    // Fonts need the GUI application's font database; without one there is nothing to load yet.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return nullptr;
    // The initializer runs once, so a failed load is remembered as nullptr and not tried again.
    // The application check comes first so that an early call does not use up this one attempt.
    static MathFonts *fonts = [] {
        auto *f = new MathFonts;
        if (!f->load()) {
            delete f;
            return static_cast<MathFonts *>(nullptr);
        }
        return f;
    }();
    return fonts;
}

MathFonts::~MathFonts()
{
    // A text face that fell back to the math font holds a reference of its own, so one release per
    // non-null entry balances the counts. This runs before the QRawFont members are destroyed,
    // while the table callback can still read them.
    for (auto &f : m_faces)
        if (f.hb)
            hb_font_destroy(f.hb);
}

bool MathFonts::load()
{
    // Math face: from a known file, else from whatever the font database resolves.
    QStringList mathPaths;
    for (const char *p : kMathFontFiles)
        mathPaths << QString::fromLatin1(p);
    const QByteArray mathData = readFirst(mathPaths);
    FaceData &math = m_faces[MathFace];
    if (!mathData.isEmpty()) {
        math.raw = QRawFont(mathData, 1000);
        if (math.raw.isValid())
            math.hb = hbFromData(mathData);
    }
    if (!math.hb) {
        QFont qf(QStringLiteral("Latin Modern Math"));
        math.raw = QRawFont::fromFont(qf);
        // The database can answer with a substitute when the family is not installed, so the
        // resolved name is checked as well.
        if (!math.raw.isValid() || !math.raw.familyName().contains(QLatin1String("Math")))
            return false;
        math.hb = hbFromRawFont(&math.raw);
    }
    // Layout depends on the MATH table. On false, instance() deletes the object and the destructor
    // releases what was created so far.
    if (!hb_ot_math_has_data(hb_font_get_face(math.hb)))
        return false;

    const struct {
        Face face;
        const char *file;
        const char *family;
        QFont::Weight weight;
        bool italic;
    } texts[] = {
        {TextRegular, "lmroman10-regular.otf", "Latin Modern Roman", QFont::Normal, false},
        {TextBold, "lmroman10-bold.otf", "Latin Modern Roman", QFont::Bold, false},
        {TextItalic, "lmroman10-italic.otf", "Latin Modern Roman", QFont::Normal, true},
        {TextBoldItalic, "lmroman10-bolditalic.otf", "Latin Modern Roman", QFont::Bold, true},
    };
    for (const auto &t : texts) {
        QStringList paths;
        for (const char *dir : kTextFontDirs)
            paths << QString::fromLatin1(dir) + QString::fromLatin1(t.file);
        const QByteArray data = readFirst(paths);
        FaceData &fd = m_faces[t.face];
        if (!data.isEmpty()) {
            fd.raw = QRawFont(data, 1000);
            if (fd.raw.isValid())
                fd.hb = hbFromData(data);
        }
        if (!fd.hb) {
            QFont qf(QString::fromLatin1(t.family));
            qf.setWeight(t.weight);
            qf.setItalic(t.italic);
            qf.setPixelSize(1000);
            // Resolved into a local first, so that a substitute family is dropped without touching
            // fd.raw.
            QRawFont raw = QRawFont::fromFont(qf);
            if (raw.isValid() && raw.familyName().startsWith(QLatin1String("Latin Modern"))) {
                fd.raw = raw;
                fd.hb = hbFromRawFont(&fd.raw);
            }
        }
        if (!fd.hb) { // the math face carries upright Latin letters too
            fd.raw = math.raw;
            fd.hb = hb_font_reference(math.hb);
        }
    }

    // CJK fallback (and anything else the text faces lack).
    for (const char *family : {"Noto Serif CJK SC", "Noto Sans CJK SC", "Noto Sans CJK JP", "Source Han Serif SC",
                               "PingFang SC", "Hiragino Sans GB", "WenQuanYi Micro Hei"}) {
        QFont qf(QString::fromLatin1(family));
        qf.setPixelSize(1000);
        QRawFont raw = QRawFont::fromFont(qf, QFontDatabase::SimplifiedChinese);
        // Asking for a common Chinese character rejects a substitute font that lacks them. If no
        // family passes, the entry keeps a null hb and hasGlyph() returns false for it.
        if (raw.isValid() && raw.supportsCharacter(QChar(0x4E2D))) {
            m_faces[CjkFace].raw = raw;
            m_faces[CjkFace].hb = hbFromRawFont(&m_faces[CjkFace].raw);
            break;
        }
    }

    for (auto &f : m_faces) {
        if (!f.hb)
            continue;
        f.upem = hb_face_get_upem(hb_font_get_face(f.hb));
        if (f.upem <= 0)
            f.upem = 1000;
    }

    // `math` refers into m_faces, so this reads the value the loop above has just set; read
    // earlier, it would still be the default of 1000.
    const double upem = math.upem;
    m_constants.resize(HB_OT_MATH_CONSTANT_RADICAL_DEGREE_BOTTOM_RAISE_PERCENT + 1);
    // The loop relies on the constants being numbered from 0 up to the last one named here.
    // Percentages are divided by 100 (70 becomes 0.7), lengths by the units per em (250 of 1000
    // becomes 0.25).
    for (int i = 0; i <= HB_OT_MATH_CONSTANT_RADICAL_DEGREE_BOTTOM_RAISE_PERCENT; ++i) {
        const double v = hb_ot_math_get_constant(math.hb, hb_ot_math_constant_t(i));
        const bool percent = i == HB_OT_MATH_CONSTANT_SCRIPT_PERCENT_SCALE_DOWN
            || i == HB_OT_MATH_CONSTANT_SCRIPT_SCRIPT_PERCENT_SCALE_DOWN
            || i == HB_OT_MATH_CONSTANT_RADICAL_DEGREE_BOTTOM_RAISE_PERCENT;
        m_constants[i] = percent ? v / 100.0 : v / upem;
    }
    if (m_constants[HB_OT_MATH_CONSTANT_SCRIPT_PERCENT_SCALE_DOWN] <= 0)
        m_constants[HB_OT_MATH_CONSTANT_SCRIPT_PERCENT_SCALE_DOWN] = 0.7;
    if (m_constants[HB_OT_MATH_CONSTANT_SCRIPT_SCRIPT_PERCENT_SCALE_DOWN] <= 0)
        m_constants[HB_OT_MATH_CONSTANT_SCRIPT_SCRIPT_PERCENT_SCALE_DOWN] = 0.5;
    uint32_t x = 0;
    if (hasGlyph(MathFace, U'x', &x))
        m_xHeight = metrics(MathFace, x).height;
    return true;
}

bool MathFonts::hasGlyph(Face face, char32_t cp, uint32_t *glyph) const
{
    const FaceData &f = m_faces[face];
    if (!f.hb)
        return false;
    hb_codepoint_t g = 0;
    // Glyph 0 is the font's missing-glyph shape and counts as absent. `*glyph` is written only on
    // success, so a caller can try several faces with one variable.
    if (!hb_font_get_nominal_glyph(f.hb, cp, &g) || g == 0)
        return false;
    *glyph = g;
    return true;
}

GlyphMetrics MathFonts::metrics(Face face, uint32_t glyph) const
{
    const uint64_t key = (uint64_t(face) << 32) | glyph;
    auto it = m_metricsCache.constFind(key);
    if (it != m_metricsCache.constEnd())
        return *it;
    const FaceData &f = m_faces[face];
    GlyphMetrics m;
    if (f.hb) {
        const double s = 1.0 / f.upem;
        m.advance = hb_font_get_glyph_h_advance(f.hb, glyph) * s;
        hb_glyph_extents_t ext{};
        if (hb_font_get_glyph_extents(f.hb, glyph, &ext)) {
            // HarfBuzz extents have y pointing up and a negative height. With y_bearing 700,
            // height -900 and 1000 units per em, the glyph gets height 0.7 and depth 0.2. A glyph
            // that floats above the baseline gets a negative depth.
            m.height = ext.y_bearing * s;
            m.depth = -(ext.y_bearing + ext.height) * s;
            m.inkLeft = ext.x_bearing * s;
            m.inkRight = (ext.x_bearing + ext.width) * s;
        }
        if (face == MathFace) {
            m.italic = hb_ot_math_get_glyph_italics_correction(f.hb, glyph) * s;
            m.topAccent = hb_ot_math_get_glyph_top_accent_attachment(f.hb, glyph) * s;
        } else {
            m.topAccent = m.advance / 2;
        }
    }
    m_metricsCache.insert(key, m);
    return m;
}

uint32_t MathFonts::scriptGlyph(char32_t cp, uint32_t glyph, int level) const
{
    if (level <= 0)
        return glyph;
    // The key leaves out `glyph`, so callers must pass the math face's nominal glyph for `cp`;
    // another one could be answered from an earlier call.
    const uint64_t key = (uint64_t(cp) << 8) | uint64_t(level);
    auto it = m_sstyCache.constFind(key);
    if (it != m_sstyCache.constEnd())
        return *it;
    hb_buffer_t *buf = hb_buffer_create();
    hb_buffer_add_utf32(buf, reinterpret_cast<const uint32_t *>(&cp), 1, 0, 1);
    hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
    hb_buffer_set_script(buf, HB_SCRIPT_COMMON);
    hb_buffer_set_language(buf, hb_language_from_string("en", -1));
    const hb_feature_t feature{HB_TAG('s', 's', 't', 'y'), unsigned(level), 0, unsigned(-1)};
    hb_shape(m_faces[MathFace].hb, buf, &feature, 1);
    unsigned n = 0;
    hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buf, &n);
    // The shaped result counts only if it is exactly one real glyph; otherwise the unscripted
    // glyph is kept.
    const uint32_t result = (n == 1 && info[0].codepoint) ? info[0].codepoint : glyph;
    hb_buffer_destroy(buf);
    m_sstyCache.insert(key, result);
    return result;
}

std::vector<GlyphVariant> MathFonts::variants(uint32_t glyph, bool vertical) const
{
    const FaceData &f = m_faces[MathFace];
    hb_ot_math_glyph_variant_t buf[32];
    unsigned count = 32;
    // `count` goes in as the room in the buffer and comes back as the number written, so at most
    // 32 variants are returned.
    hb_ot_math_get_glyph_variants(f.hb, glyph, vertical ? HB_DIRECTION_BTT : HB_DIRECTION_LTR, 0, &count, buf);
    std::vector<GlyphVariant> out;
    out.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        out.push_back({buf[i].glyph, buf[i].advance / f.upem});
    return out;
}

std::vector<GlyphPart> MathFonts::assembly(uint32_t glyph, bool vertical) const
{
    const FaceData &f = m_faces[MathFace];
    hb_ot_math_glyph_part_t buf[16];
    unsigned count = 16;
    hb_position_t italic = 0;
    // Parts come in drawing order, bottom to top when vertical, and Layouter::assemble() places
    // them in that order. The italic correction is required by the call but not used.
    hb_ot_math_get_glyph_assembly(f.hb, glyph, vertical ? HB_DIRECTION_BTT : HB_DIRECTION_LTR, 0, &count, buf,
                                  &italic);
    std::vector<GlyphPart> out;
    out.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        out.push_back({buf[i].glyph, buf[i].start_connector_length / f.upem, buf[i].end_connector_length / f.upem,
                       buf[i].full_advance / f.upem, bool(buf[i].flags & HB_OT_MATH_GLYPH_PART_FLAG_EXTENDER)});
    return out;
}

double MathFonts::minConnectorOverlap(bool vertical) const
{
    const FaceData &f = m_faces[MathFace];
    return hb_ot_math_get_min_connector_overlap(f.hb, vertical ? HB_DIRECTION_BTT : HB_DIRECTION_LTR) / f.upem;
}

QRawFont MathFonts::rawFont(Face face, double pixelSize) const
{
    // Sizes are keyed in steps of 1/64 pixel: 12.0 and 12.003 both give 768 and share one entry,
    // made at whichever size came first.
    const uint64_t key = (uint64_t(face) << 40) | uint64_t(qRound64(pixelSize * 64) & 0xFFFFFFFFFFll);
    auto it = m_rawCache.constFind(key);
    if (it != m_rawCache.constEnd())
        return *it;
    QRawFont r = m_faces[face].raw;
    r.setPixelSize(pixelSize);
    // The whole cache is dropped once it passes 256 entries, so continuous zooming cannot grow it
    // without end. Fonts are returned by value, so those already handed out stay valid.
    if (m_rawCache.size() > 256)
        m_rawCache.clear();
    m_rawCache.insert(key, r);
    return r;
}

} // namespace tex
