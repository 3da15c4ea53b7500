// Drawing: the device's screen framebuffer, device contexts (window DCs onto the screen, memory
// DCs onto bitmaps), DIB sections, bitmap resources, brushes, fonts and the blits and fills that
// the screens use. Colours are COLORREF (0x00BBGGRR) at the interface; each surface stores pixels
// in its own format (the back buffer is 16-bit 5-6-5, bitmaps 1, 8, 16 or 24 bits).
#pragma once

#include "platform/Types.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class Surface {
public:
    virtual ~Surface() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // Coordinates outside the surface read as black and are not written.
    virtual COLORREF GetPixel(int x, int y) const = 0;
    virtual void SetPixel(int x, int y, COLORREF color) = 0;
    // Runs of pixels along row y from column x, for blits and fills: the run must lie inside the
    // surface. Each gives exactly what GetPixel and SetPixel give pixel by pixel (which is how a
    // surface without its own row access does it); the formats of the screens override them, as a
    // virtual call for every pixel of a full-screen blit costs more than the copy.
    virtual void ReadRow(int x, int y, std::span<COLORREF> out) const;
    virtual void WriteRow(int x, int y, std::span<const COLORREF> colors);
    virtual void FillRow(int x, int y, int count, COLORREF color);
};

// The device's framebuffer: rows top-down, three bytes per pixel (red, green, blue), which is all
// a COLORREF that reaches the screen holds.
class Screen : public Surface {
public:
    Screen(int width, int height);
    int Width() const override { return m_width; }
    int Height() const override { return m_height; }
    COLORREF GetPixel(int x, int y) const override;
    void SetPixel(int x, int y, COLORREF color) override;
    void ReadRow(int x, int y, std::span<COLORREF> out) const override;
    void WriteRow(int x, int y, std::span<const COLORREF> colors) override;
    void FillRow(int x, int y, int count, COLORREF color) override;
    // The pixels as RGB bytes, rows top-down, as a PNG holds them.
    std::span<const uint8_t> Rgb() const { return m_rgb; }
    // A copy of the pixels as COLORREFs, rows top-down (for tests and frames that keep their pixels).
    std::vector<COLORREF> Pixels() const;
    // Resizes and clears (the device's display mode at boot).
    void Resize(int width, int height);
    // Counts the writes that changed a pixel (and each Resize): while it stays, the picture is the
    // same, so a watcher of the screen need not look at its pixels.
    uint64_t Changes() const { return m_changes; }
    // The rows that a change touched since the last call, as [first, last) (first == last: none),
    // so that a watcher need look at those rows only.
    std::pair<int, int> TakeChangedRows() {
        std::pair<int, int> rows =
            m_changedRows.first < m_changedRows.second ? m_changedRows : std::pair{0, 0};
        m_changedRows = {m_height, 0};
        return rows;
    }

    // The resource id of the last bitmap drawn over the whole screen (0 for none): what the user
    // sees as "the screen" on this device, whose screens are full-screen bitmaps.
    int shownBitmap = 0;

private:
    size_t Offset(int x, int y) const {
        return 3 * (static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x));
    }

    // `changed` pixels of row y took a new colour.
    void Counted(int y, uint64_t changed) {
        if (changed != 0) {
            m_changes += changed;
            m_changedRows.first = std::min(m_changedRows.first, y);
            m_changedRows.second = std::max(m_changedRows.second, y + 1);
        }
    }

    int m_width;
    int m_height;
    std::vector<uint8_t> m_rgb;
    uint64_t m_changes = 0;
    std::pair<int, int> m_changedRows{0, 0};
};

// Writes the screen as an 8-bit RGB PNG. False with a message on failure.
bool WritePng(const Screen& screen, const std::filesystem::path& file, std::string* error = nullptr);

} // namespace platform

// ---- GDI objects -------------------------------------------------------------------------------

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
    BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1]; // colour table, or three DWORD masks with BI_BITFIELDS; may extend past 1
};

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    void* bmBits;
};

struct LOGFONTW {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[32];
};

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_BITFIELDS = 3;
constexpr UINT DIB_RGB_COLORS = 0;
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD PATCOPY = 0x00F00021;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;
constexpr UINT ETO_OPAQUE = 0x0002;
constexpr UINT ETO_CLIPPED = 0x0004;
constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_SINGLELINE = 0x0020;
constexpr UINT DT_RIGHT = 0x0002;
constexpr UINT DT_BOTTOM = 0x0008;
constexpr UINT DT_NOCLIP = 0x0100;
// Background mode of text: OPAQUE fills each character cell with the background colour first.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;

