// Every cut of one run, made in that one run: the run goes on as a clean one, and at each place a
// cut could come it takes the digest of the state the cut would leave (StateDigest.h). Before and
// after an operation that is the folder as it stands; a torn cut is made in a process forked there,
// which tears the operation, takes the digest and ends as a cut does, after which the run puts back
// what the tear changed and makes the operation whole. So the part of a run before a cut is made
// once for all its cuts, and only the states not seen before need a run of their own.
#pragma once

#include "sim/FaultPlan.h"
#include "tools/qxsim/sweep/CaseRunner.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qxsim::sweep {

// A cut of a run and the digest of the state it leaves.
struct CutState {
    sim::Fault cut;
    std::string state;
};

struct BranchedRun {
    RunResult run;
    std::string start;          // the digest of the state the run started from
    std::vector<CutState> cuts; // every cut of the run, in trace order
    std::string error;          // when a digest could not be taken or a tear not put back
};

// A cut and its state as a line ("cut-torn-92\t<digest>"), and back: false for a line that is not one.
std::string CutLine(const CutState& c);
bool ParseCutLine(const std::string& line, CutState& out);

// One clean run of `program` (the device program when empty) on `dir`, the user answering Y, with
// the digest of every cut of it.
BranchedRun RunBranching(const std::filesystem::path& dir, const std::function<void()>& program);

} // namespace qxsim::sweep
