/*
 * Checks the GDI layer through its public calls: pixel formats, DIB sections, object lifetime,
 * blits and window DCs. Each case runs in a session of its own, and the fixture compares the
 * counts of live DCs and objects before and after it, so a case that forgets a delete fails.
 * Bitmaps are built from a small header helper and mostly held by a wrapper that selects them into
 * a memory DC. Expected colours are often read back through Pixels(), which bypasses the DC under
 * test.
 */
#include "platform/Gdi.h"
#include "platform/Session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

// Every case must give back what it created.
class GdiTest : public ::testing::Test {
protected:
    // Being a member, the session exists before SetUp takes its counts and still exists when
    // TearDown takes them again.
    platform::Session m_session{platform::BootConfig{}};

    void SetUp() override { m_before = platform::CountGdiObjects(); }
    // Runs after the case's own locals are gone, so bitmaps and DCs held by a MemoryDc are already
    // released here.
    void TearDown() override {
        platform::GdiCounts after = platform::CountGdiObjects();
        EXPECT_EQ(after.dcs, m_before.dcs);
        EXPECT_EQ(after.objects, m_before.objects);
    }

private:
    platform::GdiCounts m_before;
};

// A DIB section header with room for a colour table or the three 16-bit masks.
struct DibHeader {
    // The table must follow the header directly, because CreateDIBSection looks for colours and
    // masks biSize bytes from the start.
    BITMAPINFOHEADER header{};
    DWORD table[256]{};

    // The pointer refers to this object, which therefore has to stay alive for the call that reads
    // it.
    const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(this); }
};

// Builds a header that is valid unless the arguments make it otherwise, so a test can spoil a
// single field. An 8-bit header keeps an all-black table until the test fills it.
DibHeader Header(LONG width, LONG height, WORD bitCount, DWORD compression = BI_RGB) {
    DibHeader h;
    h.header.biSize = sizeof(BITMAPINFOHEADER);
    h.header.biWidth = width;
    h.header.biHeight = height;
    h.header.biPlanes = 1;
    h.header.biBitCount = bitCount;
    h.header.biCompression = compression;
    if (compression == BI_BITFIELDS) {
        h.table[0] = 0xF800;
        h.table[1] = 0x07E0;
        h.table[2] = 0x001F;
    } else if (bitCount == 1) {
        // In a 1-bit bitmap, index 0 is black and index 1 white.
        h.table[0] = 0x00000000;
        h.table[1] = 0x00FFFFFF;
    }
    return h;
}

// The back buffer format of the screens: 16-bit 5-6-5, bottom-up.
HBITMAP Make565(int width, int height, void** bits = nullptr) {
    DibHeader h = Header(width, height, 16, BI_BITFIELDS);
    void* ignored = nullptr;
    // A caller that does not want the pixel memory still gets a valid bitmap; the pointer goes
    // into the local.
    return CreateDIBSection(nullptr, h.Info(), DIB_RGB_COLORS, bits != nullptr ? bits : &ignored, nullptr, 0);
}

HBITMAP Make24(int width, int height) {
    DibHeader h = Header(width, height, 24);
    void* bits = nullptr;
    return CreateDIBSection(nullptr, h.Info(), DIB_RGB_COLORS, &bits, nullptr, 0);
}

HBITMAP MakeMono(int width, int height) {
    DibHeader h = Header(width, height, 1);
    void* bits = nullptr;
    return CreateDIBSection(nullptr, h.Info(), DIB_RGB_COLORS, &bits, nullptr, 0);
}

// A memory DC with a bitmap selected, released with both.
class MemoryDc {
public:
    // Takes over the bitmap: the caller must neither delete it nor have it selected into another
    // DC, since the selection would then be refused.
    explicit MemoryDc(HBITMAP bitmap) : m_bitmap(bitmap), m_dc(CreateCompatibleDC(nullptr)) {
        m_old = SelectObject(m_dc, m_bitmap);
    }
    // The bitmap goes last, because DeleteObject refuses it while this DC still has it selected.
    ~MemoryDc() {
        SelectObject(m_dc, m_old);
        DeleteDC(m_dc);
        DeleteObject(m_bitmap);
    }
    // A copy would release the same DC and bitmap a second time.
    MemoryDc(const MemoryDc&) = delete;
    MemoryDc& operator=(const MemoryDc&) = delete;
    HDC Dc() const { return m_dc; }
    HBITMAP Bitmap() const { return m_bitmap; }
    // Writes straight to the surface, without brush, clipping or raster operation, so the blit
    // cases do not depend on PatBlt for their starting picture.
    void Paint(const std::function<COLORREF(int, int)>& color) {
        for (int y = 0; y < m_bitmap->Height(); ++y) {
            for (int x = 0; x < m_bitmap->Width(); ++x) {
                m_bitmap->Pixels().SetPixel(x, y, color(x, y));
            }
        }
    }

private:
    HBITMAP m_bitmap;
    HDC m_dc;
    HGDIOBJ m_old;
};

// The byte order is blue, green, red from the top, so this is red 255 with green and blue at 100.
constexpr COLORREF kLightRed = 0x006464FF;

// ---- surfaces ------------------------------------------------------------------------------

