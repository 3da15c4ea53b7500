/*
 * Checks the linked bitmaps and the dialog templates against what the screens need. The bitmap
 * tests install the resources into a session, load each image through LoadBitmapW and examine its
 * header values or pixels. The template tests mostly call the lookup directly, and the last one
 * goes through the platform layer. Each loaded bitmap is deleted by the test that loaded it.
 */
#include "resources/DialogTemplates.h"
#include "resources/Resources.h"

#include "platform/Gdi.h"
#include "platform/Session.h"
#include "platform/WindowStyles.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// One row of the table below, which serves both as the parameter list and as the list of screens
// to examine.
struct Expected {
    int id;
    int width;
    int height;
    int bitCount;
};

// The ids, sizes and depths that the screens rely on.
constexpr Expected kBitmaps[] = {
    {132, 140, 75, 1},  {133, 140, 150, 1}, {151, 480, 320, 24}, {152, 800, 480, 8}, {153, 480, 320, 8},
    {154, 800, 480, 8}, {155, 800, 480, 8}, {156, 800, 480, 8},  {157, 800, 480, 8}, {158, 800, 480, 8},
    {159, 800, 480, 8}, {160, 800, 480, 8}, {172, 800, 480, 8},  {173, 800, 480, 8},
};

// Runs once for each table row. The session member exists before SetUp installs the resources into
// it.
class BitmapResources : public ::testing::TestWithParam<Expected> {
protected:
    platform::Session m_session{platform::BootConfig{}};
    void SetUp() override { resources::Install(); }
};

TEST_P(BitmapResources, LoadsWithItsSizeAndDepth) {
    const Expected& e = GetParam();
    HBITMAP bitmap = LoadBitmapW(nullptr, e.id);
    // Stops the test here, since the checks below read through the pointer.
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->resourceId, e.id);
    EXPECT_EQ(bitmap->Width(), e.width);
    EXPECT_EQ(bitmap->Height(), e.height);
    EXPECT_EQ(bitmap->BitCount(), e.bitCount);
    EXPECT_TRUE(bitmap->BottomUp());
    DeleteObject(bitmap);
}

// Names each case by its bitmap id, so a failure shows which image is wrong.
INSTANTIATE_TEST_SUITE_P(All, BitmapResources, ::testing::ValuesIn(kBitmaps),
                         [](const auto& info) { return std::to_string(info.param.id); });

// Counts exact matches. The right and bottom edges are exclusive, so a full image is given as 0,
// 0, width, height.
int CountOf(const platform::Surface& p, int left, int top, int right, int bottom, COLORREF color) {
    int n = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            n += p.GetPixel(x, y) == color ? 1 : 0;
        }
    }
    return n;
}

// Pixels at least half way to black: text, whatever its anti-aliasing.
int DarkIn(const platform::Surface& p, int left, int top, int right, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            COLORREF c = p.GetPixel(x, y);
            // Compares the channel sum with 384, an average of 128. A grey of 100 sums to 300 and
            // counts; a pixel of 200, 200, 100 sums to 500 and does not.
            n += GetRValue(c) + GetGValue(c) + GetBValue(c) < 3 * 128 ? 1 : 0;
        }
    }
    return n;
}

// The resources are installed into a boot, as the program does when it starts.
class Resources : public ::testing::Test {
protected:
    platform::Session m_session{platform::BootConfig{}};
};
using DialogTemplates = Resources;

TEST_F(Resources, UnknownIdsHaveNoBitmap) {
    resources::Install();
    // Most of these sit just outside the runs 132 to 133, 151 to 160 and 172 to 173. 131 and 150
    // are dialog template ids, which must not be found as bitmaps.
    for (int id : {0, -1, 131, 134, 150, 161, 171, 174, 100000}) {
        EXPECT_TRUE(resources::BitmapResource(id).empty()) << id;
        EXPECT_EQ(LoadBitmapW(nullptr, id), nullptr) << id;
    }
}

