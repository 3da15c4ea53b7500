#include "sim/ScreenRecorder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ScreenRecorder, KeepsAFrameForEachChangeOfPictureOrBitmapWithoutItsPixels) {
    platform::Screen screen(5, 3);
    sim::ScreenRecorder recorder(screen, {});
    const COLORREF red = RGB(255, 0, 0);
    const COLORREF black = RGB(0, 0, 0);
    struct Write {
        int x; // the pixel (x, 1)
        COLORREF color;
    };
    struct Step {
        const char* what;
        std::vector<Write> writes; // before the capture, in order
        int bitmap;                // shownBitmap from this step on
        size_t frames;             // frames kept after the capture
    } steps[] = {
        {"the first capture", {}, 0, 1},
        {"nothing changed", {}, 0, 1},
        {"one pixel changed", {{1, red}}, 0, 2},
        {"the same pixel again", {{1, red}}, 0, 2},
        {"back to the first picture", {{1, black}}, 0, 3},
        {"changed and changed back before the capture", {{2, red}, {4, red}, {2, black}, {4, black}}, 0, 3},
        {"changed twice, the second time to a new picture", {{2, red}, {2, RGB(0, 0, 255)}}, 0, 4},
        {"only the bitmap id changed", {}, 155, 5},
        {"the last pixel (odd one out of the pairs)", {{4, red}}, 155, 6},
        {"a pixel swapped with another of the same colour", {{4, black}, {3, red}}, 155, 7},
    };
    uint64_t time = 0;
    for (const Step& s : steps) {
        for (const Write& w : s.writes) {
            screen.SetPixel(w.x, 2, w.color);
        }
        screen.shownBitmap = s.bitmap;
        recorder.Capture(time += 10, 7);
        ASSERT_EQ(recorder.Frames().size(), s.frames) << s.what;
        EXPECT_EQ(recorder.Last()->screenBitmap, s.bitmap) << s.what;
    }
    for (const sim::Frame& f : recorder.Frames()) {
        EXPECT_TRUE(f.pixels.empty()) << "frame at " << f.time;
    }
    EXPECT_EQ(recorder.Frames()[1].time, 30u);
    EXPECT_EQ(recorder.Frames()[1].progress, 7);
}

// A frame is told from the last one kept by every pixel, wherever it lies: each pixel of a screen
// of the device's width, changed on its own, gives a frame, and changed back gives another.
TEST(ScreenRecorder, EveryPixelCountsInTheComparison) {
    platform::Screen screen(9, 4);
    sim::ScreenRecorder recorder(screen, {});
    recorder.Capture(0);
    size_t frames = 1;
    for (int y = 0; y < screen.Height(); ++y) {
        for (int x = 0; x < screen.Width(); ++x) {
            screen.SetPixel(x, y, RGB(0, 0, 1));
            recorder.Capture(1);
            ASSERT_EQ(recorder.Frames().size(), ++frames) << x << "," << y << " set";
            screen.SetPixel(x, y, 0);
            recorder.Capture(2);
            ASSERT_EQ(recorder.Frames().size(), ++frames) << x << "," << y << " cleared";
        }
    }
}

// Only the rows that changes touched are compared again: changes in rows far apart, some of them
// changed back, and a screen cleared or resized by a new display mode each tell a new frame
// exactly when the picture differs from the last frame kept.
TEST(ScreenRecorder, ComparesEveryRowThatChangesTouched) {
    platform::Screen screen(4, 6);
    sim::ScreenRecorder recorder(screen, {});
    recorder.Capture(0);
    const COLORREF red = RGB(255, 0, 0);
    const COLORREF black = RGB(0, 0, 0);
    struct Write {
        int x, y;
        COLORREF color;
    };
    struct Step {
        const char* what;
        std::vector<Write> writes;
        int resizeWidth; // 0: no new display mode
        bool newFrame;
    } steps[] = {
        {"the first and the last row", {{0, 0, red}, {1, 5, red}}, 0, true},
        {"the last row back, the first as it is", {{1, 5, black}}, 0, true},
        {"two rows apart, each changed back",
         {{2, 1, red}, {3, 4, red}, {2, 1, black}, {3, 4, black}},
         0,
         false},
        {"one row changed back, another changed", {{2, 1, red}, {2, 1, black}, {3, 4, red}}, 0, true},
        {"nothing since the last capture", {}, 0, false},
        {"the same display mode again, which clears the screen", {}, 4, true},
        {"a mode of another width, as black as the last frame", {}, 3, true},
        {"a pixel in the new width's last column", {{2, 3, red}}, 0, true},
    };
    size_t frames = recorder.Frames().size();
    for (const Step& s : steps) {
        for (const Write& w : s.writes) {
            screen.SetPixel(w.x, w.y, w.color);
        }
        if (s.resizeWidth != 0) {
            screen.Resize(s.resizeWidth, 6);
        }
        recorder.Capture(1);
        frames += s.newFrame ? 1 : 0;
        EXPECT_EQ(recorder.Frames().size(), frames) << s.what;
    }
}

TEST(ScreenRecorder, KeepsEveryFramesPixelsWhenAsked) {
    platform::Screen screen(2, 2);
    sim::ScreenRecorder recorder(screen, {});
    recorder.KeepPixels(true);
    recorder.Capture(0);
    const std::vector<COLORREF> first = screen.Pixels();
    screen.SetPixel(1, 1, RGB(0, 255, 0));
    recorder.Capture(1);
    ASSERT_EQ(recorder.Frames().size(), 2u);
    EXPECT_EQ(recorder.Frames()[0].pixels, first);
    EXPECT_EQ(recorder.Frames()[1].pixels, screen.Pixels());
    EXPECT_NE(recorder.Frames()[0].pixels, recorder.Frames()[1].pixels);
}

} // namespace
