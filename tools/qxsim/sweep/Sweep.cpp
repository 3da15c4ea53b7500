/*
 * Runs an update under injected faults and reports which cases do not recover. Each state is first
 * updated once without faults: the trace of that run supplies the faults to try, and its end
 * result is the reference for the cases. `RunSweep` turns the faults into jobs, `RunJobs` spreads
 * them over processes that hand back their outcomes in files, and extensions found at depth 1
 * become the jobs of depth 2. All copies of a state link the same card files, so the card's digest
 * is compared once more before the state's folder is removed. Replaying one case and listing the
 * cases start from the same preparation.
 */
#include "tools/qxsim/sweep/Sweep.h"

#include "tools/qxsim/CommandLine.h"
#include "tools/qxsim/DryBoot.h"
#include "tools/qxsim/sweep/CaseList.h"
#include "tools/qxsim/sweep/CaseRunner.h"
#include "tools/qxsim/sweep/EveryCut.h"
#include "tools/qxsim/sweep/FolderDigest.h"
#include "tools/qxsim/sweep/Interrupt.h"
#include "tools/qxsim/sweep/Results.h"
#include "tools/qxsim/sweep/SweepTable.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qxsim::sweep {

// Fills `out` from two folders under `work`: `source`, the device before the update, and `clean`,
// a copy that the update without faults has run on. When `state` is null, `given` must hold a
// folder. On false, `out` may be filled in part and must not be used.
bool PrepareState(const DeviceState* state, const std::optional<fs::path>& given, const fs::path& work,
                  const std::function<void()>& program, PreparedState& out, std::string* error) {
    std::error_code ec;
    fs::create_directories(work, ec);
    if (state != nullptr) {
        out.name = state->name;
        out.source = work / "source";
        if (!MakeState(*state, out.source, program, error)) {
            return false;
        }
    } else {
        // A copy of the folder given: the cases link its card's files, and the folder stays the user's.
        out.name = given->string();
        out.source = work / "source";
        fs::create_directories(out.source, ec);
        if (!CopyDeviceFolder(*given, out.source, CardCopy::Copy, error)) {
            return false;
        }
    }
    // Taken before any run has had the linked files in its hands, so that `CardKept` later
    // compares with the untouched card.
    std::optional<std::string> card = FolderDigest(out.source / "card", error);
    if (!card) {
        return false;
    }
    out.card = *card;
    out.ref.oldDir = out.source;
    out.ref.newDir = work / "clean";
    fs::create_directories(out.ref.newDir, ec);
    // The update runs on this copy, because `source` must stay as it was before the update: every
    // case starts from it.
    if (!CopyDeviceFolder(out.source, out.ref.newDir, CardCopy::Link, error)) {
        return false;
    }
    // The empty list means no fault, so the trace holds the operations of an undisturbed update.
    // Faults name their operation by its place in this trace.
    RunResult clean = RunWithFaults(out.ref.newDir, {}, true, program);
    // A run that stops elsewhere would give a reference of an unfinished update, and the cases
    // would be judged by it.
    if (clean.finalScreen != 156) {
        *error = "the clean run of " + out.name + " ends on screen " + std::to_string(clean.finalScreen) +
                 ", not on the completion screen 156: the card does not update every component it brings";
        return false;
    }
    out.trace = std::move(clean.trace);
    if (!ReadVersionsOf(out.ref.newDir, out.ref.newVersions, error)) {
        return false;
    }
    // Comes last, when both folders and the new versions are set.
    out.ref.Load();
    return true;
}

