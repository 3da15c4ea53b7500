/*
 * Checks that case ids and plans convert into each other without loss and that ids naming no case
 * are refused. A table pairs hand-built plans with their ids: each plan is formatted, its id
 * parsed, and the parsed plan compared and formatted again. A second list holds ids that must
 * parse to nothing, with one accepted id beside them to mark the limit.
 */
#include "tools/qxsim/sweep/CaseId.h"

#include <gtest/gtest.h>

namespace qxsim::sweep {
namespace {

using sim::CutMode;
using sim::Fault;
using sim::FaultAction;

TEST(SweepCaseIdTest, NamesTheWholeChainAndTakesItBack) {
    Fault flip{FaultAction::FlipBit, 88};
    flip.bit = 1234;
    Fault torn{FaultAction::Cut, 92, CutMode::Torn};
    torn.tear = sim::TearPoint::First;
    struct Row {
        CasePlan plan;
        const char* id;
    };
    const Row rows[] = {
        {{{{{FaultAction::Cut, 203, CutMode::After}}}}, "cut-after-203"},
        {{{{{FaultAction::Cut, 203, CutMode::After}}, {{FaultAction::Cut, 92, CutMode::Torn}}}},
         "cut-after-203/cut-torn-92"},
        {{{{{FaultAction::FailOnce, 120}, {FaultAction::Cut, 305, CutMode::Before}}}},
         "fail-once-120+cut-before-305"},
        {{{{flip, {FaultAction::Cut, 88, CutMode::After}}, {torn}, {{FaultAction::Cut, 7, CutMode::Before}}}},
         "flip-88-1234+cut-after-88/cut-torn1-92/cut-before-7"},
        {{{{{FaultAction::PullCard, 12}}}}, "pull-card-12"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(CaseId(r.plan), r.id);
        std::optional<CasePlan> back = ParseCaseId(r.id);
        ASSERT_TRUE(back) << r.id;
        // Formatting the parsed plan again covers the fields the loops below leave out, such as
        // cut mode, tear point and bit: 1234 must survive for flip-88-1234 to come back.
        EXPECT_EQ(CaseId(*back), r.id);
        // ASSERT, not EXPECT: the loops index both plans, so unequal sizes would read past an end.
        ASSERT_EQ(back->runs.size(), r.plan.runs.size()) << r.id;
        for (size_t i = 0; i < back->runs.size(); ++i) {
            ASSERT_EQ(back->runs[i].size(), r.plan.runs[i].size()) << r.id;
            for (size_t j = 0; j < back->runs[i].size(); ++j) {
                EXPECT_EQ(back->runs[i][j].op, r.plan.runs[i][j].op) << r.id;
                EXPECT_EQ(back->runs[i][j].action, r.plan.runs[i][j].action) << r.id;
            }
        }
    }
}

TEST(SweepCaseIdTest, RefusesWhatNamesNoCase) {
    for (const char* bad : {"", "/", "cut-after-3/", "/cut-after-3", "cut-after-3+", "cut-sideways-3",
                            "cut-after-3+cut-before-9",     // two cuts in one run
                            "cut-after-30+fail-once-31",    // nothing comes after a run's cut
                            "fail-once-40+flip-12-1",       // faults in the order of their operations
                            "fail-once-40+fail-good-40"}) { // one fault on an operation, besides its cut
        EXPECT_FALSE(ParseCaseId(bad)) << bad;
    }
    // A cut may share its operation with the fault before it, so 40 twice passes here.
    EXPECT_TRUE(ParseCaseId("flip-40-3+cut-after-40"));
}

} // namespace
} // namespace qxsim::sweep
