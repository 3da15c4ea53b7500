// qxsim sweep-report: the results of a sweep run in shards, merged (sweep/Merge.h).
#include "Commands.h"

#include "tools/qxsim/sweep/Merge.h"

#include <cstdio>

namespace qxsim {

int SweepReportCommand(const SweepReportArgs& args) {
    std::vector<std::filesystem::path> files(args.files.begin(), args.files.end());
    return sweep::MergeResults(files, stdout);
}

} // namespace qxsim
