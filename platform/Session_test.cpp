/*
 * Checks that each session is a boot of its own, although the Win32-style calls take no session
 * and work on the current one. The tests nest a second session inside the life of a first, try the
 * first one's handles and resources while the second is current, and then return to the first to
 * see that its state is intact. Others end a session with things still open and look for traces in
 * the next one. Because the current session is global state, each test must end the sessions it
 * makes.
 */
#include "platform/Session.h"

#include "platform/Dc.h"
#include "platform/DialogTemplate.h"
#include "platform/Files.h"
#include "platform/Gdi.h"
#include "platform/LittleEndian.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

using namespace platform;

namespace {

// A bitmap of 4 x 2 pixels, 8 bits, as GetObjectW sees it.
HBITMAP MakeBitmap() {
    // BITMAPINFO declares room for one colour only, while an 8-bit bitmap has a table of 256, so
    // the header is laid out here with the full table behind it.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD table[256];
    } info{};
    info.header = BITMAPINFOHEADER{40, 4, 2, 1, 8, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    return CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits,
                            nullptr, 0);
}

// The width of 4 ties the answer to the bitmap from MakeBitmap, so a handle that merely resolves
// to some other bitmap does not pass.
bool IsLiveBitmap(HBITMAP bitmap) {
    BITMAP info{};
    return GetObjectW(bitmap, sizeof(info), &info) == sizeof(BITMAP) && info.bmWidth == 4;
}

TEST(Session, TheLastMadeIsCurrentAndSessionsMayEndInAnyOrder) {
    EXPECT_FALSE(Session::Exists());
    auto first = std::make_unique<Session>(BootConfig{});
    auto second = std::make_unique<Session>(BootConfig{});
    EXPECT_EQ(&Session::Current(), second.get());
    // The older session ends while the newer one is current, so the destructor has to clear the
    // link that second holds to it. Otherwise ending second would make a destroyed session
    // current.
    first.reset();
    ASSERT_TRUE(Session::Exists());
    EXPECT_EQ(&Session::Current(), second.get());
    second.reset();
    EXPECT_FALSE(Session::Exists());

    first = std::make_unique<Session>(BootConfig{});
    second = std::make_unique<Session>(BootConfig{});
    auto third = std::make_unique<Session>(BootConfig{});
    // The link of third must move from second to first, which is what makes first current once
    // third ends.
    second.reset(); // from the middle of the chain
    EXPECT_EQ(&Session::Current(), third.get());
    third.reset();
    EXPECT_EQ(&Session::Current(), first.get());
    first.reset();
    EXPECT_FALSE(Session::Exists());
}

TEST(Session, GdiObjectsOfOneBootAreNotThoseOfAnother) {
    Session first{BootConfig{}};
    HBITMAP bitmap = MakeBitmap();
    HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_TRUE(IsLiveBitmap(bitmap));
    {
        // From here to the end of the block the calls work on second, so the handles made above
        // are foreign to it and each use of them has to fail.
        Session second{BootConfig{}};
        EXPECT_EQ(CountGdiObjects().dcs, 0u);
        EXPECT_EQ(CountGdiObjects().objects, 0u);
        EXPECT_FALSE(IsLiveBitmap(bitmap));
        EXPECT_EQ(SelectObject(dc, brush), nullptr);
        HDC own = CreateCompatibleDC(nullptr);
        EXPECT_EQ(SelectObject(own, bitmap), nullptr);
        EXPECT_EQ(CreateCompatibleDC(dc), nullptr);
        EXPECT_EQ(DeleteObject(bitmap), FALSE);
        EXPECT_EQ(DeleteObject(brush), FALSE);
        EXPECT_EQ(DeleteDC(dc), FALSE);
        EXPECT_EQ(DeleteDC(own), TRUE);
    }
    // Nothing the other boot did reached these.
    EXPECT_TRUE(IsLiveBitmap(bitmap));
    // SelectObject returns the object that was selected before, so a non-null result means
    // success.
    EXPECT_NE(SelectObject(dc, bitmap), nullptr);
    EXPECT_NE(SelectObject(dc, brush), nullptr);
    EXPECT_EQ(CountGdiObjects().dcs, 1u);
    EXPECT_EQ(CountGdiObjects().objects, 2u);
    // The DC goes first, so neither object is still selected into it when it is deleted.
    EXPECT_EQ(DeleteDC(dc), TRUE);
    EXPECT_EQ(DeleteObject(brush), TRUE);
    EXPECT_EQ(DeleteObject(bitmap), TRUE);
}