TEST_F(GdiTest, Rgb565KeepsTopBitsAndWidensByReplication) {
    struct Case {
        COLORREF written;
        COLORREF read;
    };
    const Case cases[] = {
        {kLightRed, RGB(255, 101, 99)},   {0x00FFFFFF, 0x00FFFFFF},     {0x00000000, 0x00000000},
        {RGB(0, 255, 0), RGB(0, 255, 0)}, {RGB(8, 4, 8), RGB(8, 4, 8)}, {RGB(7, 3, 7), RGB(0, 0, 0)},
    };
    void* bits = nullptr;
    HBITMAP dib = Make565(4, 3, &bits);
    ASSERT_NE(dib, nullptr);
    for (const Case& c : cases) {
        dib->Pixels().SetPixel(1, 0, c.written);
        EXPECT_EQ(dib->Pixels().GetPixel(1, 0), c.read) << std::hex << c.written;
    }
    DeleteObject(dib);
}

TEST_F(GdiTest, DibSectionMemoryIsBottomUpWithPaddedRows) {
    void* bits = nullptr;
    HBITMAP dib = Make565(3, 2, &bits);
    ASSERT_NE(dib, nullptr);
    ASSERT_EQ(bits, dib->Bits());
    EXPECT_EQ(dib->Stride(), 8); // 6 bytes of pixels padded to 8
    dib->Pixels().SetPixel(1, 0, kLightRed);
    // Top row (y 0) is the last row in memory; 0x006464FF is 5-6-5 0xFB2C.
    const auto* row = static_cast<const BYTE*>(bits) + 8;
    // Pixel 1 starts at byte 2 of its row and is stored low byte first. The value is 31 << 11 for
    // red, 25 << 5 for green and 12 for blue.
    EXPECT_EQ(row[2], 0x2C);
    EXPECT_EQ(row[3], 0xFB);
    DeleteObject(dib);
}

TEST_F(GdiTest, IndexedBitmapsStoreTheNearestPaletteEntry) {
    DibHeader h = Header(9, 2, 8);
    // Only three entries are declared, which shortens the palette and leaves indices 3 to 255
    // without a colour.
    h.header.biClrUsed = 3;
    h.table[0] = 0x00FFFFFF;
    h.table[1] = 0x00FF0000; // red as RGBQUAD (blue, green, red, 0) little-endian
    h.table[2] = 0x00000000;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, h.Info(), DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Palette().size(), 3u);
    // The written colour is 55, 30 and 20 away from red in the three channels but 200, 30 and 20
    // away from black, so index 1 is stored.
    bitmap->Pixels().SetPixel(8, 1, RGB(200, 30, 20));
    EXPECT_EQ(bitmap->Pixels().GetPixel(8, 1), RGB(255, 0, 0));
    EXPECT_EQ(static_cast<const BYTE*>(bits)[8], 1); // row y 1 is first in memory
    // An index past the palette reads as black.
    static_cast<BYTE*>(bits)[0] = 200;
    EXPECT_EQ(bitmap->Pixels().GetPixel(0, 1), 0u);
    DeleteObject(bitmap);
}

// Both writes miss the surface by one column, one on each side. The loop then checks that neither
// landed on a neighbouring row, as a plain y * width + x index would allow.
TEST_F(GdiTest, OutsideASurfaceReadsBlackAndIsNotWritten) {
    platform::Screen screen(4, 4);
    screen.SetPixel(4, 0, 0x00FFFFFF);
    screen.SetPixel(-1, 2, 0x00FFFFFF);
    EXPECT_EQ(screen.GetPixel(4, 0), 0u);
    EXPECT_EQ(screen.GetPixel(-1, 2), 0u);
    for (COLORREF c : screen.Pixels()) {
        EXPECT_EQ(c, 0u);
    }
    screen.SetPixel(3, 3, 0x00123456);
    // The pixel painted at (3, 3) has no place in a 6 x 2 screen, and it must not reappear in the
    // row that remains.
    screen.Resize(6, 2);
    EXPECT_EQ(screen.Width(), 6);
    EXPECT_EQ(screen.GetPixel(3, 1), 0u);
}

// The cases share one screen and their counts are running totals, so their order matters. Writing
// a colour that is already there adds nothing, and the high byte is ignored in that comparison.
TEST_F(GdiTest, TheScreenCountsTheWritesThatChangeAPixel) {
    platform::Screen screen(3, 2);
    const uint64_t start = screen.Changes();
    struct Case {
        const char* what;
        int x, y;
        COLORREF color;
        uint64_t changes; // counted since the start, after the write
    } cases[] = {
        {"black over black", 0, 0, 0, 0},
        {"a new colour", 0, 0, RGB(1, 2, 3), 1},
        {"the same colour again", 0, 0, RGB(1, 2, 3), 1},
        {"the same colour with a high byte", 0, 0, RGB(1, 2, 3) | 0xFF000000, 1},
        {"outside the screen", 3, 0, RGB(9, 9, 9), 1},
        {"back to black", 0, 0, 0, 2},
        {"the last pixel", 2, 1, RGB(0, 0, 1), 3},
    };
    for (const Case& c : cases) {
        screen.SetPixel(c.x, c.y, c.color);
        EXPECT_EQ(screen.Changes() - start, c.changes) << c.what;
    }
    // Resizing counts as one change even when the size stays the same, taking the total from 3 to
    // 4.
    screen.Resize(3, 2);
    EXPECT_EQ(screen.Changes() - start, 4u);
}

