// Line breaking of the screens' text. Japanese breaks between any two characters, except that
// closing punctuation and small kana never start a line and opening brackets never end one; a
// run of Latin letters, digits and signs (a word such as "QX-TM5") stays whole. A space is a
// break that is dropped at the line's ends; "\n" forces a break.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qxart {

// Width in pixels of a piece of one line.
using MeasureText = std::function<int(std::u16string_view)>;

// Greedy: each line takes as much as fits in `maxWidth`. A piece that cannot be broken and is
// wider than the line is cut where it stops fitting (at least one character per line).
std::vector<std::u16string> WrapText(std::u16string_view text, int maxWidth, const MeasureText& measure);

// Whether a line may break before text[i] (0 < i < text.size()).
bool CanBreakBefore(std::u16string_view text, size_t i);

} // namespace qxart
