// qxsim run --fault on a device folder and the sweep's runs of the same case leave the same device.
#include "tools/qxsim/Commands.h"
#include "tools/qxsim/DryBoot.h"
#include "tools/qxsim/sweep/CaseId.h"
#include "tools/qxsim/sweep/CaseRunner.h"
#include "tools/qxsim/sweep/DeviceStates.h"

#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace qxsim::sweep {
namespace {

namespace fs = std::filesystem;

// Maps the path of each regular file, relative to `dir`, to its bytes, so that copies in different
// places compare equal. Folders are not recorded: two trees that differ only in an empty folder
// give the same map.
std::map<std::string, std::vector<char>> Snapshot(const fs::path& dir) {
    std::map<std::string, std::vector<char>> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) {
            std::vector<char>& bytes = files[fs::relative(e.path(), dir).generic_string()];
            bytes.resize(static_cast<size_t>(e.file_size()));
            std::ifstream(e.path(), std::ios::binary)
                .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
    }
    return files;
}

int Qxsim(const std::vector<std::string>& words) {
    return Main(words);
}

// Makes the "first" state for each test and records the trace of a clean update, from which tests
// take operation numbers for their faults. The clean run works on a copy, so m_state stays as made
// and can be copied again or compared with.
class FaultCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(MakeState(*FindState("first"), m_state, nullptr, &error)) << error;
        RunResult clean = RunWithFaults(Copy("clean"), {}, true, nullptr);
        ASSERT_EQ(clean.finalScreen, 156);
        m_trace = std::move(clean.trace);
    }
    fs::path Copy(const char* name) {
        fs::path dir = m_temp.Path() / name;
        fs::create_directories(dir);
        std::string error;
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(CopyDeviceFolder(m_state, dir, CardCopy::Copy, &error)) << error;
        return dir;
    }
    // The index of the first operation of `kind` on a target that starts or ends with `target`.
    uint64_t First(sim::OpKind kind, std::string_view target) {
        for (const sim::Operation& op : m_trace) {
            if (op.kind == kind && (op.target.starts_with(target) || op.target.ends_with(target))) {
                return op.index;
            }
        }
        ADD_FAILURE() << "no such operation";
        return 0;
    }

    // Declared before m_state, whose initialiser reads it.
    qxtest::TempDir m_temp{"qxfault"};
    fs::path m_state = m_temp.Path() / "state";
    std::vector<sim::Operation> m_trace;
};

TEST_F(FaultCommandTest, LeavesTheDeviceAsTheSweepsRunsOfTheCaseDo) {
    const std::string pull = "pull-card-" + std::to_string(First(sim::OpKind::FileRead, "card/"));
    // The first write of a block of the DIAG image: a cut after it changes the device.
    const std::string nandWrite = std::to_string(First(sim::OpKind::NandWrite, "+512"));
    // Most operation numbers here are counted from that first write. Were it 500, the third id
    // would name 500 and 512, and the fifth 502.
    for (const std::string& id :
         {"cut-after-" + nandWrite, "cut-torn-" + nandWrite + "/cut-after-" + nandWrite,
          "fail-once-" + nandWrite + "+cut-after-" + std::to_string(std::stoull(nandWrite) + 12),
          pull + "/cut-before-" + nandWrite, "fail-good-" + std::to_string(std::stoull(nandWrite) + 2),
          "flip-" + std::to_string(First(sim::OpKind::NandRead, "sectors")) + "-77+cut-tornlast-" +
              nandWrite}) {
        SCOPED_TRACE(id);
        std::optional<CasePlan> plan = ParseCaseId(id);
        ASSERT_TRUE(plan);
        // An id may hold a slash, which would split a folder name, so the name uses its hash.
        const fs::path byCommand = Copy(("command-" + std::to_string(std::hash<std::string>{}(id))).c_str());
        const fs::path bySweep = Copy(("sweep-" + std::to_string(std::hash<std::string>{}(id))).c_str());
        EXPECT_EQ(Qxsim({"qxsim", "run", byCommand.string(), "--fault", id}), kExitOk);
        // The command above carries out the plan in one call; here its runs follow one another on
        // the same folder, with the card put back after each so that the next one starts with it.
        for (const RunFaults& run : plan->runs) {
            RunResult r = RunWithFaults(bySweep, run, false, nullptr);
            PutCardBack(bySweep);
            EXPECT_EQ(r.cut, CutOf(run) != nullptr);
        }
        EXPECT_TRUE(fs::is_directory(byCommand / "card")) << "the card is back in";
        EXPECT_FALSE(fs::exists(PulledCard(byCommand)));
        // EXPECT_TRUE on the comparison keeps a failure from printing the bytes of whole files.
        EXPECT_TRUE(Snapshot(byCommand) == Snapshot(bySweep));
        // Guards against an empty success: two folders that nothing had touched would be equal as
        // well.
        EXPECT_FALSE(Snapshot(byCommand) == Snapshot(m_state)) << "the case changed the device";
    }
}

TEST_F(FaultCommandTest, ACutThatNeverComesAndBadInputAreSaid) {
    const fs::path dir = Copy("device");
    // This id can be read but its operation is never reached, so the result is kExitFailure; the
    // inputs below are refused with kExitUsage, among them `--key` next to `--fault` in either
    // order.
    EXPECT_EQ(Qxsim({"qxsim", "run", dir.string(), "--fault", "cut-after-999999"}), kExitFailure);
    EXPECT_EQ(Qxsim({"qxsim", "run", dir.string(), "--fault", "cut-sideways-3"}), kExitUsage);
    EXPECT_EQ(Qxsim({"qxsim", "run", dir.string(), "--fault", "cut-after-3", "--key", "y"}), kExitUsage);
    EXPECT_EQ(Qxsim({"qxsim", "run", dir.string(), "--key", "y", "--fault", "cut-after-3"}), kExitUsage);
    EXPECT_EQ(Qxsim({"qxsim", "run", (m_temp.Path() / "none").string(), "--fault", "cut-after-3"}),
              kExitUsage);
}

} // namespace
} // namespace qxsim::sweep
