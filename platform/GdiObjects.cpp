// DCs, their selected objects and state, and the creation of brushes, fonts and bitmaps.
#include "platform/GdiTable.h"
#include "platform/Session.h"

#include <cstring>

namespace platform {

// The returned handle is the address of a DC that the table owns, so it works until DeleteDC or
// the end of the session. The screen is kept by address and has to outlive the DC. The visible
// rectangles are in screen coordinates, while drawing calls use client coordinates that origin
// shifts.
DeviceContext* CreateWindowDC(Screen& screen, POINT origin, std::vector<RECT> visible, void* window) {
    GdiTable& table = GdiTable::Current();
    auto dc = std::make_unique<DeviceContext>();
    dc->target = &screen;
    dc->origin = origin;
    dc->visible = std::move(visible);
    // With this set, an empty visible list means that nothing may be drawn, not that there is no
    // clipping.
    dc->clipToVisible = true;
    dc->brush = table.StockBrush();
    dc->font = table.StockFont();
    dc->window = window;
    return table.AddDc(std::move(dc));
}

} // namespace platform

using platform::GdiTable;

namespace {

// The colour table of a BI_RGB DIB header: biClrUsed entries, or all that the depth can index.
std::vector<RGBQUAD> ColourTable(const BITMAPINFO* info) {
    const BITMAPINFOHEADER& h = info->bmiHeader;
    size_t full = size_t{1} << h.biBitCount;
    // A count beyond what the depth can index is cut down: at 8 bits, 300 becomes 256, 3 stays 3
    // and 0 means 256.
    size_t count = h.biClrUsed == 0 ? full : std::min<size_t>(h.biClrUsed, full);
    std::vector<RGBQUAD> palette(count);
    // The table follows the header and may run past the declared one-entry array.
    const auto* table = reinterpret_cast<const BYTE*>(info) + h.biSize;
    std::memcpy(palette.data(), table, count * sizeof(RGBQUAD));
    return palette;
}

// The caller must supply three DWORDs right after biSize bytes, in the order red, green, blue. A
// 5-5-5 header fails on the first one, 0x7C00.
bool Has565Masks(const BITMAPINFO* info) {
    const auto* masks = reinterpret_cast<const BYTE*>(info) + info->bmiHeader.biSize;
    DWORD m[3];
    std::memcpy(m, masks, sizeof(m));
    return m[0] == 0xF800 && m[1] == 0x07E0 && m[2] == 0x001F;
}

} // namespace

// A null handle is accepted. Any other handle is only checked for being live; nothing is copied
// from that DC.
HDC CreateCompatibleDC(HDC dc) {
    GdiTable& table = GdiTable::Current();
    if (dc != nullptr && table.Dc(dc) == nullptr) {
        return nullptr;
    }
    auto memory = std::make_unique<platform::DeviceContext>();
    memory->isMemory = true;
    memory->bitmap = table.StockBitmap();
    memory->defaultBitmap = table.StockBitmap();
    // target has to be the surface of the selected bitmap. SelectObject keeps the two in step from
    // here on.
    memory->target = &table.StockBitmap()->Pixels();
    memory->brush = table.StockBrush();
    memory->font = table.StockFont();
    return table.AddDc(std::move(memory));
}

// Objects still selected are not deleted with the DC. They merely stop being selected, which lets
// DeleteObject accept them.
BOOL DeleteDC(HDC dc) {
    // A class-library object may outlive its boot; what it held went with the session.
    if (!platform::Session::Exists()) {
        return FALSE;
    }
    return GdiTable::Current().DeleteDc(dc) ? TRUE : FALSE;
}

