#include "tools/qxart/Artwork.h"

#include "tools/qxart/Screens.h"

#include "platform/Session.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <system_error>

namespace qxart {

namespace {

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

constexpr COLORREF kPaleYellow = RGB(255, 250, 205);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
// Steps between the background and black, for the soft edges of the text.
constexpr int kShades = 14;

RGBQUAD Quad(COLORREF c) {
    return RGBQUAD{GetBValue(c), GetGValue(c), GetRValue(c), 0};
}

COLORREF Mix(COLORREF a, COLORREF b, int step, int steps) {
    auto mix = [&](int x, int y) { return static_cast<BYTE>(x + (y - x) * step / steps); };
    return RGB(mix(GetRValue(a), GetRValue(b)), mix(GetGValue(a), GetGValue(b)),
               mix(GetBValue(a), GetBValue(b)));
}

// The screens' palette: background, black, the shades between them, white.
std::vector<RGBQUAD> ScreenPalette() {
    std::vector<RGBQUAD> palette{Quad(kPaleYellow), Quad(kBlack)};
    for (int i = 1; i <= kShades; ++i) {
        palette.push_back(Quad(Mix(kPaleYellow, kBlack, i, kShades + 1)));
    }
    palette.push_back(Quad(kWhite));
    return palette;
}

// A DIB section selected into a memory DC, both released with the object.
class Picture {
public:
    Picture(int width, int height, int bitCount, const std::vector<RGBQUAD>& palette) {
        struct {
            BITMAPINFOHEADER header;
            RGBQUAD table[256];
        } info{};
        info.header = BITMAPINFOHEADER{40,     width, height, 1, static_cast<WORD>(bitCount),
                                       BI_RGB, 0,     0,      0, static_cast<DWORD>(palette.size()),
                                       0};
        std::copy(palette.begin(), palette.end(), info.table);
        void* bits = nullptr;
        m_bitmap = CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS,
                                    &bits, nullptr, 0);
        m_dc = CreateCompatibleDC(nullptr);
        if (m_bitmap != nullptr && m_dc != nullptr) {
            m_old = SelectObject(m_dc, m_bitmap);
        }
    }
    ~Picture() {
        if (m_old != nullptr) {
            SelectObject(m_dc, m_old);
        }
        DeleteDC(m_dc);
        DeleteObject(m_bitmap);
    }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    bool Ok() const { return m_old != nullptr; }
    HDC Dc() const { return m_dc; }
    int Width() const { return m_bitmap->Width(); }
    int Height() const { return m_bitmap->Height(); }
    platform::Surface& Pixels() const { return m_bitmap->Pixels(); }
    std::vector<BYTE> Encode() const { return platform::EncodeBmp(*m_bitmap); }

    void Fill(int left, int top, int right, int bottom, COLORREF color) const {
        RECT r{left, top, right, bottom};
        HBRUSH brush = CreateSolidBrush(color);
        FillRect(m_dc, &r, brush);
        DeleteObject(brush);
    }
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

// A font selected into a DC for as long as the object lives.
class SelectedFont {
public:
    SelectedFont(HDC dc, std::u16string_view face, int pointSize, LONG weight) : m_dc(dc) {
        LOGFONTW lf = platform::MakeLogFont(face, pointSize, weight);
        m_font = CreateFontIndirectW(&lf);
        m_old = SelectObject(dc, m_font);
        metrics = platform::MetricsFor(lf);
    }
    ~SelectedFont() {
        SelectObject(m_dc, m_old);
        DeleteObject(m_font);
    }
    SelectedFont(const SelectedFont&) = delete;
    SelectedFont& operator=(const SelectedFont&) = delete;
    platform::FontMetrics metrics{};

private:
    HDC m_dc;
    HFONT m_font;
    HGDIOBJ m_old;
};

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
    p.Shape(
        [&](int x, int y) { return inEllipse(x, y, 38, 37.5, 31, 33) && !inEllipse(x, y, 38, 37.5, 18, 21); },
        kBlack);
    p.Fill(80, 5, 93, 70, kBlack);
    p.Shape(
        [](int x, int y) {
            return x >= 88 && (SegmentDistance(x + 0.5, y + 0.5, 92, 42, 128, 8) <= 6.5 ||
                               SegmentDistance(x + 0.5, y + 0.5, 100, 34, 131, 67) <= 6.5);
        },
        kBlack);
}

void DrawXMark(const Picture& p) {
    p.Fill(0, 0, p.Width(), p.Height(), kWhite);
    p.Shape(
        [](int x, int y) {
            return SegmentDistance(x + 0.5, y + 0.5, 22, 22, 118, 128) <= 11 ||
                   SegmentDistance(x + 0.5, y + 0.5, 118, 22, 22, 128) <= 11;
        },
        kBlack);
}

// Sizes of a screen layout; the 480 x 320 screens use a smaller one.
struct Layout {
    int titlePoint;
    int bodyPoint;
    std::u16string_view bodyFace;
    int titleTop;
    int ruleY;
    int margin;
    int lineGap;
    int paragraphGap;
    int icon;
    int boxPadding;
};

constexpr Layout kLarge{20, 14, u"MS UI Gothic", 18, 62, 60, 7, 8, 64, 12};
constexpr Layout kSmall{14, 10, u"Arial", 12, 40, 30, 5, 5, 40, 8};

// Greedy word wrap at `columns` characters.
std::vector<std::u16string> Wrap(std::u16string_view text, size_t columns) {
    std::vector<std::u16string> lines;
    std::u16string line;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(u' ', start);
        std::u16string_view word = text.substr(start, end == std::u16string_view::npos ? end : end - start);
        if (!line.empty() && line.size() + 1 + word.size() > columns) {
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) {
            line += u' ';
        }
        line += word;
        // Runs of spaces inside a line (the key legends) are kept.
        while (end != std::u16string_view::npos && end + 1 < text.size() && text[end + 1] == u' ') {
            line += u' ';
            ++end;
        }
        start = end == std::u16string_view::npos ? text.size() : end + 1;
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

void DrawIcon(const Picture& p, Icon icon, int left, int top, int size) {
    if (icon == Icon::Battery) {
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
                return dy >= 0 && dy <= size && std::abs(x + 0.5 - cx) <= dy * 0.58;
            },
            kBlack);
        int bar = std::max(size / 10, 3);
        int mid = left + size / 2;
        p.Fill(mid - bar / 2, top + size * 3 / 10, mid - bar / 2 + bar, top + size * 7 / 10, kPaleYellow);
        p.Fill(mid - bar / 2, top + size * 4 / 5, mid - bar / 2 + bar, top + size * 4 / 5 + bar, kPaleYellow);
    }
}

