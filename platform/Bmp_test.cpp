/*
 * Tests BMP encoding, decoding and resource loading with bitmaps built in memory. MakeBitmap
 * paints a known pattern through the GDI calls, and EncodeBmp turns it into file bytes that are
 * then decoded directly, damaged at chosen offsets, cut short or served as a resource. Each
 * fixture holds a Session for the length of its test. Lookup and its static map play the program's
 * resources, installed and removed within the one test that uses them.
 */
#include "platform/Gdi.h"
#include "platform/LittleEndian.h"
#include "platform/Session.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

// A bitmap made through the GDI calls, painted with a pattern of its palette.
HBITMAP MakeBitmap(int width, int height, int bitCount, bool bottomUp) {
    // The table directly follows the header, as in BITMAPINFO, so the pointer can be cast to that
    // type; 256 entries are enough for 8 bits.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD table[256];
    } info{};
    info.header = BITMAPINFOHEADER{
        40, width, bottomUp ? height : -height, 1, static_cast<WORD>(bitCount), BI_RGB, 0, 0, 0, 0, 0};
    for (int i = 0; i < 256; ++i) {
        // RGBQUAD runs blue, green, red: entry 3 is blue 3, green 252, red 1.
        info.table[i] =
            RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(255 - i), static_cast<BYTE>(i / 2), 0};
    }
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS,
                                      &bits, nullptr, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            COLORREF c = RGB(static_cast<BYTE>(x * 7), static_cast<BYTE>(y * 13), static_cast<BYTE>(x ^ y));
            if (bitCount != 24) {
                int index = (x * 3 + y * 5) % (1 << bitCount);
                // The same formula as the table in RGB's red-first order, so the colour is an
                // exact palette entry: at x = 1, y = 0 in 8 bits, index 3 gives RGB(1, 252, 3).
                c = RGB(static_cast<BYTE>(index / 2), static_cast<BYTE>(255 - index),
                        static_cast<BYTE>(index));
            }
            bitmap->Pixels().SetPixel(x, y, c);
        }
    }
    return bitmap;
}

struct Shape {
    int width;
    int height;
    int bitCount;
    bool bottomUp;
};

class BmpRoundTrip : public ::testing::TestWithParam<Shape> {
protected:
    platform::Session m_session{platform::BootConfig{}};
};

TEST_P(BmpRoundTrip, DecodesWhatWasEncoded) {
    const Shape& s = GetParam();
    HBITMAP original = MakeBitmap(s.width, s.height, s.bitCount, s.bottomUp);
    ASSERT_NE(original, nullptr);
    std::vector<BYTE> file = platform::EncodeBmp(*original);
    EXPECT_EQ(platform::ReadLe32(file, 2), file.size());
    HBITMAP decoded = platform::DecodeBmp(file);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->Width(), s.width);
    EXPECT_EQ(decoded->Height(), s.height);
    EXPECT_EQ(decoded->BitCount(), s.bitCount);
    EXPECT_EQ(decoded->BottomUp(), s.bottomUp);
    // Differences are counted so that a broken decoder gives one failure rather than one for each
    // pixel.
    int wrong = 0;
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            wrong += decoded->Pixels().GetPixel(x, y) != original->Pixels().GetPixel(x, y) ? 1 : 0;
        }
    }
    EXPECT_EQ(wrong, 0);
    DeleteObject(decoded);
    DeleteObject(original);
}

// Widths that do not fill 4 bytes exercise the row padding: 13 pixels of 1 bit take 2 bytes of a
// 4-byte row, and 5 pixels of 8 bits take 5 bytes of 8.
INSTANTIATE_TEST_SUITE_P(Depths, BmpRoundTrip,
                         ::testing::Values(Shape{140, 75, 1, true}, Shape{13, 3, 1, false},
                                           Shape{33, 7, 8, true}, Shape{5, 9, 8, false},
                                           Shape{7, 5, 24, true}, Shape{1, 1, 24, false}));

// A valid 8-bit 4 x 2 BMP file, to be broken by the cases below.
std::vector<BYTE> SmallBmp() {
    HBITMAP bitmap = MakeBitmap(4, 2, 8, true);
    std::vector<BYTE> file = platform::EncodeBmp(*bitmap);
    DeleteObject(bitmap);
    return file;
}

// Bitmaps are GDI objects of a boot.
class DecodeBmp : public ::testing::Test {
protected:
    platform::Session m_session{platform::BootConfig{}};
};
using LoadBitmap = DecodeBmp;

