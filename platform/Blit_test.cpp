// Blits, stretches and fills between every kind of surface the screens use, at several origins,
// sizes and clips, checked pixel by pixel against a reference worked out here from the surfaces'
// own bytes: what each pixel reads before, which source pixel it shows, what its format keeps.
#include "platform/Gdi.h"
#include "platform/Session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Each case builds Picture objects whose pixels are noise, decodes their bytes before the call,
// works out the expected pixels, makes one drawing call and decodes again. The expected list
// starts as the destination's old pixels, and an entry changes only where the DC may draw and the
// rectangle covers it; the new value goes through Picture::Stored, which knows what each format
// can hold. The decoding here does its own pixel arithmetic, so an error in the platform's row
// reading or writing can't cancel itself out. For screens the change counter must also grow by the
// number of pixels whose value differs. The snapshots have to be taken before the call, because a
// blit within one surface overwrites its own source.
enum class Kind { Mono, Indexed, Rgb565, Rgb24, Screen };

// Names the format in the trace of a failing case; the default branch stands for Screen.
const char* NameOf(Kind kind) {
    switch (kind) {
    case Kind::Mono:
        return "1-bit";
    case Kind::Indexed:
        return "8-bit";
    case Kind::Rgb565:
        return "5-6-5";
    case Kind::Rgb24:
        return "24-bit";
    default:
        return "screen";
    }
}

// How a window DC onto the screen sits: its client origin and the parts it may draw on. Memory DCs
// draw on the whole bitmap.
enum class Clip {
    Whole,       // origin (0, 0), the whole screen
    Client,      // origin (1, 1), inside a one-pixel border
    Overlapping, // origin (2, 1), three overlapping parts, two running off the screen
    Nothing,     // nothing visible
};

// COLORREF has red in its lowest byte while RGBQUAD stores blue first, so the channels are moved
// one by one. ColourOf is the way back and ignores the reserved byte.
RGBQUAD Quad(COLORREF c) {
    return RGBQUAD{GetBValue(c), GetGValue(c), GetRValue(c), 0};
}

