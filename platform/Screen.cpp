#include "platform/Gdi.h"

namespace platform {

namespace {

// Stores one pixel as the screen keeps it (red, green, blue); 1 when that changed it.
uint64_t Store(uint8_t* p, COLORREF color) {
    const uint8_t r = GetRValue(color);
    const uint8_t g = GetGValue(color);
    const uint8_t b = GetBValue(color);
    const uint64_t changed = (p[0] != r || p[1] != g || p[2] != b) ? 1 : 0;
    p[0] = r;
    p[1] = g;
    p[2] = b;
    return changed;
}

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
    if (Store(m_rgb.data() + Offset(x, y), color) != 0) {
        ++m_changes;
        RowChanged(y);
    }
}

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
    for (COLORREF color : colors) {
        changed += Store(p, color);
        p += 3;
    }
    if (changed != 0) {
        m_changes += changed;
        RowChanged(y);
    }
}

void Screen::FillRow(int x, int y, int count, COLORREF color) {
    uint8_t* p = m_rgb.data() + Offset(x, y);
    uint64_t changed = 0;
    for (int i = 0; i < count; ++i) {
        changed += Store(p, color);
        p += 3;
    }
    if (changed != 0) {
        m_changes += changed;
        RowChanged(y);
    }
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
    m_rgb.assign(3 * static_cast<size_t>(m_width) * static_cast<size_t>(m_height), 0);
    ++m_changes;
    m_changedRows = {0, m_height};
}

} // namespace platform
