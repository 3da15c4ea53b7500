// Text output: ExtTextOutW and DrawTextW. Every character takes a cell of the font's fixed
// average width (or the caller's advance), so what is drawn matches what GetTextExtentExPointW
// measured; the glyph is centred in its cell.
#include "platform/Canvas.h"
#include "platform/GdiTable.h"
#include "platform/Glyphs.h"

#include <algorithm>
#include <optional>

using platform::Canvas;
using platform::ClampedRect;
using platform::GdiTable;

namespace {

// Mixes each channel in integers: coverage 0 gives `under`, 255 gives `over`, and adding 127
// rounds to the nearest. White under black at coverage 128 gives (255 * 127 + 0 + 127) / 255 =
// 127.
COLORREF Blend(COLORREF under, COLORREF over, unsigned coverage) {
    auto mix = [&](BYTE a, BYTE b) {
        return static_cast<BYTE>((a * (255 - coverage) + b * coverage + 127) / 255);
    };
    return RGB(mix(GetRValue(under), GetRValue(over)), mix(GetGValue(under), GetGValue(over)),
               mix(GetBValue(under), GetBValue(over)));
}

struct TextStyle {
    platform::FontMetrics metrics;
    int pixelSize;
    bool bold;
};

// A device context with no font selected is measured as 8-point MS Shell Dlg. For its cell height
// of 13 the glyph size is 13 * 4 / 5 = 10; the lower bound of 1 keeps the size positive for tiny
// fonts.
TextStyle StyleOf(const platform::DeviceContext& dc) {
    LOGFONTW font = dc.font != nullptr ? dc.font->logfont : platform::MakeLogFont(u"MS Shell Dlg", 8);
    platform::FontMetrics metrics = platform::MetricsFor(font);
    // The glyphs are a little smaller than the cell so that ascenders and descenders fit in it.
    return TextStyle{metrics, std::max(1, metrics.height * 4 / 5), font.lfWeight >= FW_BOLD};
}

// Draws a character the font lacks as the outline of a box in its cell.
void DrawMissing(const Canvas& canvas, int cellX, int cellWidth, int top, int baseline, COLORREF color) {
    int left = cellX + 1;
    int right = cellX + std::max(cellWidth - 1, 2);
    // A 10-pixel cell at 0 gives left 1 and right 9, so the sides stand in columns 1 and 8. Cells
    // narrower than 4 pixels leave less than two columns and get no box.
    if (right - left < 2 || baseline - top < 2) {
        return;
    }
    canvas.Fill(ClampedRect(left, top, right, int64_t{top} + 1), color);
    canvas.Fill(ClampedRect(left, int64_t{baseline} - 1, right, baseline), color);
    canvas.Fill(ClampedRect(left, top, int64_t{left} + 1, baseline), color);
    canvas.Fill(ClampedRect(int64_t{right} - 1, top, right, baseline), color);
}

// The glyph's bitmap starts `left` pixels from the pen and `top` pixels above the baseline.
// ForEach hands over surface coordinates, so the canvas origin and the glyph corner are taken off
// again to index the row-by-row coverage: with origin 100 and left 12, surface column 115 reads
// glyph column 3.
void DrawGlyph(const Canvas& canvas, const platform::Glyph& glyph, int penX, int baseline, COLORREF color) {
    platform::Surface& target = canvas.Target();
    POINT o = canvas.Origin();
    int64_t left = int64_t{penX} + glyph.left;
    int64_t top = int64_t{baseline} - glyph.top;
    canvas.ForEach(ClampedRect(left, top, left + glyph.width, top + glyph.rows), [&](LONG sx, LONG sy) {
        int64_t gx = int64_t{sx} - o.x - left;
        int64_t gy = int64_t{sy} - o.y - top;
        unsigned coverage = glyph.coverage[static_cast<size_t>(gy) * static_cast<size_t>(glyph.width) +
                                           static_cast<size_t>(gx)];
        if (coverage != 0) {
            target.SetPixel(sx, sy, Blend(target.GetPixel(sx, sy), color, coverage));
        }
    });
}

// One line of text with its top left at (x, y). Anti-aliased edges blend with what lies under
// them: the background colour in opaque mode, the existing pixels in transparent mode.
void DrawRun(const platform::DeviceContext& dc, const Canvas& canvas, int x, int y, std::u16string_view text,
             const int* advances) {
    TextStyle style = StyleOf(dc);
    // Summed in 64 bits, because a long text or large advances could exceed an int.
    int64_t total = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        total += advances != nullptr ? advances[i] : style.metrics.averageWidth;
    }
    const RECT extent = ClampedRect(x, y, x + total, int64_t{y} + style.metrics.height);
    // The background has to go down before the glyphs: it is what their edges blend with, and a
    // later fill would cover them.
    if (dc.bkMode == OPAQUE) {
        canvas.Fill(extent, dc.bkColor);
    }
    // Wide glyphs may reach into the next cell but never past the measured extent of the text.
    Canvas inside = canvas;
    inside.ClipTo(extent);
    platform::FaceMetrics face = platform::MetricsOfFace(style.pixelSize, style.bold);
    // Centres the face's ascent plus descent in the cell height. A height of 13 with ascender 9
    // and descender 2 gives a padding of 1 and a baseline at y + 10; a face taller than the cell
    // starts at the top.
    int padding = std::max(0, (style.metrics.height - face.ascender - face.descender) / 2);
    int baseline = y + padding + face.ascender;
    int64_t cellX = x;
    for (size_t i = 0; i < text.size(); ++i) {
        int cellWidth = advances != nullptr ? advances[i] : style.metrics.averageWidth;
        char32_t ch = text[i];
        size_t units = 1;
        if (ch >= 0xD800 && ch < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            // Joins a surrogate pair into one code point: D83D DE00 becomes 0x10000 + (0x3D << 10)
            // + 0x200 = 0x1F600. A surrogate without its partner is passed on as it stands and
            // takes one cell.
            ch = 0x10000 + ((ch - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            units = 2;
        }
        int64_t span = cellWidth;
        // A pair takes the cells of both its units, so the pen ends where the per-unit sum in
        // `total` ended.
        if (units == 2) {
            span += advances != nullptr ? advances[i + 1] : style.metrics.averageWidth;
        }
        // Cells this far out are not drawn, which keeps the cast to int and the sums after it in
        // range. The pen still advances past them.
        if (cellX > -(int64_t{1} << 29) && cellX < (int64_t{1} << 29)) {
            int cell = static_cast<int>(cellX);
            int width = static_cast<int>(std::clamp<int64_t>(span, 0, 1 << 20));
            if (ch != u' ') {
                const platform::Glyph& glyph = platform::RenderGlyph(ch, style.pixelSize, style.bold);
                if (glyph.found) {
                    // An advance wider than the cell gives a negative offset, so the glyph
                    // overhangs both sides: width 6 and advance 8 start it one pixel to the left.
                    DrawGlyph(inside, glyph, cell + (width - glyph.advance) / 2, baseline, dc.textColor);
                } else {
                    DrawMissing(inside, cell, width, baseline - face.ascender * 4 / 5, baseline,
                                dc.textColor);
                }
            }
        }
        cellX += span;
        i += units - 1;
    }
}

// A negative count means that the text ends at its NUL, so the pointer must not be null then;
// DrawTextW rejects that case before calling.
size_t LengthOf(LPCWSTR text, int count) {
    if (count >= 0) {
        return static_cast<size_t>(count);
    }
    return std::char_traits<char16_t>::length(text);
}

} // namespace

// `dx`, when given, must hold one advance for each of the `count` UTF-16 units. The opaque
// rectangle is filled before the empty-text return, so a call without text can serve as a plain
// fill, and it does not depend on the background mode.
BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count,
                 const int* dx) {
    platform::DeviceContext* target = GdiTable::Current().Dc(dc);
    if (target == nullptr || target->target == nullptr || (count > 0 && text == nullptr)) {
        return FALSE;
    }
    Canvas canvas(*target);
    if (rect != nullptr && (options & ETO_OPAQUE) != 0) {
        canvas.Fill(*rect, target->bkColor);
    }
    if (count == 0) {
        return TRUE;
    }
    if (rect != nullptr && (options & ETO_CLIPPED) != 0) {
        canvas.ClipTo(*rect);
    }
    DrawRun(*target, canvas, x, y, std::u16string_view(text, count), dx);
    return TRUE;
}

