#include "tools/qxart/Typeface.h"

#include "tools/qxpkg/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H

namespace qxart {

std::vector<char32_t> CodePoints(std::u16string_view text) {
    std::vector<char32_t> points;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // second unit is skipped by the extra increment.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        points.push_back(c);
    }
    return points;
}

// Owns the library and the face opened from it. The face is released first, because it belongs to
// the library. Either may be null when Open gives up halfway, hence the tests in the destructor.
struct Typeface::Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    int pixelSize = 0;

    ~Face() {
        if (face != nullptr) {
            FT_Done_Face(face);
        }
        if (library != nullptr) {
            FT_Done_FreeType(library);
        }
    }

    void Size(int pixels) {
        // The size is remembered only when FreeType accepts it, so after a failure the next call
        // tries again.
        if (pixels != pixelSize && FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels)) == 0) {
            pixelSize = pixels;
        }
    }
};

namespace {

// A glyph's coverage placed on the line, in pixels from the pen's start and the baseline.
struct PlacedGlyph {
    int left;
    int top;
    int width;
    int rows;
    std::vector<uint8_t> coverage;
};

// Lays the text out in 26.6 pixels: the font's advances, its kerning between each pair, and for
// bold the extra width of the emboldened outline. With `glyphs`, also renders each glyph at its
// fractional pen position. Returns the pen's end.
FT_Pos LayOut(FT_Face face, std::u16string_view text, bool bold, std::vector<PlacedGlyph>* glyphs) {
    FT_Pos pen = 0;
    FT_UInt previous = 0;
    for (char32_t c : CodePoints(text)) {
        // The index is 0 for a character the font lacks. Glyph 0 is then laid out in its place,
        // without kerning on either side.
        FT_UInt index = FT_Get_Char_Index(face, c);
        if (previous != 0 && index != 0 && FT_HAS_KERNING(face)) {
            FT_Vector kern{0, 0};
            if (FT_Get_Kerning(face, previous, index, FT_KERNING_UNFITTED, &kern) == 0) {
                pen += kern.x;
            }
        }
        previous = index;
        // Embedded bitmaps are refused because emboldening and the fractional shift below work on
        // outlines. A glyph that fails to load takes up no width.
        if (FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) != 0) {
            continue;
        }
        FT_GlyphSlot slot = face->glyph;
        // The unrounded advance (16.16), so that rounding does not add up along a line.
        FT_Pos advance = slot->linearHoriAdvance >> 10;
        if (bold) {
            // Emboldening widens the slot's own advance but not the linear one used here, so the
            // difference is added.
            const FT_Pos before = slot->advance.x;
            FT_GlyphSlot_Embolden(slot);
            advance += slot->advance.x - before;
        }
        if (glyphs != nullptr && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
            // The pen is split in two: its fraction shifts the outline before rendering, its whole
            // pixels go into the glyph's left. A pen of 100 shifts by 36/64 of a pixel and places
            // the image from pixel 1.
            FT_Outline_Translate(&slot->outline, pen & 63, 0);
            if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0 &&
                slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
                const FT_Bitmap& b = slot->bitmap;
                PlacedGlyph g{static_cast<int>(pen >> 6) + slot->bitmap_left,
                              -slot->bitmap_top,
                              static_cast<int>(b.width),
                              static_cast<int>(b.rows),
                              {}};
                g.coverage.resize(static_cast<size_t>(g.width) * g.rows);
                // The pixels are copied because the next glyph loaded reuses the slot. Going row
                // by row drops any padding that pitch includes.
                for (int y = 0; y < g.rows; ++y) {
                    std::copy_n(b.buffer + static_cast<ptrdiff_t>(y) * b.pitch, g.width,
                                g.coverage.begin() + static_cast<ptrdiff_t>(y) * g.width);
                }
                glyphs->push_back(std::move(g));
            }
        }
        pen += advance;
    }
    return pen;
}

} // namespace

