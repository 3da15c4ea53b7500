// The text and layout of the full-screen message bitmaps. The device's screens speak Japanese.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace qxart {

enum class Icon { None, Battery, Warning };

// A run of paragraphs from a given top; paragraphs wrap at the screen's margins ("\n" breaks).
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

// "QX-TM5 Software Update".
constexpr std::u16string_view kTitle = u"QX-TM5 ソフトウェアアップデート";

// The progress bar of the updating screen (155) lies over this part of the bitmap, with room to
// spare around the control: no text is drawn there.
struct Area {
    int left;
    int top;
    int right;
    int bottom;
};
constexpr Area kProgressBarArea{90, 120, 710, 190};

// What each screen says, in id order.
std::span<const ScreenText> ScreenTexts();
const ScreenText* FindScreenText(int id);

} // namespace qxart