namespace platform {

class GdiObject {
public:
    virtual ~GdiObject() = default;
};

class BitmapObject : public GdiObject {
public:
    // A bitmap of `bitCount` bits per pixel (1, 8, 16 or 24), rows bottom-up like a DIB when
    // `bottomUp`. 16-bit pixels are 5-6-5; 1- and 8-bit pixels index `palette`.
    BitmapObject(int width, int height, int bitCount, bool bottomUp, std::vector<RGBQUAD> palette);
    BitmapObject(const BitmapObject&) = delete;
    BitmapObject& operator=(const BitmapObject&) = delete;
    Surface& Pixels() { return *m_surface; }
    const Surface& Pixels() const { return *m_surface; }
    int Width() const;
    int Height() const;
    int BitCount() const { return m_bitCount; }
    int Stride() const { return m_stride; }
    // The pixel memory as a DIB section exposes it (rows padded to 4 bytes).
    BYTE* Bits() { return m_bits.data(); }
    const BYTE* Bits() const { return m_bits.data(); }
    size_t BitsSize() const { return m_bits.size(); }
    bool BottomUp() const { return m_bottomUp; }
    const std::vector<RGBQUAD>& Palette() const { return m_palette; }
    int resourceId = 0; // the bitmap resource it was loaded from, 0 for none

private:
    int m_bitCount;
    int m_stride;
    std::vector<BYTE> m_bits;
    std::unique_ptr<Surface> m_surface;
    bool m_bottomUp;
    std::vector<RGBQUAD> m_palette;
};

class BrushObject : public GdiObject {
public:
    explicit BrushObject(COLORREF c) : color(c) {}
    COLORREF color;
};

class FontObject : public GdiObject {
public:
    explicit FontObject(const LOGFONTW& lf) : logfont(lf) {}
    LOGFONTW logfont;
};

// A device context: where drawing goes and with which state.
class DeviceContext {
public:
    Surface* target = nullptr; // the screen for a window DC; the selected bitmap for a memory DC
    POINT origin{};            // window DCs: the client area's top left on the screen
    std::vector<RECT> visible; // window DCs: the parts of the screen it may draw on (screen coords)
    bool clipToVisible = false;
    COLORREF bkColor = 0x00FFFFFF;
    COLORREF textColor = 0x00000000;
    BitmapObject* bitmap = nullptr; // memory DCs: the selected bitmap
    BitmapObject* defaultBitmap = nullptr;
    BrushObject* brush = nullptr;
    FontObject* font = nullptr;
    bool isMemory = false;
    void* window = nullptr; // the window of a window DC
    int bkMode = OPAQUE;
};

// Fixed metrics of the dialog fonts: average character width and cell height in pixels, which
// also give the dialog base units (x: width / 4 per unit, y: height / 8 per unit).
struct FontMetrics {
    int averageWidth;
    int height;
};
FontMetrics MetricsFor(std::u16string_view face, int pointSize);
FontMetrics MetricsFor(const LOGFONTW& font);
// LOGFONT of a dialog font face and point size (the height as the negative pixel height).
LOGFONTW MakeLogFont(std::u16string_view face, int pointSize, LONG weight = FW_NORMAL);

// A window DC onto the screen: the window manager gives the client origin and what is visible.
// Released with DeleteDC.
DeviceContext* CreateWindowDC(Screen& screen, POINT origin, std::vector<RECT> visible, void* window);

// DCs and GDI objects alive (stock objects not counted), so tests can check that nothing leaks.
struct GdiCounts {
    size_t dcs = 0;
    size_t objects = 0;
};
GdiCounts CountGdiObjects();

// Bitmap resources: the program's resource section maps ids to BMP file images (per boot).
using BitmapResourceLookup = std::span<const BYTE> (*)(int id);
void SetBitmapResources(BitmapResourceLookup lookup);
// Decodes a BMP file image (1, 8, 24 bits, uncompressed, bottom-up or top-down). Null when damaged.
// The bitmap is a GDI object: release it with DeleteObject.
BitmapObject* DecodeBmp(std::span<const BYTE> file);
// The BMP file image of a bitmap, in its own depth, row order and palette.
std::vector<BYTE> EncodeBmp(const BitmapObject& bitmap);

} // namespace platform

using HDC = platform::DeviceContext*;
using HGDIOBJ = platform::GdiObject*;
using HBITMAP = platform::BitmapObject*;
using HBRUSH = platform::BrushObject*;
using HFONT = platform::FontObject*;
using HINSTANCE = void*;

HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
HBRUSH CreateSolidBrush(COLORREF color);
HFONT CreateFontIndirectW(const LOGFONTW* font);
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// A bitmap resource by id (MAKEINTRESOURCE form: the id as the name pointer's value).
HBITMAP LoadBitmapW(HINSTANCE instance, int resourceId);
int GetObjectW(HGDIOBJ object, int size, void* out);
BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop);
BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                int srcHeight, DWORD rop);
BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF GetBkColor(HDC dc);
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
COLORREF GetPixel(HDC dc, int x, int y);
BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count,
                 const int* dx);
BOOL GetTextExtentExPointW(HDC dc, LPCWSTR text, int count, int maxExtent, int* fit, int* dx, SIZE* size);
int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format);
