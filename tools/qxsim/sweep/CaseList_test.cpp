/*
 * Checks which faults are derived from a trace and which of them a sample keeps. The tests share
 * one synthetic trace and refer to its operations by number, both in ids such as cut-torn-5 and in
 * ranges such as 4 to 6, so an operation inserted early shifts what they test. Most expectations
 * go through Ids, which turns faults into a set of names. The cases point into the trace they were
 * made from, so each test holds the trace in a local that outlives them.
 */
#include "tools/qxsim/sweep/CaseList.h"

#include "sim/DeviceMaker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace qxsim::sweep {
namespace {

using sim::OpKind;

// A trace shaped as an update's: the boot area, an image of blocks with its one-sector markers and
// clears, NAND reads, card reads, dictionary files and SYSTEM.BOX.
std::vector<sim::Operation> UpdateLikeTrace() {
    std::vector<sim::Operation> trace;
    auto add = [&](OpKind kind, std::string target, uint64_t bytes) {
        // The index is the size before the push, so it equals the position in the vector;
        // SingleFaults relies on this when it looks up trace[op.index - 1].
        trace.push_back({trace.size(), kind, std::move(target), bytes});
    };
    // Operations 0 to 2 read one and the same file, so only the pull before operation 0 counts as
    // a first read.
    for (int i = 0; i < 3; ++i) {
        add(OpKind::FileRead, "card/private/zuriviv/QXTM5/TM5_o.dat", 512000);
    }
    // Operation 3, a one-sector read; the boot area writes that follow are operations 4 to 6.
    add(OpKind::NandRead, "sectors 0+1", 512);
    add(OpKind::NandWrite, "sectors 1092+1", 512);
    add(OpKind::NandWrite, "sectors 1093+999", 999 * 512);
    add(OpKind::NandWrite, "sectors 64+1", 512);
    // Block b is written by operation 7 + 2b and read back by 8 + 2b, so the 40 blocks take 7 to
    // 86. At 512 sectors each they are no markers, which leaves the sample plenty to drop.
    for (uint32_t block = 0; block < 40; ++block) {
        add(OpKind::NandWrite, "sectors " + std::to_string(69632 + block * 512) + "+512", 512 * 512);
        add(OpKind::NandRead, "sectors " + std::to_string(69632 + block * 512) + "+512", 512 * 512);
    }
    add(OpKind::NandWrite, "sectors 131071+1", 512); // an OS trailer written last
    add(OpKind::NandWrite, "sectors 65535+1", 512);  // the old copy's trailer cleared
    for (int i = 0; i < 30; ++i) {
        add(OpKind::FileWrite, "nand/DIC/F" + std::to_string(i) + ".DIC", 4000);
    }
    // The last three operations, 119 to 121 of 122; the sample test finds them by counting back
    // from the end.
    add(OpKind::FileCopy, "nand/version.txt -> nand/version_.tmp", 64);
    add(OpKind::FileWrite, "nand2/SYSTEM.tmp", 64);
    add(OpKind::FileMove, "nand2/SYSTEM.tmp -> nand2/SYSTEM.BOX", 0);
    return trace;
}

// A set drops order and duplicates, so comparing two of them tells only whether the same faults
// were chosen.
std::set<std::string> Ids(const std::vector<TraceFault>& cases) {
    std::set<std::string> ids;
    for (const TraceFault& c : cases) {
        ids.insert(sim::CaseId(c.fault));
    }
    return ids;
}

TEST(SweepCaseListTest, AOneSectorNandWriteHasNoTornCase) {
    std::vector<sim::Operation> trace = UpdateLikeTrace();
    std::set<std::string> ids = Ids(SingleFaults(trace, 1));
    EXPECT_TRUE(ids.count("cut-before-4") && ids.count("cut-after-4"));
    EXPECT_FALSE(ids.count("cut-torn-4") || ids.count("cut-torn1-4") || ids.count("cut-tornlast-4"));
    // 999 sectors: half, the first and all but the last keep three amounts.
    EXPECT_TRUE(ids.count("cut-torn-5") && ids.count("cut-torn1-5") && ids.count("cut-tornlast-5"));
    // The flipped bit is drawn from 512 * 8 = 4096 by seed and operation, and for seed 1 it is
    // expected not to be bit 0.
    EXPECT_TRUE(ids.count("fail-once-3") && ids.count("fail-good-3") &&
                ids.count("flip-3-" + std::to_string(0)) == 0);
}

TEST(SweepCaseListTest, EveryNandReadCanFailAndBringAFlippedBit) {
    std::vector<sim::Operation> trace = UpdateLikeTrace();
    std::vector<TraceFault> cases = SingleFaults(trace, 1);
    for (const sim::Operation& op : trace) {
        if (op.kind != OpKind::NandRead) {
            continue;
        }
        // Compares addresses, not contents: each case holds a pointer to the very element of
        // `trace` it was made from.
        auto has = [&](sim::FaultAction a) {
            return std::any_of(cases.begin(), cases.end(),
                               [&](const TraceFault& c) { return c.op == &op && c.fault.action == a; });
        };
        EXPECT_TRUE(has(sim::FaultAction::FailOnce)) << op.index;
        EXPECT_TRUE(has(sim::FaultAction::FailForGood)) << op.index;
        EXPECT_TRUE(has(sim::FaultAction::FlipBit)) << op.index;
    }
}

TEST(SweepCaseListTest, TheSampleKeepsEveryMarkerWriteWhateverItsSeed) {
    std::vector<sim::Operation> trace = UpdateLikeTrace();
    std::vector<TraceFault> all = SingleFaults(trace, 1);
    // With only 3 others picked, an essential case wrongly left to the draw would have to be lucky
    // under all 40 seeds to go unnoticed.
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        std::set<std::string> ids = Ids(Sample(SingleFaults(trace, seed), 3, seed));
        for (const sim::Operation& op : trace) {
            const bool marker =
                (op.kind == OpKind::NandWrite || op.kind == OpKind::NandRead) && op.bytes == 512;
            // Operation 5 covers 999 sectors and so is no marker by size; it must be kept for
            // where it lies.
            const bool bootArea = op.index >= 4 && op.index <= 6;
            if ((marker || bootArea) && op.kind == OpKind::NandWrite) {
                EXPECT_TRUE(ids.count("cut-before-" + std::to_string(op.index))) << seed << " " << op.target;
                EXPECT_TRUE(ids.count("cut-after-" + std::to_string(op.index))) << seed << " " << op.target;
            }
            if (marker || bootArea) {
                EXPECT_TRUE(ids.count("fail-once-" + std::to_string(op.index))) << seed << " " << op.target;
                EXPECT_TRUE(ids.count("fail-good-" + std::to_string(op.index))) << seed << " " << op.target;
            }
        }
        EXPECT_TRUE(ids.count("cut-torn-5")) << "every tear of the boot block";
        // Matched by prefix because the bit number changes with the seed.
        EXPECT_TRUE(std::any_of(ids.begin(), ids.end(), [](const std::string& id) {
            return id.starts_with("flip-3-");
        })) << "a bit flipped in the read of the partition table";
        // Operation 122 - 3 = 119, kept because its target contains "version".
        EXPECT_TRUE(ids.count("cut-before-" + std::to_string(trace.size() - 3)))
            << "the version record's copy";
        EXPECT_TRUE(ids.count("cut-after-" + std::to_string(trace.size() - 1))) << "SYSTEM.BOX";
        EXPECT_TRUE(ids.count("pull-card-0")) << "the card pulled before the package's first read";
        EXPECT_FALSE(ids.count("pull-card-1")) << "the later reads of the same package are not kept";
        EXPECT_LT(ids.size(), all.size());
    }
}

