// The power-cut sweep: for each device state, a clean update counts the operations and leaves the
// device as a clean update does; then the cases (CaseList.h), each made on a copy of the state in a
// process of its own (CaseRunner.h), `jobs` at a time, and judged by the device checks
// (DeviceChecks.h). Depth 1 is every single fault of the update (or a sample); depth 2 adds, for
// each cut, cuts picked in the run that recovers from it, and for each failed or flipped read and
// failed write, cuts picked later in the same run; chains are cuts one after the other, each in the
// recovery of the one before. A table per state and depth, and the failing cases with the commands
// that replay them.
#pragma once

#include "sim/FaultPlan.h"
#include "tools/qxsim/sweep/DeviceChecks.h"
#include "tools/qxsim/sweep/DeviceStates.h"
#include "tools/qxsim/sweep/Shard.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qxsim::sweep {

struct SweepOptions {
    std::vector<const DeviceState*> states;
    std::optional<std::filesystem::path> given; // a device folder with its card, in place of the states
    unsigned jobs = 1;
    std::optional<uint64_t> sample; // depth 1: the essential cases and this many others
    uint64_t seed = 1;
    unsigned depth = 1;
    uint64_t second = 2; // depth 2: the cuts right after each fault of depth 1, and as many picked
    // Depth 2: every cut of the recovery of every cut, each distinct state once (EveryCut.h); the
    // other faults keep `second`.
    bool everyCut = false;
    uint64_t chains = 0; // chains of up to kMaxChain cuts
    // When not empty: exactly these cases on each state, in place of the phases above.
    std::vector<std::string> cases;
    Shard shard;                                  // the part of the cases this sweep runs
    std::optional<std::filesystem::path> results; // the JSON Lines file of every case's result
    std::function<void()> program;                // the device program when empty
    std::FILE* out = stdout;                      // the tables and the failing cases
    std::FILE* progress = stderr;                 // none: no progress
    bool json = false;                            // the table as JSON (PrintTableJson) in place of the text
};

constexpr unsigned kMaxChain = 5;

// A state made and updated once: the device before the update, the device after a clean one and
// the operations of that update.
struct PreparedState {
    std::string name; // the state's name, or the given folder
    std::filesystem::path source;
    CheckReference ref;
    std::vector<sim::Operation> trace;
    std::string card; // the digest of the card's packages before any run, which every copy links
};

// Makes `state` in `work` (or takes the folder `given` when `state` is null), updates a copy of it
// cleanly with `program`, and reads what the checks compare with. False with a one-line reason,
// also when the clean update does not end on the completion screen.
bool PrepareState(const DeviceState* state, const std::optional<std::filesystem::path>& given,
                  const std::filesystem::path& work, const std::function<void()>& program, PreparedState& out,
                  std::string* error);

// The whole sweep; its exit status: 0 when every case passed, 1 when one failed, 2 when a state
// could not be made or its clean update does not complete.
int RunSweep(const SweepOptions& options);
// One case on the one state (or folder) of `options`, saying what each check found.
int ReplayCase(const SweepOptions& options, const std::string& id);
// The operations of the clean update on the one state (or folder) of `options` and the ids of
// their single-fault cases.
int ListCases(const SweepOptions& options);

// The commands that reproduce a case step by step on a folder of its own.
std::string ReplaySteps(const SweepOptions& options, const std::string& state, const std::string& id);

} // namespace qxsim::sweep