// Returns the height of all lines, including what clipping cut away, or 0 on bad arguments. Null
// text is accepted only with a count of 0 and still counts as one empty line.
int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format) {
    platform::DeviceContext* target = GdiTable::Current().Dc(dc);
    if (target == nullptr || target->target == nullptr || rect == nullptr ||
        (text == nullptr && count != 0)) {
        return 0;
    }
    std::u16string_view all =
        text != nullptr ? std::u16string_view(text, LengthOf(text, count)) : std::u16string_view();
    std::vector<std::u16string_view> lines;
    if ((format & DT_SINGLELINE) != 0) {
        lines.push_back(all);
    } else {
        size_t start = 0;
        // The `<=` lets a text that ends in a newline produce a last empty line: "a\n" gives two
        // lines, "a" and "".
        while (start <= all.size()) {
            size_t end = all.find(u'\n', start);
            std::u16string_view line =
                all.substr(start, end == std::u16string_view::npos ? end : end - start);
            if (!line.empty() && line.back() == u'\r') {
                line.remove_suffix(1);
            }
            lines.push_back(line);
            if (end == std::u16string_view::npos) {
                break;
            }
            start = end + 1;
        }
    }
    TextStyle style = StyleOf(*target);
    int64_t lineHeight = style.metrics.height;
    int64_t height = lineHeight * static_cast<int64_t>(lines.size());
    Canvas canvas(*target);
    if ((format & DT_NOCLIP) == 0) {
        canvas.ClipTo(*rect);
    }
    int64_t top = rect->top;
    // Vertical placement applies to a single line only, as on the device.
    if ((format & DT_SINGLELINE) != 0) {
        if ((format & DT_VCENTER) != 0) {
            top = rect->top + (int64_t{rect->bottom} - rect->top - lineHeight) / 2;
        } else if ((format & DT_BOTTOM) != 0) {
            top = rect->bottom - lineHeight;
        }
    }
    for (std::u16string_view line : lines) {
        // Counts UTF-16 units, as DrawRun does when it has no advances, so centred and
        // right-aligned lines are placed by the width they really take.
        int64_t width = static_cast<int64_t>(line.size()) * style.metrics.averageWidth;
        int64_t left = rect->left;
        if ((format & DT_CENTER) != 0) {
            left = rect->left + (int64_t{rect->right} - rect->left - width) / 2;
        } else if ((format & DT_RIGHT) != 0) {
            left = rect->right - width;
        }
        RECT at = ClampedRect(left, top, left, top);
        DrawRun(*target, canvas, at.left, at.top, line, nullptr);
        top += lineHeight;
    }
    return static_cast<int>(std::min<int64_t>(height, INT32_MAX));
}