// Rows as wide as the device's screen, written and filled whole and in part: every pixel lands
// where it belongs, and only the pixels that take a new colour count as changes.
TEST_F(GdiTest, WholeRowsLandPixelForPixelAndCountTheirChanges) {
    constexpr int kWidth = 800;
    platform::Screen screen(kWidth, 2);
    std::vector<COLORREF> row(kWidth);
    for (int i = 0; i < kWidth; ++i) {
        // Red and green together spell out the index, so no two pixels of the row share a colour.
        // The fixed blue of 7 keeps all of them different from the black screen, which makes the
        // first write count exactly 800 changes.
        row[static_cast<size_t>(i)] = RGB(i & 0xFF, i >> 8, 7);
    }
    auto pixelsOf = [&](int y) {
        std::vector<COLORREF> out(kWidth);
        screen.ReadRow(0, y, out);
        return out;
    };
    uint64_t before = screen.Changes();
    screen.WriteRow(0, 1, row);
    EXPECT_EQ(pixelsOf(1), row);
    EXPECT_EQ(screen.Changes() - before, uint64_t{kWidth});
    before = screen.Changes();
    screen.WriteRow(0, 1, row);
    EXPECT_EQ(screen.Changes(), before);
    // The write to row 1 must not have spilled into row 0.
    EXPECT_EQ(pixelsOf(0), std::vector<COLORREF>(kWidth, 0));

    // One pixel new in the middle of a long write, which starts off the row's first pixel.
    std::vector<COLORREF> part(row.begin() + 70, row.begin() + 700);
    // The part begins at column 70, so its element 130 is column 200 of the screen. The other 629
    // pixels repeat what is there and must not be counted.
    part[130] = RGB(1, 1, 1);
    before = screen.Changes();
    screen.WriteRow(70, 1, part);
    EXPECT_EQ(screen.Changes() - before, 1u);
    row[200] = RGB(1, 1, 1);
    EXPECT_EQ(pixelsOf(1), row);

    // A fill over pixels of which a few hold its colour already.
    const COLORREF fill = RGB(0, 1, 7); // pixel 256's colour
    size_t holding = 0;
    for (int i = 100; i < 750; ++i) {
        // Since the row's colours are unique, only column 256 matches and holding ends up as 1.
        // The fill of 650 pixels therefore counts 649 changes.
        holding += row[static_cast<size_t>(i)] == fill ? 1 : 0;
    }
    ASSERT_GT(holding, 0u);
    before = screen.Changes();
    screen.FillRow(100, 1, 650, fill);
    EXPECT_EQ(screen.Changes() - before, 650 - holding);
    std::fill(row.begin() + 100, row.begin() + 750, fill);
    EXPECT_EQ(pixelsOf(1), row);
    // Filling again with the same colour finds nothing left to change.
    before = screen.Changes();
    screen.FillRow(100, 1, 650, fill);
    EXPECT_EQ(screen.Changes(), before);
}

// ---- DIB sections and bitmaps ---------------------------------------------------------------

