// Depth 2 with every cut: every cut of the update and, for every cut of the run that recovers from
// it, the clean run after that, with each distinct state made and recovered once.
// - The update runs once, branching (Branching.h): the digest of the state each of its cuts leaves.
// - Each distinct state of those is made once by a case (a copy of the state, the update cut
//   there), its digest checked against the branch's, the device checked, and recovered by a clean
//   run that branches in turn: the digest of the state each cut of the recovery leaves.
// - Each distinct state of the recoveries not seen before is made the same way (two cuts) and
//   recovered by a plain clean run.
// A case (a cut of the update, a cut of its recovery) then passes when both of its states do: the
// checks after each and the clean run after the second. The table counts the cases, the distinct
// states and the runs made; the failing list names one case for each failing state. A shard takes
// the states of the update numbered K - 1 modulo N, with the cases that start with them; a state
// of a recovery that two shards reach is made by both.
#pragma once

#include "tools/qxsim/sweep/Sweep.h"
#include "tools/qxsim/sweep/SweepTable.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace qxsim::sweep {

class ResultsFile;

// The row of depth 2 with every cut on `state`, its work under `work`: of the states of the update
// (numbered as the update leaves them) those of the sweep's shard, and what their recoveries leave.
// With `results`, a record for each of those states with the cases it stands for, then the phase's
// record with the number of states of the update. `replay` gives the commands that replay a case.
// Nothing, with a one-line reason, when the update cannot branch.
std::optional<PhaseFigures> RunEveryCut(const SweepOptions& options, const PreparedState& state,
                                        const std::filesystem::path& work, ResultsFile* results,
                                        const std::function<Replay(const std::string& id)>& replay,
                                        std::string* error);

} // namespace qxsim::sweep
