/*
 * Keeps the picture as a flat array of three bytes per pixel and counts the pixels that writes
 * really alter. SetPixel, WriteRow and FillRow hand their bytes to StoreRun, which stores them and
 * returns how many pixels differed, and then pass that number with the row to Counted. Resize
 * sizes the array, so the constructor runs it first.
 */
#include "platform/Gdi.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace platform {

namespace {

// One pixel as the screen keeps it: red, green, blue.
void PutRgb(uint8_t* out, COLORREF color) {
    out[0] = GetRValue(color);
    out[1] = GetGValue(color);
    out[2] = GetBValue(color);
}

// Writes `count` pixels of `rgb` (three bytes each, as the screen keeps them) from `p` and tells
// how many of them changed. Most of a repaint draws what the screen already shows: a run of pixels
// that holds them already is told by one comparison.
uint64_t StoreRun(uint8_t* p, const uint8_t* rgb, size_t count) {
    if (std::memcmp(p, rgb, 3 * count) == 0) {
        return 0;
    }
    // The count is taken before the copy destroys the old bytes. A pixel counts once however many
    // channels differ: (0, 0, 0) to (9, 9, 0) adds 1.
    uint64_t changed = 0;
    for (size_t i = 0; i < 3 * count; i += 3) {
        changed += (p[i] != rgb[i] || p[i + 1] != rgb[i + 1] || p[i + 2] != rgb[i + 2]) ? 1 : 0;
    }
    std::memcpy(p, rgb, 3 * count);
    return changed;
}

// The row writers work in runs of this size, so a 150-pixel row goes as 64, 64 and 22, and
// unchanged runs are skipped even when another run differs.
constexpr size_t kRunPixels = 64;

} // namespace

Screen::Screen(int width, int height) : m_width(0), m_height(0) {
    Resize(width, height);
}

COLORREF Screen::GetPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) {
        return 0;
    }
    const uint8_t* p = m_rgb.data() + Offset(x, y);
    return RGB(p[0], p[1], p[2]);
}

void Screen::SetPixel(int x, int y, COLORREF color) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) {
        return;
    }
    std::array<uint8_t, 3> rgb;
    PutRgb(rgb.data(), color);
    Counted(y, StoreRun(m_rgb.data() + Offset(x, y), rgb.data(), 1));
}

// Unlike GetPixel, the row calls do not test the range: the caller keeps x, y and the length
// within the screen.
void Screen::ReadRow(int x, int y, std::span<COLORREF> out) const {
    const uint8_t* p = m_rgb.data() + Offset(x, y);
    for (COLORREF& c : out) {
        c = RGB(p[0], p[1], p[2]);
        p += 3;
    }
}

void Screen::WriteRow(int x, int y, std::span<const COLORREF> colors) {
    uint8_t* p = m_rgb.data() + Offset(x, y);
    uint64_t changed = 0;
    std::array<uint8_t, 3 * kRunPixels> run;
    for (size_t done = 0; done < colors.size();) {
        const size_t n = std::min(kRunPixels, colors.size() - done);
        for (size_t i = 0; i < n; ++i) {
            PutRgb(&run[3 * i], colors[done + i]);
        }
        changed += StoreRun(p + 3 * done, run.data(), n);
        done += n;
    }
    Counted(y, changed);
}

void Screen::FillRow(int x, int y, int count, COLORREF color) {
    uint8_t* p = m_rgb.data() + Offset(x, y);
    uint64_t changed = 0;
    std::array<uint8_t, 3 * kRunPixels> run;
    for (size_t i = 0; i < kRunPixels; ++i) {
        PutRgb(&run[3 * i], color);
    }
    // A negative count becomes 0 before the conversion, which would otherwise make it a huge
    // length.
    const size_t total = count > 0 ? static_cast<size_t>(count) : 0;
    for (size_t done = 0; done < total;) {
        const size_t n = std::min(kRunPixels, total - done);
        changed += StoreRun(p + 3 * done, run.data(), n);
        done += n;
    }
    Counted(y, changed);
}

std::vector<COLORREF> Screen::Pixels() const {
    std::vector<COLORREF> pixels(m_rgb.size() / 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = RGB(m_rgb[3 * i], m_rgb[3 * i + 1], m_rgb[3 * i + 2]);
    }
    return pixels;
}

void Screen::Resize(int width, int height) {
    m_width = width > 0 ? width : 0;
    m_height = height > 0 ? height : 0;
    // The picture restarts black even when the size stays the same.
    m_rgb.assign(3 * static_cast<size_t>(m_width) * static_cast<size_t>(m_height), 0);
    ++m_changes;
    m_changedRows = {0, m_height};
}

} // namespace platform