TEST_F(GdiTest, CreateDibSectionRefusesWhatTheDeviceCannotMake) {
    struct Case {
        const char* name;
        DibHeader header;
    };
    DibHeader wrongMasks = Header(8, 8, 16, BI_BITFIELDS);
    wrongMasks.table[0] = 0x7C00; // 5-5-5
    DibHeader shortHeader = Header(8, 8, 24);
    // 12 is less than the size of BITMAPINFOHEADER, the shortest header accepted.
    shortHeader.header.biSize = 12;
    DibHeader twoPlanes = Header(8, 8, 24);
    twoPlanes.header.biPlanes = 2;
    const Case cases[] = {
        {"0 x 0", Header(0, 0, 16, BI_BITFIELDS)},
        {"zero width", Header(0, 10, 16, BI_BITFIELDS)},
        {"zero height", Header(10, 0, 16, BI_BITFIELDS)},
        {"negative width", Header(-4, 10, 24)},
        {"too wide", Header(100000, 10, 24)},
        {"one wider than the device makes", Header(4097, 1, 8)},
        {"one higher than the device makes", Header(1, 4097, 8)},
        {"too high top-down", Header(10, -100000, 24)},
        {"16 bits without masks", Header(8, 8, 16)},
        {"16 bits 5-5-5", wrongMasks},
        {"4 bits", Header(8, 8, 4)},
        {"32 bits", Header(8, 8, 32)},
        {"24 bits with masks", Header(8, 8, 24, BI_BITFIELDS)},
        {"short header", shortHeader},
        {"two planes", twoPlanes},
    };
    for (const Case& c : cases) {
        // Starts as a non-null value, so the check below can tell a pointer that was cleared from
        // one that was never touched.
        void* bits = reinterpret_cast<void*>(1);
        EXPECT_EQ(CreateDIBSection(nullptr, c.header.Info(), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr)
            << c.name;
        EXPECT_EQ(bits, nullptr) << c.name;
    }
    void* bits = nullptr;
    EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
}

// The height of -3 is reported as 3, and the sign shows only in BottomUp(). Row y 0 then lies at
// the start of the memory, where a bottom-up bitmap would have its last row.
TEST_F(GdiTest, TopDownDibKeepsItsRowOrder) {
    DibHeader h = Header(2, -3, 24);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, h.Info(), DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    EXPECT_FALSE(dib->BottomUp());
    EXPECT_EQ(dib->Height(), 3);
    dib->Pixels().SetPixel(0, 0, RGB(1, 2, 3));
    EXPECT_EQ(static_cast<const BYTE*>(bits)[0], 3); // blue first, in the first row
    DeleteObject(dib);
}

TEST_F(GdiTest, GetObjectDescribesBitmapsAndFonts) {
    HBITMAP dib = Make565(800, 480);
    BITMAP info{};
    EXPECT_EQ(GetObjectW(dib, sizeof(info), &info), static_cast<int>(sizeof(BITMAP)));
    EXPECT_EQ(info.bmWidth, 800);
    EXPECT_EQ(info.bmHeight, 480);
    EXPECT_EQ(info.bmBitsPixel, 16);
    // 800 pixels of 2 bytes make 1600, already a multiple of 4, so no padding is added.
    EXPECT_EQ(info.bmWidthBytes, 1600);
    // One byte short is refused outright, with no partial copy, while a null buffer returns the
    // size whatever size is passed.
    EXPECT_EQ(GetObjectW(dib, sizeof(info) - 1, &info), 0);
    EXPECT_EQ(GetObjectW(dib, 0, nullptr), static_cast<int>(sizeof(BITMAP)));
    DeleteObject(dib);

    LOGFONTW made = platform::MakeLogFont(u"MS UI Gothic", 14, FW_BOLD);
    HFONT font = CreateFontIndirectW(&made);
    LOGFONTW back{};
    EXPECT_EQ(GetObjectW(font, sizeof(back), &back), static_cast<int>(sizeof(LOGFONTW)));
    // 14 points at 96 dots per inch are 18.67 pixels, rounded to 19; a negative height asks for
    // that character height.
    EXPECT_EQ(back.lfHeight, -19);
    EXPECT_EQ(back.lfWeight, FW_BOLD);
    EXPECT_EQ(std::u16string(back.lfFaceName), u"MS UI Gothic");
    DeleteObject(font);
    // The deleted font's address serves only as a key for the lookup, which no longer finds it.
    EXPECT_EQ(GetObjectW(font, sizeof(back), &back), 0);
}

// ---- DCs and object lifetime ---------------------------------------------------------------

TEST_F(GdiTest, MemoryDcStartsWithAOnePixelMonochromeBitmap) {
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    HBITMAP dib = Make565(10, 10);
    auto* old = static_cast<HBITMAP>(SelectObject(dc, dib));
    ASSERT_NE(old, nullptr);
    BITMAP info{};
    ASSERT_NE(GetObjectW(old, sizeof(info), &info), 0);
    EXPECT_EQ(info.bmWidth, 1);
    EXPECT_EQ(info.bmHeight, 1);
    EXPECT_EQ(info.bmBitsPixel, 1);
    // Compatible with the DC means like its bitmap: now 16 bits, monochrome before.
    HBITMAP compatible = CreateCompatibleBitmap(dc, 5, 5);
    ASSERT_NE(compatible, nullptr);
    EXPECT_EQ(compatible->BitCount(), 16);
    EXPECT_EQ(SelectObject(dc, old), dib);
    HBITMAP mono = CreateCompatibleBitmap(dc, 5, 5);
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(mono->BitCount(), 1);
    EXPECT_EQ(CreateCompatibleBitmap(dc, 0, 5), nullptr);
    EXPECT_EQ(CreateCompatibleBitmap(dc, 4097, 1), nullptr);
    EXPECT_EQ(CreateCompatibleBitmap(dc, 1, 4097), nullptr);
    // 4096 is the largest side allowed, the counterpart to the two refusals above.
    HBITMAP widest = CreateCompatibleBitmap(dc, 4096, 1);
    EXPECT_NE(widest, nullptr);
    DeleteObject(widest);
    DeleteObject(compatible);
    DeleteObject(mono);
    DeleteObject(dib);
    DeleteDC(dc);
}

// Goes through the whole life of a bitmap and a brush: refused while selected, deleted once the DC
// has its old objects back, and unknown afterwards. A refused delete must leave the object usable,
// which the PatBlt with the selected brush shows.
TEST_F(GdiTest, ASelectedObjectCannotBeDeleted) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP dib = Make565(4, 4);
    HGDIOBJ oldBitmap = SelectObject(dc, dib);
    HBRUSH brush = CreateSolidBrush(kLightRed);
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    EXPECT_EQ(DeleteObject(dib), FALSE);
    EXPECT_EQ(DeleteObject(brush), FALSE);
    // Still usable after the refused deletes.
    EXPECT_EQ(PatBlt(dc, 0, 0, 4, 4, PATCOPY), TRUE);
    EXPECT_EQ(dib->Pixels().GetPixel(3, 3), RGB(255, 101, 99));
    EXPECT_EQ(SelectObject(dc, oldBitmap), dib);
    EXPECT_EQ(SelectObject(dc, oldBrush), brush);
    // Stock objects report a delete as done and stay.
    EXPECT_EQ(DeleteObject(oldBrush), TRUE);
    EXPECT_EQ(DeleteObject(oldBitmap), TRUE);
    // Getting oldBrush back here shows that the stock brush was still in the DC after its reported
    // delete.
    EXPECT_EQ(SelectObject(dc, brush), oldBrush);
    EXPECT_EQ(SelectObject(dc, oldBrush), brush);
    EXPECT_EQ(DeleteObject(dib), TRUE);
    EXPECT_EQ(DeleteObject(brush), TRUE);
    // Stale handles fail instead of being followed.
    EXPECT_EQ(DeleteObject(dib), FALSE);
    EXPECT_EQ(SelectObject(dc, brush), nullptr);
    EXPECT_EQ(DeleteDC(dc), TRUE);
    EXPECT_EQ(DeleteDC(dc), FALSE);
    // The drawing and colour calls look the DC up as well, so each reports its own failure value
    // for the dead handle.
    EXPECT_EQ(PatBlt(dc, 0, 0, 1, 1, BLACKNESS), FALSE);
    EXPECT_EQ(GetBkColor(dc), CLR_INVALID);
}