// Looks the handle up as each kind in turn and swaps the matching field. The caller gets the
// replaced object back and needs it to restore the DC before deleting its own; null means that
// nothing changed.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    GdiTable& table = GdiTable::Current();
    platform::DeviceContext* target = table.Dc(dc);
    if (target == nullptr || object == nullptr) {
        return nullptr;
    }
    if (auto* bitmap = table.Find<platform::BitmapObject>(object)) {
        // A window DC draws on a screen, so it takes brushes and fonts but no bitmap.
        if (!target->isMemory) {
            return nullptr;
        }
        // A bitmap is drawn on through one memory DC at a time.
        platform::DeviceContext* holder = table.HolderOf(bitmap);
        // Selecting a bitmap again into the DC that holds it is allowed and returns that same
        // bitmap. The stock bitmap is exempt because every new memory DC starts with it, so
        // several hold it at once.
        if (holder != nullptr && holder != target && bitmap != table.StockBitmap()) {
            return nullptr;
        }
        platform::BitmapObject* previous = target->bitmap;
        // Both fields must change together, or drawing would go on into the previous bitmap's
        // pixels.
        target->bitmap = bitmap;
        target->target = &bitmap->Pixels();
        return previous;
    }
    if (auto* brush = table.Find<platform::BrushObject>(object)) {
        platform::BrushObject* previous = target->brush;
        // Unlike a bitmap, a brush or font may be selected into several DCs at once.
        target->brush = brush;
        return previous;
    }
    if (auto* font = table.Find<platform::FontObject>(object)) {
        platform::FontObject* previous = target->font;
        target->font = font;
        return previous;
    }
    return nullptr;
}

BOOL DeleteObject(HGDIOBJ object) {
    if (!platform::Session::Exists()) {
        return FALSE;
    }
    return GdiTable::Current().DeleteObject(object) ? TRUE : FALSE;
}

HBRUSH CreateSolidBrush(COLORREF color) {
    // The high byte is dropped, so 0xFF0000FF is stored as 0x000000FF.
    return GdiTable::Current().Add(std::make_unique<platform::BrushObject>(color & 0x00FFFFFF));
}

HFONT CreateFontIndirectW(const LOGFONTW* font) {
    if (font == nullptr) {
        return nullptr;
    }
    LOGFONTW copy = *font;
    // The name field holds 32 units. Ending the copy here guarantees termination and leaves the
    // caller's structure untouched.
    copy.lfFaceName[31] = 0;
    return GdiTable::Current().Add(std::make_unique<platform::FontObject>(copy));
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
    // Cleared before any check, so that every refusal below leaves the caller with null.
    if (bits != nullptr) {
        *bits = nullptr;
    }
    if (info == nullptr || usage != DIB_RGB_COLORS || section != nullptr) {
        return nullptr;
    }
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // A negative height is a top-down DIB.
    int64_t height = h.biHeight < 0 ? -int64_t{h.biHeight} : int64_t{h.biHeight};
    // The height was widened to 64 bits before being negated, since negating the lowest 32-bit
    // value would overflow. Here it becomes 2147483648 and is refused, and whatever passes is at
    // most 4096 and fits an int.
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || height <= 0 ||
        h.biWidth > platform::kMaxBitmapSide || height > platform::kMaxBitmapSide || h.biPlanes != 1) {
        return nullptr;
    }
    std::vector<RGBQUAD> palette;
    switch (h.biBitCount) {
    case 1:
    case 8:
        if (h.biCompression != BI_RGB) {
            return nullptr;
        }
        palette = ColourTable(info);
        break;
    case 16:
        // The device's only 16-bit format is 5-6-5, which needs its masks spelled out.
        if (h.biCompression != BI_BITFIELDS || !Has565Masks(info)) {
            return nullptr;
        }
        break;
    case 24:
        if (h.biCompression != BI_RGB) {
            return nullptr;
        }
        break;
    default:
        return nullptr;
    }
    // The sign of biHeight survives only as the bottom-up flag. The palette is empty for 16 and 24
    // bits.
    auto* bitmap = GdiTable::Current().Add(std::make_unique<platform::BitmapObject>(
        h.biWidth, static_cast<int>(height), h.biBitCount, h.biHeight > 0, std::move(palette)));
    // The caller gets the bitmap's own memory, so writes through this pointer show up in its
    // pixels.
    if (bits != nullptr) {
        *bits = bitmap->Bits();
    }
    return bitmap;
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
    GdiTable& table = GdiTable::Current();
    platform::DeviceContext* source = table.Dc(dc);
    if (source == nullptr || width <= 0 || height <= 0 || width > platform::kMaxBitmapSide ||
        height > platform::kMaxBitmapSide) {
        return nullptr;
    }
    // Compatible with a memory DC means like the bitmap it holds (monochrome while it holds its
    // default one); with a window DC, like the screen.
    int bitCount = 24;
    std::vector<RGBQUAD> palette;
    if (source->isMemory && source->bitmap != nullptr) {
        // The palette is copied along with the depth, as indexed pixels mean nothing without it.
        // The new bitmap is top-down whatever the row order of the source.
        bitCount = source->bitmap->BitCount();
        palette = source->bitmap->Palette();
    }
    return table.Add(
        std::make_unique<platform::BitmapObject>(width, height, bitCount, false, std::move(palette)));
}

