// How a sweep case is made: the runs of its plan on a copy of the device state, one after the other
// (each in a process of its own, since a cut ends the process), the device checked after each, then
// a clean run with the card in and the user answering Y, and the checks again, that time wanting the
// device as a clean update leaves it. A chain of cuts picked as it goes is made the same way.
#pragma once

#include "sim/FaultPlan.h"
#include "tools/qxsim/sweep/CaseId.h"
#include "tools/qxsim/sweep/DeviceChecks.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qxsim::sweep {

// What one run of the tool did.
struct RunResult {
    bool cut = false;    // the power was cut (the process ended at the cut)
    int finalScreen = 0; // the screen on show at the end of a run that was not cut
    bool ok = false;     // the run was made at all (false: the folder did not boot, or no process)
    std::vector<sim::Operation> trace; // when asked for, of a run that was not cut
};

// Where a pulled card's folder waits, outside the device folder `dir`, until it goes back in.
std::filesystem::path PulledCard(const std::filesystem::path& dir);
// Puts a card pulled from the device folder `dir` back in.
void PutCardBack(const std::filesystem::path& dir);

// What a run that branches adds in the run's own process: `prepare` on the fault layer before the
// device starts, `finish` after the run (false: the run could not do what it was to).
struct RunHooks {
    std::function<void(sim::FaultLayer&)> prepare;
    std::function<bool()> finish;
};

// One run of `program` (the device program when empty) on `dir` with the user answering Y and the
// fault layer applying `faults`, in a process of its own; a pulled card stays out. With `traceOut`
// set, the run's operations come back in the result. Unless `quiet`, the run's report and the
// line of a power cut go to stdout and stderr.
RunResult RunWithFaults(const std::filesystem::path& dir, const RunFaults& faults, bool traceOut,
                        const std::function<void()>& program, bool quiet = true,
                        const RunHooks* hooks = nullptr);

// The trace as the runs write it, and back.
void WriteTrace(std::FILE* out, const std::vector<sim::Operation>& trace);
std::vector<sim::Operation> ReadTrace(const std::filesystem::path& file);

struct CaseResult {
    std::string id;
    size_t runs = 0; // runs of the tool made
    bool wouldNotStart = false;
    bool damaged = false;
    bool recoveryFailed = false;
    int recoveryScreen = 0;
    std::string detail;
    bool Failed() const { return wouldNotStart || damaged || recoveryFailed; }
};

struct CaseSetup {
    std::filesystem::path source; // the device state, with its card
    std::filesystem::path work;   // a folder of the case's own, removed afterwards
    const CheckReference* ref = nullptr;
    std::function<void()> program;
    std::FILE* verbose = nullptr; // what each check finds, as it comes
    // `work` is a sweep worker's, kept for its next case rather than removed: whatever a case
    // before left there is made afresh, the NAND image in place (RefreshDeviceFolder).
    bool kept = false;
};

// The folder under `work` of the sweep's worker `worker` (InCaseProcesses), kept from one of its
// cases to the next.
std::filesystem::path WorkerFolder(const std::filesystem::path& work, unsigned worker);

// The traces a case's runs left, for the cases that extend it: the last run of its plan (when it
// was not cut) and the clean run after it.
struct CaseTraces {
    std::vector<sim::Operation> lastRun;
    std::vector<sim::Operation> cleanRun;
};

struct BranchedRun;

// For a state of the sweep of every cut, made by a case: the digest the state must have before
// the clean run, and when `branched` is set, the clean run branches (Branching.h) and its cuts go
// there.
struct StateCheck {
    std::string digest;
    BranchedRun* branched = nullptr;
};

// Makes the case `plan`.
CaseResult RunCase(const CaseSetup& setup, const CasePlan& plan, CaseTraces* traces = nullptr,
                   const StateCheck* state = nullptr);

// Makes a chain of `length` cuts, each in the run that recovers from the one before, picked with
// `seed` among the cuts of that run (the first among those of `update`, the trace of the update on
// the state): after each cut the recovery is counted on a copy of its own, and the next cut picked
// from its trace. The result's id names the cuts made.
CaseResult RunChain(const CaseSetup& setup, const std::vector<sim::Operation>& update, unsigned length,
                    uint64_t seed);

// One result as a line of tab-separated fields, and back.
std::string FormatResult(const CaseResult& r);
CaseResult ParseResult(const std::string& line);

} // namespace qxsim::sweep
