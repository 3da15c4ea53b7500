// The artwork's typeface: one outline font file, laid out with its own advances and kerning and
// rendered with anti-aliased coverage. Kept free of the OS types: the font library's own TRUE and
// FALSE must not meet ours.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qxart {

// The Japanese gothic face the screens are drawn in (Debian package fonts-ipafont-gothic).
inline constexpr const char* kFontPackage = "fonts-ipafont-gothic";
inline const std::filesystem::path kDefaultFontFile = "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf";

struct TextStyle {
    int pixelSize;
    bool bold = false;
};

// One line of text as coverage: `left` and `top` place the image from the pen's start on the
// baseline (top is negative above the baseline).
struct LineImage {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> coverage; // height x width, 0 (none) to 255 (full)

    uint8_t At(int x, int y) const { return coverage[static_cast<size_t>(y) * width + x]; }
};

class Typeface {
public:
    // Null with a one-line message when the file is missing or is not a font.
    static std::unique_ptr<Typeface> Open(const std::filesystem::path& file, std::string* error);
    ~Typeface();
    Typeface(const Typeface&) = delete;
    Typeface& operator=(const Typeface&) = delete;

    // Pixels above and below the baseline of a line.
    int Ascender(const TextStyle& style) const;
    int Descender(const TextStyle& style) const;
    int LineHeight(const TextStyle& style) const { return Ascender(style) + Descender(style); }

    // Where the pen ends after the text, in whole pixels (rounded).
    int Measure(std::u16string_view text, const TextStyle& style) const;
    LineImage Render(std::u16string_view text, const TextStyle& style) const;

    // The first character of the text that the font has no glyph for.
    std::optional<char32_t> MissingCharacter(std::u16string_view text) const;

private:
    struct Face;
    explicit Typeface(std::unique_ptr<Face> face);
    std::unique_ptr<Face> m_face;
};

// Code points of UTF-16 text; a lone surrogate stands for itself.
std::vector<char32_t> CodePoints(std::u16string_view text);

} // namespace qxart