// The bitmap is never deselected. Its selection existed only in the DC, so removing the DC is
// enough for the delete to succeed.
TEST_F(GdiTest, DeletingTheDcReleasesItsBitmap) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP dib = Make565(4, 4);
    SelectObject(dc, dib);
    DeleteDC(dc);
    EXPECT_EQ(DeleteObject(dib), TRUE);
}

TEST_F(GdiTest, ABitmapIsSelectedIntoOneDcAtATime) {
    HDC first = CreateCompatibleDC(nullptr);
    HDC second = CreateCompatibleDC(nullptr);
    HBITMAP dib = Make565(4, 4);
    HGDIOBJ old = SelectObject(first, dib);
    // The refused call leaves the second DC with its stock bitmap, which the first DC takes back
    // on the next line; both may hold that one together.
    EXPECT_EQ(SelectObject(second, dib), nullptr);
    SelectObject(first, old);
    HGDIOBJ old2 = SelectObject(second, dib);
    EXPECT_NE(old2, nullptr);
    SelectObject(second, old2);
    DeleteObject(dib);
    DeleteDC(first);
    DeleteDC(second);
}

TEST_F(GdiTest, DcKeepsItsColoursAndMode) {
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_EQ(GetBkColor(dc), 0x00FFFFFFu);
    EXPECT_EQ(GetTextColor(dc), 0x00000000u);
    EXPECT_EQ(SetBkColor(dc, kLightRed), 0x00FFFFFFu);
    EXPECT_EQ(GetBkColor(dc), kLightRed);
    EXPECT_EQ(SetTextColor(dc, 0x00FFFF00), 0u);
    EXPECT_EQ(GetTextColor(dc), 0x00FFFF00u);
    EXPECT_EQ(GetBkMode(dc), OPAQUE);
    EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
    // An unknown mode returns 0 and leaves the mode as it was, so TRANSPARENT is read back below.
    EXPECT_EQ(SetBkMode(dc, 7), 0);
    EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
    DeleteDC(dc);
}

// ---- blits -------------------------------------------------------------------------------------

TEST_F(GdiTest, RasterOperationsOfAMonochromeMarkOntoTheBackBuffer) {
    struct Case {
        DWORD rop;
        COLORREF onBlack; // where the mark is black
        COLORREF onWhite; // where it is white
    };
    // This is kLightRed as a 5-6-5 bitmap reads it back, not the value that was painted.
    const COLORREF back = RGB(255, 101, 99);
    // SRCAND with black gives black and with white keeps the target. SRCPAINT is the reverse:
    // black keeps the target and white wins.
    const Case cases[] = {
        {SRCAND, 0x00000000, back},
        {SRCCOPY, 0x00000000, 0x00FFFFFF},
        {SRCPAINT, back, 0x00FFFFFF},
    };
    for (const Case& c : cases) {
        MemoryDc mark(MakeMono(8, 4));
        // The 8 x 4 mark lands on columns 2 to 9 and rows 1 to 4 of the target, with its black
        // half on columns 2 to 5. The points checked below are corners of the two halves, and then
        // pixels just outside.
        mark.Paint([](int x, int) { return x < 4 ? 0x00000000 : 0x00FFFFFF; });
        MemoryDc target(Make565(12, 6));
        target.Paint([](int, int) { return kLightRed; });
        ASSERT_EQ(BitBlt(target.Dc(), 2, 1, 8, 4, mark.Dc(), 0, 0, c.rop), TRUE);
        const platform::Surface& p = target.Bitmap()->Pixels();
        EXPECT_EQ(p.GetPixel(2, 1), c.onBlack) << std::hex << c.rop;
        EXPECT_EQ(p.GetPixel(5, 4), c.onBlack) << std::hex << c.rop;
        EXPECT_EQ(p.GetPixel(6, 1), c.onWhite) << std::hex << c.rop;
        EXPECT_EQ(p.GetPixel(9, 4), c.onWhite) << std::hex << c.rop;
        // Outside the blit rectangle nothing changes.
        EXPECT_EQ(p.GetPixel(1, 1), back);
        EXPECT_EQ(p.GetPixel(10, 1), back);
        EXPECT_EQ(p.GetPixel(2, 5), back);
    }
}

