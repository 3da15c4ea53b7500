#include "tools/qxsim/sweep/EveryCut.h"

#include "tools/qxsim/DryBoot.h"
#include "tools/qxsim/sweep/Branching.h"
#include "tools/qxsim/sweep/CaseList.h"
#include "tools/qxsim/sweep/Interrupt.h"
#include "tools/qxsim/sweep/Results.h"

#include <chrono>
#include <fstream>
#include <system_error>
#include <unordered_map>

namespace fs = std::filesystem;

namespace qxsim::sweep {

namespace {

// A distinct state: the case that makes it, and how it went.
struct State {
    std::string digest;
    CasePlan plan;
    CaseResult result;
    std::vector<uint32_t> recoveryCuts; // of a state of the update: the state each cut of its recovery leaves
    uint32_t by = 0; // the state of the update whose recovery found it first (itself for one of those)
};

void WriteOutcome(const fs::path& file, const CaseResult& r, const BranchedRun* branched) {
    std::ofstream out(file);
    out << FormatResult(r) << '\n';
    if (branched != nullptr) {
        for (const CutState& c : branched->cuts) {
            out << CutLine(c) << '\n';
        }
    }
}

// The result, and the cuts of a recovery that branched.
CaseResult ReadOutcome(const fs::path& file, std::vector<CutState>* cuts) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    CaseResult r = ParseResult(line);
    while (cuts != nullptr && std::getline(in, line)) {
        if (CutState c; ParseCutLine(line, c)) {
            cuts->push_back(c);
        }
    }
    return r;
}

} // namespace

