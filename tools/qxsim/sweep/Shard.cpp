/*
 * Works out from the text of --shard, and if asked from the environment of a batch engine, which
 * shard of how many to run. ParseShard splits the text at the first slash and either reads K/N
 * itself or has FromEnvironment find the index and perhaps a count. Number converts all the digits
 * on both ways. A shard that is returned has an index below its count and a count from 1 to
 * kMostShards.
 */
#include "tools/qxsim/sweep/Shard.h"

#include <cerrno>
#include <cstdlib>

namespace qxsim::sweep {

namespace {

constexpr uint64_t kMostShards = 1000000;

std::optional<uint64_t> Number(const std::string& text) {
    // strtoull alone would skip leading blanks, accept a sign and turn "-1" into a huge value, so
    // anything but digits is refused first.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise look like one of its own. 18446744073709551616, one past the largest 64-bit value,
    // is refused this way.
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0) {
        return std::nullopt;
    }
    return v;
}

// The index, from 0, and the count the environment gives beside it (0 when it gives none).
struct EnvShard {
    const char* from = nullptr;
    uint64_t index = 0;
    uint64_t count = 0;
};

std::optional<EnvShard> FromEnvironment(const EnvReader& env, std::string* error) {
    // The fallback is for a variable that is not set. One that is set but empty is an error, since
    // Number refuses empty text.
    auto read = [&](const char* name, uint64_t fallback, std::optional<uint64_t>& out) {
        const char* v = env(name);
        if (v == nullptr) {
            out = fallback;
            return true;
        }
        out = Number(v);
        if (!out) {
            *error = std::string(name) + " is '" + v + "', not a number";
            return false;
        }
        return true;
    };
    std::optional<uint64_t> index, count;
    // The first index variable that is set decides. If its value is bad the call fails and does
    // not try the next engine.
    if (env("GTEST_SHARD_INDEX") != nullptr) {
        if (!read("GTEST_SHARD_INDEX", 0, index) || !read("GTEST_TOTAL_SHARDS", 0, count)) {
            return std::nullopt;
        }
        return EnvShard{"GTEST_SHARD_INDEX", *index, *count};
    }
    if (env("SLURM_ARRAY_TASK_ID") != nullptr) {
        std::optional<uint64_t> low, step;
        if (!read("SLURM_ARRAY_TASK_ID", 0, index) || !read("SLURM_ARRAY_TASK_MIN", 0, low) ||
            !read("SLURM_ARRAY_TASK_STEP", 1, step) || !read("SLURM_ARRAY_TASK_COUNT", 0, count)) {
            return std::nullopt;
        }
        // The order matters: index >= low keeps the subtraction from wrapping, and the step must
        // not be zero before the remainder is taken. For tasks 0-14:2, task 6 gives (6 - 0) / 2 =
        // 3, and task 5 leaves a remainder and is refused.
        if (*index < *low || *step == 0 || (*index - *low) % *step != 0) {
            *error = "SLURM_ARRAY_TASK_ID is not a task of the array SLURM_ARRAY_TASK_MIN and "
                     "SLURM_ARRAY_TASK_STEP describe";
            return std::nullopt;
        }
        return EnvShard{"SLURM_ARRAY_TASK_ID", (*index - *low) / *step, *count};
    }
    if (env("JOB_COMPLETION_INDEX") != nullptr) {
        if (!read("JOB_COMPLETION_INDEX", 0, index)) {
            return std::nullopt;
        }
        return EnvShard{"JOB_COMPLETION_INDEX", *index, 0};
    }
    *error = "none of GTEST_SHARD_INDEX, SLURM_ARRAY_TASK_ID and JOB_COMPLETION_INDEX is set";
    return std::nullopt;
}

} // namespace

std::optional<Shard> ParseShard(const std::string& text, const EnvReader& env, std::string* error) {
    // Without a slash substr takes the whole text. Only the first slash splits, so "1/4/" has "4/"
    // for its count, which Number refuses.
    const size_t slash = text.find('/');
    const std::string first = text.substr(0, slash);
    std::optional<uint64_t> count;
    if (slash != std::string::npos) {
        count = Number(text.substr(slash + 1));
        if (!count) {
            *error = "--shard takes K/N, env or env/N, not '" + text + "'";
            return std::nullopt;
        }
    }
    Shard shard;
    if (first == "env") {
        std::optional<EnvShard> given = FromEnvironment(env, error);
        if (!given) {
            *error = "--shard " + text + ": " + *error;
            return std::nullopt;
        }
        // Only a missing count is caught here; "env/0" does give one and is refused by the range
        // check below.
        if (!count && given->count == 0) {
            *error = "--shard " + text + ": " + given->from +
                     " gives the index but nothing gives the count; " + "say it as --shard env/N";
            return std::nullopt;
        }
        shard.index = given->index;
        shard.count = count ? *count : given->count;
        if (shard.count == 0 || shard.index >= shard.count || shard.count > kMostShards) {
            *error = "--shard " + text + ": " + given->from + " gives index " + std::to_string(shard.index) +
                     " of " + std::to_string(shard.count) + " shards";
            return std::nullopt;
        }
        return shard;
    }
    std::optional<uint64_t> k = Number(first);
    if (!k || !count) {
        *error = "--shard takes K/N, env or env/N, not '" + text + "'";
        return std::nullopt;
    }
    // K counts from 1, so 0 is refused before the subtraction below; 3/4 becomes index 2 of 4.
    if (*count == 0 || *count > kMostShards || *k == 0 || *k > *count) {
        *error = "--shard K/N needs 1 <= K <= N <= " + std::to_string(kMostShards) + ", not '" + text + "'";
        return std::nullopt;
    }
    shard.index = *k - 1;
    shard.count = *count;
    return shard;
}

} // namespace qxsim::sweep