TEST(Session, WhatABootLeavesBehindGoesWithIt) {
    std::optional<CBrush> outlives;
    {
        Session first{BootConfig{}};
        MakeBitmap();
        CreateSolidBrush(RGB(1, 2, 3));
        CreateCompatibleDC(nullptr);
        outlives.emplace(RGB(4, 5, 6));
        EXPECT_EQ(CountGdiObjects().dcs, 1u);
        // The three are the bitmap, the plain brush and the one held by the CBrush.
        EXPECT_EQ(CountGdiObjects().objects, 3u);
    }
    // A class-library object released after its boot ended gives its handle back to no one.
    EXPECT_EQ(outlives->DeleteObject(), FALSE);
    // No session exists at this point, and Session::Current aborts without one, so neither the
    // call above nor this destructor may depend on it.
    outlives.reset();
    Session next{BootConfig{}};
    EXPECT_EQ(CountGdiObjects().dcs, 0u);
    EXPECT_EQ(CountGdiObjects().objects, 0u);
}

std::span<const BYTE> FirstBootBitmaps(int id) {
    // A BMP file of 2 x 1 pixels, 24 bits: file header, info header, one row of 8 bytes.
    static const std::vector<BYTE> file = [] {
        std::vector<BYTE> out{'B', 'M'};
        // After the two letters come the file size 62, a reserved field, the pixel offset 54, the
        // info header size 40, the width 2 and the height 1. The offset is 14 bytes of file header
        // plus 40 of info header.
        for (uint32_t field : {62u, 0u, 54u, 40u, 2u, 1u}) {
            AppendLe32(out, field);
        }
        AppendLe16(out, 1);
        AppendLe16(out, 24);
        for (int i = 0; i < 6; ++i) {
            AppendLe32(out, 0);
        }
        // Two pixels take 6 bytes and rows are padded to a multiple of four, so the row has 8
        // bytes and the file ends at 54 + 8 = 62.
        out.resize(62, 0xFF);
        return out;
    }();
    // The span points into the static vector, so it stays valid after the return.
    return id == 132 ? std::span<const BYTE>(file) : std::span<const BYTE>();
}

const DialogTemplate* FirstBootDialogs(int id) {
    static const DialogTemplate dialog = [] {
        DialogTemplate d;
        d.id = 101;
        return d;
    }();
    return id == 101 ? &dialog : nullptr;
}

TEST(Session, ResourcesInstalledInOneBootAreNotSeenInAnother) {
    Session first{BootConfig{}};
    SetBitmapResources(&FirstBootBitmaps);
    SetDialogResources(&FirstBootDialogs);
    {
        Session second{BootConfig{}};
        EXPECT_EQ(LoadBitmapW(nullptr, 132), nullptr);
        EXPECT_EQ(FindDialogResource(101), nullptr);
    }
    // The lookups installed before second existed must still be in place now that first is current
    // again.
    HBITMAP bitmap = LoadBitmapW(nullptr, 132);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Width(), 2);
    EXPECT_EQ(DeleteObject(bitmap), TRUE);
    EXPECT_NE(FindDialogResource(101), nullptr);
}

class SessionFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(m_dir.Path() / "nand");
        // The stream is a temporary that closes at the end of the statement, so all 4 bytes are on
        // disk before a test opens the file.
        std::ofstream(m_dir.Path() / "nand" / "data.bin", std::ios::binary) << "0123";
    }
    // A share mode of 0 refuses a second open in the same session, which makes a file that is
    // still open show up as a sharing violation.
    static HANDLE OpenAlone() {
        return CreateFileW(u"\\Nand\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    }
    qxtest::TempDir m_dir{"qx-session"};
};

TEST_F(SessionFiles, AFileOpenInOneBootIsNotOpenInAnother) {
    Session first{BootConfig{m_dir.Path()}};
    HANDLE mine = OpenAlone();
    ASSERT_NE(mine, INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenAlone(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    {
        // Both boots use the same host folder, so only the separate tables of open files let the
        // second one open the file.
        Session second{BootConfig{m_dir.Path()}};
        EXPECT_EQ(GetFileSize(mine, nullptr), INVALID_FILE_SIZE);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(CloseHandle(mine), FALSE);
        HANDLE theirs = OpenAlone();
        ASSERT_NE(theirs, INVALID_HANDLE_VALUE);
        EXPECT_EQ(CloseHandle(theirs), TRUE);
    }
    EXPECT_EQ(GetFileSize(mine, nullptr), 4u);
    EXPECT_EQ(OpenAlone(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CloseHandle(mine), TRUE);
}

TEST_F(SessionFiles, AFileLeftOpenByABootIsClosedWithIt) {
    {
        Session first{BootConfig{m_dir.Path()}};
        // The handle is dropped on purpose, leaving the session's end to close the file.
        ASSERT_NE(OpenAlone(), INVALID_HANDLE_VALUE);
    }
    Session next{BootConfig{m_dir.Path()}};
    HANDLE h = OpenAlone();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CloseHandle(h), TRUE);
    EXPECT_EQ(DeleteFileW(u"\\Nand\\data.bin"), TRUE);
}

} // namespace
