// qxsim sweep-report: the results of a sweep run in shards, merged (sweep/Merge.h).
#include "Commands.h"

#include "tools/qxsim/sweep/Merge.h"

#include <cstdio>

namespace qxsim {

const char* const kSweepReportHelp =
    "usage: qxsim sweep-report FILE...\n"
    "\n"
    "Merges the results that qxsim sweep --results wrote, one file a shard (--shard K/N), into the\n"
    "table the sweep would have printed run whole, with its failing cases and the commands that\n"
    "replay them. Checks that every shard of every device state is there once, that they all started\n"
    "from the same device folder and card (a digest of the folder, and the clean update's operations)\n"
    "and ran the same sweep (seed, depth, sample, chains), and that every case of the case list is\n"
    "there exactly once; anything else is listed under \"gaps:\". The wall time is summed over the\n"
    "shards.\n"
    "\n"
    "exit status: 0 when every case is there once and passed, 1 for a failing case or a gap, 2 for a\n"
    "file that cannot be read or a line that is not a sweep's result.\n";

int SweepReportCommand(Args& args) {
    std::vector<std::filesystem::path> files;
    while (!args.Empty()) {
        if (args.Peek().rfind("--", 0) == 0) {
            return Fail("sweep-report: unknown option '" + args.Peek() + "'");
        }
        files.push_back(*args.Positional());
    }
    if (files.empty()) {
        return Fail("sweep-report: no results file given (see qxsim sweep-report --help)");
    }
    return sweep::MergeResults(files, stdout);
}

} // namespace qxsim
