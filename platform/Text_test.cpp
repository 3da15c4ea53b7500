#include "platform/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The conversions write into the caller's buffer only when all of the text fits.
TEST(TextConversion, WritesOnlyWhatFits) {
    const char* narrow = "abc";
    WCHAR wide[5] = {u'#', u'#', u'#', u'#', u'#'};
    EXPECT_EQ(MultiByteToWideChar(platform::CP_UTF8, 0, narrow, 3, nullptr, 0), 3);
    EXPECT_EQ(MultiByteToWideChar(platform::CP_UTF8, 0, narrow, 3, wide, 2), 0);
    EXPECT_EQ(std::u16string(wide, 5), u"#####");
    EXPECT_EQ(MultiByteToWideChar(platform::CP_UTF8, 0, narrow, 3, wide, 3), 3);
    EXPECT_EQ(std::u16string(wide, 5), u"abc##");
    EXPECT_EQ(MultiByteToWideChar(platform::CP_UTF8, 0, narrow, -1, wide, 3), 0) << "with its NUL, 4";
    EXPECT_EQ(MultiByteToWideChar(platform::CP_UTF8, 0, narrow, -1, wide, 4), 4);

    const WCHAR* text = u"xyz";
    char out[5] = {'#', '#', '#', '#', '#'};
    EXPECT_EQ(WideCharToMultiByte(platform::CP_UTF8, 0, text, 3, nullptr, 0, nullptr, nullptr), 3);
    EXPECT_EQ(WideCharToMultiByte(platform::CP_UTF8, 0, text, 3, out, 2, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(out, 5), "#####");
    EXPECT_EQ(WideCharToMultiByte(platform::CP_UTF8, 0, text, 3, out, 3, nullptr, nullptr), 3);
    EXPECT_EQ(std::string(out, 5), "xyz##");
    EXPECT_EQ(WideCharToMultiByte(platform::CP_UTF8, 0, text, -1, out, 3, nullptr, nullptr), 0);
    EXPECT_EQ(WideCharToMultiByte(platform::CP_UTF8, 0, text, -1, out, 4, nullptr, nullptr), 4);
}

} // namespace