TEST(SweepCaseListTest, PickIsSeededAndKeepsTraceOrder) {
    std::vector<sim::Operation> trace = UpdateLikeTrace();
    // Operation 10 is a read, so the first cut is the one before operation 11.
    std::vector<TraceFault> cuts = Cuts(trace, 10);
    ASSERT_FALSE(cuts.empty());
    EXPECT_TRUE(std::all_of(cuts.begin(), cuts.end(), [](const TraceFault& c) {
        return c.op->index >= 10 && c.fault.action == sim::FaultAction::Cut && !sim::IsRead(c.op->kind);
    }));
    std::vector<TraceFault> a = Pick(cuts, 5, 7), b = Pick(cuts, 5, 7), c = Pick(cuts, 5, 8);
    ASSERT_EQ(a.size(), 5u);
    EXPECT_EQ(Ids(a), Ids(b));
    EXPECT_NE(Ids(a), Ids(c));
    EXPECT_TRUE(std::is_sorted(a.begin(), a.end(), [](const TraceFault& x, const TraceFault& y) {
        return x.fault.op < y.fault.op;
    }));
    // Asking for more than there is returns everything, without padding or repeats.
    EXPECT_EQ(Pick(cuts, cuts.size() + 10, 7).size(), cuts.size());

    // Near and far: the first cuts right after the fault, and as many seeded ones of the rest.
    std::vector<TraceFault> both = PickNearAndFar(cuts, 3, 7);
    ASSERT_EQ(both.size(), 6u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sim::CaseId(both[i].fault), sim::CaseId(cuts[i].fault));
    }
    // Not a strict comparison: the cuts of one operation are neighbours in the list, so the fourth
    // can be on the same operation as the third.
    EXPECT_TRUE(std::all_of(both.begin() + 3, both.end(),
                            [&](const TraceFault& c) { return c.fault.op >= cuts[3].fault.op; }));
    // When the near part takes every cut, the far pick draws from an empty list and adds nothing.
    EXPECT_EQ(PickNearAndFar(cuts, cuts.size(), 7).size(), cuts.size());
}

} // namespace
} // namespace qxsim::sweep