TEST_F(GdiTest, StretchBltPicksTheNearestSourcePixel) {
    // The OK mark scaled for an 800 x 480 screen: 140 x 75 to 210 x 112.
    MemoryDc source(Make24(140, 75));
    // Red and green carry the source position, so a wrongly chosen pixel shows up as a wrong
    // colour.
    source.Paint([](int x, int y) { return RGB(x, y, 7); });
    MemoryDc target(Make24(220, 120));
    ASSERT_EQ(StretchBlt(target.Dc(), 5, 3, 210, 112, source.Dc(), 0, 0, 140, 75, SRCCOPY), TRUE);
    const platform::Surface& p = target.Bitmap()->Pixels();
    int wrong = 0;
    for (int dy = 0; dy < 112; ++dy) {
        for (int dx = 0; dx < 210; ++dx) {
            // Whole-number division picks the source pixel: column 209 gives 209 * 140 / 210 =
            // 139, the last one, and row 111 gives 111 * 75 / 112 = 74.
            COLORREF expected = RGB(dx * 140 / 210, dy * 75 / 112, 7);
            wrong += p.GetPixel(5 + dx, 3 + dy) != expected ? 1 : 0;
        }
    }
    EXPECT_EQ(wrong, 0);
    // The picture covers columns 5 to 214 and rows 3 to 114, so these three points lie one pixel
    // outside it.
    EXPECT_EQ(p.GetPixel(4, 3), 0u);
    EXPECT_EQ(p.GetPixel(215, 3), 0u);
    EXPECT_EQ(p.GetPixel(5, 115), 0u);
}

TEST_F(GdiTest, StretchBltOfPartOfTheSourceAndOutsideIt) {
    MemoryDc source(Make24(10, 10));
    // Adding 1 keeps real source pixels from being black, the colour that positions outside the
    // source give.
    source.Paint([](int x, int y) { return RGB(x + 1, y + 1, 0); });
    MemoryDc target(Make24(8, 8));
    // Source columns 8..11 (10 and 11 lie outside and read as black), doubled.
    ASSERT_EQ(StretchBlt(target.Dc(), 0, 0, 8, 2, source.Dc(), 8, 4, 4, 1, SRCCOPY), TRUE);
    const platform::Surface& p = target.Bitmap()->Pixels();
    // Row 4 gives green 5 and columns 8 and 9 give red 9 and 10. Each is doubled, and the two
    // columns past the edge fill the last four pixels.
    const COLORREF expected[8] = {RGB(9, 5, 0), RGB(9, 5, 0), RGB(10, 5, 0), RGB(10, 5, 0), 0, 0, 0, 0};
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(p.GetPixel(x, 0), expected[x]) << x;
        EXPECT_EQ(p.GetPixel(x, 1), expected[x]) << x;
    }
}

// The stretch is far too large to be built whole. Target column 0 is destination column
// 1000000000, and 1000000000 * 2 / 2000000000 gives source column 1, whose red is 2.
TEST_F(GdiTest, StretchBltFarLargerThanItsTargetShowsTheRightSourcePixels) {
    MemoryDc source(Make24(2, 1));
    source.Paint([](int x, int) { return RGB(x + 1, 0, 0); });
    MemoryDc target(Make24(4, 1));
    // Two source columns over two billion destination columns starting far left: the target's
    // column 0 is the middle, so its four columns show source column 1.
    ASSERT_EQ(StretchBlt(target.Dc(), -1000000000, 0, 2000000000, 1, source.Dc(), 0, 0, 2, 1, SRCCOPY), TRUE);
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(target.Bitmap()->Pixels().GetPixel(x, 0), RGB(2, 0, 0)) << x;
    }
    // Shifted so that the middle falls between target columns 1 and 2.
    ASSERT_EQ(StretchBlt(target.Dc(), -999999998, 0, 2000000000, 1, source.Dc(), 0, 0, 2, 1, SRCCOPY), TRUE);
    // Target column 1 is now destination column 999999999, which still divides down to source
    // column 0, and column 2 is the first to reach 1.
    const COLORREF expected[4] = {RGB(1, 0, 0), RGB(1, 0, 0), RGB(2, 0, 0), RGB(2, 0, 0)};
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(target.Bitmap()->Pixels().GetPixel(x, 0), expected[x]) << x;
    }
}

// Shifts a row one pixel to the right within itself. Copying from left to right in place would
// read pixels already overwritten and spread column 0 over the whole row.
TEST_F(GdiTest, OverlappingBlitWithinOneBitmapReadsTheOriginal) {
    MemoryDc dc(Make24(6, 1));
    dc.Paint([](int x, int) { return RGB(x, 0, 0); });
    ASSERT_EQ(BitBlt(dc.Dc(), 1, 0, 5, 1, dc.Dc(), 0, 0, SRCCOPY), TRUE);
    for (int x = 1; x < 6; ++x) {
        EXPECT_EQ(dc.Bitmap()->Pixels().GetPixel(x, 0), RGB(x - 1, 0, 0));
    }
}