COLORREF ColourOf(const RGBQUAD& q) {
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

// A two-colour palette that is not black and white, so that 1-bit pixels go through it.
std::vector<RGBQUAD> MonoPalette() {
    return {Quad(RGB(200, 30, 20)), Quad(RGB(250, 240, 200))};
}

// 40 colours, entry 17 the same as entry 3 (a colour is stored as the first of equal entries);
// indices 40 and up read as black.
std::vector<RGBQUAD> IndexedPalette() {
    std::vector<RGBQUAD> palette;
    for (int i = 0; i < 40; ++i) {
        // The factors spread the entries over the colour cube. Entry 3 is (159, 291 % 256, 93) =
        // (159, 35, 93), the colour that one of the fill cases asks for by value.
        palette.push_back(Quad(RGB(i * 53 % 256, i * 97 % 256, i * 31 % 256)));
    }
    // Entry 17 would otherwise be (133, 113, 15). Changing the formula or this line also means
    // changing the fill case that uses the doubled colour.
    palette[17] = palette[3];
    return palette;
}

// A hash of position and seed in unsigned arithmetic, where overflow wraps by definition. The same
// seed gives the same picture on each run, so a failing case fails again at the same pixel.
uint32_t Noise(int x, int y, uint32_t seed) {
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^ seed;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return h ^ (h >> 15);
}

// A surface under test, with the DC that draws on it and the reference's view of its bytes.
class Picture {
public:
    // A screen gets a window DC with the origin and visible parts that the clip stands for; the
    // other kinds get a memory DC with a new bitmap selected, and the clip is ignored for them.
    Picture(Kind kind, int width, int height, Clip clip, uint32_t seed)
        : m_kind(kind), m_width(width), m_height(height) {
        if (kind == Kind::Screen) {
            m_screen = std::make_unique<platform::Screen>(width, height);
            // Has to come before CreateWindowDC, which is given the origin and visible parts set
            // here.
            Place(clip);
            m_dc = platform::CreateWindowDC(*m_screen, m_origin, m_visible, nullptr);
        } else {
            MakeBitmap();
            m_dc = CreateCompatibleDC(nullptr);
            m_old = SelectObject(m_dc, m_bitmap);
        }
        // Comes last because it writes through m_screen or m_bits, and one of these is set by the
        // branch above.
        Scribble(seed);
    }
    // The old bitmap goes back into the DC first, since GDI does not allow deleting a bitmap that
    // is still selected. The screen is a member and so is destroyed after this body, when the DC
    // on it is already gone.
    ~Picture() {
        if (m_bitmap != nullptr) {
            SelectObject(m_dc, m_old);
            DeleteObject(m_bitmap);
        }
        DeleteDC(m_dc);
    }
    // A copy would hold the same handles and delete the DC and the bitmap a second time.
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    HDC Dc() const { return m_dc; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    POINT Origin() const { return m_origin; }
    // Bitmaps have no counter and give 0, so a comparison of two values says something only for a
    // screen.
    uint64_t Changes() const { return m_screen != nullptr ? m_screen->Changes() : 0; }

    // Every pixel as its bytes give it, rows top-down.
    std::vector<COLORREF> Decoded() const {
        // Pixel (x, y) ends up at index y * width + x; the tests and SamePixels rely on this
        // order.
        std::vector<COLORREF> all;
        for (int y = 0; y < m_height; ++y) {
            for (int x = 0; x < m_width; ++x) {
                all.push_back(Decode(x, y));
            }
        }
        return all;
    }
    // What a pixel reads after the colour was written to it.
    COLORREF Stored(COLORREF c) const {
        // The top byte of a COLORREF is no part of the colour and must not make two equal colours
        // compare as different.
        c &= 0x00FFFFFF;
        switch (m_kind) {
        case Kind::Mono:
        case Kind::Indexed: {
            const RGBQUAD* best = nullptr;
            int bestDistance = 0;
            for (const RGBQUAD& q : m_palette) {
                const int dr = GetRValue(c) - q.rgbRed;
                const int dg = GetGValue(c) - q.rgbGreen;
                const int db = GetBValue(c) - q.rgbBlue;
                const int d = dr * dr + dg * dg + db * db;
                // Nearest entry by squared distance, where the strict comparison keeps the first
                // of equals. RGB(240, 240, 240) on the 1-bit palette is 94100 away from entry 0
                // and 1700 from entry 1, so it reads as (250, 240, 200).
                if (best == nullptr || d < bestDistance) {
                    best = &q;
                    bestDistance = d;
                }
            }
            return ColourOf(*best);
        }
        case Kind::Rgb565: {
            // The low bits are lost, and reading fills them by repeating the high ones, so that
            // full intensity stays 255. RGB(7, 250, 129) becomes 0, 62, 16 and reads as (0, 251,
            // 132).
            const unsigned r = GetRValue(c) >> 3;
            const unsigned g = GetGValue(c) >> 2;
            const unsigned b = GetBValue(c) >> 3;
            return RGB((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2));
        }
        default:
            return c;
        }
    }
    // Whether drawing through the DC may touch a pixel of the surface.
    bool Drawable(int x, int y) const {
        if (m_screen == nullptr) {
            return true;
        }
        // One containing part is enough, however many overlap there. The list is empty for
        // Clip::Nothing, so no pixel is drawable then.
        for (const RECT& r : m_visible) {
            if (r.Contains(x, y)) {
                return true;
            }
        }
        return false;
    }

private:
    int BitCount() const {
        switch (m_kind) {
        case Kind::Mono:
            return 1;
        case Kind::Indexed:
            return 8;
        case Kind::Rgb565:
            return 16;
        default:
            return 24;
        }
    }
    // Bytes per row, rounded up to a multiple of four as DIB rows are. A 13-pixel row takes (13 +
    // 31) / 32 * 4 = 4 bytes at 1 bit and (312 + 31) / 32 * 4 = 40 at 24 bits, one of them
    // padding.
    int Stride() const { return (m_width * BitCount() + 31) / 32 * 4; }

    void MakeBitmap() {
        // BITMAPINFO declares room for a single colour, so this block puts space for 256 right
        // behind the header and is passed in its place. The braces zero what is not set below.
        struct {
            BITMAPINFOHEADER header;
            RGBQUAD table[256];
        } info{};
        info.header = {sizeof(BITMAPINFOHEADER),
                       m_width,
                       m_height,
                       1,
                       static_cast<WORD>(BitCount()),
                       BI_RGB,
                       0,
                       0,
                       0,
                       0,
                       0};
        if (m_kind == Kind::Mono || m_kind == Kind::Indexed) {
            m_palette = m_kind == Kind::Mono ? MonoPalette() : IndexedPalette();
            // Gives the table's real length, 2 or 40. Without it an 8-bit bitmap would have 256
            // entries, and the indices from 40 up would no longer lie past the palette.
            info.header.biClrUsed = static_cast<DWORD>(m_palette.size());
            std::copy(m_palette.begin(), m_palette.end(), info.table);
        } else if (m_kind == Kind::Rgb565) {
            // With BI_BITFIELDS three DWORD masks for red, green and blue take the place of the
            // colour table. Plain BI_RGB at 16 bits would mean 5-5-5.
            info.header.biCompression = BI_BITFIELDS;
            const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
            std::memcpy(info.table, masks, sizeof masks);
        } else {
            m_bottomUp = false; // the 24-bit bitmaps are top-down, the others bottom-up
            // A negative height is how a DIB header asks for top-down rows. It has to agree with
            // m_bottomUp, or Row would address the picture upside down.
            info.header.biHeight = -m_height;
        }
        void* bits = nullptr;
        // The call hands back the address of the bitmap's own pixel memory. Scribble and Decode
        // work on it directly, and it is valid only as long as the bitmap exists.
        m_bitmap = CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS,
                                    &bits, nullptr, 0);
        EXPECT_NE(m_bitmap, nullptr);
        // Row steps through memory by the stride computed here, so the bitmap has to use the same
        // one.
        EXPECT_EQ(m_bitmap->Stride(), Stride());
        m_bits = static_cast<BYTE*>(bits);
    }

    // Sets the origin and visible parts of a screen's DC, both in surface coordinates. Bitmaps
    // don't come here and keep the origin (0, 0).
    void Place(Clip clip) {
        const LONG w = m_width;
        const LONG h = m_height;
        switch (clip) {
        case Clip::Whole:
            m_visible = {{0, 0, w, h}};
            break;
        case Clip::Client:
            m_origin = {1, 1};
            m_visible = {{1, 1, w - 1, h - 1}};
            break;
        case Clip::Overlapping:
            m_origin = {2, 1};
            // Pixel (6, 4) lies in the first, second and fourth part. The third runs off the top
            // and right, the fourth off the right and bottom, so drawing has to be cut to the
            // surface as well as to the parts.
            m_visible = {{0, 0, 9, 6}, {5, 3, 14, 9}, {12, -2, 30, 4}, {6, 4, w + 5, h + 3}};
            break;
        case Clip::Nothing:
            break;
        }
    }

    // The first byte of a row counted from the top. In a bottom-up bitmap 7 rows high, row 0 is
    // the seventh in memory.
    BYTE* Row(int y) const {
        return m_bits + static_cast<size_t>(m_bottomUp ? m_height - 1 - y : y) * Stride();
    }

    COLORREF Decode(int x, int y) const {
        if (m_screen != nullptr) {
            // The screen's bytes are read as three per pixel, red first, with no padding between
            // rows.
            const uint8_t* p = m_screen->Rgb().data() + 3 * (static_cast<size_t>(y) * m_width + x);
            return RGB(p[0], p[1], p[2]);
        }
        const BYTE* row = Row(y);
        switch (m_kind) {
        case Kind::Mono:
            // The leftmost of the eight pixels in a byte is its highest bit: x = 9 is in byte 1,
            // shifted down by 6.
            return ColourOf(m_palette[(row[x / 8] >> (7 - x % 8)) & 1]);
        case Kind::Indexed:
            // Scribble writes indices up to 44 into a 40-entry palette, so the bound check is
            // reached.
            return row[x] < m_palette.size() ? ColourOf(m_palette[row[x]]) : 0;
        case Kind::Rgb565: {
            // The low byte comes first in memory; red is the top five bits of the assembled value.
            const unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
            const unsigned r = v >> 11;
            const unsigned g = (v >> 5) & 0x3F;
            const unsigned b = v & 0x1F;
            return RGB((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2));
        }
        default:
            // A 24-bit DIB stores blue, green, red.
            return RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
        }
    }

    // Fills the surface with a different value at every pixel, straight into its bytes.
    void Scribble(uint32_t seed) {
        for (int y = 0; y < m_height; ++y) {
            for (int x = 0; x < m_width; ++x) {
                const uint32_t n = Noise(x, y, seed);
                if (m_screen != nullptr) {
                    // Goes through the surface's own setter, unlike the bitmaps below. The tests
                    // read the change counter only after construction, so this filling is not part
                    // of their counts.
                    m_screen->SetPixel(x, y, n & 0x00FFFFFF);
                    continue;
                }
                BYTE* row = Row(y);
                switch (m_kind) {
                case Kind::Mono:
                    // Sets or clears one bit and leaves the seven neighbours in the byte alone.
                    row[x / 8] = static_cast<BYTE>((n & 1) != 0 ? row[x / 8] | (0x80 >> (x % 8))
                                                                : row[x / 8] & ~(0x80 >> (x % 8)));
                    break;
                case Kind::Indexed:
                    row[x] = static_cast<BYTE>(n % 45); // some past the palette
                    break;
                case Kind::Rgb565:
                    row[2 * x] = static_cast<BYTE>(n);
                    row[2 * x + 1] = static_cast<BYTE>(n >> 8);
                    break;
                default:
                    row[3 * x] = static_cast<BYTE>(n);
                    row[3 * x + 1] = static_cast<BYTE>(n >> 8);
                    row[3 * x + 2] = static_cast<BYTE>(n >> 16);
                    break;
                }
            }
        }
    }

    Kind m_kind;
    int m_width;
    int m_height;
    // Set for Kind::Screen only. Whether it is null decides how pixels are read and written and
    // where drawing is allowed.
    std::unique_ptr<platform::Screen> m_screen;
    HBITMAP m_bitmap = nullptr;
    // Points into m_bitmap's memory, which the bitmap owns; null for a screen.
    BYTE* m_bits = nullptr;
    bool m_bottomUp = true;
    // Filled for the 1-bit and 8-bit kinds only; Stored needs at least one entry there.
    std::vector<RGBQUAD> m_palette;
    // Added to a logical coordinate, it gives the surface coordinate.
    POINT m_origin{};
    // Used for screens only; parts may overlap and reach past the edges.
    std::vector<RECT> m_visible;
    HDC m_dc = nullptr;
    // What the memory DC held before m_bitmap, kept for the destructor to put back.
    HGDIOBJ m_old = nullptr;
};

// Counts the pixels that differ, and names the first.
::testing::AssertionResult SamePixels(const Picture& p, const std::vector<COLORREF>& expected) {
    const std::vector<COLORREF> actual = p.Decoded();
    size_t wrong = 0;
    std::string first;
    for (size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] != expected[i]) {
            if (wrong++ == 0) {
                // Turns the index back into a position: in a picture 13 wide, index 30 is (4, 2).
                first = "(" + std::to_string(i % p.Width()) + ", " + std::to_string(i / p.Width()) +
                        ") reads " + std::to_string(actual[i]) + ", not " + std::to_string(expected[i]);
            }
        }
    }
    if (wrong == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << wrong << " pixels wrong, first " << first;
}

