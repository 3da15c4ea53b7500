/*
 * Draws the bitmaps listed in kArtwork and writes each as a BMP file named after its number, with
 * an optional PNG preview. WriteArtwork drives the work: it checks the folders and the font, opens
 * a session, then passes each entry to DrawArtwork. That function draws either a two-colour mark
 * or a text screen on a Picture and returns the encoded file bytes. For a screen, LayOutScreen
 * fixes the positions, and the drawing helpers paint icons, boxes and lines there. PreviewPng
 * works from the finished BMP bytes, not from the Picture.
 */
#include "tools/qxart/Artwork.h"

#include "tools/qxart/ScreenLayout.h"
#include "tools/qxart/Screens.h"

#include "platform/Session.h"
#include "tools/qxpkg/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <system_error>

namespace qxart {

namespace {

// Number, width, height and bits per pixel, in the order the files are written. A new entry also
// needs a screen text or its own branch in DrawArtwork; otherwise drawing returns nothing and
// WriteArtwork stops at that entry.
constexpr std::array<ArtworkSpec, 14> kArtwork = {{
    {132, 140, 75, 1},
    {133, 140, 150, 1},
    {151, 480, 320, 24},
    {152, 800, 480, 8},
    {153, 480, 320, 8},
    {154, 800, 480, 8},
    {155, 800, 480, 8},
    {156, 800, 480, 8},
    {157, 800, 480, 8},
    {158, 800, 480, 8},
    {159, 800, 480, 8},
    {160, 800, 480, 8},
    {172, 800, 480, 8},
    {173, 800, 480, 8},
}};

// Serves both as the screens' background and as the colour of the exclamation mark in the warning
// icon, which therefore looks cut out of the triangle.
constexpr COLORREF kPaleYellow = RGB(255, 250, 205);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
// Steps between the background and black, for the soft edges of the text.
constexpr int kShades = 14;

// RGBQUAD stores blue first, while a COLORREF has red in its low byte, so the channels are picked
// out one by one.
RGBQUAD Quad(COLORREF c) {
    return RGBQUAD{GetBValue(c), GetGValue(c), GetRValue(c), 0};
}

// Goes from `a` at step 0 to `b` at step `steps`, channel by channel. The division truncates
// towards zero: pale yellow to black at step 1 of 15 gives 255 - 17, 250 - 16 and 205 - 13, that
// is RGB(238, 234, 192).
COLORREF Mix(COLORREF a, COLORREF b, int step, int steps) {
    auto mix = [&](int x, int y) { return static_cast<BYTE>(x + (y - x) * step / steps); };
    return RGB(mix(GetRValue(a), GetRValue(b)), mix(GetGValue(a), GetGValue(b)),
               mix(GetBValue(a), GetBValue(b)));
}

// The screens' palette: background, black, the shades between them, white.
std::vector<RGBQUAD> ScreenPalette() {
    std::vector<RGBQUAD> palette{Quad(kPaleYellow), Quad(kBlack)};
    for (int i = 1; i <= kShades; ++i) {
        // Dividing by kShades + 1 keeps both ends out of the loop: step 0 would repeat the
        // background and step 15 would repeat black. The whole palette has 2 + 14 + 1 = 17
        // entries.
        palette.push_back(Quad(Mix(kPaleYellow, kBlack, i, kShades + 1)));
    }
    palette.push_back(Quad(kWhite));
    return palette;
}

// A DIB section selected into a memory DC, both released with the object.
class Picture {
public:
    Picture(int width, int height, int bitCount, const std::vector<RGBQUAD>& palette) {
        // BITMAPINFO itself declares a single colour entry, so this struct puts room for a full
        // 256-entry table right behind the header. The palette passed in must not be longer than
        // that.
        struct {
            BITMAPINFOHEADER header;
            RGBQUAD table[256];
        } info{};
        // 40 is the size in bytes of a BITMAPINFOHEADER. The positive height asks for a bottom-up
        // bitmap, and the colour count is the palette's length: 17 for a screen, 2 for a mark.
        info.header = BITMAPINFOHEADER{40,     width, height, 1, static_cast<WORD>(bitCount),
                                       BI_RGB, 0,     0,      0, static_cast<DWORD>(palette.size()),
                                       0};
        std::copy(palette.begin(), palette.end(), info.table);
        void* bits = nullptr;
        m_bitmap = CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS,
                                    &bits, nullptr, 0);
        m_dc = CreateCompatibleDC(nullptr);
        if (m_bitmap != nullptr && m_dc != nullptr) {
            // m_old is set only when the bitmap, the DC and the selection all succeeded, which is
            // why Ok() needs to test nothing else.
            m_old = SelectObject(m_dc, m_bitmap);
        }
    }
    ~Picture() {
        if (m_old != nullptr) {
            // GDI does not delete a bitmap that is still selected into a DC, so the previous
            // object goes back in before the two deletions.
            SelectObject(m_dc, m_old);
        }
        DeleteDC(m_dc);
        DeleteObject(m_bitmap);
    }
    // A copy would hold the same handles and release them a second time.
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    bool Ok() const { return m_old != nullptr; }
    HDC Dc() const { return m_dc; }
    // The accessors from here to Encode() dereference m_bitmap, so call them only after Ok() has
    // returned true.
    int Width() const { return m_bitmap->Width(); }
    int Height() const { return m_bitmap->Height(); }
    platform::Surface& Pixels() const { return m_bitmap->Pixels(); }
    std::vector<BYTE> Encode() const { return platform::EncodeBmp(*m_bitmap); }

