/*
 * Runs ParseShard over a table of texts and environments, checking either the shard it gives or a
 * part of the reason it refuses. The environment is a map in each row, read through an EnvReader,
 * so the variables of the machine that runs the tests have no effect.
 */
#include "tools/qxsim/sweep/Shard.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace qxsim::sweep {
namespace {

// The rows fill the members by position, so a new member goes at the end or every row changes.
struct ShardCase {
    std::string text;
    std::map<std::string, std::string> env;
    uint64_t k; // from 1; 0: refused
    uint64_t n;
    std::string error; // a part of the reason, when refused
};

class ShardParseTest : public testing::TestWithParam<ShardCase> {};

TEST_P(ShardParseTest, TakesTheShardOrSaysWhyNot) {
    const ShardCase& c = GetParam();
    // The pointer handed out belongs to the string in the row's map, which outlives the call to
    // ParseShard.
    EnvReader env = [&](const char* name) -> const char* {
        auto it = c.env.find(name);
        return it == c.env.end() ? nullptr : it->second.c_str();
    };
    std::string error;
    std::optional<Shard> shard = ParseShard(c.text, env, &error);
    // 0 can stand for a refusal because an accepted K starts at 1. `n` is not looked at for such a
    // row.
    if (c.k == 0) {
        EXPECT_FALSE(shard) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        return;
    }
    // ASSERT leaves the test here on failure, as the next lines dereference the shard.
    ASSERT_TRUE(shard) << error;
    EXPECT_EQ(shard->index + 1, c.k);
    EXPECT_EQ(shard->count, c.n);
}

// The K/N rows sit on both sides of the limits: 4/4 is the last shard, 5/4 one past it, 0/4 one
// before the first. The Slurm rows without SLURM_ARRAY_TASK_STEP rely on its fallback of 1: task 8
// counted from 1 is index 7, so K is 8. With step 2, task 6 is index 3 and K is 4, while 5 falls
// between two tasks. In the env/2 row index 1 is the last of 2, not the middle one of 3.
INSTANTIATE_TEST_SUITE_P(
    Shards, ShardParseTest,
    testing::Values(
        ShardCase{"1/1", {}, 1, 1, ""}, ShardCase{"3/4", {}, 3, 4, ""}, ShardCase{"4/4", {}, 4, 4, ""},
        ShardCase{"0/4", {}, 0, 0, "1 <= K <= N"}, ShardCase{"5/4", {}, 0, 0, "1 <= K <= N"},
        ShardCase{"1/0", {}, 0, 0, "1 <= K <= N"}, ShardCase{"4", {}, 0, 0, "K/N, env or env/N"},
        ShardCase{"a/4", {}, 0, 0, "K/N"}, ShardCase{"-1/4", {}, 0, 0, "K/N"},
        ShardCase{"1/4/", {}, 0, 0, "K/N"},
        // GoogleTest's style: an index from 0 and the total beside it.
        ShardCase{"env", {{"GTEST_SHARD_INDEX", "0"}, {"GTEST_TOTAL_SHARDS", "3"}}, 1, 3, ""},
        ShardCase{"env", {{"GTEST_SHARD_INDEX", "2"}, {"GTEST_TOTAL_SHARDS", "3"}}, 3, 3, ""},
        ShardCase{"env",
                  {{"GTEST_SHARD_INDEX", "3"}, {"GTEST_TOTAL_SHARDS", "3"}},
                  0,
                  0,
                  "gives index 3 of 3 shards"},
        ShardCase{"env", {{"GTEST_SHARD_INDEX", "x"}}, 0, 0, "GTEST_SHARD_INDEX is 'x'"},
        // A Slurm array 1-8, and one 0-14:2.
        ShardCase{
            "env",
            {{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_COUNT", "8"}},
            1,
            8,
            ""},
        ShardCase{
            "env",
            {{"SLURM_ARRAY_TASK_ID", "8"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_COUNT", "8"}},
            8,
            8,
            ""},
        ShardCase{"env",
                  {{"SLURM_ARRAY_TASK_ID", "6"},
                   {"SLURM_ARRAY_TASK_MIN", "0"},
                   {"SLURM_ARRAY_TASK_STEP", "2"},
                   {"SLURM_ARRAY_TASK_COUNT", "8"}},
                  4,
                  8,
                  ""},
        ShardCase{"env",
                  {{"SLURM_ARRAY_TASK_ID", "5"},
                   {"SLURM_ARRAY_TASK_MIN", "0"},
                   {"SLURM_ARRAY_TASK_STEP", "2"},
                   {"SLURM_ARRAY_TASK_COUNT", "8"}},
                  0,
                  0,
                  "not a task of the array"},
        // A Kubernetes Indexed Job gives the index alone.
        ShardCase{"env/5", {{"JOB_COMPLETION_INDEX", "4"}}, 5, 5, ""},
        ShardCase{"env", {{"JOB_COMPLETION_INDEX", "4"}}, 0, 0, "say it as --shard env/N"},
        ShardCase{"env/4", {{"JOB_COMPLETION_INDEX", "4"}}, 0, 0, "gives index 4 of 4"},
        // The count given beats the one beside the index.
        ShardCase{"env/2", {{"GTEST_SHARD_INDEX", "1"}, {"GTEST_TOTAL_SHARDS", "3"}}, 2, 2, ""},
        ShardCase{"env", {}, 0, 0, "none of GTEST_SHARD_INDEX"}));

} // namespace
} // namespace qxsim::sweep
