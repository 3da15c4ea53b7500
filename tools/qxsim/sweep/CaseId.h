// A sweep case: the runs of the tool on one device state, each with the faults the fault layer
// applies in it, followed by a clean run. The id names the whole chain: the runs in order joined by
// '/', the faults of one run by '+', each fault as the fault layer names it:
//   "cut-after-203"                 one cut in the update
//   "cut-after-203/cut-torn-92"     a cut in the update, then one in the run that recovers from it
//   "fail-once-120+cut-before-305"  a failed read, then a cut later in the same run
#pragma once

#include "sim/FaultPlan.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qxsim::sweep {

// The faults of one run, in the order of their operations.
using RunFaults = std::vector<sim::Fault>;

struct CasePlan {
    std::vector<RunFaults> runs;
};

std::string CaseId(const CasePlan& plan);
std::string RunId(const RunFaults& run);
// Nullopt for an id that names no case: an empty run, an unknown fault, two cuts in one run, or a
// fault after the cut of its run (it would never come).
std::optional<CasePlan> ParseCaseId(std::string_view id);

// The cut of a run (the power going, before, torn or after its operation), when it has one.
const sim::Fault* CutOf(const RunFaults& run);

} // namespace qxsim::sweep
