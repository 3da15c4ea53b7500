#include "platform/Gdi.h"

namespace platform {

Screen::Screen(int width, int height) : m_width(0), m_height(0) {
    Resize(width, height);
}

COLORREF Screen::GetPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) {
        return 0;
    }
    return m_pixels[static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x)];
}

void Screen::SetPixel(int x, int y, COLORREF color) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) {
        return;
    }
    COLORREF& pixel =
        m_pixels[static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x)];
    const COLORREF value = color & 0x00FFFFFF;
    if (pixel != value) {
        pixel = value;
        ++m_changes;
    }
}

void Screen::Resize(int width, int height) {
    m_width = width > 0 ? width : 0;
    m_height = height > 0 ? height : 0;
    m_pixels.assign(static_cast<size_t>(m_width) * static_cast<size_t>(m_height), 0);
    ++m_changes;
}

} // namespace platform