    // The right and bottom edges are excluded, as in FillRect: Fill(80, 5, 93, 70) paints columns
    // 80 to 92 and rows 5 to 69.
    void Fill(int left, int top, int right, int bottom, COLORREF color) const {
        RECT r{left, top, right, bottom};
        HBRUSH brush = CreateSolidBrush(color);
        FillRect(m_dc, &r, brush);
        DeleteObject(brush);
    }
    // The frame lies wholly inside the rectangle, so a one-pixel outline of an 800 x 480 picture
    // covers columns 0 and 799 and rows 0 and 479.
    void Outline(int left, int top, int right, int bottom, int thickness, COLORREF color) const {
        Fill(left, top, right, top + thickness, color);
        Fill(left, bottom - thickness, right, bottom, color);
        Fill(left, top, left + thickness, bottom, color);
        Fill(right - thickness, top, right, bottom, color);
    }
    // Paints every pixel for which `inside(x, y)` holds.
    template <class F> void Shape(F inside, COLORREF color) const {
        for (int y = 0; y < Height(); ++y) {
            for (int x = 0; x < Width(); ++x) {
                if (inside(x, y)) {
                    Pixels().SetPixel(x, y, color);
                }
            }
        }
    }

private:
    HBITMAP m_bitmap = nullptr;
    HDC m_dc = nullptr;
    HGDIOBJ m_old = nullptr;
};

// Projects the point onto the segment and clamps the projection to its ends, so a limit on the
// distance gives a stroke with round ends. For (0,0)-(10,0) and the point (13,4), t is 1.3,
// clamped to 1, and the distance is 5. The two end points must differ, or the division is by zero.
double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
    double dx = bx - ax;
    double dy = by - ay;
    double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

void DrawOkMark(const Picture& p) {
    p.Fill(0, 0, p.Width(), p.Height(), kWhite);
    auto inEllipse = [](int x, int y, double cx, double cy, double rx, double ry) {
        double dx = (x + 0.5 - cx) / rx;
        double dy = (y + 0.5 - cy) / ry;
        return dx * dx + dy * dy <= 1.0;
    };
    // The ring is the outer ellipse minus the inner one, leaving a stroke 13 pixels wide at the
    // sides and 12 at the top and bottom. The 0.5 in these tests measures from the pixel's centre.
    p.Shape(
        [&](int x, int y) { return inEllipse(x, y, 38, 37.5, 31, 33) && !inEllipse(x, y, 38, 37.5, 18, 21); },
        kBlack);
    p.Fill(80, 5, 93, 70, kBlack);
    p.Shape(
        [](int x, int y) {
            // A distance of 6.5 makes both diagonals 13 pixels wide, the same as the upright bar.
            return x >= 88 && (SegmentDistance(x + 0.5, y + 0.5, 92, 42, 128, 8) <= 6.5 ||
                               SegmentDistance(x + 0.5, y + 0.5, 100, 34, 131, 67) <= 6.5);
        },
        kBlack);
}

void DrawXMark(const Picture& p) {
    p.Fill(0, 0, p.Width(), p.Height(), kWhite);
    p.Shape(
        [](int x, int y) {
            // Two strokes 22 pixels wide cross at (70, 75), the centre of the 140 x 150 picture.
            // Their round ends stop 11 pixels short of each edge, so a change of size in kArtwork
            // needs new end points here.
            return SegmentDistance(x + 0.5, y + 0.5, 22, 22, 118, 128) <= 11 ||
                   SegmentDistance(x + 0.5, y + 0.5, 118, 22, 22, 128) <= 11;
        },
        kBlack);
}

void DrawIcon(const Picture& p, Icon icon, int left, int top, int size) {
    if (icon == Icon::Battery) {
        // With size 64 the body is 56 wide and 32 high, centred vertically in the square; the
        // terminal fills the last 8 columns, and a single 8-pixel bar stands for the charge.
        int height = size / 2;
        int y = top + size / 4;
        p.Outline(left, y, left + size - size / 8, y + height, 3, kBlack);
        p.Fill(left + size - size / 8, y + height / 4, left + size, y + height - height / 4, kBlack);
        p.Fill(left + 6, y + 6, left + 6 + size / 8, y + height - 6, kBlack);
    } else if (icon == Icon::Warning) {
        double cx = left + size / 2.0;
        p.Shape(
            [&](int x, int y) {
                double dy = y + 0.5 - top;
                // The triangle's point is at the top and each side widens by 0.58 per row, close
                // to equilateral. At size 100 it is about 116 wide at the base, so it overhangs
                // its square by about 8 pixels on each side.
                return dy >= 0 && dy <= size && std::abs(x + 0.5 - cx) <= dy * 0.58;
            },
            kBlack);
        int bar = std::max(size / 10, 3);
        int mid = left + size / 2;
        p.Fill(mid - bar / 2, top + size * 3 / 10, mid - bar / 2 + bar, top + size * 7 / 10, kPaleYellow);
        p.Fill(mid - bar / 2, top + size * 4 / 5, mid - bar / 2 + bar, top + size * 4 / 5 + bar, kPaleYellow);
    }
}

// Blends a line's coverage over what is under it, from the background to black.
void DrawLine(const Picture& p, const PlacedLine& line, const Typeface& face) {
    const LineImage image = face.Render(line.text, line.style);
    // The layout gives the top of the line while the glyph image is placed relative to the
    // baseline, so the ascender converts one to the other.
    const int baseline = line.top + face.Ascender(line.style);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const int coverage = image.At(x, y);
            if (coverage == 0) {
                continue;
            }
            const int px = line.left + image.left + x;
            const int py = baseline + image.top + y;
            // Blending starts from the pixel already there, so where glyph images overlap the
            // result only gets darker. Coverage 255 gives full black.
            p.Pixels().SetPixel(px, py, Mix(p.Pixels().GetPixel(px, py), kBlack, coverage, 255));
        }
    }
}

