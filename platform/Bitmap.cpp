/*
 * Keeps bitmaps of 1, 8, 16 and 24 bits a pixel in memory and gives access to them as COLORREF
 * values. BitmapObject owns the pixel bytes and the palette and creates the one surface that fits
 * its depth. DibSurface turns coordinates into a row address, and its subclasses convert runs of
 * pixels between stored form and colour. The surface holds a pointer to the bytes and, for the
 * indexed depths, a reference to the palette, so both must stay in place while it is in use.
 */
#include "platform/Gdi.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <unordered_map>

namespace platform {

namespace {

// Pixels of a DIB: rows padded to 4 bytes, bottom-up when the DIB says so. Each format reads and
// writes runs of pixels within a row; a single pixel is a run of one.
class DibSurface : public Surface {
public:
    DibSurface(BYTE* bits, int width, int height, int stride, bool bottomUp)
        : m_bits(bits), m_width(width), m_height(height), m_stride(stride), m_bottomUp(bottomUp) {}
    int Width() const override { return m_width; }
    int Height() const override { return m_height; }
    // Outside the bitmap the colour is 0, black, and SetPixel does nothing there.
    COLORREF GetPixel(int x, int y) const override {
        COLORREF color = 0;
        if (Inside(x, y)) {
            Read(Row(y), x, std::span<COLORREF>(&color, 1));
        }
        return color;
    }
    void SetPixel(int x, int y, COLORREF color) override {
        if (Inside(x, y)) {
            Fill(Row(y), x, 1, color & 0x00FFFFFF);
        }
    }
    // The row calls do not clip as the single-pixel calls do: the caller must keep y and the whole
    // run from x inside the bitmap.
    void ReadRow(int x, int y, std::span<COLORREF> out) const override { Read(Row(y), x, out); }
    void WriteRow(int x, int y, std::span<const COLORREF> colors) override { Write(Row(y), x, colors); }
    void FillRow(int x, int y, int count, COLORREF color) override {
        Fill(Row(y), x, count, color & 0x00FFFFFF);
    }

protected:
    // A run of pixels from column x of a row, inside the row. Fill's colour comes with its high
    // byte cleared; Write clears it where the format would keep it.
    virtual void Read(const BYTE* row, int x, std::span<COLORREF> out) const = 0;
    virtual void Write(BYTE* row, int x, std::span<const COLORREF> colors) = 0;
    virtual void Fill(BYTE* row, int x, int count, COLORREF color) = 0;

private:
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < m_width && y < m_height; }
    BYTE* Row(int y) const {
        int line = m_bottomUp ? m_height - 1 - y : y;
        return m_bits + static_cast<size_t>(line) * static_cast<size_t>(m_stride);
    }

