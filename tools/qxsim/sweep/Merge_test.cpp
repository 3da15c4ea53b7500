/*
 * Tests the merge by writing result files, merging them and looking for expected lines in the
 * report. One complete two-shard sweep is the common start: each case of the table changes it in
 * one way, the test writes one file per shard through the same line writers the results use, and
 * the exit status and report are compared. Two further tests cover input that is not a result and
 * the reading of one literal line. The changes address the cases by their position in the complete
 * sweep, so its order must be kept.
 */
#include "tools/qxsim/sweep/Merge.h"

#include "testing/TempDir.h"
#include "tools/qxsim/sweep/Results.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace qxsim::sweep {
namespace {

namespace fs = std::filesystem;

// The results of a small sweep of state "s" in two shards: three cases of depth 1 (of ten single
// faults), numbered 0 and 2 in shard 1 and 1 in shard 2, the two of shard 1 extended at depth 2
// (three cases of depth 2, of seven cuts), and one chain, in shard 1.
struct Shards {
    // `states[k]` and `cases[k]` go into the same file, so a change that adds or removes a shard
    // must change both.
    std::vector<StateRecord> states;
    std::vector<std::vector<CaseRecord>> cases;
};

// Makes a case with no failure flag set, so it counts as passed. The fixed two runs per case are
// what give the table its run totals: three cases make 6.
CaseRecord Case(const std::string& phase, uint64_t number, const std::string& id) {
    CaseRecord c;
    c.state = "s";
    c.phase = phase;
    c.number = number;
    c.result.id = id;
    c.result.runs = 2;
    c.result.recoveryScreen = 156;
    c.replay = "qxsim sweep --state s --case " + id;
    c.byHand = "by hand " + id;
    return c;
}

// Both shards carry the same record apart from their index, as CheckShards demands. Each test gets
// a fresh copy that it may change.
Shards Good() {
    Shards s;
    for (uint64_t k = 0; k < 2; ++k) {
        StateRecord r;
        r.state = "s";
        r.digest = "d1";
        r.operations = 40;
        r.depth = 2;
        r.second = 1;
        r.chains = 1;
        r.singleFaults = 10;
        // Three cases ran of the ten single faults, so the depth 1 row reads 3 of 10 and the
        // numbers expected are 0 to 2.
        r.firstCases = 3;
        // The index counts from 0, the report from 1: {1, 2} is "shard 2 of 2".
        r.shard = {k, 2};
        s.states.push_back(r);
    }
    CaseRecord a = Case("1", 0, "cut-after-1");
    a.extensions = {"cut-after-1/cut-after-5", "cut-after-1/cut-after-9"};
    // More than the two extensions listed: 4 here and 3 below give the 7 in the depth 2 row, while
    // three extensions are asked for.
    a.extensionsOfAll = 4;
    CaseRecord c = Case("1", 2, "cut-after-3");
    c.extensions = {"cut-after-3/cut-after-7"};
    c.extensionsOfAll = 3;
    // Positions matter: index 1 is the case numbered 2, index 3 is "cut-after-1/cut-after-9" and
    // the last is the chain. The depth 2 numbers 0, 0 and 2 repeat without causing a gap, because
    // that phase is matched by id.
    s.cases = {{a, c, Case("2", 0, "cut-after-1/cut-after-5"), Case("2", 0, "cut-after-1/cut-after-9"),
                Case("2", 2, "cut-after-3/cut-after-7"), Case("chains", 0, "cut-after-4/cut-after-2")},
               {Case("1", 1, "fail-once-2")}};
    return s;
}

struct MergeCase {
    const char* name;
    // Applied to the complete sweep before the files are written.
    std::function<void(Shards&)> change;
    int exit;
    // Matched as plain substrings, so an entry may span several lines of the report, and gaps that
    // are not listed here do not fail the test.
    std::vector<std::string> lines; // each is in the report
};

void PrintTo(const MergeCase& c, std::ostream* os) {
    *os << c.name;
}

class MergeTest : public testing::TestWithParam<MergeCase> {};

TEST_P(MergeTest, CoversTheCaseListOnceOrSaysWhatIsAmiss) {
    const MergeCase& c = GetParam();
    qxtest::TempDir temp("qxmerge");
    Shards shards = Good();
    c.change(shards);
    std::vector<fs::path> files;
    // One file per state record; with no shards there are no files and the merge gets an empty
    // list.
    for (size_t k = 0; k < shards.states.size(); ++k) {
        files.push_back(temp.Path() / ("shard-" + std::to_string(k)));
        // The stream is closed at the end of each turn, so the lines are on disk before
        // MergeResults opens the file.
        std::ofstream out(files.back());
        out << StateLine(shards.states[k]) << '\n';
        for (const CaseRecord& r : shards.cases[k]) {
            out << CaseLine(r) << '\n';
        }
        // Each shard says 1.5 s for depth 1, which makes the 3.0 s of the merged row. The other
        // phases get no time and show 0.0 s.
        out << PhaseLine({"s", "1", 1.5, 4}) << '\n';
    }
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(MergeResults(files, out), c.exit);
    // The report was written through this same stream, so it has to go back to the start before
    // reading.
    std::rewind(out);
    std::string text;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, out)) {
        text.append(buffer, n);
    }
    std::fclose(out);
    for (const std::string& line : c.lines) {
        EXPECT_NE(text.find(line), std::string::npos) << "no '" << line << "' in\n" << text;
    }
}

