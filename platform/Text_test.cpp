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

// Each conversion starts afresh whatever the one before it met: a character cut at the end of
// one text must not spill into the next.
TEST(TextConversion, EachTextConvertsOnItsOwn) {
    auto cp932 = [](std::string_view bytes) {
        return platform::Cp932ToWide(
            std::span<const BYTE>(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()));
    };
    EXPECT_EQ(platform::Utf8ToWide("abc"), u"abc");
    EXPECT_EQ(platform::Utf8ToWide("\xC3\xA9t\xC3\xA9"), u"\u00E9t\u00E9");
    EXPECT_EQ(platform::Utf8ToWide("a\xC3"), u"a\uFFFD");
    EXPECT_EQ(platform::Utf8ToWide("\xA9"), u"\uFFFD");
    EXPECT_EQ(platform::Utf8ToWide("b"), u"b");
    EXPECT_EQ(platform::WideToUtf8(u"\u00E9"), "\xC3\xA9");
    EXPECT_EQ(platform::WideToUtf8(u"xyz"), "xyz");
    EXPECT_EQ(cp932("\x93\xFA\x96\x7B"), u"\u65E5\u672C");
    EXPECT_EQ(cp932("A\x93"), u"A\u30FB");
    EXPECT_EQ(cp932("\xFA"), u"\u30FB");
    EXPECT_EQ(cp932("A"), u"A");
    EXPECT_EQ(platform::WideToCp932(u"\u65E5\u672C"), "\x93\xFA\x96\x7B");
}

// Code page 932 keeps every ASCII byte as the character of the same code (the backslash and the
// tilde too); a text ends at its first NUL, ASCII or not.
TEST(TextConversion, Cp932AsciiAndTheEndOfAText) {
    std::string bytes;
    std::u16string chars;
    for (int c = 1; c < 0x80; ++c) {
        bytes += static_cast<char>(c);
        chars += static_cast<char16_t>(c);
    }
    auto cp932 = [](std::string_view b) {
        return platform::Cp932ToWide(
            std::span<const BYTE>(reinterpret_cast<const BYTE*>(b.data()), b.size()));
    };
    EXPECT_EQ(cp932(bytes), chars);
    EXPECT_EQ(cp932(std::string_view("ab\0cd", 5)), u"ab");
    EXPECT_EQ(cp932(std::string_view("\x93\xFA\0\x96\x7B", 5)), u"\u65E5");
    EXPECT_EQ(cp932(std::string_view("\0ab", 3)), u"");
    EXPECT_EQ(cp932("\\~\x93\xFA"), u"\\~\u65E5");
}

// Names match without regard to case as on the device: a to z, the accented letters of Latin-1 and
// the full-width a to z fold; the characters next to those ranges, the division sign among them,
// fold to nothing else.
TEST(TextCase, FoldsOnlyTheLettersTheDeviceFolds) {
    struct Row {
        char16_t c, folded;
    } rows[] = {
        {u'a', u'A'},     {u'z', u'Z'},     {u'`', u'`'},     {u'{', u'{'},     {u'A', u'A'},
        {0xE0, 0xC0},     {0xFE, 0xDE},     {0xDF, 0xDF},     {0xF7, 0xF7},     {0xFF, 0xFF},
        {0xFF41, 0xFF21}, {0xFF5A, 0xFF3A}, {0xFF40, 0xFF40}, {0xFF5B, 0xFF5B},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(platform::FoldCase(r.c), r.folded) << std::hex << static_cast<int>(r.c);
    }
    EXPECT_TRUE(platform::EqualNoCase(u"Nand\u00E9", u"NAND\u00C9"));
    EXPECT_FALSE(platform::EqualNoCase(u"\u00F7", u"\u00D7"));
    // A name and the start of it: the shorter one is a view into the longer one's characters.
    const std::u16string_view name = u"m.dat";
    EXPECT_FALSE(platform::EqualNoCase(name, name.substr(0, 4)));
    EXPECT_FALSE(platform::EqualNoCase(name.substr(0, 4), name));
}

} // namespace
