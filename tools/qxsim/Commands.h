#pragma once

#include "Args.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qxsim {

int RunCommand(Args& args);
int InitCommand(Args& args);
int DemoCommand(Args& args);
int CardCommand(Args& args);
int PlanCommand(Args& args);
int SweepCommand(Args& args);
int SweepReportCommand(Args& args);

// The card command on `deviceDir` with `options`, as if typed: the sample packages, newer than what
// is installed unless the options say otherwise.
int PutPackages(const std::filesystem::path& deviceDir, const std::vector<std::string>& options = {});

extern const char* const kRunHelp;
extern const char* const kInitHelp;
extern const char* const kDemoHelp;
extern const char* const kCardHelp;
extern const char* const kPlanHelp;
extern const char* const kSweepReportHelp;
// The sweep's help names its device states.
std::string SweepHelp();

} // namespace qxsim
