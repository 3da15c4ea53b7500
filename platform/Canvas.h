// Drawing through a DC: logical coordinates mapped onto the DC's surface and clipped to what the
// DC may touch (a memory DC its bitmap, a window DC the visible parts of its window).
#pragma once

#include "platform/Gdi.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace platform {

RECT Intersect(const RECT& a, const RECT& b);
// A rectangle from wide coordinates, kept within a range where adding a DC's origin cannot overflow.
RECT ClampedRect(int64_t left, int64_t top, int64_t right, int64_t bottom);

class Canvas {
public:
    explicit Canvas(DeviceContext& dc);

    Surface& Target() const { return *m_target; }
    POINT Origin() const { return m_origin; }
    // Narrows drawing to a rectangle in logical coordinates.
    void ClipTo(const RECT& logical);
    bool Visible(int x, int y) const; // logical coordinates

    // Calls f(surfaceY, left, right) for every run [left, right) of drawable pixels along a row of a
    // logical rectangle, each pixel once, row by row and left to right within each visible
    // rectangle.
    template <class F> void ForEachRun(const RECT& logical, F f) const {
        RECT r = ToSurface(logical);
        for (size_t i = 0; i < m_clip.size(); ++i) {
            RECT part = Intersect(r, m_clip[i]);
            for (LONG y = part.top; y < part.bottom; ++y) {
                if (i == 0) {
                    f(y, part.left, part.right);
                    continue;
                }
                LONG x = part.left;
                while (x < part.right) {
                    LONG end = NotCoveredBefore(i, x, y, part.right);
                    if (end > x) {
                        f(y, x, end);
                    }
                    x = std::max(end, CoveredBeforeUntil(i, end, y, part.right));
                }
            }
        }
    }

    // Calls f(surfaceX, surfaceY) once for every drawable pixel of a logical rectangle.
    template <class F> void ForEach(const RECT& logical, F f) const {
        ForEachRun(logical, [&](LONG y, LONG left, LONG right) {
            for (LONG x = left; x < right; ++x) {
                f(x, y);
            }
        });
    }

    void Fill(const RECT& logical, COLORREF color) const;

private:
    RECT ToSurface(const RECT& logical) const {
        return ClampedRect(int64_t{logical.left} + m_origin.x, int64_t{logical.top} + m_origin.y,
                           int64_t{logical.right} + m_origin.x, int64_t{logical.bottom} + m_origin.y);
    }
    // Overlapping visible rectangles must not draw a pixel twice (blending would count it twice): a
    // visible rectangle draws only what no earlier one covers. From x on row y, where the first
    // pixel covered by a visible rectangle before `index` is (`limit` for none).
    LONG NotCoveredBefore(size_t index, LONG x, LONG y, LONG limit) const {
        LONG end = limit;
        for (size_t j = 0; j < index; ++j) {
            const RECT& c = m_clip[j];
            if (y >= c.top && y < c.bottom && c.right > x && c.left < end) {
                end = std::max(c.left, x);
            }
        }
        return end;
    }
    // From x on row y, where the pixels covered by visible rectangles before `index` end (x itself
    // when it is not covered).
    LONG CoveredBeforeUntil(size_t index, LONG x, LONG y, LONG limit) const {
        bool grew = true;
        while (grew && x < limit) {
            grew = false;
            for (size_t j = 0; j < index; ++j) {
                const RECT& c = m_clip[j];
                if (c.Contains(x, y)) {
                    x = c.right;
                    grew = true;
                }
            }
        }
        return std::min(x, limit);
    }

    Surface* m_target;
    POINT m_origin;
    std::vector<RECT> m_clip; // surface coordinates, inside the surface
};

} // namespace platform
