/*
 * Checks text measurement and drawing through the Win32-style calls, against a session built for
 * each test. The first tests compare extents and font metrics with fixed numbers. The TextCanvas
 * tests draw into a grey 24-bit bitmap and then read its pixels back, either as the bounding box
 * of what changed or as a count of pixels of some colour. Exact positions are expected of cells
 * and backgrounds, while glyph shapes are tested only by loose bounds.
 */
#include "platform/Gdi.h"
#include "platform/Session.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// `cx` and `cy` are the expected result: the number of characters times the font's average width,
// and the cell height. "Hgy" in the 8-point dialog font is 3 * 6 = 18 by 13.
struct Extent {
    std::u16string face;
    int pointSize;
    std::u16string text;
    LONG cx;
    LONG cy;
};

class TextExtent : public ::testing::TestWithParam<Extent> {
protected:
    platform::Session m_session{platform::BootConfig{}};
};

TEST_P(TextExtent, IsCountTimesAverageWidthByCellHeight) {
    const Extent& e = GetParam();
    HDC dc = CreateCompatibleDC(nullptr);
    LOGFONTW lf = platform::MakeLogFont(e.face, e.pointSize);
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    ASSERT_EQ(GetTextExtentExPointW(dc, e.text.c_str(), static_cast<int>(e.text.size()), 0, nullptr, nullptr,
                                    &size),
              TRUE);
    EXPECT_EQ(size.cx, e.cx);
    EXPECT_EQ(size.cy, e.cy);
    // The old font goes back into the context first, so the font is no longer selected when it is
    // deleted.
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
}

// The second row shows that the face name is matched without regard to case, and the empty text
// that the height stays at 19 when the width is 0.
INSTANTIATE_TEST_SUITE_P(
    Fonts, TextExtent,
    ::testing::Values(Extent{u"MS Shell Dlg", 8, u"Hgy", 18, 13}, Extent{u"ms shell dlg", 8, u"Hgy", 18, 13},
                      Extent{u"MS UI Gothic", 14, u"Hgy", 30, 19}, Extent{u"MS UI Gothic", 14, u"", 0, 19},
                      Extent{u"MS Shell Dlg", 10, u"ab", 16, 16}, Extent{u"Tahoma", 9, u"abcd", 28, 14},
                      Extent{u"Tahoma", 20, u"x", 15, 32}));

class TextMetrics : public ::testing::Test {
protected:
    platform::Session m_session{platform::BootConfig{}};
};

TEST_F(TextMetrics, LogFontHeightMapsBackToThePointSize) {
    for (int pt = 1; pt <= 72; ++pt) {
        LOGFONTW lf = platform::MakeLogFont(u"Arial", pt);
        // Points become pixels at 96 dots per inch, rounded to the nearest, and the sign is
        // negative: 8 points give (768 + 36) / 72 = 11, 14 points give (1344 + 36) / 72 = 19. The
        // metrics taken from that height must equal those taken from the point size directly.
        EXPECT_EQ(lf.lfHeight, -((pt * 96 + 36) / 72)) << pt;
        platform::FontMetrics m = platform::MetricsFor(lf);
        platform::FontMetrics direct = platform::MetricsFor(u"Arial", pt);
        EXPECT_EQ(m.averageWidth, direct.averageWidth) << pt;
        EXPECT_EQ(m.height, direct.height) << pt;
    }
    EXPECT_EQ(platform::MakeLogFont(u"MS Shell Dlg", 8).lfHeight, -11);
    EXPECT_EQ(platform::MakeLogFont(u"MS UI Gothic", 14).lfHeight, -19);
}

TEST_F(TextMetrics, FitAndPartialExtentsFollowTheMaximum) {
    struct Case {
        int maxExtent;
        int fit;
    };
    // With 6-pixel cells a character fits only when its whole cell does: 5 holds none, 6 holds
    // one, 13 holds two and 18 all three. A negative maximum also gives 0.
    const Case cases[] = {{-1, 0}, {0, 0}, {5, 0}, {6, 1}, {13, 2}, {18, 3}, {1000, 3}};
    HDC dc = CreateCompatibleDC(nullptr); // the default font is the dialog font
    for (const Case& c : cases) {
        // No call can produce -7 as a count, so the comparison also proves that `fit` was written.
        // The partial extents are expected for all three characters, even those beyond the fit.
        int fit = -7;
        int dx[3] = {};
        SIZE size{};
        ASSERT_EQ(GetTextExtentExPointW(dc, u"Hgy", 3, c.maxExtent, &fit, dx, &size), TRUE);
        EXPECT_EQ(fit, c.fit) << c.maxExtent;
        EXPECT_EQ(dx[0], 6);
        EXPECT_EQ(dx[1], 12);
        EXPECT_EQ(dx[2], 18);
        EXPECT_EQ(size.cx, 18);
    }
    SIZE size{};
    // A negative count, a missing size and a null device context each make the call fail.
    EXPECT_EQ(GetTextExtentExPointW(dc, u"Hgy", -1, 0, nullptr, nullptr, &size), FALSE);
    EXPECT_EQ(GetTextExtentExPointW(dc, u"Hgy", 3, 0, nullptr, nullptr, nullptr), FALSE);
    EXPECT_EQ(GetTextExtentExPointW(nullptr, u"Hgy", 3, 0, nullptr, nullptr, &size), FALSE);
    DeleteDC(dc);
}

