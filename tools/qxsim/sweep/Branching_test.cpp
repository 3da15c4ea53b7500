#include "tools/qxsim/sweep/Branching.h"

#include "testing/TempDir.h"
#include "tools/qxsim/DryBoot.h"
#include "tools/qxsim/sweep/CaseList.h"
#include "tools/qxsim/sweep/DeviceStates.h"
#include "tools/qxsim/sweep/FolderDigest.h"
#include "tools/qxsim/sweep/StateDigest.h"
#include "tools/qxsim/sweep/Sweep.h"

#include <gtest/gtest.h>

#include <set>

namespace qxsim::sweep {
namespace {

namespace fs = std::filesystem;

// The first update of all four, which tears NAND writes, MCU writes and file writes and copies.
TEST(BranchingTest, EachCutsStateIsTheStateThatCutLeaves) {
    qxtest::TempDir temp("qxbranch");
    PreparedState state;
    std::string error;
    ASSERT_TRUE(PrepareState(FindState("first"), std::nullopt, temp.Path() / "first", nullptr, state, &error))
        << error;
    const fs::path branched = temp.Path() / "branched";
    fs::create_directories(branched);
    ASSERT_TRUE(CopyDeviceFolder(state.source, branched, CardCopy::Link, &error)) << error;
    BranchedRun run = RunBranching(branched, nullptr);
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(run.run.finalScreen, 156);

    // The run went on as a clean update: the same device at the end, the same cuts on the way.
    const fs::path plain = temp.Path() / "plain";
    fs::create_directories(plain);
    ASSERT_TRUE(CopyDeviceFolder(state.source, plain, CardCopy::Link, &error)) << error;
    EXPECT_EQ(RunWithFaults(plain, {}, false, nullptr).finalScreen, 156);
    EXPECT_EQ(FolderDigest(branched, &error), FolderDigest(plain, &error)) << error;
    const std::vector<TraceFault> cuts = Cuts(state.trace);
    ASSERT_EQ(run.cuts.size(), cuts.size());
    for (size_t i = 0; i < cuts.size(); ++i) {
        ASSERT_EQ(sim::CaseId(run.cuts[i].cut), sim::CaseId(cuts[i].fault));
    }

    // Every cut of the first torn operation of each kind, and the one after the last write, each
    // made by a run cut there on a copy of its own.
    std::set<sim::OpKind> kinds;
    std::set<uint64_t> ops;
    for (const TraceFault& c : cuts) {
        if (c.fault.mode == sim::CutMode::Torn && kinds.insert(c.op->kind).second) {
            ops.insert(c.fault.op);
        }
    }
    ops.insert(cuts.back().fault.op);
    ASSERT_GE(kinds.size(), 4u) << "NAND, MCU, file write and file copy";
    size_t replayed = 0;
    for (size_t i = 0; i < cuts.size(); ++i) {
        if (ops.count(cuts[i].fault.op) == 0) {
            continue;
        }
        const fs::path dir = temp.Path() / ("case-" + std::to_string(i));
        fs::create_directories(dir);
        ASSERT_TRUE(CopyDeviceFolder(state.source, dir, CardCopy::Link, &error)) << error;
        RunResult cut = RunWithFaults(dir, {cuts[i].fault}, false, nullptr);
        ASSERT_TRUE(cut.cut) << sim::CaseId(cuts[i].fault);
        StateDigest made;
        ASSERT_TRUE(made.Load(dir, &error)) << error;
        EXPECT_EQ(made.Digest(), run.cuts[i].state) << sim::CaseId(cuts[i].fault);
        fs::remove_all(dir);
        ++replayed;
    }
    EXPECT_GE(replayed, 4u * 4);
}

} // namespace
} // namespace qxsim::sweep
