/*
 * Checks the pixels that the bar draws and the value that SetPos returns. Each case marks the
 * window's area with a third colour, takes the window over, sets a position twice and reads one
 * row in the middle of the bar. Pixels that keep the marking colour show where nothing was drawn.
 */
#include "ui/ProgressBar.h"

#include "testing/UiTest.h"

namespace {

constexpr COLORREF kBar = RGB(0, 255, 255);
constexpr COLORREF kEmpty = RGB(255, 255, 255);

struct BarCase {
    int width, height; // client size
    int32_t pos;
    int barPixels; // filled pixels from the inner left edge; -1: nothing drawn
};

class ProgressBarTest : public uitest::UiTest, public ::testing::WithParamInterface<BarCase> {};

TEST_P(ProgressBarTest, FillsInProportion) {
    const BarCase& c = GetParam();
    // Mark the area first, so that "nothing drawn" can be seen.
    HWND w = S().Windows().Create(u"STATIC", u"", WS_VISIBLE, 0, {10, 10, 10 + c.width, 10 + c.height},
                                  nullptr, 0, nullptr);
    for (int y = 10; y < 10 + c.height; ++y) {
        for (int x = 10; x < 10 + c.width; ++x) {
            S().GetScreen().SetPixel(x, y, RGB(1, 2, 3));
        }
    }
    CProgressBar bar;
    bar.SubclassWindow(w);
    bar.m_bOwnBarColor = TRUE;
    bar.m_crBar = kBar;
    bar.m_bOwnBackColor = TRUE;
    bar.m_crBack = kEmpty;
    // The first call returns the initial 0, the second the position just stored, so the second
    // also repaints an unchanged bar.
    EXPECT_EQ(bar.SetPos(c.pos), 0);
    EXPECT_EQ(bar.SetPos(c.pos), c.pos) << "SetPos returns the previous position";
    const int innerLeft = 11;
    // Draw insets by 1 on the left and 2 on the right: a 203-pixel width leaves 200 inner pixels,
    // 2 for each position.
    const int innerRight = 10 + c.width - 2;
    const int y = 10 + c.height / 2;
    if (c.barPixels < 0) {
        for (int x = 10; x < 10 + c.width; ++x) {
            EXPECT_EQ(S().GetScreen().GetPixel(x, y), RGB(1, 2, 3));
        }
        return;
    }
    for (int x = innerLeft; x < innerRight; ++x) {
        EXPECT_EQ(S().GetScreen().GetPixel(x, y), x - innerLeft < c.barPixels ? kBar : kEmpty) << x;
    }
    EXPECT_EQ(S().GetScreen().GetPixel(10, y), RGB(1, 2, 3)) << "the left column stays";
    EXPECT_EQ(S().GetScreen().GetPixel(innerRight, y), RGB(1, 2, 3)) << "the two right columns stay";
}

// Positions -5 and 150 lie outside the range and give an empty and a full bar. Width 3 and height
// 2 both leave an inner rectangle of no size.
INSTANTIATE_TEST_SUITE_P(Positions, ProgressBarTest,
                         ::testing::Values(BarCase{203, 20, 0, 0}, BarCase{203, 20, 100, 200},
                                           BarCase{203, 20, 50, 100}, BarCase{203, 20, -5, 0},
                                           BarCase{203, 20, 150, 200}, BarCase{203, 20, 1, 2},
                                           BarCase{3, 20, 50, -1}, BarCase{50, 2, 50, -1}));

using ProgressBarNoWindow = uitest::UiTest;

// The position is stored even when there is no window to draw in.
TEST_F(ProgressBarNoWindow, DrawsNothingWithoutWindow) {
    CProgressBar bar;
    EXPECT_EQ(bar.SetPos(40), 0);
    EXPECT_EQ(bar.SetPos(60), 40);
}

} // namespace
