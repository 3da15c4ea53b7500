// The qxsim commands, each on what its command line gave (CommandLine.h parses it). Values are kept
// as typed; each command checks its own, so that its errors name them as the user wrote them.
#pragma once

#include "CommandLine.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qxsim {

using Text = std::optional<std::string>; // an option's value; none when not given

struct InitArgs {
    std::string dir;
    Text mcu, diag, os, dic, prefix, folder, seed, dictionary, layout;
    // Public key files of the package tool the device is to trust.
    std::vector<std::string> trust;
};

struct CardArgs {
    std::string dir;
    Text mcu, diag, os, dic, only, damage;
};

struct PutArgs {
    std::string dir;
    std::vector<std::string> files;
};

struct PlanArgs {
    std::optional<std::string> dir;
    bool json = false;
};

struct RunArgs {
    std::string dir;
    std::vector<std::string> keys; // in the order given (--enter as "enter")
    Text battery, screens, log, simulatorWindow, fault, report;
    bool ac = false;
    bool realtime = false;
    bool json = false;
    std::vector<std::string> given; // the options given, in order (for --fault, which takes none)
};

struct DemoArgs {
    std::string out = "out/demo";
};

struct SweepArgs {
    std::optional<std::string> dir;
    Text state, jobs, sample, seed, depth, second, chains, shard, results, only, report;
    std::vector<std::string> makeState; // S DIR
    bool list = false;
    bool json = false;
    bool quiet = false;
};

struct ServeArgs {
    std::string dir;
    Text host, port;
    bool realtime = false;
    bool open = false;
};

struct SweepReportArgs {
    std::vector<std::string> files;
    Text report;
};

int InitCommand(const InitArgs& args);
int CardCommand(const CardArgs& args);
int PutCommand(const PutArgs& args);
int PlanCommand(const PlanArgs& args);
int RunCommand(const RunArgs& args);
int DemoCommand(const DemoArgs& args);
int SweepCommand(const SweepArgs& args);
int SweepReportCommand(const SweepReportArgs& args);
int ServeCommand(const ServeArgs& args);

// The card command on `deviceDir` with `options`, as if typed: the sample packages, newer than what
// is installed unless the options say otherwise.
int PutPackages(const std::filesystem::path& deviceDir, const std::vector<std::string>& options = {});

// The sweep's help names its device states.
std::string SweepStates();

} // namespace qxsim