// A null buffer asks for the size needed, a buffer that is too small gets 0 and stays untouched,
// and a larger one is filled only up to the structure's size. Brushes and dead handles fall
// through to 0.
int GetObjectW(HGDIOBJ object, int size, void* out) {
    GdiTable& table = GdiTable::Current();
    if (auto* bitmap = table.Find<platform::BitmapObject>(object)) {
        if (out == nullptr) {
            return sizeof(BITMAP);
        }
        if (size < static_cast<int>(sizeof(BITMAP))) {
            return 0;
        }
        BITMAP info{};
        info.bmType = 0;
        info.bmWidth = bitmap->Width();
        info.bmHeight = bitmap->Height();
        // This is the full row length with its padding: 8 for three 16-bit pixels, not 6.
        info.bmWidthBytes = bitmap->Stride();
        info.bmPlanes = 1;
        info.bmBitsPixel = static_cast<WORD>(bitmap->BitCount());
        info.bmBits = bitmap->Bits();
        std::memcpy(out, &info, sizeof(info));
        return sizeof(BITMAP);
    }
    if (auto* font = table.Find<platform::FontObject>(object)) {
        if (out == nullptr) {
            return sizeof(LOGFONTW);
        }
        if (size < static_cast<int>(sizeof(LOGFONTW))) {
            return 0;
        }
        std::memcpy(out, &font->logfont, sizeof(LOGFONTW));
        return sizeof(LOGFONTW);
    }
    return 0;
}

namespace {

// Sets one of a DC's colours, returning the one it replaces (CLR_INVALID for no DC).
COLORREF ExchangeColor(HDC dc, COLORREF platform::DeviceContext::*field, COLORREF color) {
    platform::DeviceContext* target = GdiTable::Current().Dc(dc);
    if (target == nullptr) {
        return CLR_INVALID;
    }
    COLORREF previous = target->*field;
    target->*field = color & 0x00FFFFFF;
    return previous;
}

COLORREF ColorOf(HDC dc, COLORREF platform::DeviceContext::*field) {
    platform::DeviceContext* target = GdiTable::Current().Dc(dc);
    return target == nullptr ? CLR_INVALID : target->*field;
}

} // namespace

COLORREF SetBkColor(HDC dc, COLORREF color) {
    return ExchangeColor(dc, &platform::DeviceContext::bkColor, color);
}

COLORREF GetBkColor(HDC dc) {
    return ColorOf(dc, &platform::DeviceContext::bkColor);
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
    return ExchangeColor(dc, &platform::DeviceContext::textColor, color);
}

COLORREF GetTextColor(HDC dc) {
    return ColorOf(dc, &platform::DeviceContext::textColor);
}

int SetBkMode(HDC dc, int mode) {
    platform::DeviceContext* target = GdiTable::Current().Dc(dc);
    // 0 can report failure because it is neither of the two accepted modes.
    if (target == nullptr || (mode != TRANSPARENT && mode != OPAQUE)) {
        return 0;
    }
    int previous = target->bkMode;
    target->bkMode = mode;
    return previous;
}

int GetBkMode(HDC dc) {
    platform::DeviceContext* target = GdiTable::Current().Dc(dc);
    return target == nullptr ? 0 : target->bkMode;
}
