/*
 * Turns a screen's text blocks into pixel positions without drawing anything. The title and the
 * rule under it come first, then each block is scaled to the screen's height, narrowed for its
 * icon or box, wrapped by WrapText and stacked downwards line by line. Widths come from the same
 * Typeface that renders text, so wrapping and centring agree with the drawn glyphs.
 */
#include "tools/qxart/ScreenLayout.h"

#include "tools/qxart/TextLayout.h"

#include <algorithm>

namespace qxart {

namespace {

// Sizes of a screen layout; the 480 x 320 screens use a smaller one.
struct Metrics {
    int titlePixels;
    int bodyPixels;
    int titleTop;
    int ruleY;
    int margin;
    int lineGap;
    int paragraphGap;
    int icon;
    int boxPadding;
};

constexpr Metrics kLarge{28, 22, 18, 64, 60, 8, 8, 64, 14};
constexpr Metrics kSmall{19, 15, 11, 41, 30, 5, 5, 40, 8};

} // namespace

ScreenLayout LayOutScreen(const ScreenText& text, int width, int height, const Typeface& face) {
    const Metrics& m = width >= 800 ? kLarge : kSmall;
    ScreenLayout layout{
        width, height, m.margin, {}, {}, {}, {m.margin, m.ruleY, width - m.margin, m.ruleY + 1}};

    const TextStyle title{m.titlePixels, true};
    const int titleWidth = face.Measure(kTitle, title);
    layout.lines.push_back(PlacedLine{std::u16string(kTitle), title, (width - titleWidth) / 2, m.titleTop,
                                      titleWidth, face.LineHeight(title)});

    const TextStyle body{m.bodyPixels, false};
    const int lineHeight = face.LineHeight(body);
    const MeasureText measure = [&](std::u16string_view s) { return face.Measure(s, body); };
    for (const TextBlock& block : text.blocks) {
        // Block tops are given for a height of 480: a top of 110 becomes 110 * 320 / 480 = 73 on a
        // 320-pixel screen.
        const int top = block.top * height / 480;
        int left = m.margin;
        int right = width - m.margin;
        if (block.icon != Icon::None) {
            layout.icons.push_back(PlacedIcon{block.icon, left, top, m.icon});
            // On the large screen the text beside an icon starts at 60 + 64 + 30 = 154.
            left += m.icon + m.margin / 2;
        }
        if (block.framed) {
            // Only the text moves inwards; the box keeps to the margins. On the large screen 680 -
            // 28 = 652 pixels remain for wrapping.
            left += m.boxPadding;
            right -= m.boxPadding;
        }
        int y = top;
        for (std::u16string_view paragraph : block.paragraphs) {
            for (std::u16string& line : WrapText(paragraph, right - left, measure)) {
                // Measured before the line is moved from below.
                const int lineWidth = measure(line);
                const int x = block.centred ? left + (right - left - lineWidth) / 2 : left;
                layout.lines.push_back(PlacedLine{std::move(line), body, x, y, lineWidth, lineHeight});
                y += lineHeight + m.lineGap;
            }
            y += m.paragraphGap;
        }
        if (block.framed) {
            // After the last line y has also passed a line gap and a paragraph gap. Both are taken
            // back, so the box ends boxPadding below the last line, as it starts boxPadding above
            // the first.
            const int bottom = y - m.paragraphGap - m.lineGap + m.boxPadding;
            layout.boxes.push_back(PlacedBox{{m.margin, top - m.boxPadding, width - m.margin, bottom}, 2});
        }
    }
    return layout;
}

} // namespace qxart
