// One run of the update tool on a device folder, as the run and demo commands do it.
#pragma once

#include "Commands.h"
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

// What a run showed, in order: a new screen (its bitmap id, and the bar's value or -1), a change of
// the bar on it, an updater window opened, or one that ended (with its result).
struct RunEvent {
    enum class Kind { Screen, Bar, UpdaterOpened, UpdaterEnded };
    Kind kind;
    uint64_t time;
    int screen = 0; // the screen bitmap on show
    int bar = -1;   // the bar's value, -1 when none shows
    std::string caption;
    int64_t result = 0;
};

// One frame kept, as the recorder wrote it (file empty when no screens folder was given).
struct FrameKept {
    uint64_t time;
    int screen;
    int bar;
    std::filesystem::path file;
};

struct RunOutcome {
    sim::RunReport report;
    std::vector<FrameKept> frames;
    std::vector<ScreenShown> screens;
    std::vector<RunEvent> events;
    std::string screensDir;
};

// The run's setting from what the command line gave; false with a reason for a bad value.
bool MakeRunSetup(const RunArgs& args, RunSetup& setup, std::string* error);
// Removes from `dir` the frames that a run wrote there before (by their names: screen-*.png as the
// recorder numbers them, final.png), so that the folder shows only the frames of the coming run.
// Nothing else in `dir` is touched. False with a reason naming the file that would not go.
bool ClearFrames(const std::filesystem::path& dir, std::string* error);
// Runs the device once; with `live`, prints each screen, bar change and updater window there as it
// comes.
bool RunDevice(const RunSetup& setup, RunOutcome& outcome, std::string* error, std::FILE* live = nullptr);
// The end of a run: updaters left open, the end time, the frames written, and as the last line
// "final screen N".
void PrintOutcome(const RunOutcome& outcome, std::FILE* out);

} // namespace qxsim