void DrawScreen(const Picture& p, const ScreenText& text, const Typeface& face) {
    const ScreenLayout layout = LayOutScreen(text, p.Width(), p.Height(), face);
    // The fill wipes the whole picture, so it must precede everything else. The text comes last
    // because DrawLine blends with what is already painted.
    p.Fill(0, 0, p.Width(), p.Height(), kPaleYellow);
    p.Outline(0, 0, p.Width(), p.Height(), 1, kBlack);
    p.Fill(layout.rule.left, layout.rule.top, layout.rule.right, layout.rule.bottom, kBlack);
    for (const PlacedIcon& icon : layout.icons) {
        DrawIcon(p, icon.icon, icon.left, icon.top, icon.size);
    }
    for (const PlacedBox& box : layout.boxes) {
        p.Outline(box.outer.left, box.outer.top, box.outer.right, box.outer.bottom, box.thickness, kBlack);
    }
    for (const PlacedLine& line : layout.lines) {
        DrawLine(p, line, face);
    }
}

// A PNG of a BMP file image, for looking at the artwork; empty when it cannot be made.
std::vector<uint8_t> PreviewPng(std::span<const BYTE> bmp, std::string* error) {
    // Decoding the encoded file makes the preview show what the BMP really holds, including any
    // colour changes from its palette.
    HBITMAP bitmap = platform::DecodeBmp(bmp);
    if (bitmap == nullptr) {
        *error = "cannot read back the bitmap";
        return {};
    }
    platform::Screen screen(bitmap->Width(), bitmap->Height());
    for (int y = 0; y < screen.Height(); ++y) {
        for (int x = 0; x < screen.Width(); ++x) {
            screen.SetPixel(x, y, bitmap->Pixels().GetPixel(x, y));
        }
    }
    DeleteObject(bitmap);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(screen.Width());
    image.height = static_cast<png_uint_32>(screen.Height());
    image.format = PNG_FORMAT_RGB;
    // The first call tells the size, the second writes.
    png_alloc_size_t size = 0;
    std::vector<uint8_t> png;
    // A null buffer makes libpng only report the size needed. The row stride of 0 tells it that
    // the rows are packed without padding.
    bool ok = png_image_write_to_memory(&image, nullptr, &size, 0, screen.Rgb().data(), 0, nullptr) != 0;
    if (ok) {
        png.resize(size);
        ok = png_image_write_to_memory(&image, png.data(), &size, 0, screen.Rgb().data(), 0, nullptr) != 0;
        // The second call stores the number of bytes written in `size`, so the vector is cut to
        // match.
        png.resize(size);
    }
    if (!ok) {
        *error = std::string("cannot encode the preview: ") + image.message;
        png.clear();
    }
    png_image_free(&image);
    return png;
}

} // namespace