// One change can cause several gaps. Removing the case numbered 2 of depth 1 also leaves
// "cut-after-3/cut-after-7" without a case that asked for it, so both lines are expected.
INSTANTIATE_TEST_SUITE_P(
    Results, MergeTest,
    testing::Values(
        MergeCase{"TheWholeSweep",
                  [](Shards&) {},
                  0,
                  {"| s | 1 | 3 | 10 | - | 6 | 0 | 0 | 0 | 3.0 s | 2.0 |\n| s | 2 | 3 | 7 | - | 6 | 0 | 0 | "
                   "0 | 0.0 "
                   "s | 0.0 |\n"
                   "| s | chains | 1 | 1 | - | 2 | 0 | 0 | 0 |",
                   "merged from 2 files, 2 shards"}},
        MergeCase{"AShardMissing",
                  [](Shards& s) {
                      // Shard 2 held just the depth 1 case numbered 1, so the number 1 is missing
                      // while depth 2 and the chain stay complete.
                      s.states.pop_back();
                      s.cases.pop_back();
                  },
                  1,
                  {"s: shard 2 of 2 is missing", "s, depth 1: 1 case missing (1)"}},
        MergeCase{"AShardTwice",
                  [](Shards& s) {
                      // The copy brings its index 0 along, so shard 1 is there twice and shard 2
                      // not at all, and each case of shard 1 is counted twice.
                      s.states[1] = s.states[0];
                      s.cases[1] = s.cases[0];
                  },
                  1,
                  {"s: shard 1 of 2 is there 2 times", "s: shard 2 of 2 is missing",
                   "s, depth 1: 1 case missing (1)", "s, depth 1: 2 cases there more than once (0, 2)",
                   "s, depth 2: 3 cases there more than once", "s, chains: 1 case there more than once (0)"}},
        MergeCase{"AnotherDevice",
                  [](Shards& s) { s.states[1].digest = "d2"; },
                  1,
                  {"s: shard 2 did not start from the device shard 1 started from"}},
        MergeCase{"AnotherCleanUpdate",
                  [](Shards& s) { s.states[1].operations = 41; },
                  1,
                  {"s: shard 2 did not start from the device shard 1 started from"}},
        MergeCase{"AnotherSeed",
                  [](Shards& s) { s.states[1].seed = 2; },
                  1,
                  {"s: shard 2 of 2 ran another sweep than shard 1 of 2"}},
        MergeCase{"AnotherShardCount",
                  [](Shards& s) {
                      // Index 1 is still present, so no shard is reported missing; the differing
                      // count alone makes the gap.
                      s.states[1].shard = {1, 3};
                  },
                  1,
                  {"s: shard 2 of 3 ran another sweep than shard 1 of 2"}},
        MergeCase{"ACaseOfDepthOneMissing",
                  [](Shards& s) { s.cases[0].erase(s.cases[0].begin() + 1); },
                  1,
                  {"s, depth 1: 1 case missing (2)", "s, depth 2: 1 case that no case of depth 1 asked for"}},
        MergeCase{"ACaseOfDepthTwoMissing",
                  [](Shards& s) { s.cases[0].erase(s.cases[0].begin() + 3); },
                  1,
                  {"s, depth 2: 1 case missing (cut-after-1/cut-after-9 among them)"}},
        MergeCase{"ACaseInBothShards",
                  [](Shards& s) { s.cases[1].push_back(s.cases[0][1]); },
                  1,
                  {"s, depth 1: 1 case there more than once (2)"}},
        MergeCase{"ACaseOutsideTheList",
                  [](Shards& s) { s.cases[1].push_back(Case("1", 3, "cut-after-8")); },
                  1,
                  {"s, depth 1: 1 case not in the case list (3)"}},
        MergeCase{
            "AChainMissing", [](Shards& s) { s.cases[0].pop_back(); }, 1, {"s, chains: 1 case missing (0)"}},
        MergeCase{
            "AFailingCase",
            [](Shards& s) {
                // The only case of shard 2, "fail-once-2". There is no gap here, so the exit
                // status of 1 comes from the failing case alone.
                CaseResult& r = s.cases[1][0].result;
                r.recoveryFailed = true;
                r.detail = "the clean run ends on 157";
            },
            1,
            {"| s | 1 | 3 | 10 | - | 6 | 0 | 0 | 1 |",
             "failing cases:\n  s fail-once-2: the clean run ends on 157\n"
             "    replay: qxsim sweep --state s --case fail-once-2\n    by hand: by hand fail-once-2\n"}},
        MergeCase{"NoResults",
                  [](Shards& s) {
                      // Both lists are emptied, so no file is written at all.
                      s.states.clear();
                      s.cases.clear();
                  },
                  1,
                  {"gaps:\n  the files hold no results"}}),
    [](const testing::TestParamInfo<MergeCase>& info) { return info.param.name; });

