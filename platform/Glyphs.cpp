/*
 * Turns characters into 8-bit coverage images through FreeType and reports the ascent and descent
 * of the same faces. Both public functions go through one lazily built FontLibrary, which holds a
 * regular and a bold face and a cache of finished glyphs. The pixel size is state of the shared
 * face, so a caller has to select it through Face before loading a glyph or reading metrics.
 * Failures surface as a glyph that is not found or as estimated metrics.
 */
#include "platform/Glyphs.h"

#include <map>
#include <string>
#include <tuple>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace platform {

namespace {

class FontLibrary {
public:
    FontLibrary() {
        if (FT_Init_FreeType(&m_library) != 0) {
            m_library = nullptr;
            return;
        }
        const std::string dir = QX_FONT_DIR;
        LoadFace(dir + "/DejaVuSans.ttf", m_faces[0]);
        LoadFace(dir + "/DejaVuSans-Bold.ttf", m_faces[1]);
    }
    ~FontLibrary() {
        // Faces belong to the library object, so they are released before it.
        for (FT_Face face : m_faces) {
            if (face != nullptr) {
                FT_Done_Face(face);
            }
        }
        if (m_library != nullptr) {
            FT_Done_FreeType(m_library);
        }
    }
    FontLibrary(const FontLibrary&) = delete;
    FontLibrary& operator=(const FontLibrary&) = delete;

    static FontLibrary& Instance() {
        static FontLibrary library;
        return library;
    }

    // The face at a pixel size, or null when it could not be loaded.
    FT_Face Face(int pixelSize, bool bold) {
        FT_Face face = m_faces[bold ? 1 : 0];
        if (face == nullptr || pixelSize <= 0) {
            return nullptr;
        }
        // The size is set only when the face is at another one, since regular requests of mixed
        // sizes share a single face.
        if (face->size->metrics.y_ppem != pixelSize &&
            FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize)) != 0) {
            return nullptr;
        }
        return face;
    }

    const Glyph& Render(char32_t ch, int pixelSize, bool bold) {
        auto key = std::make_tuple(ch, pixelSize, bold);
        auto it = m_cache.find(key);
        if (it != m_cache.end()) {
            return it->second;
        }
        // Map nodes don't move, so the returned reference survives later insertions. Glyphs that
        // were not found are cached too and not tried again.
        return m_cache.emplace(key, Make(ch, pixelSize, bold)).first->second;
    }

private:
    void LoadFace(const std::string& file, FT_Face& face) {
        if (m_library == nullptr || FT_New_Face(m_library, file.c_str(), 0, &face) != 0) {
            face = nullptr;
        }
    }

    Glyph Make(char32_t ch, int pixelSize, bool bold) {
        Glyph glyph;
        FT_Face face = Face(pixelSize, bold);
        if (face == nullptr) {
            return glyph;
        }
        FT_UInt index = FT_Get_Char_Index(face, ch);
        // Index 0 is the font's missing-glyph shape; leaving here keeps found false instead of
        // returning that shape.
        if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0 ||
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
            return glyph;
        }
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        glyph.found = true;
        glyph.width = static_cast<int>(bitmap.width);
        glyph.rows = static_cast<int>(bitmap.rows);
        glyph.left = slot->bitmap_left;
        glyph.top = slot->bitmap_top;
        // Advances are in 1/64 pixel; adding 32 rounds to nearest, so 608 (9.5 pixels) becomes 640
        // >> 6 = 10.
        glyph.advance = static_cast<int>((slot->advance.x + 32) >> 6);
        glyph.coverage.resize(static_cast<size_t>(glyph.width) * static_cast<size_t>(glyph.rows));
        for (int y = 0; y < glyph.rows; ++y) {
            // Rows are pitch bytes apart, which may differ from the width, while coverage is
            // packed without gaps.
            const unsigned char* row = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
            for (int x = 0; x < glyph.width; ++x) {
                uint8_t value = 0;
                if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
                    // Stretches the grey levels to 0..255: with 17 levels, 8 becomes 8 * 255 / 16
                    // = 127.
                    value = static_cast<uint8_t>(row[x] * 255 /
                                                 (bitmap.num_grays > 1 ? bitmap.num_grays - 1 : 1));
                } else if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
                    // Eight pixels per byte, leftmost in the high bit: x = 10 is bit 5 of byte 1.
                    value = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
                }
                glyph.coverage[static_cast<size_t>(y) * static_cast<size_t>(glyph.width) +
                               static_cast<size_t>(x)] = value;
            }
        }
        return glyph;
    }

    FT_Library m_library = nullptr;
    FT_Face m_faces[2] = {nullptr, nullptr};
    std::map<std::tuple<char32_t, int, bool>, Glyph> m_cache;
};

} // namespace

const Glyph& RenderGlyph(char32_t ch, int pixelSize, bool bold) {
    return FontLibrary::Instance().Render(ch, pixelSize, bold);
}

FaceMetrics MetricsOfFace(int pixelSize, bool bold) {
    FT_Face face = FontLibrary::Instance().Face(pixelSize, bold);
    if (face == nullptr) {
        // Without the font file: the usual proportions of a sans-serif face.
        return FaceMetrics{(pixelSize * 4 + 2) / 5, (pixelSize + 2) / 5};
    }
    // FreeType's descender is negative below the baseline, hence the sign change before rounding.
    return FaceMetrics{static_cast<int>((face->size->metrics.ascender + 32) >> 6),
                       static_cast<int>((-face->size->metrics.descender + 32) >> 6)};
}

} // namespace platform