TEST_F(Resources, MarksAreBlackOnWhite) {
    resources::Install();
    for (int id : {132, 133}) {
        HBITMAP mark = LoadBitmapW(nullptr, id);
        ASSERT_NE(mark, nullptr);
        const platform::Surface& p = mark->Pixels();
        const int all = p.Width() * p.Height();
        const int black = CountOf(p, 0, 0, p.Width(), p.Height(), 0x000000);
        const int white = CountOf(p, 0, 0, p.Width(), p.Height(), 0xFFFFFF);
        // The two counts must cover the image, so no third colour is present.
        EXPECT_EQ(black + white, all) << id;
        // Bounds that rule out a nearly blank or nearly solid image. Bitmap 132 has 140 x 75 =
        // 10500 pixels, so it needs more than 1312 black and more than 3500 white ones.
        EXPECT_GT(black, all / 8) << id;
        EXPECT_GT(white, all / 3) << id;
        // White corners: the mark leaves the screen under it unchanged there.
        EXPECT_EQ(p.GetPixel(0, 0), 0xFFFFFFu) << id;
        EXPECT_EQ(p.GetPixel(p.Width() - 1, p.Height() - 1), 0xFFFFFFu) << id;
        DeleteObject(mark);
    }
}

TEST_F(Resources, ScreensHaveAFrameAndText) {
    resources::Install();
    for (const Expected& e : kBitmaps) {
        // The one-bit images are the marks, which have neither frame nor text.
        if (e.bitCount == 1) {
            continue;
        }
        HBITMAP screen = LoadBitmapW(nullptr, e.id);
        ASSERT_NE(screen, nullptr);
        const platform::Surface& p = screen->Pixels();
        // Sampled at the middle near the bottom, two rows above the frame line, where the screen
        // is expected to be plain.
        const COLORREF background = p.GetPixel(p.Width() / 2, p.Height() - 3);
        EXPECT_GT(GetRValue(background), 200) << e.id;
        EXPECT_GT(GetGValue(background), 200) << e.id;
        EXPECT_LT(GetBValue(background), GetRValue(background)) << e.id; // yellowish
        const int w = p.Width();
        const int h = p.Height();
        // Each edge is a strip one pixel thick and must be black along its whole length.
        EXPECT_EQ(CountOf(p, 0, 0, w, 1, 0), w) << e.id;
        EXPECT_EQ(CountOf(p, 0, h - 1, w, h, 0), w) << e.id;
        EXPECT_EQ(CountOf(p, 0, 0, 1, h, 0), h) << e.id;
        EXPECT_EQ(CountOf(p, w - 1, 0, w, h, 0), h) << e.id;
        // A title line at the top and a message below it.
        EXPECT_GT(DarkIn(p, 1, 1, w - 1, h / 6), 200) << e.id;
        // Both text areas leave out the frame, which would otherwise count as dark. At a height of
        // 480 the title area is rows 1 to 79 and the message area rows 80 to 478.
        EXPECT_GT(DarkIn(p, 1, h / 6, w - 1, h - 1), 200) << e.id;
        DeleteObject(screen);
    }
}

// The bar shows over the updating screen and stays on the completed and failed screens.
TEST_F(Resources, ScreensWithTheBarLeaveItsAreaFree) {
    resources::Install();
    for (int id : {155, 156, 157}) {
        HBITMAP screen = LoadBitmapW(nullptr, id);
        ASSERT_NE(screen, nullptr);
        const platform::Surface& p = screen->Pixels();
        const COLORREF background = p.GetPixel(90, 120);
        // Ties the sample to the screen's own background. Without this, a box filled with some
        // other single colour would pass the count below.
        EXPECT_EQ(background, p.GetPixel(p.Width() / 2, p.Height() - 3)) << id;
        // The area is 710 - 90 = 620 wide and 190 - 120 = 70 high, and a single differing pixel
        // fails the test.
        EXPECT_EQ(CountOf(p, 90, 120, 710, 190, background), 620 * 70) << id;
        DeleteObject(screen);
    }
}

