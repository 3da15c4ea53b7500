/*
 * Reads the results files into operation counts per state and one vector of cases, then groups the
 * cases into a Row per state and phase. The rows are walked three times in the same sorted order,
 * for the table, the picture and the failing cases, all appended to one string. That string goes
 * to `out` in the last step, so an input that cannot be read or parsed returns before `out` is
 * touched. One outcome per case, chosen by EndOf, ties the table's column, the tick's colour and
 * the words together.
 */
#include "SweepHtml.h"

#include "tools/qxpkg/AtomicFile.h"
#include "tools/qxsim/HtmlText.h"
#include "tools/qxsim/sweep/CaseId.h"
#include "tools/qxsim/sweep/Results.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <span>

namespace qxsim::sweep {

namespace {

// The values serve as indexes into kEndName, kEndColour and Row::counts, and the legend walks the
// same four, so a new outcome or another order must change them all together.
enum class End { Passed, NotStart, Damaged, FailedRecovery };

// A case can carry several flags at once; the first one tested wins. One both damaged and with a
// failed recovery ends as Damaged, so it adds to one column here, while PhaseFigures::Add counts
// each flag.
End EndOf(const CaseResult& r) {
    return r.wouldNotStart    ? End::NotStart
           : r.damaged        ? End::Damaged
           : r.recoveryFailed ? End::FailedRecovery
                              : End::Passed;
}

constexpr const char* kEndName[] = {"passed", "would not start", "damaged", "recovery failed"};
constexpr const char* kEndColour[] = {"#3a3", "#d22", "#e80", "#83c"};

struct Row {
    std::string state;
    std::string phase;
    uint64_t operations = 0;
    uint64_t counts[4] = {};
    std::vector<std::pair<uint64_t, End>> marks; // the first fault's operation, the end
    // Points into the vector of cases in WriteSweepHtml, which must neither grow nor go away while
    // the rows are in use.
    std::vector<const CaseRecord*> failing;
};

// The operation of the first fault of a case's first run that has one.
std::optional<uint64_t> FirstOperation(const std::string& id) {
    auto plan = ParseCaseId(id);
    if (!plan) {
        return std::nullopt;
    }
    for (const RunFaults& run : plan->runs) {
        if (!run.empty()) {
            // The faults of a run are compared by operation rather than taken in the order of the
            // id; "fail-once-999+cut-after-999" gives 999 either way.
            return std::min_element(run.begin(), run.end(),
                                    [](const sim::Fault& a, const sim::Fault& b) { return a.op < b.op; })
                ->op;
        }
    }
    return std::nullopt;
}

} // namespace

bool WriteSweepHtml(const std::vector<std::filesystem::path>& results, const std::filesystem::path& out,
                    std::string* error) {
    // Filled from the state records of all files before any row is made, so a state's line may
    // come after its cases or in another file. If a state is recorded twice, the last count
    // stands.
    std::map<std::string, uint64_t> operations;
    std::vector<CaseRecord> cases;
    for (const std::filesystem::path& file : results) {
        std::ifstream in(file);
        if (!in) {
            *error = "cannot read " + file.string();
            return false;
        }
        std::string line;
        for (size_t n = 1; std::getline(in, line); ++n) {
            std::string why;
            auto r = ParseRecord(line, &why);
            if (!r) {
                *error = file.string() + " line " + std::to_string(n) + ": " + why;
                return false;
            }
            if (r->state) {
                operations[r->state->state] = r->state->operations;
            } else if (r->sweepCase) {
                cases.push_back(std::move(*r->sweepCase));
            }
        }
    }
    // Sorted by state and then phase, both as text, whatever the order of the files.
    std::map<std::pair<std::string, std::string>, Row> rows;
    for (const CaseRecord& c : cases) {
        Row& row = rows[{c.state, c.phase}];
        row.state = c.state;
        row.phase = c.phase;
        row.operations = operations[c.state];
        // Such a record stands for many cases, so its counts are added as they are; what is left
        // after the three kinds of failure has passed.
        if (c.everyCut) {
            const EveryCutCounts& e = *c.everyCut;
            row.counts[0] += e.cases - e.notStart - e.damaged - e.failedRecovery;
            row.counts[1] += e.notStart;
            row.counts[2] += e.damaged;
            row.counts[3] += e.failedRecovery;
        } else {
            row.counts[static_cast<int>(EndOf(c.result))]++;
        }
        // A case whose id does not parse, or has no fault, gets no tick but is still counted in
        // the table.
        if (auto op = FirstOperation(c.result.id)) {
            row.marks.emplace_back(*op, EndOf(c.result));
        }
        if (c.result.Failed()) {
            row.failing.push_back(&c);
        }
    }

    std::string html = "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<title>qxsim sweep</title>\n<style>\n"
                       "body { font-family: sans-serif; margin: 1.5em; color: #222; }\n"
                       "table { border-collapse: collapse; margin: 0.5em 0 1.5em; }\n"
                       "td, th { border: 1px solid #bbb; padding: 0.2em 0.6em; text-align: right; }\n"
                       "td:first-child, td:nth-child(2) { text-align: left; }\n th { background: #eee; }\n"
                       "code { font-size: 0.9em; }\n</style>\n</head>\n<body>\n<h1>qxsim sweep</h1>\n";
    uint64_t failed = 0;
    html += "<table><tr><th>state</th><th>depth</th><th>cases</th>";
    for (const char* name : kEndName) {
        html += std::string("<th>") + name + "</th>";
    }
    html += "</tr>\n";
    for (const auto& [key, row] : rows) {
        uint64_t all = 0;
        for (uint64_t n : row.counts) {
            all += n;
        }
        // Whatever is not in the passed column failed. Since an every-cut record can add many
        // cases, this total can be larger than the number of case records printed beside it.
        failed += all - row.counts[0];
        html += "<tr><td>" + HtmlEscape(row.state) + "</td><td>" + HtmlEscape(row.phase) + "</td><td>" +
                std::to_string(all) + "</td>";
        for (uint64_t n : row.counts) {
            html += "<td>" + std::to_string(n) + "</td>";
        }
        html += "</tr>\n";
    }
    html += "</table>\n<p>" + std::to_string(cases.size()) + " case records, " + std::to_string(failed) +
            " failing.</p>\n";

    // The picture: a strip a row, the update's operations across, a tick a case in its colour.
    constexpr int kWidth = 900;
    constexpr int kLabel = 220;
    constexpr int kStrip = 22;
    // The 40 pixels below the strips hold the line of axis labels and the legend; two rows make 2
    // * 22 + 40 = 84.
    const int height = static_cast<int>(rows.size()) * kStrip + 40;
    html += "<h2>Where the cases lie in the update, and how they ended</h2>\n<svg "
            "xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
            std::to_string(kLabel + kWidth + 20) + "\" height=\"" + std::to_string(height) +
            "\" role=\"img\" aria-label=\"cases by operation and outcome\">\n";
    int y = 0;
    for (const auto& [key, row] : rows) {
        html += "<text x=\"0\" y=\"" + std::to_string(y + 15) + "\" font-size=\"12\">" +
                HtmlEscape(row.state) + " (depth " + HtmlEscape(row.phase) + ")</text>\n";
        html += "<rect x=\"" + std::to_string(kLabel) + "\" y=\"" + std::to_string(y + 2) + "\" width=\"" +
                std::to_string(kWidth) + "\" height=\"" + std::to_string(kStrip - 4) +
                "\" fill=\"#f3f3f3\"/>\n";
        // At least 1, because the position of a tick is divided by it and a state without a state
        // record has 0 operations here.
        const uint64_t span = std::max<uint64_t>(row.operations, 1);
        // Passing cases first, so that a failing one is drawn above them.
        std::vector<std::pair<uint64_t, End>> marks = row.marks;
        // Later SVG elements cover earlier ones, and cases at nearby operations can share a pixel.
        // The key is only passed or not, and the stable sort keeps the recorded order within each
        // group.
        std::stable_sort(marks.begin(), marks.end(), [](const auto& a, const auto& b) {
            return (a.second != End::Passed) < (b.second != End::Passed);
        });
        for (const auto& [op, end] : marks) {
            // An operation past the clean update's count is held at the right end. Operation 500
            // of 1000 gives 500 * 899 / 1000 = 449, so x is 669; multiplying before dividing keeps
            // the fraction from being lost.
            const int x = kLabel + static_cast<int>(std::min<uint64_t>(op, span) * (kWidth - 1) / span);
            html += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y + 2) +
                    "\" width=\"2\" height=\"" + std::to_string(kStrip - 4) + "\" fill=\"" +
                    kEndColour[static_cast<int>(end)] + "\"><title>operation " + std::to_string(op) + ": " +
                    kEndName[static_cast<int>(end)] + "</title></rect>\n";
        }
        y += kStrip;
    }
    // After the loop `y` is the bottom edge of the last strip, and the labels and legend are
    // placed from there.
    html += "<text x=\"" + std::to_string(kLabel) + "\" y=\"" + std::to_string(y + 16) +
            "\" font-size=\"12\">operation 0</text>\n<text x=\"" + std::to_string(kLabel + kWidth) +
            "\" y=\"" + std::to_string(y + 16) +
            "\" font-size=\"12\" text-anchor=\"end\">the clean update's last operation</text>\n";
    int x = kLabel;
    for (int i = 0; i < 4; ++i) {
        html += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y + 24) +
                "\" width=\"10\" height=\"10\" fill=\"" + kEndColour[i] + "\"/><text x=\"" +
                std::to_string(x + 14) + "\" y=\"" + std::to_string(y + 33) + "\" font-size=\"12\">" +
                kEndName[i] + "</text>\n";
        x += 150;
    }
    html += "</svg>\n";

    html += "<h2>Failing cases</h2>\n";
    if (failed == 0) {
        html += "<p>None.</p>\n";
    }
    for (const auto& [key, row] : rows) {
        for (const CaseRecord* c : row.failing) {
            html += "<h3>" + HtmlEscape(c->state) + ", depth " + HtmlEscape(c->phase) + ": " +
                    HtmlEscape(c->result.id) + "</h3>\n<p>" + kEndName[static_cast<int>(EndOf(c->result))] +
                    (c->result.detail.empty() ? "" : ": ") + HtmlEscape(c->result.detail) +
                    "</p>\n<p>In the sweep: <code>" + HtmlEscape(c->replay) + "</code><br>By hand: <code>" +
                    HtmlEscape(c->byHand) + "</code></p>\n";
        }
    }
    html += "</body>\n</html>\n";
    return qxpkg::WriteFileAtomically(
        out, std::span(reinterpret_cast<const uint8_t*>(html.data()), html.size()), error);
}

} // namespace qxsim::sweep