// Both lists must be equally long. The count serves as the expected growth of the change counter
// and as proof that a case draws something.
size_t Differing(const std::vector<COLORREF>& a, const std::vector<COLORREF>& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        n += a[i] != b[i] ? 1 : 0;
    }
    return n;
}

class BlitTest : public ::testing::Test {
protected:
    // Built before the test body and destroyed after it, so the Pictures a test makes come and go
    // within one session.
    platform::Session m_session{platform::BootConfig{}};
};

// An empty Side, as the cases within one surface have for their source, is never turned into a
// Picture.
struct Side {
    Kind kind;
    Clip clip;
    SIZE size{}; // sources only: destinations are of SizeOf(kind)
};

// A position and a size, where RECT has two corners; the column x + width is already outside.
struct Area {
    int x, y, width, height;
};

// The two areas and the operation go to StretchBlt unchanged. When they have the same size the
// case covers the unscaled path, otherwise the nearest-neighbour maps.
struct BlitCase {
    const char* what;
    Side to;
    Side from;  // ignored when the blit is within one surface
    Area drawn; // the destination rectangle, logical
    Area shown; // the source rectangle, logical
    DWORD rop;
    bool within = false; // source and destination are the same surface
};

// Destination bitmaps are 13 x 7 and the screen 17 x 9: odd widths, and a 1-bit row of two bytes.
SIZE SizeOf(Kind kind) {
    return kind == Kind::Screen ? SIZE{17, 9} : SIZE{13, 7};
}