namespace {

// One piece of work of a phase: a case of a plan (with the extensions of depth 2 picked from its
// traces when `extend`), or a chain.
struct Job {
    // Left empty for a chain, which is described by its length and seed alone.
    CasePlan plan;
    bool extend = false;
    unsigned chain = 0; // the chain's length; 0: not a chain
    uint64_t chainSeed = 0;
    uint64_t number = 0; // in its phase's list; a case of depth 2: that of the case it extends
};

// What a job found: its result, and the cases that extend it (with how many there were to pick
// from).
struct JobOutcome {
    CaseResult result;
    std::vector<std::string> extensions;
    uint64_t extensionsOfAll = 0;
};

// Makes the ids of the cases that add one more cut to `plan`, going by its last fault. After a
// cut, the new one falls in a further run, with cuts taken from the clean run that followed. After
// a fault that combines with a cut, it falls later in the same run. For other faults the list is
// empty and `ofAll` is 0. The plan must have a run, and its last run a fault, or `back()` has
// nothing to return.
std::vector<std::string> Extend(const CasePlan& plan, const CaseTraces& traces, uint64_t count, uint64_t seed,
                                uint64_t& ofAll) {
    const sim::Fault& fault = plan.runs.back().back();
    std::vector<TraceFault> cuts;
    bool sameRun = false;
    if (fault.action == sim::FaultAction::Cut) {
        cuts = Cuts(traces.cleanRun);
    } else if (CombinesWithACut(fault) && !traces.lastRun.empty()) {
        // The cut has to come after the fault it joins: for a fault at operation 12 the bound
        // passed is 13.
        cuts = Cuts(traces.lastRun, fault.op + 1);
        sameRun = true;
    }
    // Counted before the pick, so that the table can set the cases run against all there were.
    ofAll = cuts.size();
    std::vector<std::string> ids;
    // The seed is mixed with the fault's operation and action, so different faults pick
    // differently while the same sweep seed gives the same picks again.
    for (const TraceFault& c :
         PickNearAndFar(cuts, count, Mix(seed ^ Mix(fault.op) ^ static_cast<uint64_t>(fault.action)))) {
        CasePlan extended = plan;
        if (sameRun) {
            extended.runs.back().push_back(c.fault);
        } else {
            extended.runs.push_back({c.fault});
        }
        // Kept as text because the outcome travels through a file; `RunSweep` parses the ids back
        // into plans.
        ids.push_back(CaseId(extended));
    }
    return ids;
}

// Two lines: the result, then the number of candidates followed by the ids, each after a tab.
// `ReadOutcome` relies on this, so neither a result nor an id may contain a line break, and an id
// no tab.
void WriteOutcome(const fs::path& file, const JobOutcome& o) {
    std::ofstream out(file);
    out << FormatResult(o.result) << '\n' << o.extensionsOfAll;
    for (const std::string& id : o.extensions) {
        out << '\t' << id;
    }
    out << '\n';
}

// Reads what `WriteOutcome` wrote. If the file is not there, the result is parsed from an empty
// line and there are no extensions.
JobOutcome ReadOutcome(const fs::path& file) {
    JobOutcome o;
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    o.result = ParseResult(line);
    if (std::getline(in, line)) {
        // Without a tab `at` is npos: the whole line is the number and the loop below does not
        // run.
        size_t at = line.find('\t');
        o.extensionsOfAll = std::strtoull(line.substr(0, at).c_str(), nullptr, 10);
        while (at != std::string::npos) {
            size_t next = line.find('\t', at + 1);
            // For "40", tab, "A", tab, "B", `at` is 2 and `next` 4, so one character from 3 gives
            // "A". Then `next` is npos, the rest from 5 gives "B", and the loop ends.
            o.extensions.push_back(line.substr(at + 1, next == std::string::npos ? next : next - at - 1));
            at = next;
        }
    }
    return o;
}

std::string StateOption(const SweepOptions& options, const std::string& state) {
    return options.given ? options.given->string() : "--state " + state;
}

// The commands that replay a case of `state`: in the sweep, and step by step by hand.
Replay ReplayOf(const SweepOptions& options, const std::string& state, const std::string& id) {
    return {"qxsim sweep " + StateOption(options, state) + " --case " + id, ReplaySteps(options, state, id)};
}

// Runs the jobs, `jobs` processes at a time, each on its worker's folder under `work`; each case's
// record goes to the results as it ends.
std::vector<JobOutcome> RunJobs(const SweepOptions& options, const PreparedState& state,
                                const std::vector<Job>& jobs, const fs::path& work, const std::string& phase,
                                PhaseFigures& figures, ResultsFile* results) {
    std::error_code ec;
    // A folder for each phase, because the files are named by the job's index, which starts at 0
    // again in every phase.
    const fs::path outcomeFiles = work / ("results-" + phase);
    fs::create_directories(outcomeFiles, ec);
    // One place for each job, in the order of `jobs`: `RunSweep` pairs `outcomes[k]` with
    // `jobs[k]`. A job that never ended keeps an empty outcome.
    std::vector<JobOutcome> outcomes(jobs.size());
    size_t done = 0, failing = 0;
    const bool terminal = options.progress != nullptr && isatty(fileno(options.progress)) != 0;
    const auto started = std::chrono::steady_clock::now();
    // The first function does the work in a case's process, the second takes in its result here.
    // What the first changes in memory does not reach this process, which is why the outcome goes
    // through a file, and why figures and results are touched only in the second.
    InCaseProcesses(
        jobs.size(), options.jobs,
        [&](size_t k, unsigned worker) {
            const Job& job = jobs[k];
            CaseSetup setup{state.source, WorkerFolder(work, worker), &state.ref, options.program};
            setup.kept = true;
            JobOutcome o;
            if (job.chain > 0) {
                o.result = RunChain(setup, state.trace, job.chain, job.chainSeed);
            } else {
                CaseTraces traces;
                // Traces are asked for only when extensions are to be picked from them; otherwise
                // the pointer is null.
                o.result = RunCase(setup, job.plan, job.extend ? &traces : nullptr);
                if (job.extend) {
                    o.extensions = Extend(job.plan, traces, options.second, options.seed, o.extensionsOfAll);
                }
            }
            WriteOutcome(outcomeFiles / std::to_string(k), o);
        },
        [&](size_t k) {
            JobOutcome& o = outcomes[k];
            o = ReadOutcome(outcomeFiles / std::to_string(k));
            const Job& job = jobs[k];
            // A result that came back without an id still needs one for its record and its replay
            // command, so it is named after its job, a chain by its number, as in "chain 7".
            if (o.result.id.empty()) {
                o.result.id = job.chain > 0 ? "chain " + std::to_string(job.number) : CaseId(job.plan);
            }
            figures.Add(o.result);
            if (results != nullptr) {
                const Replay replay = ReplayOf(options, state.name, o.result.id);
                results->Write(CaseRecord{state.name, figures.depth, job.number, o.result, o.extensions,
                                          o.extensionsOfAll, replay.sweep, replay.byHand, std::nullopt});
            }
            failing += o.result.Failed() ? 1 : 0;
            if (o.result.Failed() && options.progress != nullptr) {
                std::fprintf(options.progress, "%ssweep: %s %s fails: %s\n", terminal ? "\r" : "",
                             state.name.c_str(), o.result.id.c_str(), o.result.detail.c_str());
            }
            ++done;
            // On a terminal a line that counts up; elsewhere (a log) a line at each tenth.
            const bool tenth = done * 10 / jobs.size() != (done - 1) * 10 / jobs.size();
            // With 25 jobs the third one crosses a tenth: 30 / 25 is 1 while 20 / 25 is 0. The
            // division is sound because this runs only for a job that ended, so there is at least
            // one job and `done` is at least 1.
            if (options.progress != nullptr && (terminal || tenth)) {
                std::fprintf(options.progress, "%ssweep: %s, %s: %zu/%zu cases, %zu failing%s",
                             terminal ? "\r" : "", state.name.c_str(), phase.c_str(), done, jobs.size(),
                             failing, terminal ? " " : "\n");
                std::fflush(options.progress);
            }
        });
    // Ends the line that the carriage returns kept writing over, so that later output starts on
    // its own.
    if (options.progress != nullptr && terminal) {
        std::fprintf(options.progress, "\n");
    }
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Cases that never ended (no process could be made for them) count as failed recoveries.
    figures.cases += jobs.size() - done;
    // If 98 of 100 jobs ended, 2 are added here and to the cases, which then come to 100 again.
    figures.failedRecovery += jobs.size() - done;
    if (results != nullptr) {
        results->Write(PhaseRecord{state.name, figures.depth, figures.seconds, options.jobs});
    }
    return outcomes;
}

// True when the state's card still holds what it held before its clean update: every copy of the
// state links the card's files rather than copying them, so a run that wrote to them would change
// what the cases after it see, which the sweep must not pass over. Else says that one did.
bool CardKept(const PreparedState& state) {
    std::string error;
    std::optional<std::string> now = FolderDigest(state.source / "card", &error);
    // A card that cannot be read leaves `now` empty, which equals no digest, so that too counts as
    // not kept and prints the reason.
    if (now == state.card) {
        return true;
    }
    std::fprintf(stderr, "qxsim: sweep: %s: %s\n", state.name.c_str(),
                 now ? "a case changed the card's packages, which every case shares; the cases after it may "
                       "have run on another card"
                     : error.c_str());
    return false;
}

// The one state (or folder) of `options` made and updated once in `work`; an exit status when it
// cannot be.
std::optional<int> PrepareOne(const SweepOptions& options, std::optional<HostTempFolder>& work,
                              PreparedState& state) {
    // The folder is made in the caller's `work`, so that it outlives this call: the paths in
    // `state` point into it. Without a given folder, `options.states` must not be empty, as its
    // first entry is used.
    std::string error;
    work.emplace("qxsim-sweep", &error);
    if (work->Path().empty()) {
        return Fail("sweep: " + error);
    }
    const DeviceState* s = options.given ? nullptr : options.states.front();
    if (!PrepareState(s, options.given, work->Path() / (s != nullptr ? s->name : "given"), options.program,
                      state, &error)) {
        return Fail("sweep: " + error);
    }
    return std::nullopt;
}

} // namespace