std::span<const ArtworkSpec> AllArtwork() {
    return kArtwork;
}

// Returns an empty vector when the picture cannot be created, when no text exists for the number,
// or when a text screen is asked for without a typeface. The two marks need no typeface.
std::vector<BYTE> DrawArtwork(const ArtworkSpec& art, const Typeface* face) {
    const bool mark = art.bitCount == 1;
    Picture picture(art.width, art.height, art.bitCount,
                    mark ? std::vector<RGBQUAD>{Quad(kBlack), Quad(kWhite)} : ScreenPalette());
    if (!picture.Ok()) {
        return {};
    }
    if (art.id == 132) {
        DrawOkMark(picture);
    } else if (art.id == 133) {
        DrawXMark(picture);
    } else if (const ScreenText* text = FindScreenText(art.id); text != nullptr && face != nullptr) {
        DrawScreen(picture, *text, *face);
    } else {
        return {};
    }
    return picture.Encode();
}

// Returns the first character the font lacks, title first and then the screens in order, as a code
// such as U+3042, or nullopt when all are present.
std::optional<std::string> CheckGlyphs(const Typeface& face) {
    auto missing = [&](std::u16string_view text) -> std::optional<std::string> {
        if (std::optional<char32_t> c = face.MissingCharacter(text)) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(*c));
            return std::string(code);
        }
        return std::nullopt;
    };
    if (auto c = missing(kTitle)) {
        return c;
    }
    for (const ScreenText& screen : ScreenTexts()) {
        for (const TextBlock& block : screen.blocks) {
            for (std::u16string_view paragraph : block.paragraphs) {
                if (auto c = missing(paragraph)) {
                    return c;
                }
            }
        }
    }
    return std::nullopt;
}

// An empty string means the path is a folder. stat follows symbolic links, so a link to a folder
// is accepted too.
std::string OutputFolderProblem(const std::filesystem::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        return errno == ENOENT ? "output folder " + dir.string() + " does not exist"
                               : "cannot open output folder " + dir.string() + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        return "output folder " + dir.string() + " is " + qxpkg::FileTypeName(st.st_mode) + ", not a folder";
    }
    return {};
}

bool WriteArtwork(const std::filesystem::path& outDir, const Typeface& face,
                  const std::filesystem::path& previewDir, std::string* error) {
    // Folders and glyphs are checked before anything is written, so these errors leave no partial
    // set behind. A failure inside the later loop keeps the files already written. An empty
    // previewDir turns previews off.
    for (const std::filesystem::path& dir : {outDir, previewDir}) {
        if (!dir.empty() && !(*error = OutputFolderProblem(dir)).empty()) {
            return false;
        }
    }
    if (std::optional<std::string> c = CheckGlyphs(face)) {
        *error = "the font has no glyph for " + *c + " of the screens' text";
        return false;
    }
    // The drawing calls work in a boot: one without a device folder, for the bitmaps only.
    platform::Session session{platform::BootConfig{}};
    for (const ArtworkSpec& art : kArtwork) {
        const std::vector<BYTE> file = DrawArtwork(art, &face);
        if (file.empty()) {
            *error = "cannot draw bitmap " + std::to_string(art.id);
            return false;
        }
        const std::string name = std::to_string(art.id);
        if (!qxpkg::WriteFileAtomically(outDir / (name + ".bmp"), file, error)) {
            return false;
        }
        if (!previewDir.empty()) {
            const std::filesystem::path preview = previewDir / (name + ".png");
            std::vector<uint8_t> png = PreviewPng(file, error);
            if (png.empty()) {
                *error = preview.string() + ": " + *error;
                return false;
            }
            if (!qxpkg::WriteFileAtomically(preview, png, error)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace qxart
