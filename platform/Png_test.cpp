/*
 * Writes screens to PNG files in a temporary folder and checks the outcome: the pixels as libpng
 * reads them back, the replacement of an older file, and the failure when the folder is missing.
 * The first and last tests also check that no temporary file stays behind.
 */
#include "platform/Gdi.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <png.h>
#include <unistd.h>

namespace {

class PngTest : public ::testing::Test {
protected:
    qxtest::TempDir m_temp{"qx-png"};
    // Refers into m_temp, which must stay declared before it so that it is constructed first.
    const std::filesystem::path& m_dir = m_temp.Path();
};

TEST_F(PngTest, WrittenPixelsReadBack) {
    platform::Screen screen(37, 11);
    for (int y = 0; y < 11; ++y) {
        for (int x = 0; x < 37; ++x) {
            // The largest values are 252, 230 and 46, so no channel wraps.
            screen.SetPixel(
                x, y, RGB(static_cast<BYTE>(x * 7), static_cast<BYTE>(y * 23), static_cast<BYTE>(x + y)));
        }
    }
    const std::filesystem::path file = m_dir / "frame.png";
    std::string error;
    ASSERT_TRUE(platform::WritePng(screen, file, &error)) << error;
    EXPECT_FALSE(std::filesystem::exists(m_dir / "frame.png.tmp"));

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&image, file.c_str()), 0) << image.message;
    EXPECT_EQ(image.width, 37u);
    EXPECT_EQ(image.height, 11u);
    // Set between the two read calls: it decides the layout of the output and the size that
    // PNG_IMAGE_SIZE gives.
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_NE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr), 0) << image.message;
    int wrong = 0;
    for (int y = 0; y < 11; ++y) {
        for (int x = 0; x < 37; ++x) {
            // Three bytes a pixel, rows unpadded: x 2, y 1 starts at (37 + 2) * 3 = 117.
            const png_byte* p = &rgb[(static_cast<size_t>(y) * 37 + static_cast<size_t>(x)) * 3];
            wrong += RGB(p[0], p[1], p[2]) != screen.GetPixel(x, y) ? 1 : 0;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(PngTest, ReplacesAnOlderFile) {
    platform::Screen screen(2, 2);
    const std::filesystem::path file = m_dir / "frame.png";
    ASSERT_TRUE(platform::WritePng(screen, file));
    const auto first = std::filesystem::file_size(file);
    platform::Screen bigger(64, 64);
    ASSERT_TRUE(platform::WritePng(bigger, file));
    EXPECT_NE(std::filesystem::file_size(file), first);
}

TEST_F(PngTest, AFolderThatDoesNotExistFailsWithAMessage) {
    platform::Screen screen(4, 4);
    std::string error;
    EXPECT_FALSE(platform::WritePng(screen, m_dir / "missing" / "frame.png", &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(m_dir));
}

} // namespace
