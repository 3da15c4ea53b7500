// The sweep's table, a row per state and phase, and its list of failing cases with the commands
// that replay them: printed by a sweep and by the merge of the results of its shards.
#pragma once

#include "tools/qxsim/sweep/CaseRunner.h"
#include "tools/qxsim/sweep/Shard.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace qxsim::sweep {

// A state of the update in depth 2 with every cut (EveryCut.h): the cases it stands for (each of
// its cuts, each followed by every cut of its recovery), how they went, and the states it made.
struct EveryCutCounts {
    uint64_t cases = 0, notStart = 0, damaged = 0, failedRecovery = 0;
    uint64_t states = 0; // made: this one and those of its recovery first seen there
    uint64_t runs = 0;
    // One case for each failing state of those, with the commands that replay it.
    struct Failing {
        CaseResult result;
        std::string replay;
        std::string byHand;
    };
    std::vector<Failing> failing;
};

// The figures of one phase of one state.
struct PhaseFigures {
    std::string state;
    std::string depth; // "1", "2", "chains" or "as given"
    size_t cases = 0;
    uint64_t ofAll = 0;
    size_t runs = 0;
    size_t states = 0; // the distinct states whose recovery ran, where the phase tells them apart
    size_t notStart = 0, damaged = 0, failedRecovery = 0;
    double seconds = 0;
    std::vector<CaseResult> failing;

    // Counts a case's result in.
    void Add(const CaseResult& r);
    // Counts in the cases a state of the update stands for, and its failing states.
    void Add(const EveryCutCounts& e);
};

// The table, then `footer` on a line of its own.
void PrintTable(std::FILE* out, const std::vector<PhaseFigures>& rows, const std::string& footer);

// The commands that replay a failing case of a state: in the sweep, and by hand.
struct Replay {
    std::string sweep;
    std::string byHand;
};

// The failing cases of `rows` after a line "failing cases:"; the number of them.
size_t PrintFailing(std::FILE* out, const std::vector<PhaseFigures>& rows,
                    const std::function<Replay(const std::string& state, const std::string& id)>& replay);

// The table and its failing cases as one JSON object (docs/json/qxsim-sweep.md), on a line.
void PrintTableJson(std::FILE* out, const std::vector<PhaseFigures>& rows, unsigned jobs, const Shard& shard,
                    const std::function<Replay(const std::string& state, const std::string& id)>& replay);

} // namespace qxsim::sweep
