// Glyph images of the device's screen font (DejaVu Sans standing in for the device's fonts).
// Kept free of the OS types: the font library's own TRUE and FALSE must not meet ours.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

struct Glyph {
    bool found = false; // the font has the character; otherwise nothing else is set
    int width = 0;
    int rows = 0;
    int left = 0;                  // from the pen position to the image's left column
    int top = 0;                   // from the baseline up to the image's top row
    int advance = 0;               // pen movement in pixels
    std::vector<uint8_t> coverage; // rows x width, 0 (none) to 255 (full)
};

struct FaceMetrics {
    int ascender = 0;  // pixels above the baseline
    int descender = 0; // pixels below it
};

// The glyph of one character at a pixel size. The font is loaded once per process; when its file
// is missing every character is reported as not found.
const Glyph& RenderGlyph(char32_t ch, int pixelSize, bool bold);
FaceMetrics MetricsOfFace(int pixelSize, bool bold);

} // namespace platform