TEST_F(GdiTest, BlitArgumentsThatFail) {
    MemoryDc dc(Make24(4, 4));
    EXPECT_EQ(BitBlt(dc.Dc(), 0, 0, 4, 4, nullptr, 0, 0, SRCCOPY), FALSE);
    EXPECT_EQ(BitBlt(nullptr, 0, 0, 4, 4, dc.Dc(), 0, 0, SRCCOPY), FALSE);
    // The raster operation is a real one, but not among those this BitBlt supports.
    EXPECT_EQ(BitBlt(dc.Dc(), 0, 0, 4, 4, dc.Dc(), 0, 0, 0x00660046), FALSE); // SRCINVERT
    EXPECT_EQ(StretchBlt(dc.Dc(), 0, 0, -4, 4, dc.Dc(), 0, 0, 4, 4, SRCCOPY), FALSE);
    EXPECT_EQ(BitBlt(dc.Dc(), 0, 0, 4, -1, dc.Dc(), 0, 0, SRCCOPY), FALSE);
    EXPECT_EQ(BitBlt(dc.Dc(), 0, 0, -1, 4, dc.Dc(), 0, 0, SRCCOPY), FALSE);
    // An empty rectangle succeeds and draws nothing, whereas a negative size fails.
    EXPECT_EQ(BitBlt(dc.Dc(), 0, 0, 0, 4, dc.Dc(), 0, 0, SRCCOPY), TRUE);
    // PatBlt has no source, so an operation that needs one is refused.
    EXPECT_EQ(PatBlt(dc.Dc(), 0, 0, 4, 4, SRCCOPY), FALSE);
    EXPECT_EQ(PatBlt(dc.Dc(), 0, 0, 4, -1, BLACKNESS), FALSE);
    EXPECT_EQ(PatBlt(dc.Dc(), 0, 0, -1, 4, BLACKNESS), FALSE);
}

TEST_F(GdiTest, PatternFills) {
    struct Case {
        DWORD rop;
        COLORREF expected;
    };
    const Case cases[] = {{PATCOPY, RGB(255, 101, 99)}, {BLACKNESS, 0}, {WHITENESS, 0x00FFFFFF}};
    HBRUSH brush = CreateSolidBrush(kLightRed);
    for (const Case& c : cases) {
        MemoryDc dc(Make565(6, 6));
        dc.Paint([](int, int) { return RGB(0, 0, 255); });
        HGDIOBJ old = SelectObject(dc.Dc(), brush);
        // Covers columns 1 to 3 and rows 2 to 3. The checks take its first and last pixel, then
        // one just to the right and one just below.
        ASSERT_EQ(PatBlt(dc.Dc(), 1, 2, 3, 2, c.rop), TRUE);
        const platform::Surface& p = dc.Bitmap()->Pixels();
        EXPECT_EQ(p.GetPixel(1, 2), c.expected);
        EXPECT_EQ(p.GetPixel(3, 3), c.expected);
        EXPECT_EQ(p.GetPixel(4, 3), RGB(0, 0, 255));
        EXPECT_EQ(p.GetPixel(1, 4), RGB(0, 0, 255));
        // Takes the shared brush out of this DC before the next round selects it into a new one.
        SelectObject(dc.Dc(), old);
    }
    // A new DC paints with its default white brush; FillRect takes the brush it is given.
    MemoryDc dc(Make565(4, 4));
    EXPECT_EQ(PatBlt(dc.Dc(), 0, 0, 4, 4, PATCOPY), TRUE);
    EXPECT_EQ(dc.Bitmap()->Pixels().GetPixel(0, 0), 0x00FFFFFFu);
    RECT r{1, 1, 3, 3};
    // The right and bottom edges are exclusive, so columns and rows 1 and 2 are filled and (3, 3)
    // stays white.
    EXPECT_EQ(FillRect(dc.Dc(), &r, brush), 1);
    EXPECT_EQ(dc.Bitmap()->Pixels().GetPixel(2, 2), RGB(255, 101, 99));
    EXPECT_EQ(dc.Bitmap()->Pixels().GetPixel(3, 3), 0x00FFFFFFu);
    EXPECT_EQ(FillRect(dc.Dc(), &r, nullptr), 0);
    // FillRect does not leave the brush selected, so it can be deleted while the DC is still
    // alive.
    DeleteObject(brush);
}

// ---- window DCs -------------------------------------------------------------------------------