std::unique_ptr<Typeface> Typeface::Open(const std::filesystem::path& file, std::string* error) {
    // Only a regular file goes to the font library, which would wait for ever on a FIFO.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        *error = errno == ENOENT ? "font " + file.string() + " not found: install the Debian package " +
                                       std::string(kFontPackage) + " (apt-get install " + kFontPackage +
                                       ") or name a font file with --font"
                                 : "cannot open the font " + file.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = "font " + file.string() + " is " + qxpkg::FileTypeName(st.st_mode) + ", not a regular file";
        return nullptr;
    }
    auto face = std::make_unique<Face>();
    if (FT_Init_FreeType(&face->library) != 0) {
        face->library = nullptr;
        *error = "cannot start the font library";
        return nullptr;
    }
    if (FT_New_Face(face->library, file.c_str(), 0, &face->face) != 0 || !FT_IS_SCALABLE(face->face)) {
        *error = "font " + file.string() + " is not an outline font that can be read";
        return nullptr;
    }
    return std::unique_ptr<Typeface>(new Typeface(std::move(face)));
}

Typeface::Typeface(std::unique_ptr<Face> face) : m_face(std::move(face)) {}

// Defined here because destroying m_face needs the complete Face type.
Typeface::~Typeface() = default;

int Typeface::Ascender(const TextStyle& style) const {
    m_face->Size(style.pixelSize);
    // Rounds up, so that the line box is not cut short: 1601 units, just over 25 pixels, give 26.
    return static_cast<int>((m_face->face->size->metrics.ascender + 63) >> 6);
}

int Typeface::Descender(const TextStyle& style) const {
    m_face->Size(style.pixelSize);
    // FreeType's descender is negative below the baseline; negated first, -300 gives 5 pixels.
    return static_cast<int>((-m_face->face->size->metrics.descender + 63) >> 6);
}

int Typeface::Measure(std::u16string_view text, const TextStyle& style) const {
    m_face->Size(style.pixelSize);
    // Adding half a pixel rounds to the nearest: 100 units give 2. Without a glyph list nothing is
    // rendered.
    return static_cast<int>((LayOut(m_face->face, text, style.bold, nullptr) + 32) >> 6);
}

LineImage Typeface::Render(std::u16string_view text, const TextStyle& style) const {
    m_face->Size(style.pixelSize);
    std::vector<PlacedGlyph> glyphs;
    LayOut(m_face->face, text, style.bold, &glyphs);
    int left = INT_MAX;
    int top = INT_MAX;
    int right = INT_MIN;
    int bottom = INT_MIN;
    for (const PlacedGlyph& g : glyphs) {
        // Glyphs without pixels, such as a space, must not stretch the image's bounds.
        if (g.width > 0 && g.rows > 0) {
            left = std::min(left, g.left);
            top = std::min(top, g.top);
            right = std::max(right, g.left + g.width);
            bottom = std::max(bottom, g.top + g.rows);
        }
    }
    LineImage image;
    // With no visible glyph the bounds still hold their starting values. Returning the empty image
    // here also avoids overflow in the subtractions below.
    if (left >= right) {
        return image;
    }
    image.left = left;
    image.top = top;
    image.width = right - left;
    image.height = bottom - top;
    image.coverage.assign(static_cast<size_t>(image.width) * image.height, 0);
    // Glyphs that overlap (a kerned pair) keep the stronger coverage, so no pixel gets darker.
    for (const PlacedGlyph& g : glyphs) {
        for (int y = 0; y < g.rows; ++y) {
            for (int x = 0; x < g.width; ++x) {
                uint8_t& to =
                    image.coverage[static_cast<size_t>(g.top - top + y) * image.width + (g.left - left + x)];
                to = std::max(to, g.coverage[static_cast<size_t>(y) * g.width + x]);
            }
        }
    }
    return image;
}

std::optional<char32_t> Typeface::MissingCharacter(std::u16string_view text) const {
    for (char32_t c : CodePoints(text)) {
        // A newline needs no glyph, since WrapText removes it. The lookup does not depend on the
        // pixel size, so Size is not called.
        if (c != u'\n' && FT_Get_Char_Index(m_face->face, c) == 0) {
            return c;
        }
    }
    return std::nullopt;
}

} // namespace qxart
