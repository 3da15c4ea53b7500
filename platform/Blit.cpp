// Block transfers and fills: BitBlt, StretchBlt, PatBlt, FillRect, GetPixel.
#include "platform/Canvas.h"
#include "platform/GdiTable.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

using platform::Canvas;
using platform::ClampedRect;
using platform::GdiTable;

namespace {

// The colour a pattern raster operation writes, or none for an operation that needs a source.
std::optional<COLORREF> PatternColour(const platform::DeviceContext& dc, DWORD rop) {
    switch (rop) {
    case PATCOPY:
        return dc.brush != nullptr ? dc.brush->color : 0x00FFFFFF;
    case BLACKNESS:
        return 0x00000000;
    case WHITENESS:
        return 0x00FFFFFF;
    default:
        return std::nullopt;
    }
}

bool IsSourceRop(DWORD rop) {
    return rop == SRCCOPY || rop == SRCAND || rop == SRCPAINT;
}

COLORREF Combine(DWORD rop, COLORREF source, COLORREF destination) {
    switch (rop) {
    case SRCAND:
        return source & destination;
    case SRCPAINT:
        return source | destination;
    default:
        return source;
    }
}

// The source rectangle's pixels as they are before anything is written. A blit within one surface
// reads a copy taken first, so it reads none of its own output; a blit from another surface (the
// back buffer onto the screen) reads the source itself and holds no copy. The part outside the
// source surface reads as black.
class SourceBlock {
public:
    SourceBlock(const Canvas& source, int x, int y, int width, int height, bool copy)
        : m_surface(source.Target()), m_copied(copy) {
        POINT o = source.Origin();
        m_left = int64_t{x} + o.x;
        m_top = int64_t{y} + o.y;
        int64_t left = std::max<int64_t>(m_left, 0);
        int64_t top = std::max<int64_t>(m_top, 0);
        int64_t right = std::min<int64_t>(m_left + width, m_surface.Width());
        int64_t bottom = std::min<int64_t>(m_top + height, m_surface.Height());
        if (left >= right || top >= bottom) {
            return;
        }
        m_inside = ClampedRect(left, top, right, bottom);
        if (!m_copied) {
            return;
        }
        const size_t rowWidth = static_cast<size_t>(m_inside.Width());
        m_pixels.resize(rowWidth * static_cast<size_t>(m_inside.Height()));
        for (LONG row = m_inside.top; row < m_inside.bottom; ++row) {
            m_surface.ReadRow(
                m_inside.left, row,
                std::span(m_pixels).subspan(static_cast<size_t>(row - m_inside.top) * rowWidth, rowWidth));
        }
    }
    // The pixels from a column on along a row of the source rectangle, as many as `out` holds.
    void ReadRun(int col, int row, std::span<COLORREF> out) const {
        const int64_t py = m_top + row;
        const int64_t from = m_left + col;
        const int64_t to = from + static_cast<int64_t>(out.size());
        const int64_t left = std::max<int64_t>(from, m_inside.left);
        const int64_t right = std::min<int64_t>(to, m_inside.right);
        if (py < m_inside.top || py >= m_inside.bottom || left >= right) {
            std::fill(out.begin(), out.end(), COLORREF{0});
            return;
        }
        const auto before = static_cast<size_t>(left - from);
        const auto count = static_cast<size_t>(right - left);
        std::fill_n(out.begin(), before, COLORREF{0});
        std::fill(out.begin() + static_cast<ptrdiff_t>(before + count), out.end(), COLORREF{0});
        std::span<COLORREF> inside = out.subspan(before, count);
        if (!m_copied) {
            m_surface.ReadRow(static_cast<int>(left), static_cast<int>(py), inside);
            return;
        }
        const COLORREF* line =
            m_pixels.data() + static_cast<size_t>(py - m_inside.top) * static_cast<size_t>(m_inside.Width()) +
            static_cast<size_t>(left - m_inside.left);
        std::copy_n(line, count, inside.begin());
    }

private:
    const platform::Surface& m_surface;
    bool m_copied;
    int64_t m_left = 0;
    int64_t m_top = 0;
    RECT m_inside{};
    std::vector<COLORREF> m_pixels;
};

// A blit that covers the whole screen changes what the user sees as the screen: remember which
// bitmap resource it showed (0 for any other picture).
void NoteScreenBitmap(const platform::DeviceContext& destination, const platform::DeviceContext& source,
                      const RECT& logical) {
    auto* screen = dynamic_cast<platform::Screen*>(destination.target);
    if (screen == nullptr || destination.isMemory) {
        return;
    }
    const POINT o = destination.origin;
    if (int64_t{logical.left} + o.x <= 0 && int64_t{logical.top} + o.y <= 0 &&
        int64_t{logical.right} + o.x >= screen->Width() &&
        int64_t{logical.bottom} + o.y >= screen->Height()) {
        screen->shownBitmap = source.isMemory && source.bitmap != nullptr ? source.bitmap->resourceId : 0;
    }
}

// For each logical destination coordinate from `from` to `to`, the source offset it shows when
// `size` destination pixels starting at `start` show `sourceSize` source pixels.
std::vector<int> NearestMap(LONG from, LONG to, int start, int size, int sourceSize) {
    std::vector<int> map;
    map.reserve(static_cast<size_t>(std::max<LONG>(to - from, 0)));
    for (int64_t d = from; d < to; ++d) {
        map.push_back(static_cast<int>((d - start) * sourceSize / size));
    }
    return map;
}

BOOL PatternBlt(platform::DeviceContext& dc, int x, int y, int width, int height, COLORREF color) {
    if (width < 0 || height < 0) {
        return FALSE;
    }
    Canvas(dc).Fill(ClampedRect(x, y, int64_t{x} + width, int64_t{y} + height), color);
    return TRUE;
}

} // namespace

BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                int srcHeight, DWORD rop) {
    GdiTable& table = GdiTable::Current();
    platform::DeviceContext* destination = table.Dc(dst);
    if (destination == nullptr) {
        return FALSE;
    }
    if (auto color = PatternColour(*destination, rop)) {
        return PatternBlt(*destination, x, y, width, height, *color);
    }
    platform::DeviceContext* source = table.Dc(src);
    if (source == nullptr || !IsSourceRop(rop) || destination->target == nullptr ||
        source->target == nullptr) {
        return FALSE;
    }
    // Mirroring by negative sizes is not used on the device.
    if (width < 0 || height < 0 || srcWidth < 0 || srcHeight < 0) {
        return FALSE;
    }
    if (width == 0 || height == 0 || srcWidth == 0 || srcHeight == 0) {
        return TRUE;
    }
    Canvas to(*destination);
    Canvas from(*source);
    SourceBlock block(from, srcX, srcY, srcWidth, srcHeight, &from.Target() == &to.Target());
    platform::Surface& target = to.Target();
    POINT o = to.Origin();
    const RECT drawn = ClampedRect(x, y, int64_t{x} + width, int64_t{y} + height);
    NoteScreenBitmap(*destination, *source, drawn);
    // Nearest neighbour: destination column dx shows source column srcX + dx * srcWidth / width.
    // The maps are made once per blit (a division for every pixel cost more than the copy), and
    // only for the part on the surface: a blit may be far larger than the screen.
    const LONG left = static_cast<LONG>(std::max<int64_t>(drawn.left, -int64_t{o.x}));
    const LONG top = static_cast<LONG>(std::max<int64_t>(drawn.top, -int64_t{o.y}));
    const LONG right = static_cast<LONG>(std::min<int64_t>(drawn.right, int64_t{target.Width()} - o.x));
    const LONG bottom = static_cast<LONG>(std::min<int64_t>(drawn.bottom, int64_t{target.Height()} - o.y));
    // A blit at its own size maps destination column d to source column d - x (and rows alike): it
    // needs no maps and reads each row of the source as one run.
    const bool sameWidth = width == srcWidth;
    const bool sameHeight = height == srcHeight;
    const std::vector<int> cols =
        sameWidth ? std::vector<int>{} : NearestMap(left, right, x, width, srcWidth);
    const std::vector<int> rows =
        sameHeight ? std::vector<int>{} : NearestMap(top, bottom, y, height, srcHeight);
    std::vector<COLORREF> pixels;
    std::vector<COLORREF> line;
    std::vector<COLORREF> under;
    to.ForEachRun(drawn, [&](LONG sy, LONG runLeft, LONG runRight) {
        const int64_t dy = int64_t{sy} - o.y;
        const int64_t dx = int64_t{runLeft} - o.x;
        const auto count = static_cast<size_t>(runRight - runLeft);
        const int row = sameHeight ? static_cast<int>(dy - y) : rows[static_cast<size_t>(dy - top)];
        pixels.resize(count);
        if (sameWidth) {
            block.ReadRun(static_cast<int>(dx - x), row, pixels);
        } else {
            // The map never decreases: the run shows source columns first..last.
            const int* map = cols.data() + (dx - left);
            const int first = map[0];
            line.resize(static_cast<size_t>(map[count - 1] - first) + 1);
            block.ReadRun(first, row, line);
            for (size_t i = 0; i < count; ++i) {
                pixels[i] = line[static_cast<size_t>(map[i] - first)];
            }
        }
        if (rop != SRCCOPY) {
            under.resize(count);
            target.ReadRow(runLeft, sy, under);
            for (size_t i = 0; i < count; ++i) {
                pixels[i] = Combine(rop, pixels[i], under[i]);
            }
        }
        target.WriteRow(runLeft, sy, pixels);
    });
    return TRUE;
}

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop) {
    return StretchBlt(dst, x, y, width, height, src, srcX, srcY, width, height, rop);
}

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) {
    platform::DeviceContext* target = GdiTable::Current().Dc(dc);
    if (target == nullptr) {
        return FALSE;
    }
    auto color = PatternColour(*target, rop);
    if (!color) {
        return FALSE;
    }
    return PatternBlt(*target, x, y, width, height, *color);
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    GdiTable& table = GdiTable::Current();
    platform::DeviceContext* target = table.Dc(dc);
    platform::BrushObject* fill = table.Find<platform::BrushObject>(brush);
    if (target == nullptr || rect == nullptr || fill == nullptr) {
        return 0;
    }
    Canvas(*target).Fill(*rect, fill->color);
    return 1;
}

COLORREF GetPixel(HDC dc, int x, int y) {
    platform::DeviceContext* target = GdiTable::Current().Dc(dc);
    if (target == nullptr || target->target == nullptr) {
        return CLR_INVALID;
    }
    Canvas canvas(*target);
    if (!canvas.Visible(x, y)) {
        return CLR_INVALID;
    }
    POINT o = canvas.Origin();
    return canvas.Target().GetPixel(x + o.x, y + o.y);
}