// Each case damages a fresh valid file, so no damage carries over to the next.
TEST_F(DecodeBmp, RejectsDamagedFiles) {
    struct Case {
        const char* name;
        std::function<void(std::vector<BYTE>&)> damage;
    };
    // Builds a damage that overwrites one header field; the inner lambda copies offset and value,
    // because it runs after this call has returned.
    auto set32 = [](size_t at, uint32_t v) {
        return [=](std::vector<BYTE>& f) { platform::WriteLe32(f, at, v); };
    };
    auto set16 = [](size_t at, uint16_t v) {
        return [=](std::vector<BYTE>& f) { platform::WriteLe16(f, at, v); };
    };
    const Case cases[] = {
        {"wrong magic", set16(0, 0x4142)},
        {"file size beyond the file", set32(2, 100000)},
        {"pixels beyond the file", set32(10, 5000)},
        {"pixels over the palette", set32(10, 54)},
        {"pixel offset wraps", set32(10, 0xFFFFFFF0)},
        {"header size beyond the file", set32(14, 0x7FFFFFFF)},
        {"header too short", set32(14, 12)},
        {"zero width", set32(18, 0)},
        {"negative width", set32(18, 0xFFFFFFFC)},
        {"absurd width", set32(18, 4097)},
        {"zero height", set32(22, 0)},
        {"absurd height", set32(22, 0x80000000)},
        {"rows beyond the file", set32(22, 3)},
        {"two planes", set16(26, 2)},
        {"4 bits", set16(28, 4)},
        {"32 bits", set16(28, 32)},
        {"run-length compressed", set32(30, 1)},
        {"too many colours", set32(46, 257)},
        {"truncated rows", [](std::vector<BYTE>& f) { f.resize(f.size() - 1); }},
        {"truncated rows and file size",
         [](std::vector<BYTE>& f) {
             f.resize(f.size() - 1);
             // With the declared size matching again, only the check of the pixel range can refuse
             // the file.
             platform::WriteLe32(f, 2, static_cast<uint32_t>(f.size()));
         }},
        {"file size one past the end",
         [](std::vector<BYTE>& f) { platform::WriteLe32(f, 2, static_cast<uint32_t>(f.size() + 1)); }},
        {"empty", [](std::vector<BYTE>& f) { f.clear(); }},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> file = SmallBmp();
        c.damage(file);
        HBITMAP bitmap = platform::DecodeBmp(file);
        EXPECT_EQ(bitmap, nullptr) << c.name;
        DeleteObject(bitmap);
    }
}

// Below 54 bytes the length check refuses the cut; from 54 on, the size field still names the
// whole file and exceeds what is left.
TEST_F(DecodeBmp, EveryTruncationIsRejected) {
    const std::vector<BYTE> file = SmallBmp();
    for (size_t n = 0; n < file.size(); ++n) {
        std::vector<BYTE> cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(n));
        EXPECT_EQ(platform::DecodeBmp(cut), nullptr) << n;
    }
}

TEST_F(DecodeBmp, TopDownAndShortPalettes) {
    std::vector<BYTE> file = SmallBmp();
    // Two colours only, the pixels follow straight after them; the rows read top-down.
    std::vector<BYTE> small(file.begin(), file.begin() + 54);
    platform::WriteLe32(small, 46, 2);
    // 54 header bytes and two 4-byte palette entries put the pixels at 62.
    platform::WriteLe32(small, 10, 54 + 8);
    platform::WriteLe32(small, 22, static_cast<uint32_t>(-2));
    small.insert(small.end(), {0, 0, 255, 0, 255, 0, 0, 0}); // red, blue
    // Two rows of four indices, already a multiple of 4 bytes: 0 1 0 1 on top, 1 1 5 0 below. Read
    // bottom-up, pixel (0, 0) would be blue.
    small.insert(small.end(), {0, 1, 0, 1, 1, 1, 5, 0});
    // The copied header still claims the size of the larger file, which would be refused; the new
    // size is 70.
    platform::WriteLe32(small, 2, static_cast<uint32_t>(small.size()));
    HBITMAP bitmap = platform::DecodeBmp(small);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Pixels().GetPixel(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(bitmap->Pixels().GetPixel(1, 0), RGB(0, 0, 255));
    EXPECT_EQ(bitmap->Pixels().GetPixel(0, 1), RGB(0, 0, 255));
    EXPECT_EQ(bitmap->Pixels().GetPixel(2, 1), 0u); // index 5 is past the palette
    DeleteObject(bitmap);
}

// Static storage keeps the bytes alive after Lookup returns its span.
std::map<int, std::vector<BYTE>>& Resources() {
    static std::map<int, std::vector<BYTE>> resources;
    return resources;
}

std::span<const BYTE> Lookup(int id) {
    auto it = Resources().find(id);
    return it == Resources().end() ? std::span<const BYTE>() : std::span<const BYTE>(it->second);
}

TEST_F(LoadBitmap, DecodesTheResourceAndRemembersItsId) {
    Resources()[132] = SmallBmp();
    // Starts with the right magic but is only 4 bytes long: found by the lookup, refused by
    // DecodeBmp.
    Resources()[140] = {'B', 'M', 0, 0};
    platform::SetBitmapResources(&Lookup);
    HBITMAP bitmap = LoadBitmapW(nullptr, 132);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->resourceId, 132);
    EXPECT_EQ(bitmap->Width(), 4);
    DeleteObject(bitmap);
    EXPECT_EQ(LoadBitmapW(nullptr, 133), nullptr);
    EXPECT_EQ(LoadBitmapW(nullptr, 140), nullptr);
    platform::SetBitmapResources(nullptr);
    EXPECT_EQ(LoadBitmapW(nullptr, 132), nullptr);
}

} // namespace
