#include "tools/qxpkg/Progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace qxpkg {
namespace {

// What a Progress writes while `steps` units of work are done one at a time.
std::string Shown(Progress::Mode mode, uint64_t steps) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = ::open_memstream(&text, &size);
    {
        Progress progress(out, mode, "qxpkg: comparing the trees");
        for (uint64_t done = 1; done <= steps; ++done) {
            progress.Update(done, steps, std::to_string(done) + " of " + std::to_string(steps) + " files");
        }
    }
    std::fclose(out);
    std::string shown(text, size);
    std::free(text);
    return shown;
}

// In a pipe or a log: one line at each tenth, whatever the number of steps.
TEST(Progress, ALinePerTenthInAPipe) {
    std::string expected;
    for (int tenth = 1; tenth <= 10; ++tenth) {
        expected += "qxpkg: comparing the trees: " + std::to_string(tenth * 10) + " % (" +
                    std::to_string(tenth * 200) + " of 2000 files)\n";
    }
    EXPECT_EQ(Shown(Progress::Mode::Lines, 2000), expected);
    // Fewer steps than tenths: a line for each tenth reached, the last at 100 %.
    EXPECT_EQ(Shown(Progress::Mode::Lines, 3), "qxpkg: comparing the trees: 30 % (1 of 3 files)\n"
                                               "qxpkg: comparing the trees: 60 % (2 of 3 files)\n"
                                               "qxpkg: comparing the trees: 100 % (3 of 3 files)\n");
}

// On a terminal: one line redrawn at each percent and ended when the work is done.
TEST(Progress, OneLineRedrawnOnATerminal) {
    const std::string shown = Shown(Progress::Mode::Terminal, 20000);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\r'), 101); // 0 to 100 %
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1);
    EXPECT_TRUE(shown.starts_with("\rqxpkg: comparing the trees:   0 % (1 of 20000 files)\033[K")) << shown;
    EXPECT_TRUE(shown.ends_with("\rqxpkg: comparing the trees: 100 % (20000 of 20000 files)\033[K\n"))
        << shown;
}

TEST(Progress, QuietShowsNothing) {
    EXPECT_EQ(Shown(Progress::Mode::Quiet, 2000), "");
    EXPECT_EQ(Progress::ModeFor(stderr, true), Progress::Mode::Quiet);
}

} // namespace
} // namespace qxpkg
