// The text and layout of the full-screen message bitmaps.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace qxart {

enum class Icon { None, Battery, Warning };

// A run of paragraphs from a given top; paragraphs wrap at the screen's margins.
struct TextBlock {
    int top;
    std::vector<std::u16string_view> paragraphs;
    Icon icon = Icon::None; // drawn left of the block, which then starts further right
    bool centred = false;
    bool framed = false; // a black box around the block: the caution of the updating screen
};

struct ScreenText {
    int id;
    std::vector<TextBlock> blocks;
};

constexpr std::u16string_view kTitle = u"QX-TM5 Software Update";

// What each screen says, in id order.
std::span<const ScreenText> ScreenTexts();
const ScreenText* FindScreenText(int id);

} // namespace qxart
