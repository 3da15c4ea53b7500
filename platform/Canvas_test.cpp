/*
 * Checks ForEachRun by counting how often it visits each pixel of a 20 x 12 screen. For each case
 * a window DC is made from an origin and a list of visible rectangles, and the counts are compared
 * with an expectation worked out pixel by pixel, without the clipping code of Canvas.
 */
#include "platform/Canvas.h"
#include "platform/Session.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct RunCase {
    const char* what;
    POINT origin;
    std::vector<RECT> visible; // screen coordinates
    RECT drawn;                // logical
};

// The runs along rows cover exactly the drawable pixels of a rectangle, each once, whatever the
// visible parts of a window DC: overlapping, nested, touching, off the screen.
TEST(Canvas, RunsCoverEveryDrawablePixelOnce) {
    const RunCase cases[] = {
        {"one part", {0, 0}, {{0, 0, 20, 12}}, {-3, -3, 30, 30}},
        {"a client area inside a border", {1, 1}, {{1, 1, 19, 11}}, {-1, -1, 20, 12}},
        {"overlapping parts", {2, 1}, {{0, 0, 9, 6}, {5, 3, 14, 9}, {12, -2, 30, 4}}, {-5, -5, 40, 40}},
        {"a part inside an earlier one", {0, 0}, {{2, 2, 18, 10}, {4, 3, 8, 5}}, {0, 0, 20, 12}},
        {"a part over several earlier ones",
         {0, 0},
         {{3, 0, 5, 12}, {9, 0, 11, 12}, {0, 2, 20, 8}},
         {1, 1, 19, 11}},
        {"touching and duplicated parts",
         {0, 0},
         {{0, 0, 6, 6}, {6, 0, 12, 6}, {0, 0, 6, 6}, {3, 3, 9, 9}},
         {0, 0, 20, 12}},
        {"parts off the screen", {-4, -2}, {{-10, -10, 5, 5}, {15, 8, 40, 40}}, {0, 0, 40, 40}},
        {"nothing visible", {0, 0}, {}, {0, 0, 20, 12}},
        {"an empty rectangle", {0, 0}, {{0, 0, 20, 12}}, {5, 5, 5, 9}},
    };
    platform::Session session{platform::BootConfig{}};
    platform::Screen screen(20, 12);
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.what);
        HDC dc = platform::CreateWindowDC(screen, c.origin, c.visible, nullptr);
        // One counter for each screen pixel, row by row: (5, 3) is at 3 * 20 + 5 = 65.
        std::vector<int> times(20 * 12, 0);
        platform::Canvas(*dc).ForEachRun(c.drawn, [&](LONG y, LONG left, LONG right) {
            // ASSERT_TRUE leaves only the lambda, before a bad run could index outside `times`.
            ASSERT_TRUE(y >= 0 && y < 12 && left >= 0 && left < right && right <= 20) << y << " " << left;
            for (LONG x = left; x < right; ++x) {
                ++times[static_cast<size_t>(y) * 20 + x];
            }
        });
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < 20; ++x) {
                bool visible = false;
                for (const RECT& r : c.visible) {
                    visible = visible || r.Contains(x, y);
                }
                // The visible parts are in screen coordinates but the drawn rectangle is logical,
                // so the origin is subtracted first: with origin (2, 1), pixel (5, 3) is logical
                // (3, 2).
                const LONG lx = x - c.origin.x;
                const LONG ly = y - c.origin.y;
                const bool drawn = visible && lx >= c.drawn.left && lx < c.drawn.right && ly >= c.drawn.top &&
                                   ly < c.drawn.bottom;
                // In the overlapping case pixel (5, 3) lies in two visible parts and must still
                // count 1.
                EXPECT_EQ(times[static_cast<size_t>(y) * 20 + x], drawn ? 1 : 0) << x << ", " << y;
            }
        }
        DeleteDC(dc);
    }
}

} // namespace