// Works out the result of each blit from snapshots, then checks the pixels, the change counter
// and, where it makes sense, that a second identical blit is without effect.
TEST_F(BlitTest, EveryBlitGivesThePixelsOfTheReference) {
    using enum Kind;
    using enum Clip;
    const BlitCase cases[] = {
        {"a full-screen bitmap from (-1, -1)",
         {Screen, Client},
         {Indexed, Whole, {17, 9}},
         {-1, -1, 17, 9},
         {0, 0, 17, 9},
         SRCCOPY},
        {"the back buffer onto the screen",
         {Screen, Whole},
         {Rgb565, Whole, {17, 9}},
         {0, 0, 17, 9},
         {0, 0, 17, 9},
         SRCCOPY},
        {"part of the back buffer (a paint rectangle)",
         {Screen, Client},
         {Rgb565, Whole, {17, 9}},
         {3, 2, 7, 4},
         {3, 2, 7, 4},
         SRCCOPY},
        {"a mark onto the back buffer",
         {Rgb565, Whole},
         {Mono, Whole, {11, 6}},
         {2, 1, 11, 6},
         {0, 0, 11, 6},
         SRCAND},
        {"a mark stretched onto the screen",
         {Screen, Overlapping},
         {Mono, Whole, {11, 6}},
         {1, 0, 16, 9},
         {0, 0, 11, 6},
         SRCAND},
        {"8 bits stretched onto the back buffer",
         {Rgb565, Whole},
         {Indexed, Whole, {11, 6}},
         {1, 1, 16, 9},
         {0, 0, 11, 6},
         SRCAND},
        {"1 bit painted over 24 bits",
         {Rgb24, Whole},
         {Mono, Whole, {11, 6}},
         {-3, 2, 11, 6},
         {0, 0, 11, 6},
         SRCPAINT},
        {"8 bits shrunk onto 24",
         {Rgb24, Whole},
         {Indexed, Whole, {11, 6}},
         {4, 2, 5, 4},
         {0, 0, 11, 6},
         SRCCOPY},
        {"24 bits onto 8, off the right and bottom, from left of the source",
         {Indexed, Whole},
         {Rgb24, Whole, {11, 6}},
         {9, 4, 11, 6},
         {-2, 0, 11, 6},
         SRCCOPY},
        {"5-6-5 onto 1 bit from (-3, -2)",
         {Mono, Whole},
         {Rgb565, Whole, {11, 6}},
         {-3, -2, 11, 6},
         {0, 0, 11, 6},
         SRCCOPY},
        {"8 bits onto 1 bit, stretched",
         {Mono, Whole},
         {Indexed, Whole, {11, 6}},
         {0, 0, 13, 7},
         {1, 1, 5, 3},
         SRCAND},
        {"the screen through a window DC, partly past the source",
         {Rgb24, Whole},
         {Screen, Client, {17, 9}},
         {0, 0, 11, 6},
         {10, 3, 11, 6},
         SRCCOPY},
        {"24 bits onto themselves, overlapping",
         {Rgb24, Whole},
         {},
         {1, 1, 10, 5},
         {0, 0, 10, 5},
         SRCCOPY,
         true},
        {"the screen onto itself, overlapping and stretched",
         {Screen, Whole},
         {},
         {2, 1, 9, 5},
         {0, 0, 6, 4},
         SRCCOPY,
         true},
        {"8 bits onto themselves, shrunk", {Indexed, Whole}, {}, {0, 0, 7, 4}, {2, 1, 11, 6}, SRCPAINT, true},
        {"5-6-5 onto itself, stretched", {Rgb565, Whole}, {}, {0, 0, 13, 7}, {1, 1, 11, 6}, SRCPAINT, true},
        {"two billion columns wide",
         {Rgb565, Whole},
         {Indexed, Whole, {11, 6}},
         {-1000000000, 0, 2000000000, 7},
         {0, 0, 11, 6},
         SRCAND},
        {"8 bits onto overlapping parts of the screen",
         {Screen, Overlapping},
         {Indexed, Whole, {11, 6}},
         {-2, -1, 11, 6},
         {0, 0, 11, 6},
         SRCAND},
        {"24 bits onto 8, black past the source's right after its colours",
         {Indexed, Whole},
         {Rgb24, Whole, {11, 6}},
         {0, 0, 13, 7},
         {5, 0, 13, 7},
         SRCCOPY},
        {"stretched from left of the source onto overlapping parts of the screen",
         {Screen, Overlapping},
         {Rgb24, Whole, {11, 6}},
         {-1, -1, 16, 9},
         {-3, -1, 9, 6},
         SRCCOPY},
        {"a source rectangle wholly outside its surface",
         {Rgb24, Whole},
         {Rgb565, Whole, {11, 6}},
         {2, 2, 5, 3},
         {20, 0, 5, 3},
         SRCCOPY},
        {"onto a screen with nothing visible",
         {Screen, Nothing},
         {Rgb24, Whole, {11, 6}},
         {0, 0, 11, 6},
         {0, 0, 11, 6},
         SRCCOPY},
    };
    uint32_t seed = 1;
    for (const BlitCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + NameOf(c.within ? c.to.kind : c.from.kind) + " onto " +
                     NameOf(c.to.kind));
        const SIZE toSize = SizeOf(c.to.kind);
        // Source and destination take different seeds; equal pictures could hide a blit that reads
        // the wrong surface.
        Picture to(c.to.kind, toSize.cx, toSize.cy, c.to.clip, seed++);
        std::unique_ptr<Picture> other;
        if (!c.within) {
            other =
                std::make_unique<Picture>(c.from.kind, c.from.size.cx, c.from.size.cy, c.from.clip, seed++);
        }
        // Within one surface there is no second Picture, and the DC of `to` is passed on both
        // sides.
        const Picture& from = c.within ? to : *other;
        const std::vector<COLORREF> before = to.Decoded();
        // Taken before the blit, so an overlapping case expects the source as it was and fails if
        // the blit reads pixels it has just written.
        const std::vector<COLORREF> source = from.Decoded();
        // Pixels outside the rectangle or the visible parts keep this value, so a blit that draws
        // too far is caught too.
        std::vector<COLORREF> expected = before;
        for (int sy = 0; sy < to.Height(); ++sy) {
            for (int sx = 0; sx < to.Width(); ++sx) {
                const int64_t dx = int64_t{sx} - to.Origin().x;
                const int64_t dy = int64_t{sy} - to.Origin().y;
                const Area& d = c.drawn;
                const Area& src = c.shown;
                // The rectangle is half-open, and its far edges are summed in 64 bits.
                if (!to.Drawable(sx, sy) || dx < d.x || dx >= int64_t{d.x} + d.width || dy < d.y ||
                    dy >= int64_t{d.y} + d.height) {
                    continue;
                }
                // Nearest neighbour: the source pixel at the same fraction of the source rectangle.
                const int64_t px = src.x + (dx - d.x) * src.width / d.width + from.Origin().x;
                // Multiplying before dividing keeps the fraction: with 6 source rows on 4,
                // starting at 2, dy = 5 gives 3 * 6 / 4 = 4. It takes 64 bits, because the
                // two-billion-column case reaches 1000000000 * 11, which makes each of its visible
                // columns show source column 5.
                const int64_t py = src.y + (dy - d.y) * src.height / d.height + from.Origin().y;
                // Tested against the source's whole surface and not its visible parts. Reading a
                // 17-wide screen from logical column 10 at origin 1, the seventh column falls on
                // 17 and is black.
                const bool inside = px >= 0 && py >= 0 && px < from.Width() && py < from.Height();
                const COLORREF s = inside ? source[static_cast<size_t>(py * from.Width() + px)] : 0;
                COLORREF& e = expected[static_cast<size_t>(sy) * to.Width() + sx];
                // `e` still holds the old pixel here, since each one is visited once. The format's
                // loss is applied after the combination, as it would be when the result is
                // written.
                e = to.Stored(c.rop == SRCAND ? s & e : c.rop == SRCPAINT ? s | e : s);
            }
        }
        const uint64_t changes = to.Changes();
        // TRUE is expected even if nothing is visible: clipping everything away is not a failure.
        ASSERT_EQ(StretchBlt(to.Dc(), c.drawn.x, c.drawn.y, c.drawn.width, c.drawn.height, from.Dc(),
                             c.shown.x, c.shown.y, c.shown.width, c.shown.height, c.rop),
                  TRUE);
        EXPECT_TRUE(SamePixels(to, expected));
        if (c.to.kind == Screen) {
            // A pixel written with the value it already had must not be counted.
            EXPECT_EQ(to.Changes() - changes, Differing(before, expected));
        }
        if (c.to.clip != Nothing) {
            EXPECT_NE(Differing(before, expected), 0u) << "a case that draws nothing proves nothing";
        }
        // Repeating is harmless for all three operations, as (e & s) & s equals e & s and likewise
        // for |. Palettes and 5-6-5 are left out because they store a nearby colour, which could
        // combine differently the second time. Blits within one surface are left out because the
        // first one changed their source.
        if (!c.within && (c.to.kind == Screen || c.to.kind == Rgb24)) {
            // The same blit again onto a format that keeps every colour finds each pixel as it
            // leaves it: nothing changes.
            const uint64_t drawn = to.Changes();
            ASSERT_EQ(StretchBlt(to.Dc(), c.drawn.x, c.drawn.y, c.drawn.width, c.drawn.height, from.Dc(),
                                 c.shown.x, c.shown.y, c.shown.width, c.shown.height, c.rop),
                      TRUE);
            EXPECT_TRUE(SamePixels(to, expected));
            EXPECT_EQ(to.Changes(), drawn);
        }
    }
}