// DialogTemplates is another name for the Resources fixture, so these tests get the same session
// but are reported as their own suite. No install is needed, since the lookup is called directly.
TEST_F(DialogTemplates, StepDialogFrame) {
    const resources::DialogTemplate* t = resources::FindDialogTemplate(131);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->cx, 319);
    EXPECT_EQ(t->cy, 167);
    EXPECT_EQ(t->fontFace, u"MS Shell Dlg");
    EXPECT_EQ(t->pointSize, 8);
    EXPECT_EQ(t->style & WS_POPUP, WS_POPUP);
    // Compared with the whole mask, because WS_BORDER alone already sets one of the caption's two
    // bits.
    EXPECT_EQ(t->style & WS_CAPTION, WS_CAPTION);
    struct Control {
        int id;
        std::u16string className;
        std::u16string text;
    };
    const Control controls[] = {{1060, u"BUTTON", u"Yes"},
                                {1061, u"BUTTON", u"No"},
                                {1045, u"BUTTON", u"Cancel"},
                                {1027, u"STATIC", u""}};
    // With equal counts and every distinct id found below, the template holds these controls and
    // no others. Their order does not matter.
    ASSERT_EQ(t->items.size(), std::size(controls));
    for (const Control& c : controls) {
        auto it = std::find_if(t->items.begin(), t->items.end(), [&](const auto& i) { return i.id == c.id; });
        ASSERT_NE(it, t->items.end()) << c.id;
        EXPECT_EQ(it->className, c.className) << c.id;
        EXPECT_EQ(it->text, c.text) << c.id;
        // The buttons must stay hidden, since the screen bitmaps show what the user sees.
        EXPECT_EQ(it->style & WS_VISIBLE, 0u) << c.id;
        EXPECT_EQ(it->style & WS_CHILD, WS_CHILD) << c.id;
        // Inside the dialog.
        EXPECT_GE(it->x, 0);
        // For Cancel the right edge is 262 + 50 = 312 against 319, and the bottom edge is 146 + 14
        // = 160 against 167.
        EXPECT_LE(it->x + it->cx, t->cx) << c.id;
        EXPECT_LE(it->y + it->cy, t->cy) << c.id;
    }
}

TEST_F(DialogTemplates, MainScreenWithItsProgressBarControl) {
    const resources::DialogTemplate* t = resources::FindDialogTemplate(150);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->cx, 320);
    EXPECT_EQ(t->cy, 166);
    EXPECT_EQ(t->fontFace, u"MS UI Gothic");
    EXPECT_EQ(t->pointSize, 14);
    // The caption mask includes the border bit, so this equality proves both that the border is
    // set and that the caption's other bit is not.
    EXPECT_EQ(t->style & (WS_POPUP | WS_BORDER | WS_CAPTION), WS_POPUP | WS_BORDER);
    ASSERT_EQ(t->items.size(), 1u);
    const resources::DialogItem& bar = t->items[0];
    EXPECT_EQ(bar.id, 1092);
    EXPECT_EQ(bar.x, 41);
    EXPECT_EQ(bar.y, 56);
    EXPECT_EQ(bar.cx, 205);
    EXPECT_EQ(bar.cy, 19);
    EXPECT_EQ(bar.exStyle, WS_EX_CLIENTEDGE);
    EXPECT_EQ(bar.style & WS_VISIBLE, 0u);
    // 132 is a bitmap id and must not be found among the dialogs.
    EXPECT_EQ(resources::FindDialogTemplate(132), nullptr);
}

// Compares addresses, so the platform lookup must hand out the very same template objects and not
// copies. An id that neither side knows gives null.
TEST_F(DialogTemplates, InstalledForTheDialogs) {
    resources::Install();
    EXPECT_EQ(platform::FindDialogResource(131), resources::FindDialogTemplate(131));
    EXPECT_EQ(platform::FindDialogResource(150), resources::FindDialogTemplate(150));
    EXPECT_EQ(platform::FindDialogResource(7), nullptr);
}

} // namespace