// A line of shell commands that makes the device folder, runs the update with the case's fault,
// shows the plan and runs again with the key y. DIR stands for a folder of the user's choice.
std::string ReplaySteps(const SweepOptions& options, const std::string& state, const std::string& id) {
    std::string make = options.given ? "cp -a " + options.given->string() + " DIR"
                                     : "qxsim sweep --make-state " + state + " DIR";
    return make + "; qxsim run DIR --fault " + id + "; qxsim plan DIR; qxsim run DIR --key y";
}

// Works through the states one after another and prints the table once all are done. After each
// phase it looks for an interrupt before using the figures, so a sweep that was stopped ends with
// the signal's status and not with a table of half the cases.
int RunSweep(const SweepOptions& options) {
    InterruptGuard guard;
    std::string error;
    HostTempFolder work("qxsim-sweep", &error);
    if (work.Path().empty()) {
        return Fail("sweep: " + error);
    }
    ResultsFile file;
    // Opened before any state is made, so that a path that cannot be written ends the sweep before
    // the long work.
    if (options.results && !file.Open(*options.results, &error)) {
        return Fail("sweep: " + error);
    }
    std::vector<const DeviceState*> states = options.states;
    if (options.given) {
        // The null entry stands for the given folder and makes the loop below run exactly once.
        states = {nullptr};
    }
    std::vector<PhaseFigures> rows;
    for (const DeviceState* s : states) {
        PreparedState state;
        const fs::path folder = work.Path() / (s != nullptr ? s->name : "given");
        if (options.progress != nullptr) {
            std::fprintf(options.progress, "sweep: %s: making the state and its clean update\n",
                         s != nullptr ? s->name.c_str() : options.given->c_str());
        }
        if (!PrepareState(s, options.given, folder, options.program, state, &error)) {
            // An interrupt can also make the preparation fail, so it is asked about first;
            // otherwise a stop by the user would be reported as an error.
            return Interrupted() != 0 ? StoppedBySignal() : Fail("sweep: " + error);
        }
        ResultsFile* results = file.IsOpen() ? &file : nullptr;
        // Depth 1: every single fault, or the sample; or the cases given.
        std::vector<TraceFault> all = SingleFaults(state.trace, options.seed);
        std::vector<TraceFault> picked = options.sample ? Sample(all, *options.sample, options.seed) : all;
        if (results != nullptr) {
            std::optional<std::string> digest = FolderDigest(state.source, &error);
            if (!digest) {
                return Fail("sweep: " + error);
            }
            StateRecord r;
            r.state = state.name;
            r.digest = *digest;
            r.operations = state.trace.size();
            r.seed = options.seed;
            r.depth = options.depth;
            r.sample = options.sample;
            r.second = options.second;
            r.chains = options.chains;
            r.singleFaults = all.size();
            r.firstCases = picked.size();
            r.shard = options.shard;
            r.everyCut = options.everyCut;
            // Given cases take the place of the picked ones, so the record counts them instead.
            if (!options.cases.empty()) {
                r.firstCases = options.cases.size();
                r.given = true;
            }
            // Written before the phases run, so the state's record stands ahead of those of its
            // cases.
            file.Write(r);
        }
        auto phase = [&](const char* depth, uint64_t ofAll) {
            PhaseFigures f;
            f.state = state.name;
            f.depth = depth;
            f.ofAll = ofAll;
            return f;
        };
        // Given cases replace all the phases below: the branch ends in `continue`, after the same
        // card check and removal as at the end of the loop.
        if (!options.cases.empty()) {
            std::vector<Job> given;
            for (size_t i = 0; i < options.cases.size(); ++i) {
                // An id that does not parse makes no job. The number stays the place in the list
                // as given, whatever the shard leaves out.
                if (auto plan = ParseCaseId(options.cases[i]); plan && options.shard.Takes(i)) {
                    Job job;
                    job.plan = *plan;
                    job.number = i;
                    given.push_back(std::move(job));
                }
            }
            PhaseFigures figures = phase("as given", options.cases.size());
            RunJobs(options, state, given, folder, "the cases given", figures, results);
            if (Interrupted() != 0) {
                return StoppedBySignal();
            }
            rows.push_back(figures);
            if (!CardKept(state)) {
                return kExitFailure;
            }
            std::error_code ec;
            fs::remove_all(folder, ec);
            continue;
        }
        std::vector<Job> jobs;
        for (size_t i = 0; i < picked.size(); ++i) {
            // Shards split the list by position, so each of them must build the same list, which
            // takes the same state, seed and sample.
            if (!options.shard.Takes(i)) {
                continue;
            }
            const TraceFault& c = picked[i];
            Job job;
            job.plan.runs.push_back({c.fault});
            // With every cut, the cuts' depth 2 is made by branching, below.
            job.extend =
                options.depth >= 2 &&
                ((c.fault.action == sim::FaultAction::Cut && !options.everyCut) || CombinesWithACut(c.fault));
            // The place in the full list, not in `jobs`: for the shard that takes 1, 4, 7 the
            // second job has the number 4.
            job.number = i;
            jobs.push_back(std::move(job));
        }
        PhaseFigures first = phase("1", all.size());
        std::vector<JobOutcome> outcomes = RunJobs(options, state, jobs, folder, "depth 1", first, results);
        if (Interrupted() != 0) {
            return StoppedBySignal();
        }
        rows.push_back(first);
        if (options.depth >= 2) {
            std::vector<Job> second;
            PhaseFigures figures = phase("2", 0);
            for (size_t k = 0; k < outcomes.size(); ++k) {
                // Adds up the candidates, not the picks: two cases with 40 and 25 possible cuts
                // give 65, however few of them become jobs.
                figures.ofAll += outcomes[k].extensionsOfAll;
                for (const std::string& id : outcomes[k].extensions) {
                    if (auto plan = ParseCaseId(id)) {
                        Job job;
                        job.plan = *plan;
                        // Carries the number of the case it extends, so the records of both can be
                        // matched. `extend` stays false, which ends the extending at depth 2.
                        job.number = jobs[k].number;
                        second.push_back(std::move(job));
                    }
                }
            }
            RunJobs(options, state, second, folder, "depth 2", figures, results);
            if (Interrupted() != 0) {
                return StoppedBySignal();
            }
            rows.push_back(figures);
        }
        if (options.depth >= 2 && options.everyCut) {
            std::optional<PhaseFigures> every = RunEveryCut(
                options, state, folder / "every-cut", results,
                [&](const std::string& id) { return ReplayOf(options, state.name, id); }, &error);
            // Looked at before `every`, because a run that was stopped may return no figures
            // either.
            if (Interrupted() != 0) {
                return StoppedBySignal();
            }
            if (!every) {
                return Fail("sweep: " + error);
            }
            rows.push_back(*every);
        }
        if (options.chains > 0) {
            std::vector<Job> chains;
            for (uint64_t i = 0; i < options.chains; ++i) {
                if (!options.shard.Takes(i)) {
                    continue;
                }
                Job job;
                // The number depends only on the seed and the chain's place, so a chain is the
                // same in whichever shard it runs. Seed 1 gives 65537, 65538 and so on before
                // mixing, which meets seed 2's first value, 131074, only at chain 65537.
                uint64_t mixed = Mix(options.seed * 0x10001 + i);
                // Gives a length from 1 to `kMaxChain`; a 0 would mark the job as no chain. The
                // seed is mixed once more, so it is not the very number the length came from.
                job.chain = 1 + static_cast<unsigned>(mixed % kMaxChain);
                job.chainSeed = Mix(mixed);
                job.number = i;
                chains.push_back(job);
            }
            PhaseFigures figures = phase("chains", options.chains);
            RunJobs(options, state, chains, folder, "chains", figures, results);
            if (Interrupted() != 0) {
                return StoppedBySignal();
            }
            rows.push_back(figures);
        }
        if (!CardKept(state)) {
            return kExitFailure;
        }
        std::error_code ec;
        // Removed before the next state is made, so that the disk need not hold the copies of all
        // states at once.
        fs::remove_all(folder, ec);
    }
    std::string footer = std::to_string(options.jobs) + " jobs at a time";
    if (!options.shard.Whole()) {
        const Shard& shard = options.shard;
        // People count shards from 1, the cases from 0: index 1 of 3 prints "shard 2 of 3" and
        // "numbered 1 modulo 3".
        footer += "\nshard " + std::to_string(shard.index + 1) + " of " + std::to_string(shard.count) +
                  ": the cases of depth 1 and the chains numbered " + std::to_string(shard.index) +
                  " modulo " + std::to_string(shard.count) + ", and the cases of depth 2 that extend them";
    }
    auto replay = [&](const std::string& state, const std::string& id) {
        return ReplayOf(options, state, id);
    };
    size_t failing = 0;
    // Both ways have to yield the number of failing cases, as the exit status depends on it: for
    // JSON it is summed from the rows, for the table `PrintFailing` returns it.
    if (options.json) {
        PrintTableJson(options.out, rows, options.jobs, options.shard, replay);
        for (const PhaseFigures& f : rows) {
            failing += f.failing.size();
        }
    } else {
        PrintTable(options.out, rows, footer);
        failing = PrintFailing(options.out, rows, replay);
    }
    // The results are closed even when cases failed, and an error here takes precedence over the
    // sweep's own status.
    if (file.IsOpen() && !file.Finish(&error)) {
        return Fail("sweep: " + error);
    }
    return failing == 0 ? kExitOk : kExitFailure;
}

