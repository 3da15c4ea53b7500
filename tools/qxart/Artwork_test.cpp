#include "tools/qxart/Artwork.h"
#include "tools/qxart/ScreenLayout.h"
#include "tools/qxart/Screens.h"
#include "tools/qxart/Typeface.h"

#include "platform/Session.h"
#include "testing/ProgramRun.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

namespace {

using qxart::Area;
using qxart::Typeface;

TEST(Typeface, AMissingFontNamesItsPackage) {
    std::string error;
    EXPECT_EQ(Typeface::Open("/no/such/folder/ipagp.ttf", &error), nullptr);
    EXPECT_NE(error.find("/no/such/folder/ipagp.ttf not found"), std::string::npos) << error;
    EXPECT_NE(error.find("fonts-ipafont-gothic"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

TEST(Artwork, MarksNeedNoFontAndScreensDo) {
    // The drawing calls work in a boot.
    platform::Session session{platform::BootConfig{}};
    for (const qxart::ArtworkSpec& art : qxart::AllArtwork()) {
        EXPECT_EQ(qxart::DrawArtwork(art, nullptr).empty(), art.bitCount != 1) << art.id;
    }
}

std::vector<BYTE> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The marks need no font, so they are checked against the committed files on every machine.
TEST(Artwork, MarksAreTheCommittedOnes) {
    platform::Session session{platform::BootConfig{}};
    for (const qxart::ArtworkSpec& art : qxart::AllArtwork()) {
        if (art.bitCount == 1) {
            const std::string file = std::string(QX_BITMAP_DIR) + "/" + std::to_string(art.id) + ".bmp";
            EXPECT_TRUE(qxart::DrawArtwork(art, nullptr) == ReadFile(file)) << file;
        }
    }
}

// The rest needs the screens' font; without it (the build does not need it) they are skipped.
class WithFont : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        face = Typeface::Open(qxart::kDefaultFontFile, &error);
        if (face == nullptr) {
            GTEST_SKIP() << error;
        }
    }
    platform::Session session{platform::BootConfig{}};
    std::unique_ptr<Typeface> face;
};

// The widest run of blank columns between two inked columns of a rendered line.
int WidestGap(const qxart::LineImage& image) {
    int widest = 0;
    int gap = -1; // no ink seen yet
    for (int x = 0; x < image.width; ++x) {
        bool ink = false;
        for (int y = 0; y < image.height && !ink; ++y) {
            ink = image.At(x, y) >= 64;
        }
        if (ink) {
            widest = std::max(widest, gap);
            gap = 0;
        } else if (gap >= 0) {
            ++gap;
        }
    }
    return widest;
}

// Glyphs go where the font's advances put them: a word does not break apart, and narrow letters
// take less room than wide ones.
TEST_F(WithFont, TextKeepsTheFontsSpacing) {
    for (const qxart::TextStyle style :
         {qxart::TextStyle{28, true}, qxart::TextStyle{22, false}, qxart::TextStyle{15, false}}) {
        for (std::u16string_view word : {u"QX-TM5", u"CAUTION", u"ACアダプター"}) {
            EXPECT_LE(WidestGap(face->Render(word, style)), style.pixelSize / 5)
                << style.pixelSize << " " << std::string(word.begin(), word.end());
        }
        EXPECT_LT(2 * face->Measure(u"IIIIIIII", style), face->Measure(u"MMMMMMMM", style))
            << style.pixelSize;
    }
}

TEST_F(WithFont, EveryCharacterOfTheScreensHasAGlyph) {
    EXPECT_EQ(qxart::CheckGlyphs(*face), std::nullopt);
    EXPECT_EQ(face->MissingCharacter(u"本機\U0001F600"), std::optional<char32_t>(0x1F600));
}

bool Overlap(const Area& a, const Area& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool Inside(const Area& inner, const Area& outer) {
    return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top &&
           inner.bottom <= outer.bottom;
}

Area BoxOf(const qxart::PlacedLine& line) {
    return Area{line.left, line.top, line.left + line.width, line.top + line.height};
}

// Every line inside the margins and below the title's rule, no two lines, icons or a box's border
// on each other, the updating screen's bar area left free.
TEST_F(WithFont, ScreensLayOutWithinTheirFrame) {
    for (const qxart::ArtworkSpec& art : qxart::AllArtwork()) {
        const qxart::ScreenText* text = qxart::FindScreenText(art.id);
        if (art.bitCount == 1) {
            EXPECT_EQ(text, nullptr) << art.id;
            continue;
        }
        ASSERT_NE(text, nullptr) << art.id;
        const qxart::ScreenLayout layout = qxart::LayOutScreen(*text, art.width, art.height, *face);
        ASSERT_GE(layout.lines.size(), 2u) << art.id;
        EXPECT_LT(BoxOf(layout.lines[0]).bottom, layout.rule.top) << art.id;
        const Area body{layout.margin, layout.rule.bottom, art.width - layout.margin, art.height - 1};
        std::vector<Area> taken;
        for (size_t i = 1; i < layout.lines.size(); ++i) {
            EXPECT_TRUE(Inside(BoxOf(layout.lines[i]), body)) << art.id << " line " << i;
            taken.push_back(BoxOf(layout.lines[i]));
        }
        for (const qxart::PlacedIcon& icon : layout.icons) {
            const Area a{icon.left, icon.top, icon.left + icon.size, icon.top + icon.size};
            EXPECT_TRUE(Inside(a, body)) << art.id << " icon";
            taken.push_back(a);
        }
        for (size_t i = 0; i < taken.size(); ++i) {
            for (size_t j = i + 1; j < taken.size(); ++j) {
                EXPECT_FALSE(Overlap(taken[i], taken[j])) << art.id << " items " << i << " and " << j;
            }
        }
        for (const qxart::PlacedBox& box : layout.boxes) {
            EXPECT_TRUE(Inside(box.outer, body)) << art.id << " box";
            const Area inner{box.outer.left + box.thickness, box.outer.top + box.thickness,
                             box.outer.right - box.thickness, box.outer.bottom - box.thickness};
            for (const Area& a : taken) {
                EXPECT_TRUE(Inside(a, inner) || !Overlap(a, box.outer)) << art.id << " box";
            }
            taken.push_back(box.outer);
        }
        // The bar shows over the updating screen and stays on the two screens that end an update.
        if (art.id == 155 || art.id == 156 || art.id == 157) {
            for (const Area& a : taken) {
                EXPECT_FALSE(Overlap(a, qxart::kProgressBarArea))
                    << art.id << " uses the progress bar's area";
            }
        }
    }
}

// The build embeds the committed files: they must be what qxart draws today.
TEST_F(WithFont, CommittedBitmapsAreTheDrawnOnes) {
    for (const qxart::ArtworkSpec& art : qxart::AllArtwork()) {
        const std::string file = std::string(QX_BITMAP_DIR) + "/" + std::to_string(art.id) + ".bmp";
        EXPECT_TRUE(qxart::DrawArtwork(art, face.get()) == ReadFile(file))
            << file << " differs from what qxart draws: redraw with bash scripts/artwork.sh";
    }
}

// WriteArtwork puts every bitmap in place whole: a new file for each, renamed over the old one.
class WriteArtwork : public WithFont {
protected:
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(out)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    std::set<std::string> Bitmaps() const {
        std::set<std::string> names;
        for (const qxart::ArtworkSpec& art : qxart::AllArtwork()) {
            names.insert(std::to_string(art.id) + ".bmp");
        }
        return names;
    }

    qxtest::TempDir temp{"qxart"};
    const std::filesystem::path out = temp.Path();
};

TEST_F(WriteArtwork, ReplacesEachBitmapRatherThanWritingOverIt) {
    std::ofstream(out / "152.bmp") << "old";
    // A second name of the old file stands for a reader that holds it open.
    std::filesystem::create_hard_link(out / "152.bmp", out / "held");
    std::string error;
    ASSERT_TRUE(qxart::WriteArtwork(out, *face, {}, &error)) << error;
    EXPECT_EQ(qxtest::ReadText(out / "held"), "old");
    std::set<std::string> expected = Bitmaps();
    expected.insert("held");
    EXPECT_EQ(Names(), expected);
    for (const qxart::ArtworkSpec& art : qxart::AllArtwork()) {
        const std::filesystem::path file = out / (std::to_string(art.id) + ".bmp");
        EXPECT_TRUE(ReadFile(file.string()) == qxart::DrawArtwork(art, face.get())) << file;
    }
}

// A write that fails part way, as on a full disk: the run stops with a message, what was written
// before stays whole, and no part of the failed file is left.
TEST_F(WriteArtwork, AFailedWriteLeavesNoPartFile) {
    // The marks fit, the first screen (480 x 320, 24 bits) does not.
    int code = qxtest::RunWithFileSizeLimit(65536, [&] {
        std::string error;
        bool written = qxart::WriteArtwork(out, *face, {}, &error);
        return written ? 0 : error.find("cannot write") != std::string::npos ? 1 : 2;
    });
    EXPECT_EQ(code, 1) << "0: reported as written, 2: another message";
    EXPECT_EQ(Names(), (std::set<std::string>{"132.bmp", "133.bmp"}));
}

// Places that will not take a file: each stops the run with its message and leaves no part file.
TEST_F(WriteArtwork, ReportsWhereAFileCannotGo) {
    struct Case {
        const char* name;
        const char* folder;  // made below the output folder, with a file in it
        bool preview;        // the folder below the output folder that serves as the preview folder
        const char* message; // in the error
    } cases[] = {
        {"bitmap name taken by a folder", "152.bmp", false, "152.bmp is a folder"},
        {"preview name taken by a folder", "preview/132.png", true, "132.png is a folder"},
        {"preview folder missing", nullptr, true, "does not exist"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        if (c.folder != nullptr) {
            std::filesystem::create_directories(out / c.folder);
            std::ofstream(out / c.folder / "kept") << "kept";
        }
        std::string error;
        EXPECT_FALSE(qxart::WriteArtwork(out, *face, c.preview ? out / "preview" : "", &error)) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
        for (const std::string& name : Names()) {
            EXPECT_FALSE(name.starts_with(".")) << c.name << ": " << name;
        }
        if (c.folder != nullptr) {
            EXPECT_EQ(qxtest::ReadText(out / c.folder / "kept"), "kept") << c.name;
        }
    }
}

} // namespace
