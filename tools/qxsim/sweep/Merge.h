// The results of a sweep run in shards (Results.h), merged: every shard of every state there once,
// all started from the same device and running the same sweep, every case of the case list there
// exactly once; then the table the sweep would have printed run whole, and its failing cases.
#pragma once

#include <cstdio>
#include <filesystem>
#include <vector>

namespace qxsim::sweep {

// Reads `files`, prints the merged table and the failing cases to `out`, and anything missing,
// twice there or disagreeing under "gaps:". 0 when every case is there once and passed, 1 for a
// failing case or a gap, 2 when a file cannot be read or holds a line that is not a record.
int MergeResults(const std::vector<std::filesystem::path>& files, std::FILE* out);

} // namespace qxsim::sweep
