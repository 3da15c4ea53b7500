// Where everything of a message screen goes: the title, each line of text, the icons, the boxes.
// Drawing follows the layout; tests check it (text inside the frame, clear of the progress bar).
#pragma once

#include "tools/qxart/Screens.h"
#include "tools/qxart/Typeface.h"

#include <string>
#include <vector>

namespace qxart {

struct PlacedLine {
    std::u16string text;
    TextStyle style;
    int left;  // the pen's start
    int top;   // the top of the line box; the baseline is the style's ascender below it
    int width; // the pen's travel
    int height;
};

struct PlacedIcon {
    Icon icon;
    int left;
    int top;
    int size;
};

struct PlacedBox {
    Area outer;
    int thickness;
};

struct ScreenLayout {
    int width;
    int height;
    int margin;                    // text stays within [margin, width - margin)
    std::vector<PlacedLine> lines; // the title first
    std::vector<PlacedIcon> icons;
    std::vector<PlacedBox> boxes;
    Area rule; // the line under the title
};

ScreenLayout LayOutScreen(const ScreenText& text, int width, int height, const Typeface& face);

} // namespace qxart
