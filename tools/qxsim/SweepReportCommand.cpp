// qxsim sweep-report: the results of a sweep run in shards, merged (sweep/Merge.h).
#include "Commands.h"

#include "tools/qxsim/sweep/Merge.h"
#include "tools/qxsim/sweep/SweepHtml.h"

#include <cstdio>

namespace qxsim {

int SweepReportCommand(const SweepReportArgs& args) {
    std::vector<std::filesystem::path> files(args.files.begin(), args.files.end());
    const int code = sweep::MergeResults(files, stdout);
    if (args.report && code != kExitUsage) {
        std::string error;
        if (!sweep::WriteSweepHtml(files, *args.report, &error)) {
            return Fail("sweep-report: cannot write the report: " + error);
        }
        std::printf("report in %s\n", args.report->c_str());
    }
    return code;
}

} // namespace qxsim
