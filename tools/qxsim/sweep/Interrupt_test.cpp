#include "tools/qxsim/sweep/Interrupt.h"

#include "app/Program.h"
#include "testing/TempDir.h"
#include "tools/qxsim/sweep/Sweep.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace qxsim::sweep {
namespace {

namespace fs = std::filesystem;

struct StopCase {
    const char* name;
    int signal;
    bool inACase; // false: while the state's own clean update runs
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class StoppedSweepTest : public testing::TestWithParam<StopCase> {};

// A sweep stopped by a signal, in a process of its own with a temporary folder of its own: the
// program it runs sends the signal, in a case (where the run then waits for ever, leaving its pid
// in `pids`) or in the state's clean update (where the run goes on).
TEST_P(StoppedSweepTest, EndsItsCasesAndLeavesNothingInTheTemporaryFolder) {
    const StopCase c = GetParam();
    qxtest::TempDir temp("qxstopped");
    const fs::path tmp = temp.Path() / "tmp";
    const fs::path pids = temp.Path() / "pids";
    fs::create_directories(tmp);
    fs::create_directories(pids);

    std::fflush(stdout);
    std::fflush(stderr);
    pid_t sweep = fork();
    ASSERT_GE(sweep, 0);
    if (sweep == 0) {
        alarm(120); // a sweep that does not stop fails the test rather than hanging it
        setenv("TMPDIR", tmp.c_str(), 1);
        const pid_t self = getpid();
        SweepOptions options;
        options.states = {FindState("dic")};
        options.jobs = 3;
        options.sample = 0;
        options.out = std::tmpfile();
        options.progress = nullptr;
        options.program = [self, c, pids] {
            // The state's clean update runs in a child of the sweep itself; a case's runs in a
            // child of the case's process.
            const bool inACase = getppid() != self;
            if (inACase == c.inACase) {
                std::ofstream(pids / std::to_string(getpid())) << "";
                kill(self, c.signal);
                if (inACase) {
                    for (;;) {
                        pause();
                    }
                }
            }
            RunUpdateProgram();
        };
        _exit(RunSweep(options));
    }
    int status = 0;
    ASSERT_EQ(WaitChild(sweep, &status), sweep);
    ASSERT_TRUE(WIFEXITED(status)) << "the sweep died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
    EXPECT_TRUE(fs::is_empty(tmp)) << "the sweep's copies are left in " << tmp;
    size_t signalled = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(pids)) {
        ++signalled;
        const pid_t run = static_cast<pid_t>(std::stol(e.path().filename().string()));
        EXPECT_NE(kill(run, 0), 0) << "run " << run << " outlived the sweep";
    }
    EXPECT_GE(signalled, 1u) << "the program never sent the signal";
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedSweepTest,
                         testing::Values(StopCase{"InterruptInACase", SIGINT, true},
                                         StopCase{"TerminateInACase", SIGTERM, true},
                                         StopCase{"InterruptInTheCleanUpdate", SIGINT, false}),
                         [](const testing::TestParamInfo<StopCase>& info) { return info.param.name; });

} // namespace
} // namespace qxsim::sweep
