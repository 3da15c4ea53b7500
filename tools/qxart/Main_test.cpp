// The qxart program as a user runs it: 0 when every bitmap is drawn, 2 for a bad command line or a
// folder or font it cannot use, each failure with one line of message and nothing written.
#include "tools/qxart/Typeface.h"

#include "testing/ProgramRun.h"
#include "testing/TempDir.h"
#include "tools/common/Version.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// A font without the screens' Japanese, from the DejaVu fonts every build machine has.
const fs::path kLatinFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Each test gets its own temporary folder with an empty output folder and, beside it, two things
// that are no font: a text file and a FIFO. They stay outside the output folder so that OutEmpty
// and the file counts see just what the program wrote.
class QxartCommand : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_out);
        std::ofstream(m_dir / "notes.ttf") << "not a font";
        // A plain open for reading would wait for a writer, and none comes here, so a program that
        // simply opened the FIFO would hang instead of reporting it.
        ASSERT_EQ(::mkfifo((m_dir / "font.fifo").c_str(), 0600), 0);
    }
    qxtest::ProgramOutcome Run(std::vector<std::string> args) {
        args.insert(args.begin(), QXART_PROGRAM);
        return qxtest::RunProgram(args, m_dir);
    }
    bool OutEmpty() const { return fs::is_empty(m_out); }

    // The order matters: members are built as declared, m_dir refers into m_temp, and m_out is
    // made from m_dir.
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
        {{}, 2, "OUTDIR is required"},
        {{out, out}, 2, "unexpected argument '" + out + "'"},
        {{"--bogus", out}, 2, "unknown option --bogus"},
        {{out, "--bogus"}, 2, "unknown option --bogus"},
        {{"--font"}, 2, "--font needs a value"},
        {{out, "--font"}, 2, "--font needs a value"},
        {{"--font", "", out}, 2, "--font: the name is empty"},
        {{out, "--preview="}, 2, "--preview needs a value"},
        {{"--preview", "", out}, 2, "--preview: the name is empty"},
        {{"--font", "a", "--font", "b", out}, 2, "--font is given twice"},
        {{missing}, 2, "output folder " + missing + " does not exist"},
        {{"--preview", missing, out}, 2, "output folder " + missing + " does not exist"},
        {{(m_dir / "notes.ttf").string()},
         2,
         "output folder " + (m_dir / "notes.ttf").string() + " is a regular file, not a folder"},
        {{(m_dir / "notes.ttf" / "x").string()},
         2,
         "cannot open output folder " + (m_dir / "notes.ttf" / "x").string() + ": Not a directory"},
        {{"--font", missing, out}, 2, "not found: install the Debian package fonts-ipafont-gothic"},
        {{"--font", (m_dir / "notes.ttf").string(), out}, 2, "is not an outline font"},
        {{"--font", (m_dir / "font.fifo").string(), out}, 2, "font.fifo is a FIFO, not a regular file"},
        {{"--font", (m_dir / "notes.ttf" / "x.ttf").string(), out}, 2, "notes.ttf/x.ttf: Not a directory"},
        {{"--font", kLatinFont.string(), out}, 2, "the font has no glyph for U+"},
    };
    // The cases share one output folder, which works because each run must leave it empty.
    for (const Case& c : cases) {
        // Leaves out the DejaVu case where that font is not installed. The size is tested first
        // because some cases have fewer than two arguments.
        if (c.args.size() > 1 && c.args[1] == kLatinFont && !fs::exists(kLatinFont)) {
            continue;
        }
        std::string what = c.message;
        qxtest::ProgramOutcome o = Run(c.args);
        EXPECT_EQ(o.exit, c.exit) << what << ": " << o.err;
        // With position 0 rfind can match at the start alone, so this checks the prefix.
        EXPECT_EQ(o.err.rfind("qxart: ", 0), 0u) << what << ": " << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << what << ": " << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << what << ": " << o.err;
        EXPECT_TRUE(OutEmpty()) << what;
    }
}

TEST_F(QxartCommand, HelpAndVersionGoToStandardOutput) {
    qxtest::ProgramOutcome o = Run({"--help"});
    EXPECT_EQ(o.exit, 0);
    EXPECT_EQ(o.out.rfind("usage: qxart ", 0), 0u) << o.out;
    // The last entry is the start of the exit status row for 2.
    for (const char* listed : {"--font FILE", "--preview PNGDIR", "--version", "Exit status:", "  2  "}) {
        EXPECT_NE(o.out.find(listed), std::string::npos) << listed << " in " << o.out;
    }
    EXPECT_EQ(o.err, "");
    qxtest::ProgramOutcome v = Run({"--version"});
    EXPECT_EQ(v.exit, 0);
    EXPECT_EQ(v.out, std::string("qxart ") + qxtools::kVersion + " (for the QX-TM5)\n");
}

// The font is read while the bitmaps are written: one that is an output, by its name or through a
// link, is refused before anything is drawn.
TEST_F(QxartCommand, RefusesAFontThatIsAnOutput) {
    // The content is no font, so getting this message and not the one about an outline font shows
    // that the check comes before the font is opened.
    std::ofstream(m_out / "155.bmp") << "the user's font";
    // The link lies outside the output folder, which therefore holds one entry before and after
    // the run.
    fs::create_symlink(m_out / "155.bmp", m_dir / "link.ttf");
    for (const fs::path& font : {m_out / "155.bmp", m_dir / "link.ttf"}) {
        qxtest::ProgramOutcome o = Run({m_out.string(), "--font", font.string()});
        EXPECT_EQ(o.exit, 2) << o.err;
        // The font is named as it was given and the output by its own path, so in the link's case
        // the message shows two different names.
        EXPECT_EQ(o.err, "qxart: the font " + font.string() + " is the output " +
                             (m_out / "155.bmp").string() + "; give another folder\n");
        EXPECT_EQ(qxtest::ReadText(m_out / "155.bmp"), "the user's font");
        EXPECT_EQ(std::distance(fs::directory_iterator(m_out), fs::directory_iterator()), 1);
    }
}

// The build embeds the committed bitmaps: a run with the screens' font draws them again, and a
// preview of each.
TEST_F(QxartCommand, DrawsTheCommittedBitmapsAndTheirPreviews) {
    if (!fs::exists(qxart::kDefaultFontFile)) {
        GTEST_SKIP() << qxart::kDefaultFontFile << " is not installed";
    }
    // The program does not create the preview folder; it refuses a missing one.
    fs::create_directories(m_dir / "preview");
    // Options after the folder and in the --name=value form.
    qxtest::ProgramOutcome o = Run({m_out.string(), "--preview=" + (m_dir / "preview").string()});
    ASSERT_EQ(o.exit, 0) << o.err;
    EXPECT_EQ(o.err, "");
    size_t files = 0;
    // The names come from the committed folder, so a bitmap that the program does not draw shows
    // up as a difference.
    for (const auto& entry : fs::directory_iterator(QX_BITMAP_DIR)) {
        const std::string name = entry.path().filename().string();
        ++files;
        EXPECT_EQ(qxtest::ReadText(m_out / name), qxtest::ReadText(entry.path())) << name;
        // For 152.bmp this gives preview/152.png. The preview's content is not compared, only that
        // it is there and not empty.
        fs::path preview = m_dir / "preview" / name;
        preview.replace_extension(".png");
        EXPECT_TRUE(fs::file_size(preview) > 0) << preview;
    }
    // The loop would not notice an extra file. With each committed name matched above, equal
    // counts rule one out, such as a part file left behind.
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(m_out), fs::directory_iterator())),
              files);
}

} // namespace