// A 24-bit memory DC with the dialog font of a given size, for looking at what text drew.
class TextCanvas : public ::testing::Test {
protected:
    platform::Session m_session{platform::BootConfig{}};

    // Must be called once at the start of a test, since TearDown releases what it creates. The
    // bitmap is filled with kGround, so both white backgrounds and black text stand out from it.
    void Open(int width, int height, std::u16string_view face = u"MS Shell Dlg", int pointSize = 8) {
        m_dc = CreateCompatibleDC(nullptr);
        HDC screen = CreateCompatibleDC(nullptr);
        BITMAPINFO info{};
        info.bmiHeader = BITMAPINFOHEADER{40, width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        m_bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        DeleteDC(screen);
        m_oldBitmap = SelectObject(m_dc, m_bitmap);
        LOGFONTW lf = platform::MakeLogFont(face, pointSize);
        m_font = CreateFontIndirectW(&lf);
        m_oldFont = SelectObject(m_dc, m_font);
        RECT all{0, 0, width, height};
        HBRUSH grey = CreateSolidBrush(kGround);
        FillRect(m_dc, &all, grey);
        DeleteObject(grey);
    }
    // The original objects are selected back before the test's own are deleted. The session is a
    // fixture member and is still alive here.
    void TearDown() override {
        SelectObject(m_dc, m_oldFont);
        SelectObject(m_dc, m_oldBitmap);
        DeleteObject(m_font);
        DeleteObject(m_bitmap);
        DeleteDC(m_dc);
    }
    // Bounding box of the pixels that are neither the ground nor `ignored`.
    RECT Ink(COLORREF ignored) const {
        // Starts inside out, so the first differing pixel sets all four sides. If there is none,
        // `right` stays -1, which a test uses to see that nothing else was drawn. Right and bottom
        // are exclusive.
        RECT box{1 << 20, 1 << 20, -1, -1};
        for (int y = 0; y < m_bitmap->Height(); ++y) {
            for (int x = 0; x < m_bitmap->Width(); ++x) {
                COLORREF c = m_bitmap->Pixels().GetPixel(x, y);
                if (c != kGround && c != ignored) {
                    box = RECT{std::min<LONG>(box.left, x), std::min<LONG>(box.top, y),
                               std::max<LONG>(box.right, x + 1), std::max<LONG>(box.bottom, y + 1)};
                }
            }
        }
        return box;
    }
    int Count(COLORREF color, const RECT& within) const {
        return CountIf([&](COLORREF c) { return c == color; }, within);
    }
    // Pixels of a rectangle that are at least half way dark.
    int Dark(const RECT& within) const {
        // The limit is a channel sum of 384. The ground sums to exactly 384 and is not counted,
        // while pure blue text sums to 255 and is.
        return CountIf([](COLORREF c) { return GetRValue(c) + GetGValue(c) + GetBValue(c) < 3 * 128; },
                       within);
    }
    // Visits every pixel of the half-open rectangle without clipping it, so `within` has to lie
    // inside the bitmap.
    template <class F> int CountIf(F f, const RECT& within) const {
        int n = 0;
        for (int y = within.top; y < within.bottom; ++y) {
            for (int x = within.left; x < within.right; ++x) {
                n += f(m_bitmap->Pixels().GetPixel(x, y)) ? 1 : 0;
            }
        }
        return n;
    }

    static constexpr COLORREF kGround = RGB(128, 128, 128);
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HFONT m_font = nullptr;
    HGDIOBJ m_oldBitmap = nullptr;
    HGDIOBJ m_oldFont = nullptr;
};

TEST_F(TextCanvas, OpaqueFillWithoutTextPaintsTheBackgroundColour) {
    Open(40, 20);
    // Red is the lowest byte of a COLORREF, so this is red 255, green 100, blue 100.
    SetBkColor(m_dc, 0x006464FF);
    RECT r{3, 4, 30, 9};
    ASSERT_EQ(ExtTextOutW(m_dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr), TRUE);
    EXPECT_EQ(Ink(0x006464FF).right, -1);
    // The rectangle is 30 - 3 = 27 wide and 9 - 4 = 5 high. Equal counts over the bitmap and over
    // the rectangle show that no pixel outside it was touched.
    EXPECT_EQ(Count(0x006464FF, RECT{0, 0, 40, 20}), 27 * 5);
    EXPECT_EQ(Count(0x006464FF, r), 27 * 5);
}

TEST_F(TextCanvas, TextStaysInItsCellsInTheTextColour) {
    Open(60, 30);
    SetBkColor(m_dc, 0x00FFFFFF);
    SetTextColor(m_dc, 0x00000000);
    ASSERT_EQ(ExtTextOutW(m_dc, 10, 5, 0, nullptr, u"Hgy", 3, nullptr), TRUE);
    // Opaque mode: the three cells (18 x 13) are drawn over; nothing outside them.
    RECT cells{10, 5, 28, 18};
    // RGB leaves the top byte zero, so 0xFFFFFFFF matches no colour it makes and Ink ignores
    // nothing but the ground.
    EXPECT_EQ(Ink(0xFFFFFFFF).left, cells.left);
    EXPECT_EQ(Ink(0xFFFFFFFF).top, cells.top);
    EXPECT_EQ(Ink(0xFFFFFFFF).right, cells.right);
    EXPECT_EQ(Ink(0xFFFFFFFF).bottom, cells.bottom);
    // The "H" has ink in its own cell, and the descender of "g" reaches below the baseline area.
    EXPECT_GT(Dark(RECT{10, 5, 16, 18}), 8);
    EXPECT_GT(Dark(RECT{16, 14, 22, 18}), 0);
    EXPECT_EQ(Count(kGround, cells), 0);
}

TEST_F(TextCanvas, TransparentTextLeavesTheGroundAroundTheGlyphs) {
    Open(60, 30);
    SetBkMode(m_dc, TRANSPARENT);
    SetTextColor(m_dc, RGB(0, 0, 255));
    ExtTextOutW(m_dc, 10, 5, 0, nullptr, u"H", 1, nullptr);
    RECT ink = Ink(0xFFFFFFFF);
    EXPECT_GE(ink.left, 10);
    EXPECT_LE(ink.right, 16);
    EXPECT_GT(Dark(ink), 8);
    // In transparent mode some ground must remain even inside the glyph's own box, and no white
    // background may appear anywhere.
    EXPECT_GT(Count(kGround, ink), 0);
    EXPECT_EQ(Count(0x00FFFFFF, RECT{0, 0, 60, 30}), 0);
}

TEST_F(TextCanvas, ClippedTextStopsAtTheRectangle) {
    Open(60, 30);
    // Six cells would run from 10 to 46; the clip ends at 19, in the middle of the second.
    RECT clip{10, 5, 19, 18};
    ExtTextOutW(m_dc, 10, 5, ETO_CLIPPED, &clip, u"HHHHHH", 6, nullptr);
    RECT ink = Ink(0xFFFFFFFF);
    EXPECT_LE(ink.right, 19);
}

TEST_F(TextCanvas, CharactersTheFontLacksAreDrawnAsBoxes) {
    Open(80, 30, u"MS UI Gothic", 14);
    SetTextColor(m_dc, 0x00000000);
    const std::u16string japanese = u"\u66F4\u65B0\u4E2D"; // 更新中
    ASSERT_EQ(ExtTextOutW(m_dc, 0, 0, 0, nullptr, japanese.c_str(), 3, nullptr), TRUE);
    // Each 10-pixel cell holds the outline of a box one pixel in from its sides.
    for (int cell = 0; cell < 3; ++cell) {
        EXPECT_GT(Count(0x00000000, RECT{cell * 10 + 1, 0, cell * 10 + 2, 19}), 5) << cell;
        EXPECT_GT(Count(0x00000000, RECT{cell * 10 + 8, 0, cell * 10 + 9, 19}), 5) << cell;
        EXPECT_EQ(Count(0x00000000, RECT{cell * 10 + 3, 0, cell * 10 + 7, 1}), 0) << cell;
    }
    EXPECT_EQ(Ink(0x00FFFFFF).left, 1);
    // White, the background behind the boxes, is ignored. The third cell starts at 20 and its box
    // ends one pixel short of 30.
    EXPECT_EQ(Ink(0x00FFFFFF).right, 29);
}

TEST_F(TextCanvas, DrawTextCentresASingleLine) {
    Open(100, 40);
    SetBkMode(m_dc, TRANSPARENT);
    RECT r{0, 0, 100, 40};
    // A count of -1 takes the text up to its NUL, and the result is the height of the one line.
    EXPECT_EQ(DrawTextW(m_dc, u"TITLE", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE), 13);
    // Five 6-pixel cells centred: 35..65; the 13-pixel line centred: 13..26.
    RECT ink = Ink(0xFFFFFFFF);
    EXPECT_GE(ink.left, 35);
    EXPECT_LE(ink.right, 65);
    EXPECT_GE(ink.top, 13);
    EXPECT_LE(ink.bottom, 26);
    EXPECT_GT(ink.right - ink.left, 20);
}

TEST_F(TextCanvas, DrawTextLeftAlignsAndClipsToTheRectangle) {
    Open(100, 40);
    SetBkColor(m_dc, 0x00FFFFFF);
    // Unclipped, the text would cover 20 to 80 across and 10 to 23 down, so the rectangle cuts it
    // on the right and at the bottom. The opaque background makes the ink box equal to the clip
    // exactly.
    RECT r{20, 10, 50, 20};
    DrawTextW(m_dc, u"ABCDEFGHIJ", 10, &r, DT_LEFT | DT_SINGLELINE);
    RECT ink = Ink(0xFFFFFFFF);
    EXPECT_EQ(ink.left, 20);
    EXPECT_EQ(ink.top, 10);
    EXPECT_EQ(ink.right, 50);
    EXPECT_EQ(ink.bottom, 20);
}

} // namespace
