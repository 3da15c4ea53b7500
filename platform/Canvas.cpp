/*
 * Maps logical rectangles onto a surface and limits drawing to a list of clip rectangles. The
 * constructor builds the list from the DC, ClipTo can only shrink it, and Visible and Fill consult
 * it.
 */
#include "platform/Canvas.h"

#include <algorithm>

namespace platform {

RECT Intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (r.IsEmpty()) {
        // Empty results share one form, all zeros, whatever the inputs.
        return RECT{};
    }
    return r;
}

RECT ClampedRect(int64_t left, int64_t top, int64_t right, int64_t bottom) {
    static constexpr int64_t kLimit = int64_t{1} << 30;
    // 2^30 is half the positive range of a 32-bit LONG, which leaves room for adding an origin.
    auto clamp = [](int64_t v) { return static_cast<LONG>(std::clamp(v, -kLimit, kLimit)); };
    return RECT{clamp(left), clamp(top), clamp(right), clamp(bottom)};
}

Canvas::Canvas(DeviceContext& dc) : m_target(dc.target), m_origin(dc.isMemory ? POINT{} : dc.origin) {
    if (m_target == nullptr) {
        // Without a target the clip list stays empty, so Fill finds no run to draw through the
        // null pointer.
        return;
    }
    RECT bounds{0, 0, m_target->Width(), m_target->Height()};
    if (!dc.clipToVisible) {
        m_clip.push_back(bounds);
        return;
    }
    for (const RECT& v : dc.visible) {
        RECT r = Intersect(v, bounds);
        if (!r.IsEmpty()) {
            m_clip.push_back(r);
        }
    }
}

void Canvas::ClipTo(const RECT& logical) {
    RECT r = ToSurface(logical);
    std::vector<RECT> narrowed;
    for (const RECT& c : m_clip) {
        RECT part = Intersect(c, r);
        if (!part.IsEmpty()) {
            narrowed.push_back(part);
        }
    }
    m_clip = std::move(narrowed);
}

bool Canvas::Visible(int x, int y) const {
    // A point is passed as an empty rectangle to reuse the mapping; only its corner is tested.
    RECT r = ToSurface(RECT{x, y, x, y});
    return std::any_of(m_clip.begin(), m_clip.end(),
                       [&](const RECT& c) { return c.Contains(r.left, r.top); });
}

void Canvas::Fill(const RECT& logical, COLORREF color) const {
    ForEachRun(logical,
               [&](LONG y, LONG left, LONG right) { m_target->FillRow(left, y, right - left, color); });
}

} // namespace platform
