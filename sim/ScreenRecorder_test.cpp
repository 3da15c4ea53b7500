#include "sim/ScreenRecorder.h"

#include <gtest/gtest.h>

namespace {

TEST(ScreenRecorder, KeepsAFrameForEachChangeWithTheLastPixelsOnly) {
    platform::Screen screen(4, 3);
    sim::ScreenRecorder recorder(screen, {});
    const COLORREF red = RGB(255, 0, 0);
    struct Step {
        const char* what;
        int x;          // the pixel (x, 0) set to red, -1 none
        COLORREF color; // ... to this colour
        int bitmap;     // shownBitmap from this step on
        size_t frames;  // frames kept after the capture
    } steps[] = {
        {"the first capture", -1, 0, 0, 1},
        {"nothing changed", -1, 0, 0, 1},
        {"one pixel changed", 1, red, 0, 2},
        {"the same pixel again", 1, red, 0, 2},
        {"back to the first picture", 1, RGB(0, 0, 0), 0, 3},
        {"only the bitmap id changed", -1, 0, 155, 4},
        {"the last pixel", 3, red, 155, 5},
    };
    uint64_t time = 0;
    for (const Step& s : steps) {
        if (s.x >= 0) {
            screen.SetPixel(s.x, 0, s.color);
        }
        screen.shownBitmap = s.bitmap;
        recorder.Capture(time += 10, 7);
        ASSERT_EQ(recorder.Frames().size(), s.frames) << s.what;
        EXPECT_EQ(recorder.LastPixels(), screen.Pixels()) << s.what;
        EXPECT_EQ(recorder.Last()->screenBitmap, s.bitmap) << s.what;
    }
    for (const sim::Frame& f : recorder.Frames()) {
        EXPECT_TRUE(f.pixels.empty()) << "frame at " << f.time;
    }
    EXPECT_EQ(recorder.Frames()[1].time, 30u);
    EXPECT_EQ(recorder.Frames()[1].progress, 7);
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
