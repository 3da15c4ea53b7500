// qxsim: runs the update tool on a simulated device folder, and makes such folders.
#include "Commands.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* const kHelp =
    "usage: qxsim COMMAND [OPTIONS]\n"
    "\n"
    "Runs the QX-TM5 update tool on a simulated device held in a device folder.\n"
    "\n"
    "commands:\n"
    "  init DIR    make a new device folder\n"
    "  card DIR    put a set of newer update packages on the device's card\n"
    "  plan DIR    show what the update tool would do on DIR, changing nothing\n"
    "  run DIR     boot the device in DIR once and run the update tool on it\n"
    "  demo        make a sample device with update packages and run the tool on it\n"
    "  sweep [DIR] cut the power and fail operations at every step of an update, and check\n"
    "              that the device still starts and the next run finishes the job\n"
    "  sweep-report FILE...\n"
    "              merge the results of a sweep run in shards and check that they cover it\n"
    "\n"
    "qxsim COMMAND --help shows a command's options.\n";

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(kHelp, argc < 2 ? stderr : stdout);
        return argc < 2 ? qxsim::kExitUsage : qxsim::kExitOk;
    }
    qxsim::Args args(argc, argv, 2);
    struct Command {
        const char* name;
        int (*run)(qxsim::Args&);
        std::string help;
    };
    const Command commands[] = {{"run", qxsim::RunCommand, qxsim::kRunHelp},
                                {"init", qxsim::InitCommand, qxsim::kInitHelp},
                                {"card", qxsim::CardCommand, qxsim::kCardHelp},
                                {"plan", qxsim::PlanCommand, qxsim::kPlanHelp},
                                {"demo", qxsim::DemoCommand, qxsim::kDemoHelp},
                                {"sweep", qxsim::SweepCommand, qxsim::SweepHelp()},
                                {"sweep-report", qxsim::SweepReportCommand, qxsim::kSweepReportHelp}};
    for (const Command& c : commands) {
        if (std::strcmp(argv[1], c.name) == 0) {
            if (args.Flag("--help") || args.Flag("-h")) {
                std::fputs(c.help.c_str(), stdout);
                return qxsim::kExitOk;
            }
            return c.run(args);
        }
    }
    return qxsim::Fail(std::string("unknown command '") + argv[1] + "' (see qxsim --help)");
}
