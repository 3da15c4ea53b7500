#include "platform/Gdi.h"

namespace platform {

Screen::Screen(int width, int height) : m_width(0), m_height(0) {
    Resize(width, height);
}

COLORREF Screen::GetPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) {
        return 0;
    }
    const uint8_t* p =
        &m_rgb[3 * (static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x))];
    return RGB(p[0], p[1], p[2]);
}

void Screen::SetPixel(int x, int y, COLORREF color) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) {
        return;
    }
    uint8_t* p = &m_rgb[3 * (static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x))];
    const uint8_t r = GetRValue(color);
    const uint8_t g = GetGValue(color);
    const uint8_t b = GetBValue(color);
    if (p[0] != r || p[1] != g || p[2] != b) {
        p[0] = r;
        p[1] = g;
        p[2] = b;
        ++m_changes;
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
}

} // namespace platform
