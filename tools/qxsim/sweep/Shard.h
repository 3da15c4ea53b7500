// The part of a sweep that one machine or one job of a batch engine runs: the K-th of N. The cases
// of depth 1 and the chains are numbered as the sweep makes them; shard K takes those whose number
// is K - 1 modulo N, and the cases of depth 2 that extend its own cases of depth 1. So the N shards
// are disjoint, together they are the whole sweep, and which cases a shard runs follows from the
// device state, its card and the seed alone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qxsim::sweep {

struct Shard {
    uint64_t index = 0; // from 0
    uint64_t count = 1;

    bool Takes(uint64_t number) const { return number % count == index; }
    bool Whole() const { return count == 1; }
};

// Reads an environment variable; null when it is not set.
using EnvReader = std::function<const char*(const char*)>;

// "K/N" (1 <= K <= N), or "env" / "env/N", which take the index as the batch engines give it (from
// 0) from the first of GTEST_SHARD_INDEX, SLURM_ARRAY_TASK_ID (counted from SLURM_ARRAY_TASK_MIN by
// SLURM_ARRAY_TASK_STEP) and JOB_COMPLETION_INDEX that is set, and the count from N, else from
// GTEST_TOTAL_SHARDS or SLURM_ARRAY_TASK_COUNT beside the index. Nothing, with a one-line reason,
// for anything else.
std::optional<Shard> ParseShard(const std::string& text, const EnvReader& env, std::string* error);

} // namespace qxsim::sweep
