// The fixed metrics of the device's fonts and text measuring.
#include "platform/GdiTable.h"
#include "platform/Text.h"

#include <algorithm>

namespace platform {

namespace {

struct KnownFont {
    std::u16string_view face;
    int pointSize;
    FontMetrics metrics;
};

// The dialog fonts of the device, as its display driver reports them.
constexpr KnownFont kKnownFonts[] = {
    {u"MS Shell Dlg", 8, {6, 13}},
    {u"MS UI Gothic", 14, {10, 19}},
};

std::u16string_view FaceOf(const LOGFONTW& font) {
    const WCHAR* end = std::find(std::begin(font.lfFaceName), std::end(font.lfFaceName), u'\0');
    return std::u16string_view(font.lfFaceName, static_cast<size_t>(end - std::begin(font.lfFaceName)));
}

} // namespace

FontMetrics MetricsFor(std::u16string_view face, int pointSize) {
    for (const KnownFont& known : kKnownFonts) {
        if (known.pointSize == pointSize && EqualNoCase(known.face, face)) {
            return known.metrics;
        }
    }
    int pt = std::max(pointSize, 1);
    // Others scale: average width 0.75 pt and cell height 1.6 pt, rounded.
    return FontMetrics{(pt * 3 + 2) / 4, (pt * 16 + 5) / 10};
}

FontMetrics MetricsFor(const LOGFONTW& font) {
    // The height is the pixel height at 96 dpi (negative: character height, positive: cell height);
    // both map back to the point size they were made from. 0 is the default size.
    int64_t pixels = font.lfHeight < 0 ? -int64_t{font.lfHeight} : int64_t{font.lfHeight};
    int pointSize = pixels == 0 ? 8 : static_cast<int>(std::min<int64_t>((pixels * 72 + 48) / 96, 1000));
    return MetricsFor(FaceOf(font), pointSize);
}

LOGFONTW MakeLogFont(std::u16string_view face, int pointSize, LONG weight) {
    LOGFONTW font{};
    font.lfHeight = -((pointSize * 96 + 36) / 72);
    font.lfWeight = weight;
    size_t n = std::min(face.size(), std::size(font.lfFaceName) - 1);
    std::copy_n(face.begin(), n, font.lfFaceName);
    return font;
}

} // namespace platform

BOOL GetTextExtentExPointW(HDC dc, LPCWSTR text, int count, int maxExtent, int* fit, int* dx, SIZE* size) {
    platform::DeviceContext* target = platform::GdiTable::Current().Dc(dc);
    if (target == nullptr || size == nullptr || count < 0 || (count > 0 && text == nullptr)) {
        return FALSE;
    }
    const LOGFONTW& font =
        target->font != nullptr ? target->font->logfont : platform::MakeLogFont(u"MS Shell Dlg", 8);
    platform::FontMetrics metrics = platform::MetricsFor(font);
    int fitting = 0;
    for (int i = 0; i < count; ++i) {
        int64_t extent = int64_t{i + 1} * metrics.averageWidth;
        if (dx != nullptr) {
            dx[i] = static_cast<int>(std::min<int64_t>(extent, INT32_MAX));
        }
        if (extent <= maxExtent && fitting == i) {
            fitting = i + 1;
        }
    }
    if (fit != nullptr) {
        *fit = fitting;
    }
    size->cx = static_cast<LONG>(std::min<int64_t>(int64_t{count} * metrics.averageWidth, INT32_MAX));
    size->cy = metrics.height;
    return TRUE;
}
