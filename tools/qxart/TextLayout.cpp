/*
 * Breaks text into lines no wider than a limit, knowing nothing of fonts: widths come from the
 * caller's function. WrapText splits at forced breaks and hands each piece to WrapLine, which
 * takes the longest start that fits and steps back to a place CanBreakBefore allows.
 */
#include "tools/qxart/TextLayout.h"

namespace qxart {

namespace {

// Never at the start of a line.
constexpr std::u16string_view kNoLineStart = u"、。，．・：；？！ー）」』】〕｝〉》"
                                             u"ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ,.:;?!)]}";
// Never at the end of a line.
constexpr std::u16string_view kNoLineEnd = u"（「『【〔｛〈《([{";

bool IsLatin(char16_t c) {
    return c > u' ' && c < 0x7F;
}

std::u16string_view Trimmed(std::u16string_view s) {
    while (!s.empty() && s.front() == u' ') {
        s.remove_prefix(1);
    }
    while (!s.empty() && s.back() == u' ') {
        s.remove_suffix(1);
    }
    return s;
}

void WrapLine(std::u16string_view text, int maxWidth, const MeasureText& measure,
              std::vector<std::u16string>* lines) {
    text = Trimmed(text);
    while (!text.empty()) {
        if (measure(text) <= maxWidth) {
            lines->emplace_back(text);
            return;
        }
        // The longest start that fits, then the last allowed break inside it.
        size_t fit = 1;
        // Starting from one character, even a width too small for any makes progress, so the outer
        // loop ends.
        while (fit < text.size() && measure(Trimmed(text.substr(0, fit + 1))) <= maxWidth) {
            ++fit;
        }
        size_t cut = fit;
        // With 10-pixel characters and a width of 30, "押して、もう一度" has fit 3. "、" may not start a
        // line, so cut drops to 2 and the line is "押し".
        while (cut > 0 && !CanBreakBefore(text, cut)) {
            --cut;
        }
        // CanBreakBefore is false at 0, so cut reaches 0 when no break is allowed; the piece is
        // then cut at fit.
        if (cut == 0 || Trimmed(text.substr(0, cut)).empty()) {
            cut = fit;
        }
        lines->emplace_back(Trimmed(text.substr(0, cut)));
        text = Trimmed(text.substr(cut));
    }
}

} // namespace

bool CanBreakBefore(std::u16string_view text, size_t i) {
    if (i == 0 || i >= text.size()) {
        return false;
    }
    const char16_t before = text[i - 1];
    const char16_t after = text[i];
    // Tested before the punctuation lists, so a space allows a break even next to a bracket.
    if (before == u' ' || after == u' ') {
        return true;
    }
    if (kNoLineStart.find(after) != std::u16string_view::npos ||
        kNoLineEnd.find(before) != std::u16string_view::npos) {
        return false;
    }
    return !(IsLatin(before) && IsLatin(after));
}

std::vector<std::u16string> WrapText(std::u16string_view text, int maxWidth, const MeasureText& measure) {
    std::vector<std::u16string> lines;
    size_t start = 0;
    // A piece without text adds no line, so empty text gives an empty result and blank lines
    // vanish. After the last piece start is size + 1, which ends the loop.
    while (start <= text.size()) {
        size_t end = text.find(u'\n', start);
        if (end == std::u16string_view::npos) {
            end = text.size();
        }
        WrapLine(text.substr(start, end - start), maxWidth, measure, &lines);
        start = end + 1;
    }
    return lines;
}

} // namespace qxart