// Bad input gives 2, apart from the 1 of a gap or a failing case.
TEST(MergeFilesTest, ALineThatIsNotAResultOrAFileThatCannotBeReadIsBadInput) {
    qxtest::TempDir temp("qxmerge");
    const fs::path bad = temp.Path() / "bad.jsonl";
    // The first line is a good state record, so the failure comes from the second, which lacks
    // most of a case's fields. The temporary stream closes at the end of the statement, before the
    // merge reads the file.
    std::ofstream(bad) << StateLine(Good().states[0]) << "\n{\"record\": \"case\", \"state\": \"s\"}\n";
    std::FILE* out = std::tmpfile();
    EXPECT_EQ(MergeResults({bad}, out), 2);
    EXPECT_EQ(MergeResults({temp.Path() / "none.jsonl"}, out), 2);
    // Opening the file again empties it, so this is now its first line.
    std::ofstream(bad) << "not json\n";
    EXPECT_EQ(MergeResults({bad}, out), 2);
    std::fclose(out);
}

// The line format as other tools read it: fixed keys and values, not whatever the writer makes.
TEST(ResultsLineTest, ACaseReadsBackFromItsLine) {
    // The adjacent literals join into one line.
    const std::string line =
        R"({"record":"case","state":"first","phase":"2","number":7,"id":"cut-after-3/cut-torn-9","runs":3,)"
        R"("outcome":"fails","checked":[],"failed":["would not start","failed recovery"],"recovery_screen":157,)"
        R"("detail":"after the fault: no boot block","replay":"r","by_hand":"h"})";
    std::string error;
    std::optional<Record> r = ParseRecord(line, &error);
    ASSERT_TRUE(r && r->sweepCase) << error;
    const CaseRecord& c = *r->sweepCase;
    EXPECT_EQ(c.state, "first");
    EXPECT_EQ(c.phase, "2");
    EXPECT_EQ(c.number, 7u);
    EXPECT_EQ(c.result.id, "cut-after-3/cut-torn-9");
    EXPECT_EQ(c.result.runs, 3u);
    // The flags come from the names in "failed": the two listed there are set, and `damaged`,
    // which is not listed, stays false.
    EXPECT_TRUE(c.result.wouldNotStart);
    EXPECT_FALSE(c.result.damaged);
    EXPECT_TRUE(c.result.recoveryFailed);
    EXPECT_EQ(c.result.recoveryScreen, 157);
    EXPECT_EQ(c.result.detail, "after the fault: no boot block");
    // An outcome that its failures do not bear out is not a result.
    std::string passes = line;
    // The 7 is the length of "fails" with its two quotes. Searching with the quotes keeps the
    // match on the outcome's value.
    passes.replace(passes.find("\"fails\""), 7, "\"passes\"");
    EXPECT_FALSE(ParseRecord(passes, &error));
    EXPECT_NE(error.find("disagree"), std::string::npos) << error;
}

} // namespace
} // namespace qxsim::sweep
