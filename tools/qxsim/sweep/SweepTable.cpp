/*
 * Adds up case results into the figures of a phase and prints those figures as a text table with a
 * list of failures, or as one JSON object. The Add overloads fill the counts and the failing
 * cases; the state, depth, `ofAll` and seconds must be set by the caller. Replay commands are not
 * kept in the figures: both printers ask the `replay` callback for them, once per failing case.
 */
#include "tools/qxsim/sweep/SweepTable.h"

#include <nlohmann/json.hpp>

namespace qxsim::sweep {

// Each flag counts in its own column, so a case that is damaged and whose recovery failed adds 1
// to both but is listed once in `failing`.
void PhaseFigures::Add(const CaseResult& r) {
    ++cases;
    runs += r.runs;
    notStart += r.wouldNotStart ? 1 : 0;
    damaged += r.damaged ? 1 : 0;
    failedRecovery += r.recoveryFailed ? 1 : 0;
    if (r.Failed()) {
        failing.push_back(r);
    }
}

void PhaseFigures::Add(const EveryCutCounts& e) {
    cases += e.cases;
    notStart += e.notStart;
    damaged += e.damaged;
    failedRecovery += e.failedRecovery;
    states += e.states;
    runs += e.runs;
    // Only the result is taken over, not the commands stored with it. There is one entry per
    // failing state, so the list can be shorter than the counts suggest.
    for (const EveryCutCounts::Failing& f : e.failing) {
        failing.push_back(f.result);
    }
}

void PrintTable(std::FILE* out, const std::vector<PhaseFigures>& rows, const std::string& footer) {
    std::fprintf(
        out, "| state | depth | cases | of all | distinct states | runs of the tool | devices that would not "
             "start | damaged images or files that read as installed | failed recoveries | wall time | runs "
             "per second |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const PhaseFigures& f : rows) {
        // Zero means the phase does not tell states apart, shown as a dash here and as null in the
        // JSON.
        const std::string states = f.states > 0 ? std::to_string(f.states) : "-";
        std::fprintf(out, "| %s | %s | %zu | %llu | %s | %zu | %zu | %zu | %zu | %.1f s | %.1f |\n",
                     f.state.c_str(), f.depth.c_str(), f.cases, static_cast<unsigned long long>(f.ofAll),
                     states.c_str(), f.runs, f.notStart, f.damaged, f.failedRecovery, f.seconds,
                     f.seconds > 0 ? static_cast<double>(f.runs) / f.seconds : 0.0);
    }
    std::fprintf(out, "\n%s\n", footer.c_str());
}

size_t PrintFailing(std::FILE* out, const std::vector<PhaseFigures>& rows,
                    const std::function<Replay(const std::string& state, const std::string& id)>& replay) {
    size_t failing = 0;
    for (const PhaseFigures& f : rows) {
        for (const CaseResult& r : f.failing) {
            // The heading is printed with the first failing case, so nothing at all is printed
            // when there is none.
            if (failing++ == 0) {
                std::fprintf(out, "\nfailing cases:\n");
            }
            Replay how = replay(f.state, r.id);
            std::fprintf(out, "  %s %s: %s\n    replay: %s\n    by hand: %s\n", f.state.c_str(), r.id.c_str(),
                         r.detail.c_str(), how.sweep.c_str(), how.byHand.c_str());
        }
    }
    return failing;
}

void PrintTableJson(std::FILE* out, const std::vector<PhaseFigures>& rows, unsigned jobs, const Shard& shard,
                    const std::function<Replay(const std::string& state, const std::string& id)>& replay) {
    nlohmann::json table = nlohmann::json::array();
    nlohmann::json failing = nlohmann::json::array();
    for (const PhaseFigures& f : rows) {
        // A list made only of pairs that begin with a string becomes a JSON object.
        table.push_back(
            {{"state", f.state},
             {"depth", f.depth},
             {"cases", f.cases},
             {"ofAll", f.ofAll},
             {"distinctStates", f.states > 0 ? nlohmann::json(f.states) : nlohmann::json(nullptr)},
             {"runs", f.runs},
             {"wouldNotStart", f.notStart},
             {"damaged", f.damaged},
             {"failedRecoveries", f.failedRecovery},
             {"seconds", f.seconds},
             {"runsPerSecond", f.seconds > 0 ? static_cast<double>(f.runs) / f.seconds : 0.0}});
        for (const CaseResult& r : f.failing) {
            Replay how = replay(f.state, r.id);
            failing.push_back({{"state", f.state},
                               {"id", r.id},
                               {"detail", r.detail},
                               {"replay", how.sweep},
                               {"byHand", how.byHand}});
        }
    }
    nlohmann::json doc = {{"rows", table}, {"failing", failing}, {"jobs", jobs}};
    // The index is kept from 0 and printed from 1: shard {0, 2} becomes index 1, count 2.
    doc["shard"] = shard.Whole() ? nlohmann::json(nullptr)
                                 : nlohmann::json{{"index", shard.index + 1}, {"count", shard.count}};
    // Without an indent dump() puts everything on one line; it throws if a string, such as a
    // case's detail, is not valid UTF-8.
    std::fprintf(out, "%s\n", doc.dump().c_str());
}

} // namespace qxsim::sweep
