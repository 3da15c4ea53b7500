// The qxart program as a user runs it: 0 when every bitmap is drawn, 1 for a folder or a font it
// cannot use, 2 for a bad command line, each failure with one line of message and nothing written.
#include "tools/qxart/Typeface.h"

#include "testing/ProgramRun.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

// A font without the screens' Japanese, from the DejaVu fonts every build machine has.
const fs::path kLatinFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class QxartCommand : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_out);
        std::ofstream(m_dir / "notes.ttf") << "not a font";
    }
    qxtest::ProgramOutcome Run(std::vector<std::string> args) {
        args.insert(args.begin(), QXART_PROGRAM);
        return qxtest::RunProgram(args, m_dir);
    }
    bool OutEmpty() const { return fs::is_empty(m_out); }

    qxtest::TempDir m_temp{"qxart-cmd"};
    const fs::path& m_dir = m_temp.Path();
    const fs::path m_out = m_dir / "out";
};

TEST_F(QxartCommand, RefusesWhatItCannotUse) {
    const std::string out = m_out.string();
    const std::string missing = (m_dir / "missing").string();
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string message;
    } cases[] = {
        {{}, 2, "expected one argument, the output folder"},
        {{out, out}, 2, "expected one output folder"},
        {{"--bogus", out}, 2, "unknown option --bogus"},
        {{"--font"}, 2, "--font needs a font file"},
        {{"--font", "", out}, 2, "--font needs a font file"},
        {{"--preview", "", out}, 2, "--preview needs a folder"},
        {{missing}, 1, "output folder " + missing + " does not exist"},
        {{"--preview", missing, out}, 1, "output folder " + missing + " does not exist"},
        {{"--font", missing, out}, 1, "not found: install the Debian package fonts-ipafont-gothic"},
        {{"--font", (m_dir / "notes.ttf").string(), out}, 1, "is not an outline font"},
        {{"--font", kLatinFont.string(), out}, 1, "the font has no glyph for U+"},
    };
    for (const Case& c : cases) {
        if (c.args.size() > 1 && c.args[1] == kLatinFont && !fs::exists(kLatinFont)) {
            continue;
        }
        std::string what = c.message;
        qxtest::ProgramOutcome o = Run(c.args);
        EXPECT_EQ(o.exit, c.exit) << what << ": " << o.err;
        EXPECT_EQ(o.err.rfind("qxart: ", 0), 0u) << what << ": " << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << what << ": " << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << what << ": " << o.err;
        EXPECT_TRUE(OutEmpty()) << what;
    }
}

TEST_F(QxartCommand, HelpGoesToStandardOutput) {
    qxtest::ProgramOutcome o = Run({"--help"});
    EXPECT_EQ(o.exit, 0);
    EXPECT_EQ(o.out.rfind("usage: qxart ", 0), 0u) << o.out;
    EXPECT_EQ(o.err, "");
}

// The build embeds the committed bitmaps: a run with the screens' font draws them again, and a
// preview of each.
TEST_F(QxartCommand, DrawsTheCommittedBitmapsAndTheirPreviews) {
    if (!fs::exists(qxart::kDefaultFontFile)) {
        GTEST_SKIP() << qxart::kDefaultFontFile << " is not installed";
    }
    fs::create_directories(m_dir / "preview");
    qxtest::ProgramOutcome o = Run({"--preview", (m_dir / "preview").string(), m_out.string()});
    ASSERT_EQ(o.exit, 0) << o.err;
    EXPECT_EQ(o.err, "");
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(QX_BITMAP_DIR)) {
        const std::string name = entry.path().filename().string();
        ++files;
        EXPECT_EQ(qxtest::ReadText(m_out / name), qxtest::ReadText(entry.path())) << name;
        fs::path preview = m_dir / "preview" / name;
        preview.replace_extension(".png");
        EXPECT_TRUE(fs::file_size(preview) > 0) << preview;
    }
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(m_out), fs::directory_iterator())),
              files);
}

} // namespace
