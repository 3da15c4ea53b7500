#include "tools/qxart/TextLayout.h"

#include <gtest/gtest.h>

namespace {

// Every character 10 pixels wide, a space 5: widths are easy to count.
int Fixed(std::u16string_view s) {
    int width = 0;
    for (char16_t c : s) {
        width += c == u' ' ? 5 : 10;
    }
    return width;
}

std::vector<std::u16string> Wrap(std::u16string_view text, int width) {
    return qxart::WrapText(text, width, &Fixed);
}

struct WrapCase {
    const char* name;
    std::u16string_view text;
    int width;
    std::vector<std::u16string> lines;
};

const WrapCase kWrapCases[] = {
    {"fits", u"完了しました。", 70, {u"完了しました。"}},
    {"breaks_between_characters", u"アップデート中です", 60, {u"アップデート", u"中です"}},
    // "。" and "、" never start a line: the character before them moves down with them.
    {"full_stop_stays_on_its_line", u"完了しました。", 60, {u"完了しまし", u"た。"}},
    {"comma_stays_on_its_line", u"押して、もう一度", 30, {u"押し", u"て、も", u"う一度"}},
    {"closing_bracket_stays_on_its_line", u"「はい」を押す", 30, {u"「は", u"い」を", u"押す"}},
    {"small_kana_stays", u"しまった", 20, {u"し", u"まっ", u"た"}},
    {"long_vowel_stays", u"ダウンロード", 40, {u"ダウン", u"ロード"}},
    // An opening bracket never ends a line.
    {"opening_bracket_moves_down", u"あいう【注意】", 40, {u"あいう", u"【注意】"}},
    // A Latin word stays whole; the Japanese around it breaks.
    {"latin_word_stays_whole", u"本機はQX-TM5です", 80, {u"本機は", u"QX-TM5です"}},
    {"breaks_at_spaces_and_drops_them", u"[Y] はい  [N] いいえ", 70, {u"[Y] はい", u"[N] いいえ"}},
    {"newline_forces_a_break", u"押して、\nやり直す", 200, {u"押して、", u"やり直す"}},
    // A word wider than the line is cut where it stops fitting.
    {"overlong_word_is_cut", u"ABCDEFG", 30, {u"ABC", u"DEF", u"G"}},
    {"narrower_than_one_character", u"あい", 5, {u"あ", u"い"}},
};

class WrapText : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapText, Lines) {
    const WrapCase& c = GetParam();
    EXPECT_EQ(Wrap(c.text, c.width), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, WrapText, ::testing::ValuesIn(kWrapCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Over many widths, the lines of a real message fit, keep every character in order and never
// start with closing punctuation.
TEST(WrapText, LinesFitAndKeepTheText) {
    const std::u16string_view text =
        u"アップデートが完了するまでは、電源を切ったり、リセットスイッチを押したり、"
        u"カードを取り出したりしないでください。本機が故障するおそれがあります。";
    for (int width = 20; width <= 400; width += 10) {
        std::u16string joined;
        for (const std::u16string& line : Wrap(text, width)) {
            ASSERT_FALSE(line.empty()) << width;
            EXPECT_LE(Fixed(line), width) << width;
            EXPECT_EQ(std::u16string_view(u"、。」ーっ").find(line.front()), std::u16string_view::npos)
                << width;
            joined += line;
        }
        EXPECT_EQ(joined, text) << width;
    }
}

} // namespace