TEST_F(GdiTest, WindowDcDrawsOnlyIntoItsVisibleRectangles) {
    platform::Screen screen(100, 60);
    // Client area at (10, 5); the second visible part runs off the screen's right and bottom.
    const std::vector<RECT> visible{{10, 5, 60, 35}, {80, 40, 140, 70}};
    HDC dc = platform::CreateWindowDC(screen, POINT{10, 5}, visible, nullptr);
    ASSERT_NE(dc, nullptr);
    // In screen coordinates this runs from (-40, -45) to (260, 255), well past the screen, so only
    // clipping limits what turns white.
    ASSERT_EQ(PatBlt(dc, -50, -50, 300, 300, WHITENESS), TRUE);
    auto inVisible = [&](int x, int y) {
        for (const RECT& r : visible) {
            if (r.Contains(x, y)) {
                return true;
            }
        }
        return false;
    };
    int wrong = 0;
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 100; ++x) {
            // Counts mismatches in both directions: a pixel painted outside the rectangles and one
            // left unpainted inside them.
            wrong += (screen.GetPixel(x, y) == 0x00FFFFFF) != inVisible(x, y) ? 1 : 0;
        }
    }
    EXPECT_EQ(wrong, 0);
    // Client coordinates: (0, 0) is screen (10, 5); GetPixel outside the visible part is invalid.
    MemoryDc source(Make24(4, 4));
    source.Paint([](int, int) { return RGB(1, 2, 3); });
    ASSERT_EQ(BitBlt(dc, 0, 0, 4, 4, source.Dc(), 0, 0, SRCCOPY), TRUE);
    EXPECT_EQ(screen.GetPixel(10, 5), RGB(1, 2, 3));
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(1, 2, 3));
    // Screen (70, 5) lies between the two visible parts.
    EXPECT_EQ(GetPixel(dc, 60, 0), CLR_INVALID);
    // Screen (99, 59) is the last pixel of the screen and lies inside the second part.
    EXPECT_EQ(GetPixel(dc, 89, 54), 0x00FFFFFFu);
    EXPECT_EQ(GetPixel(dc, 90, 55), CLR_INVALID); // visible, but off the screen
    DeleteDC(dc);
}

// The origin applies to a window DC as a source too: client (2, 3) is screen (12, 13).
TEST_F(GdiTest, WindowDcCopiesFromTheScreenAtItsOrigin) {
    platform::Screen screen(20, 20);
    screen.SetPixel(12, 13, RGB(9, 8, 7));
    HDC dc = platform::CreateWindowDC(screen, POINT{10, 10}, {{10, 10, 20, 20}}, nullptr);
    MemoryDc copy(Make24(4, 4));
    ASSERT_EQ(BitBlt(copy.Dc(), 0, 0, 4, 4, dc, 0, 0, SRCCOPY), TRUE);
    EXPECT_EQ(copy.Bitmap()->Pixels().GetPixel(2, 3), RGB(9, 8, 7));
    HGDIOBJ selected = SelectObject(dc, copy.Bitmap());
    EXPECT_EQ(selected, nullptr); // bitmaps go into memory DCs only
    DeleteDC(dc);
}

TEST_F(GdiTest, ScreenRemembersTheBitmapResourceDrawnOverIt) {
    platform::Screen screen(20, 10);
    // A client area inside a one-pixel border, the bitmap drawn from (-1, -1) at its full size.
    HDC dc = platform::CreateWindowDC(screen, POINT{1, 1}, {{1, 1, 19, 9}}, nullptr);
    MemoryDc full(Make24(20, 10));
    full.Bitmap()->resourceId = 155;
    MemoryDc mark(Make24(5, 5));
    mark.Bitmap()->resourceId = 132;
    // From client (-1, -1) the copy starts at screen (0, 0) and spans all 20 x 10 pixels. It
    // counts as covering the screen although clipping keeps the border unpainted.
    ASSERT_EQ(BitBlt(dc, -1, -1, 20, 10, full.Dc(), 0, 0, SRCCOPY), TRUE);
    EXPECT_EQ(screen.shownBitmap, 155);
    // A mark over part of it does not change the screen shown.
    ASSERT_EQ(BitBlt(dc, 2, 2, 5, 5, mark.Dc(), 0, 0, SRCAND), TRUE);
    EXPECT_EQ(screen.shownBitmap, 155);
    // Starting at screen (1, 1), this copy leaves the first row and column uncovered, so it does
    // not decide what the screen shows.
    ASSERT_EQ(BitBlt(dc, 0, 0, 20, 10, full.Dc(), 0, 0, SRCCOPY), TRUE); // starts one pixel in
    EXPECT_EQ(screen.shownBitmap, 155);
    // A full-screen copy of a picture that is no resource (a back buffer) shows no resource.
    full.Bitmap()->resourceId = 0;
    ASSERT_EQ(BitBlt(dc, -1, -1, 20, 10, full.Dc(), 0, 0, SRCCOPY), TRUE);
    EXPECT_EQ(screen.shownBitmap, 0);
    DeleteDC(dc);
}

TEST_F(GdiTest, WindowDcWithNothingVisibleDrawsNothing) {
    platform::Screen screen(10, 10);
    HDC dc = platform::CreateWindowDC(screen, POINT{0, 0}, {}, nullptr);
    // Being clipped away entirely is not a failure: the call reports TRUE and the screen stays
    // black.
    EXPECT_EQ(PatBlt(dc, 0, 0, 10, 10, WHITENESS), TRUE);
    for (COLORREF c : screen.Pixels()) {
        EXPECT_EQ(c, 0u);
    }
    DeleteDC(dc);
}

} // namespace