// Three routes to a solid fill, with the colour taken from the DC's selected brush, from a brush
// passed in, or from the DC's background colour.
enum class FillBy { PatBlt, FillRect, OpaqueText };

// PatBlt takes a width and a height and refuses negative ones, so an inverted rectangle belongs
// with one of the other two routes.
struct FillCase {
    const char* what;
    Kind kind;
    Clip clip;
    RECT rect; // logical
    COLORREF color;
    FillBy by;
};

// The expected pixels do not depend on the route, so the three must agree on edges, clipping and
// colour matching.
TEST_F(BlitTest, EveryFillGivesThePixelsOfTheReference) {
    using enum Kind;
    using enum Clip;
    using enum FillBy;
    // Red is the low byte of a COLORREF: this is RGB(255, 100, 100).
    const COLORREF lightRed = 0x006464FF;
    const FillCase cases[] = {
        {"the whole back buffer", Rgb565, Whole, {0, 0, 13, 7}, lightRed, PatBlt},
        {"5-6-5, far past every edge", Rgb565, Whole, {-50, -50, 300, 300}, RGB(7, 250, 129), FillRect},
        {"8 bits off the left and top, a colour not in the palette",
         Indexed,
         Whole,
         {-3, -2, 5, 4},
         RGB(100, 120, 140),
         FillRect},
        {"8 bits, a colour of two equal entries", Indexed, Whole, {2, 1, 12, 6}, RGB(159, 35, 93), PatBlt},
        {"1 bit across its byte boundary", Mono, Whole, {3, 1, 12, 6}, RGB(240, 240, 240), FillRect},
        {"1 bit, one pixel at the end of a row", Mono, Whole, {12, 3, 13, 4}, RGB(210, 40, 30), OpaqueText},
        {"24 bits, one pixel", Rgb24, Whole, {5, 2, 6, 3}, RGB(1, 2, 3), PatBlt},
        {"24 bits, off the right and bottom", Rgb24, Whole, {8, 4, 20, 20}, RGB(9, 8, 7), OpaqueText},
        {"the screen inside its border", Screen, Client, {-5, -5, 100, 100}, RGB(255, 255, 255), OpaqueText},
        {"the screen's overlapping parts", Screen, Overlapping, {-1, -1, 15, 8}, RGB(0, 0, 128), FillRect},
        {"the screen, a strip", Screen, Whole, {0, 4, 17, 5}, lightRed, PatBlt},
        {"a screen with nothing visible", Screen, Nothing, {0, 0, 17, 9}, RGB(0, 0, 128), FillRect},
        {"an empty rectangle", Rgb24, Whole, {4, 4, 4, 9}, RGB(0, 0, 0), FillRect},
        {"an inverted rectangle", Screen, Whole, {6, 2, 3, 5}, RGB(0, 0, 0), OpaqueText},
    };
    uint32_t seed = 100;
    for (const FillCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + NameOf(c.kind));
        const SIZE size = SizeOf(c.kind);
        Picture p(c.kind, size.cx, size.cy, c.clip, seed++);
        const std::vector<COLORREF> before = p.Decoded();
        std::vector<COLORREF> expected = before;
        for (int sy = 0; sy < p.Height(); ++sy) {
            for (int sx = 0; sx < p.Width(); ++sx) {
                const LONG x = sx - p.Origin().x;
                const LONG y = sy - p.Origin().y;
                // An empty or inverted rectangle meets these conditions for no pixel (no x is both
                // at least 6 and below 3), so the surface must stay as it was.
                if (p.Drawable(sx, sy) && x >= c.rect.left && x < c.rect.right && y >= c.rect.top &&
                    y < c.rect.bottom) {
                    expected[static_cast<size_t>(sy) * p.Width() + sx] = p.Stored(c.color);
                }
            }
        }
        const uint64_t changes = p.Changes();
        // Made for the text route as well, because the repeated fill of a screen below uses it.
        HBRUSH brush = CreateSolidBrush(c.color);
        switch (c.by) {
        case PatBlt: {
            // PATCOPY paints with the brush selected in the DC. The previous one goes back
            // afterwards, so that the new brush is free when it is deleted.
            HGDIOBJ old = SelectObject(p.Dc(), brush);
            // The leading :: is needed: `using enum FillBy` makes the plain names PatBlt and
            // FillRect mean the enumerators in this function.
            ASSERT_EQ(::PatBlt(p.Dc(), c.rect.left, c.rect.top, c.rect.right - c.rect.left,
                               c.rect.bottom - c.rect.top, PATCOPY),
                      TRUE);
            SelectObject(p.Dc(), old);
            break;
        }
        case FillRect:
            ASSERT_EQ(::FillRect(p.Dc(), &c.rect, brush), 1);
            break;
        case OpaqueText:
            SetBkColor(p.Dc(), c.color);
            // With no characters to draw, ETO_OPAQUE leaves just the rectangle filled with the
            // background colour.
            ASSERT_EQ(ExtTextOutW(p.Dc(), 0, 0, ETO_OPAQUE, &c.rect, nullptr, 0, nullptr), TRUE);
            break;
        }
        EXPECT_TRUE(SamePixels(p, expected));
        if (c.kind == Screen) {
            EXPECT_EQ(p.Changes() - changes, Differing(before, expected));
            // The same fill again changes nothing.
            const uint64_t filled = p.Changes();
            // Goes through FillRect whichever route came first, so it also shows that the routes
            // leave the same pixels; FillRect accepts the inverted rectangle too.
            ASSERT_EQ(::FillRect(p.Dc(), &c.rect, brush), 1);
            EXPECT_EQ(p.Changes(), filled);
        }
        DeleteObject(brush);
    }
}

} // namespace