    BYTE* m_bits;
    int m_width;
    int m_height;
    int m_stride;
    bool m_bottomUp;
};

COLORREF FromQuad(const RGBQUAD& q) {
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

// The squared distance orders colours as the true one would, without a root. It is at most 3 * 255
// * 255 = 195075, below the starting value in Nearest.
int Distance(COLORREF a, COLORREF b) {
    int dr = GetRValue(a) - GetRValue(b);
    int dg = GetGValue(a) - GetGValue(b);
    int db = GetBValue(a) - GetBValue(b);
    return dr * dr + dg * dg + db * db;
}

// 1- and 8-bit pixels: indices into the palette. A colour written is stored as its nearest entry;
// an index past the palette reads as black.
class IndexedSurface : public DibSurface {
public:
    IndexedSurface(BYTE* bits, int width, int height, int stride, bool bottomUp, int bitCount,
                   const std::vector<RGBQUAD>& palette)
        : DibSurface(bits, width, height, stride, bottomUp), m_bitCount(bitCount), m_palette(palette) {
        // The table is filled once, so a later change of the palette would not show in Read, nor
        // in answers Nearest has already cached.
        for (size_t i = 0; i < m_palette.size() && i < m_colors.size(); ++i) {
            m_colors[i] = FromQuad(m_palette[i]);
        }
    }

protected:
    void Read(const BYTE* row, int x, std::span<COLORREF> out) const override {
        if (m_bitCount == 1) {
            for (size_t i = 0; i < out.size(); ++i, ++x) {
                // The leftmost pixel is the highest bit: x = 10 lies in byte 1 and is shifted
                // right by 7 - 2 = 5.
                out[i] = m_colors[(row[x / 8] >> (7 - x % 8)) & 1];
            }
            return;
        }
        const BYTE* p = row + x;
        for (COLORREF& c : out) {
            // A byte is at most 255, so the table of 256 entries needs no range check.
            c = m_colors[*p++];
        }
    }
    void Write(BYTE* row, int x, std::span<const COLORREF> colors) override {
        // Runs of one colour are the common case: look the nearest entry up once for each.
        COLORREF last = 0;
        BYTE index = 0;
        // Without this flag a run that begins with black would match the initial value of last and
        // be stored as index 0, even where that entry is another colour.
        bool known = false;
        for (size_t i = 0; i < colors.size(); ++i, ++x) {
            const COLORREF color = colors[i] & 0x00FFFFFF;
            if (!known || color != last) {
                index = Nearest(color);
                last = color;
                known = true;
            }
            Put(row, x, index);
        }
    }
    void Fill(BYTE* row, int x, int count, COLORREF color) override {
        const BYTE index = Nearest(color);
        // Pixels of 8 bits have a byte each and are set in one go; 1-bit pixels share bytes and go
        // through Put one by one.
        if (m_bitCount == 8) {
            std::fill_n(row + x, count, index);
            return;
        }
        for (int i = 0; i < count; ++i) {
            Put(row, x + i, index);
        }
    }

private:
    void Put(BYTE* row, int x, BYTE index) const {
        if (m_bitCount == 1) {
            // Changes the pixel's own bit and keeps the seven others: x = 10 sets or clears 0x80
            // >> 2 = 0x20 in byte 1.
            BYTE bit = static_cast<BYTE>(0x80 >> (x % 8));
            row[x / 8] = static_cast<BYTE>(index != 0 ? row[x / 8] | bit : row[x / 8] & ~bit);
        } else {
            row[x] = index;
        }
    }
    // Searches the palette once for each new colour and remembers the answer. On a tie the lower
    // index wins, and an empty palette gives 0. With black and white, grey 128 is 3 * 128 * 128 =
    // 49152 from black and 3 * 127 * 127 = 48387 from white, so it is stored as white.
    BYTE Nearest(COLORREF color) {
        auto found = m_cache.find(color);
        if (found != m_cache.end()) {
            return found->second;
        }
        BYTE best = 0;
        int bestDistance = 1 << 30;
        for (size_t i = 0; i < m_palette.size(); ++i) {
            int d = Distance(color, FromQuad(m_palette[i]));
            if (d < bestDistance) {
                bestDistance = d;
                best = static_cast<BYTE>(i);
            }
        }
        m_cache.emplace(color, best);
        return best;
    }

    int m_bitCount;
    const std::vector<RGBQUAD>& m_palette;
    std::array<COLORREF, 256> m_colors{}; // the palette as colours; black past its end
    std::unordered_map<COLORREF, BYTE> m_cache;
};

// 16-bit pixels, red 0xF800, green 0x07E0, blue 0x001F. Reading widens each channel to 8 bits by
// repeating its top bits, so white stays white and black stays black.
class Rgb565Surface : public DibSurface {
public:
    using DibSurface::DibSurface;

protected:
    void Read(const BYTE* row, int x, std::span<COLORREF> out) const override {
        const BYTE* p = row + 2 * static_cast<size_t>(x);
        for (COLORREF& c : out) {
            // The low byte comes first in memory; joining two bytes also avoids an unaligned
            // 16-bit access.
            unsigned v = static_cast<unsigned>(p[0] | (p[1] << 8));
            unsigned r = (v >> 11) & 0x1F;
            unsigned g = (v >> 5) & 0x3F;
            unsigned b = v & 0x1F;
            c = RGB(static_cast<BYTE>((r << 3) | (r >> 2)), static_cast<BYTE>((g << 2) | (g >> 4)),
                    static_cast<BYTE>((b << 3) | (b >> 2)));
            p += 2;
        }
    }
    void Write(BYTE* row, int x, std::span<const COLORREF> colors) override {
        BYTE* p = row + 2 * static_cast<size_t>(x);
        for (COLORREF color : colors) {
            Put(p, Pack(color));
            p += 2;
        }
    }
    void Fill(BYTE* row, int x, int count, COLORREF color) override {
        const unsigned v = Pack(color);
        BYTE* p = row + 2 * static_cast<size_t>(x);
        for (int i = 0; i < count; ++i) {
            Put(p, v);
            p += 2;
        }
    }

private:
    // Drops the low 3, 2 and 3 bits without rounding. A stored red of 16 is read as 132 and packs
    // back to 132 >> 3 = 16, so a copied pixel keeps its value. The high byte of the colour is not
    // used, so Write need not clear it.
    static unsigned Pack(COLORREF color) {
        return ((GetRValue(color) >> 3u) << 11) | ((GetGValue(color) >> 2u) << 5) | (GetBValue(color) >> 3u);
    }
    static void Put(BYTE* p, unsigned v) {
        p[0] = static_cast<BYTE>(v);
        p[1] = static_cast<BYTE>(v >> 8);
    }
};

// 24-bit pixels: blue, green, red bytes.
class Rgb24Surface : public DibSurface {
public:
    using DibSurface::DibSurface;

protected:
    void Read(const BYTE* row, int x, std::span<COLORREF> out) const override {
        const BYTE* p = row + 3 * static_cast<size_t>(x);
        for (COLORREF& c : out) {
            c = RGB(p[2], p[1], p[0]);
            p += 3;
        }
    }
    void Write(BYTE* row, int x, std::span<const COLORREF> colors) override {
        BYTE* p = row + 3 * static_cast<size_t>(x);
        for (COLORREF color : colors) {
            Put(p, color);
            p += 3;
        }
    }
    void Fill(BYTE* row, int x, int count, COLORREF color) override {
        BYTE* p = row + 3 * static_cast<size_t>(x);
        for (int i = 0; i < count; ++i) {
            Put(p, color);
            p += 3;
        }
    }

private:
    // A DIB keeps its pixels as blue, green, red.
    static void Put(BYTE* p, COLORREF color) {
        p[0] = GetBValue(color);
        p[1] = GetGValue(color);
        p[2] = GetRValue(color);
    }
};

// Rounds a row up to whole 32-bit units: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 = 8
// units, thus 32 bytes. The product is 64-bit so that a large width does not overflow it.
int StrideFor(int width, int bitCount) {
    return static_cast<int>(((static_cast<int64_t>(width) * bitCount + 31) / 32) * 4);
}

// Index 0 is black and 1 is white, so a set bit shows white when a 1-bit bitmap comes without a
// palette.
std::vector<RGBQUAD> BlackAndWhite() {
    return {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
}

} // namespace

BitmapObject::BitmapObject(int width, int height, int bitCount, bool bottomUp, std::vector<RGBQUAD> palette)
    : m_bitCount(bitCount), m_stride(0), m_bottomUp(bottomUp), m_palette(std::move(palette)) {
    // Refuses other depths before memory is taken, so the default branch of the switch below
    // stands for 24 bits alone.
    if (width <= 0 || height <= 0 || (bitCount != 1 && bitCount != 8 && bitCount != 16 && bitCount != 24)) {
        throw std::invalid_argument("bitmap size or depth");
    }
    m_stride = StrideFor(width, bitCount);
    // The storage must have its final size before its address goes to the surface, since another
    // resize could move it. Zero bytes mean black at 16 and 24 bits, and palette entry 0 at 1 and
    // 8.
    m_bits.assign(static_cast<size_t>(m_stride) * static_cast<size_t>(height), 0);
    BYTE* bits = m_bits.data();
    switch (bitCount) {
    case 1:
    case 8:
        if (m_palette.empty() && bitCount == 1) {
            m_palette = BlackAndWhite();
        }
        // Can only shorten the palette, to 2 or 256 entries, so that an index found by Nearest
        // fits the pixel. It must come before the surface is made, which copies the colours at
        // once. An 8-bit bitmap given no palette stays without one, and its pixels read as black.
        m_palette.resize(std::min<size_t>(m_palette.size(), size_t{1} << bitCount));
        m_surface =
            std::make_unique<IndexedSurface>(bits, width, height, m_stride, bottomUp, bitCount, m_palette);
        break;
    case 16:
        // Pixels of this depth hold their channels themselves, so a palette passed in is dropped.
        m_palette.clear();
        m_surface = std::make_unique<Rgb565Surface>(bits, width, height, m_stride, bottomUp);
        break;
    default:
        m_palette.clear();
        m_surface = std::make_unique<Rgb24Surface>(bits, width, height, m_stride, bottomUp);
        break;
    }
}

int BitmapObject::Width() const {
    return m_surface->Width();
}

int BitmapObject::Height() const {
    return m_surface->Height();
}

} // namespace platform