std::optional<PhaseFigures> RunEveryCut(const SweepOptions& options, const PreparedState& state,
                                        const fs::path& work, ResultsFile* results,
                                        const std::function<Replay(const std::string& id)>& replay,
                                        std::string* error) {
    const auto started = std::chrono::steady_clock::now();
    PhaseFigures figures;
    figures.state = state.name;
    figures.depth = "2, every cut";
    std::error_code ec;
    fs::create_directories(work / "update", ec);
    if (!CopyDeviceFolder(state.source, work / "update", CardCopy::Link, error)) {
        return std::nullopt;
    }
    if (options.progress != nullptr) {
        std::fprintf(options.progress, "sweep: %s, every cut: the update, branching at each cut\n",
                     state.name.c_str());
    }
    BranchedRun update = RunBranching(work / "update", options.program);
    fs::remove_all(work / "update", ec);
    const std::vector<TraceFault> cuts = Cuts(state.trace);
    bool sameCuts = update.cuts.size() == cuts.size();
    for (size_t k = 0; sameCuts && k < cuts.size(); ++k) {
        sameCuts = sim::CaseId(update.cuts[k].cut) == sim::CaseId(cuts[k].fault);
    }
    if (!update.error.empty() || update.run.finalScreen != 156 || !sameCuts) {
        *error = state.name + ": the update that branches " +
                 (!update.error.empty()
                      ? update.error
                      : "went another way than the clean update: " + std::to_string(update.cuts.size()) +
                            " cuts for " + std::to_string(cuts.size()) + ", final screen " +
                            std::to_string(update.run.finalScreen));
        return std::nullopt;
    }
    std::vector<State> states;
    std::unordered_map<std::string, uint32_t> byDigest;
    auto find = [&](const std::string& digest, const CasePlan& plan, uint32_t by) {
        auto [it, added] = byDigest.emplace(digest, static_cast<uint32_t>(states.size()));
        if (added) {
            states.push_back({digest, plan, {}, {}, by});
        }
        return it->second;
    };
    std::vector<uint32_t> ofCut; // the state each cut of the update leaves
    for (const CutState& c : update.cuts) {
        const uint32_t next = static_cast<uint32_t>(states.size());
        ofCut.push_back(find(c.state, CasePlan{{{c.cut}}}, next));
    }
    // The shard's part: the states of the update numbered as it is, and what their recoveries find.
    const size_t firstStates = states.size();
    std::vector<uint32_t> mine;
    for (uint32_t i = 0; i < firstStates; ++i) {
        if (options.shard.Takes(i)) {
            mine.push_back(i);
        }
    }

    auto failed = [&](const CaseResult& r) {
        if (r.Failed() && options.progress != nullptr) {
            std::fprintf(options.progress, "sweep: %s %s fails: %s\n", state.name.c_str(), r.id.c_str(),
                         r.detail.c_str());
        }
        return r.Failed() ? 1 : 0;
    };
    auto progress = [&](const char* what, size_t done, size_t count, size_t failing) {
        if (options.progress != nullptr && (done == count || done * 10 / count != (done - 1) * 10 / count)) {
            std::fprintf(options.progress, "sweep: %s, every cut: %s %zu/%zu, %zu failing\n",
                         state.name.c_str(), what, done, count, failing);
        }
    };
    // The states of the update, each recovered by a run that branches.
    const fs::path out1 = work / "states-1";
    fs::create_directories(out1, ec);
    size_t done = 0, failing = 0;
    bool whole = InCaseProcesses(
        mine.size(), options.jobs,
        [&](size_t k, unsigned worker) {
            const uint32_t i = mine[k];
            CaseSetup setup{state.source, WorkerFolder(work, worker), &state.ref, options.program};
            setup.kept = true;
            BranchedRun recovery;
            StateCheck check{states[i].digest, &recovery};
            CaseResult r = RunCase(setup, states[i].plan, nullptr, &check);
            WriteOutcome(out1 / std::to_string(i), r, &recovery);
        },
        [&](size_t k) {
            const uint32_t i = mine[k];
            states[i].result = ReadOutcome(out1 / std::to_string(i), nullptr);
            states[i].result.id = CaseId(states[i].plan);
            failing += failed(states[i].result);
            progress("states of the update", ++done, mine.size(), failing);
        });
    // The states their recoveries leave, taken in the order of the states of the update, so that the
    // same sweep names the same cases.
    for (uint32_t i : mine) {
        if (!whole) {
            break;
        }
        std::vector<CutState> recoveryCuts;
        ReadOutcome(out1 / std::to_string(i), &recoveryCuts);
        fs::remove(out1 / std::to_string(i), ec);
        for (const CutState& c : recoveryCuts) {
            CasePlan plan = states[i].plan;
            plan.runs.push_back({c.cut});
            // `find` may grow `states`: the reference to this one is taken after it.
            const uint32_t reached = find(c.state, plan, i);
            states[i].recoveryCuts.push_back(reached);
        }
    }
    // The states of the recoveries not seen before, each recovered by a plain clean run.
    const size_t secondStates = states.size() - firstStates;
    const fs::path out2 = work / "states-2";
    fs::create_directories(out2, ec);
    done = 0;
    whole = whole &&
            InCaseProcesses(
                secondStates, options.jobs,
                [&](size_t k, unsigned worker) {
                    const State& s = states[firstStates + k];
                    CaseSetup setup{state.source, WorkerFolder(work, worker), &state.ref, options.program};
                    setup.kept = true;
                    StateCheck check{s.digest, nullptr};
                    WriteOutcome(out2 / std::to_string(k), RunCase(setup, s.plan, nullptr, &check), nullptr);
                },
                [&](size_t k) {
                    State& s = states[firstStates + k];
                    s.result = ReadOutcome(out2 / std::to_string(k), nullptr);
                    fs::remove(out2 / std::to_string(k), ec);
                    s.result.id = CaseId(s.plan);
                    failing += failed(s.result);
                    progress("states of the recoveries", ++done, secondStates, failing);
                });
    if (!whole) {
        return figures;
    }
    // Every case: a cut of the update, then a cut of its recovery; counted by the state of the
    // update it starts with, which is what a shard's record holds.
    std::vector<EveryCutCounts> counts(firstStates);
    for (uint32_t first : ofCut) {
        if (!options.shard.Takes(first)) {
            continue;
        }
        const CaseResult& a = states[first].result;
        EveryCutCounts& c = counts[first];
        if (states[first].recoveryCuts.empty()) {
            // A state of the update whose recovery never branched (it failed before): one case.
            ++c.cases;
            c.notStart += a.wouldNotStart ? 1 : 0;
            c.damaged += a.damaged ? 1 : 0;
            c.failedRecovery += a.recoveryFailed ? 1 : 0;
            continue;
        }
        for (uint32_t second : states[first].recoveryCuts) {
            const CaseResult& b = states[second].result;
            ++c.cases;
            c.notStart += a.wouldNotStart || b.wouldNotStart ? 1 : 0;
            c.damaged += a.damaged || b.damaged ? 1 : 0;
            c.failedRecovery += a.recoveryFailed || b.recoveryFailed ? 1 : 0;
        }
    }
    for (uint32_t k = 0; k < states.size(); ++k) {
        const State& s = states[k];
        if (!options.shard.Takes(s.by)) {
            continue; // a state of the update another shard makes
        }
        EveryCutCounts& c = counts[s.by];
        ++c.states;
        c.runs += s.result.runs;
        if (s.result.Failed()) {
            const Replay how = replay(s.result.id);
            c.failing.push_back({s.result, how.sweep, how.byHand});
        }
    }
    if (!mine.empty()) {
        counts[mine.front()].runs += 1; // the update that branched, which the shard made
    }
    for (uint32_t i : mine) {
        const EveryCutCounts& c = counts[i];
        figures.Add(c);
        if (results != nullptr) {
            const Replay how = replay(states[i].result.id);
            results->Write(
                CaseRecord{state.name, figures.depth, i, states[i].result, {}, 0, how.sweep, how.byHand, c});
        }
    }
    figures.ofAll = figures.cases;
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (results != nullptr) {
        results->Write(PhaseRecord{state.name, figures.depth, figures.seconds, options.jobs, firstStates});
    }
    return figures;
}

} // namespace qxsim::sweep