// Runs a single case in this process, without workers, and returns success only if it passes. The
// id is parsed first, so a mistyped one fails before a state is made.
int ReplayCase(const SweepOptions& options, const std::string& id) {
    std::optional<CasePlan> plan = ParseCaseId(id);
    if (!plan) {
        return Fail("sweep: unknown case id '" + id + "'");
    }
    InterruptGuard guard;
    std::optional<HostTempFolder> work;
    PreparedState state;
    if (std::optional<int> failed = PrepareOne(options, work, state)) {
        return Interrupted() != 0 ? StoppedBySignal() : *failed;
    }
    const std::vector<sim::Operation>& trace = state.trace;
    const sim::Fault& first = plan->runs.front().front();
    // An operation number beyond the trace has nothing to describe, so the heading is left out and
    // the case still runs.
    if (first.op < trace.size()) {
        const sim::Operation& op = trace[first.op];
        // The kind's name is printed by its length, since it need not end in a null character.
        std::fprintf(options.out, "case %s on %s: operation %llu of the update, %.*s %s (%llu bytes)\n",
                     id.c_str(), state.name.c_str(), static_cast<unsigned long long>(op.index),
                     static_cast<int>(sim::OpKindName(op.kind).size()), sim::OpKindName(op.kind).data(),
                     op.target.c_str(), static_cast<unsigned long long>(op.bytes));
    }
    CaseSetup setup{state.source, work->Path() / "case", &state.ref, options.program, options.out};
    CaseResult r = RunCase(setup, *plan);
    // Asked before the verdict is printed, because the result of a case that was stopped says
    // nothing about recovery.
    if (Interrupted() != 0) {
        return StoppedBySignal();
    }
    std::fprintf(options.out, "%s: %s\n", id.c_str(), r.Failed() ? ("FAILS: " + r.detail).c_str() : "passes");
    return r.Failed() ? kExitFailure : kExitOk;
}