void DrawScreen(const Picture& p, const ScreenText& text) {
    const int w = p.Width();
    const int h = p.Height();
    const Layout& layout = w >= 800 ? kLarge : kSmall;
    HDC dc = p.Dc();
    p.Fill(0, 0, w, h, kPaleYellow);
    p.Outline(0, 0, w, h, 1, kBlack);
    SetBkColor(dc, kPaleYellow);
    SetTextColor(dc, kBlack);
    SetBkMode(dc, TRANSPARENT);
    {
        SelectedFont title(dc, u"MS UI Gothic", layout.titlePoint, FW_BOLD);
        RECT r{0, layout.titleTop, w, layout.titleTop + title.metrics.height};
        DrawTextW(dc, kTitle.data(), static_cast<int>(kTitle.size()), &r, DT_CENTER | DT_SINGLELINE);
        p.Fill(layout.margin, layout.ruleY, w - layout.margin, layout.ruleY + 1, kBlack);
    }
    SelectedFont body(dc, layout.bodyFace, layout.bodyPoint, FW_NORMAL);
    const platform::FontMetrics m = body.metrics;
    for (const TextBlock& block : text.blocks) {
        int top = block.top * h / 480;
        int left = layout.margin;
        int right = w - layout.margin;
        if (block.icon != Icon::None) {
            DrawIcon(p, block.icon, left, top, layout.icon);
            left += layout.icon + layout.margin / 2;
        }
        if (block.framed) {
            left += layout.boxPadding;
            right -= layout.boxPadding;
        }
        const size_t columns = static_cast<size_t>(std::max(1, (right - left) / m.averageWidth));
        int y = top;
        for (std::u16string_view paragraph : block.paragraphs) {
            for (const std::u16string& line : Wrap(paragraph, columns)) {
                int width = static_cast<int>(line.size()) * m.averageWidth;
                int x = block.centred ? left + (right - left - width) / 2 : left;
                ExtTextOutW(dc, x, y, 0, nullptr, line.c_str(), static_cast<UINT>(line.size()), nullptr);
                y += m.height + layout.lineGap;
            }
            y += layout.paragraphGap;
        }
        if (block.framed) {
            int pad = layout.boxPadding;
            p.Outline(layout.margin, top - pad, w - layout.margin,
                      y - layout.paragraphGap - layout.lineGap + pad, 2, kBlack);
        }
    }
}

} // namespace

std::span<const ArtworkSpec> AllArtwork() {
    return kArtwork;
}

std::vector<BYTE> DrawArtwork(const ArtworkSpec& art) {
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
    } else if (const ScreenText* text = FindScreenText(art.id)) {
        DrawScreen(picture, *text);
    } else {
        return {};
    }
    return picture.Encode();
}

bool WriteArtwork(const std::filesystem::path& outDir, std::string* error) {
    std::error_code ec;
    if (!std::filesystem::is_directory(outDir, ec)) {
        *error = "output folder " + outDir.string() + " does not exist or is not a folder";
        return false;
    }
    // The drawing calls work in a boot: one without a device folder, for the bitmaps only.
    platform::Session session{platform::BootConfig{}};
    for (const ArtworkSpec& art : kArtwork) {
        std::vector<BYTE> file = DrawArtwork(art);
        const std::filesystem::path target = outDir / (std::to_string(art.id) + ".bmp");
        if (file.empty()) {
            *error = "cannot draw bitmap " + std::to_string(art.id);
            return false;
        }
        std::filesystem::path temporary = target;
        temporary += ".tmp";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
            out.close();
            if (!out) {
                std::filesystem::remove(temporary, ec);
                *error = "cannot write " + temporary.string();
                return false;
            }
        }
        std::filesystem::rename(temporary, target, ec);
        if (ec) {
            std::filesystem::remove(temporary, ec);
            *error = "cannot rename " + temporary.string() + " to " + target.string() + ": " + ec.message();
            return false;
        }
    }
    return true;
}

} // namespace qxart
