// One run of the update tool on a device folder, as the run and demo commands do it.
#pragma once

#include "Args.h"
#include "sim/Device.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qxsim {

struct RunSetup {
    std::filesystem::path deviceDir;
    std::filesystem::path screensDir;
    std::filesystem::path logFile;
    std::vector<sim::UserAction> actions;
    std::optional<int> batteryPercent; // the battery's charge from boot on
    bool acLine = false;               // the AC adapter is plugged in from boot on
    sim::RunOptions options;
    // The program the device runs: the update tool unless a test plants another.
    std::function<void()> program;
};

// One screen bitmap as it showed: from when, and the lowest and highest value of the progress bar
// seen over it (-1: no bar).
struct ScreenShown {
    uint64_t time;
    int id;
    int barLow;
    int barHigh;
};

struct RunOutcome {
    sim::RunReport report;
    std::vector<ScreenShown> screens;
    std::string screensDir;
};

// Takes the run options from the front of `args`; false with a reason for a bad one.
bool ParseRunOptions(Args& args, RunSetup& setup, std::string* error);
// Runs the device once; with `live`, prints each screen, bar change and updater window there as it
// comes.
bool RunDevice(const RunSetup& setup, RunOutcome& outcome, std::string* error, std::FILE* live = nullptr);
// The end of a run: updaters left open, the end time, and as the last line "final screen N".
void PrintOutcome(const RunOutcome& outcome, std::FILE* out);

} // namespace qxsim