// Prints the operations of the clean update, each with the ids of the single faults that can hit
// it. No case is run; the one update is that of the preparation.
int ListCases(const SweepOptions& options) {
    InterruptGuard guard;
    std::optional<HostTempFolder> work;
    PreparedState state;
    if (std::optional<int> failed = PrepareOne(options, work, state)) {
        return Interrupted() != 0 ? StoppedBySignal() : *failed;
    }
    std::vector<TraceFault> cases = SingleFaults(state.trace, options.seed);
    size_t writes = 0;
    for (const sim::Operation& op : state.trace) {
        writes += sim::IsRead(op.kind) ? 0 : 1;
        std::fprintf(options.out, "%6llu  %-15.*s %-44s %10llu bytes ",
                     static_cast<unsigned long long>(op.index),
                     static_cast<int>(sim::OpKindName(op.kind).size()), sim::OpKindName(op.kind).data(),
                     op.target.c_str(), static_cast<unsigned long long>(op.bytes));
        for (const TraceFault& c : cases) {
            // Matched by address: `c.op` points into `state.trace`. The loop must therefore take
            // the operations by reference, and the trace must not be moved or changed while
            // `cases` is in use.
            if (c.op == &op) {
                std::fprintf(options.out, " %s", sim::CaseId(c.fault).c_str());
            }
        }
        std::fprintf(options.out, "\n");
    }
    std::fprintf(options.out, "%s: %zu operations, %zu write-like, %zu cases\n", state.name.c_str(),
                 state.trace.size(), writes, cases.size());
    return kExitOk;
}

} // namespace qxsim::sweep
