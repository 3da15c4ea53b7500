// The generic row access of a surface: pixel by pixel through GetPixel and SetPixel.
#include "platform/Gdi.h"

namespace platform {

void Surface::ReadRow(int x, int y, std::span<COLORREF> out) const {
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = GetPixel(x + static_cast<int>(i), y);
    }
}

void Surface::WriteRow(int x, int y, std::span<const COLORREF> colors) {
    for (size_t i = 0; i < colors.size(); ++i) {
        SetPixel(x + static_cast<int>(i), y, colors[i]);
    }
}

void Surface::FillRow(int x, int y, int count, COLORREF color) {
    for (int i = 0; i < count; ++i) {
        SetPixel(x + i, y, color);
    }
}

} // namespace platform
