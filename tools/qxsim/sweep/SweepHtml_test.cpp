// The sweep's HTML report read back from results files written record by record: the table's
// counts per state and depth, each failing case with its replay commands, and the picture's tick
// of each case at its first fault's operation in its outcome's colour.
#include "tools/qxsim/sweep/SweepHtml.h"

#include "testing/TempDir.h"
#include "tools/qxsim/sweep/Results.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace qxsim::sweep {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as written; the empty braces make the iterator that marks the end of
// the stream.
std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Makes a depth 1 record with at most the two flags given. A damaged case gets a detail with angle
// brackets, so that the report has something to escape; the others have an empty detail.
CaseRecord Case(const std::string& state, const std::string& id, bool damaged, bool notStart = false) {
    CaseRecord c;
    c.state = state;
    c.phase = "1";
    c.result.id = id;
    c.result.damaged = damaged;
    c.result.wouldNotStart = notStart;
    c.result.detail = damaged ? "the OS copy <B> reads as installed" : "";
    c.replay = "qxsim sweep --state " + state + " --case " + id;
    c.byHand = "qxsim run DIR --fault " + id;
    return c;
}

TEST(SweepHtml, TableFailingCasesAndPicture) {
    qxtest::TempDir temp("qxsweephtml");
    const fs::path results = temp.Path() / "results.jsonl";
    {
        // The enclosing block closes the stream, so that all the records are in the file before
        // the report reads them.
        std::ofstream out(results);
        StateRecord first;
        first.state = "first";
        first.operations = 1000;
        StateRecord os;
        os.state = "os";
        os.operations = 200;
        out << StateLine(first) << "\n" << StateLine(os) << "\n";
        out << CaseLine(Case("first", "cut-after-0", false)) << "\n";
        out << CaseLine(Case("first", "cut-before-500", true)) << "\n";
        // Two faults in one run make one case and one tick, at operation 999.
        out << CaseLine(Case("first", "fail-once-999+cut-after-999", false)) << "\n";
        out << CaseLine(Case("os", "pull-card-100", false, true)) << "\n";
    }
    const fs::path report = temp.Path() / "sweep.html";
    std::string error;
    ASSERT_TRUE(WriteSweepHtml({results}, report, &error)) << error;
    const std::string html = ReadFile(report);
    // The cells after state and depth are all cases, passed, would not start, damaged and recovery
    // failed: 3 = 2 + 0 + 1 + 0.
    EXPECT_NE(
        html.find("<tr><td>first</td><td>1</td><td>3</td><td>2</td><td>0</td><td>1</td><td>0</td></tr>"),
        std::string::npos);
    EXPECT_NE(html.find("<tr><td>os</td><td>1</td><td>1</td><td>0</td><td>1</td><td>0</td><td>0</td></tr>"),
              std::string::npos);
    EXPECT_NE(html.find("4 case records, 2 failing."), std::string::npos);
    // The failing cases, their detail escaped, and the commands that replay them.
    EXPECT_NE(html.find("first, depth 1: cut-before-500"), std::string::npos);
    EXPECT_NE(html.find("damaged: the OS copy &lt;B&gt; reads as installed"), std::string::npos);
    EXPECT_NE(html.find("<code>qxsim sweep --state first --case cut-before-500</code>"), std::string::npos);
    EXPECT_NE(html.find("<code>qxsim run DIR --fault pull-card-100</code>"), std::string::npos);
    // This wording is used only for the headings of failing cases; the picture labels its strip
    // "first (depth 1)", so a passing case listed by mistake would be found here.
    EXPECT_EQ(html.find("first, depth 1: cut-after-0"), std::string::npos);
    // Across the strip (900 pixels from x 220) in proportion to the state's operations.
    EXPECT_NE(
        html.find(
            "<rect x=\"220\" y=\"2\" width=\"2\" height=\"18\" fill=\"#3a3\"><title>operation 0: passed"),
        std::string::npos);
    // 220 + 500 * 899 / 1000 is 669 in whole numbers.
    EXPECT_NE(
        html.find(
            "<rect x=\"669\" y=\"2\" width=\"2\" height=\"18\" fill=\"#e80\"><title>operation 500: damaged"),
        std::string::npos);
    // 100 of 200 operations lands on the same x as 500 of 1000, as each strip is scaled to its own
    // state. The y is 24 because "os" sorts after "first": one strip of 22 and the margin of 2.
    EXPECT_NE(
        html.find(
            "<rect x=\"669\" y=\"24\" width=\"2\" height=\"18\" fill=\"#d22\"><title>operation 100: would "
            "not start"),
        std::string::npos);
}

TEST(SweepHtml, AFileThatIsNoResultsIsNamed) {
    qxtest::TempDir temp("qxsweephtml");
    const fs::path results = temp.Path() / "results.jsonl";
    // The unnamed stream is destroyed at the end of the statement, which writes the line out
    // before it is read back.
    std::ofstream(results) << "not a record\n";
    std::string error;
    EXPECT_FALSE(WriteSweepHtml({results}, temp.Path() / "sweep.html", &error));
    EXPECT_NE(error.find("results.jsonl line 1"), std::string::npos) << error;
    // Parsing fails before anything is written, so not even an empty report may be left.
    EXPECT_FALSE(fs::exists(temp.Path() / "sweep.html"));
    // The same `error` is used again; the call replaces the earlier text, so the name found below
    // comes from this failure.
    EXPECT_FALSE(WriteSweepHtml({temp.Path() / "missing.jsonl"}, temp.Path() / "sweep.html", &error));
    EXPECT_NE(error.find("missing.jsonl"), std::string::npos) << error;
}

} // namespace
} // namespace qxsim::sweep
