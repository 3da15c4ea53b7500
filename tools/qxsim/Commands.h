#pragma once

#include "Args.h"

#include <filesystem>

namespace qxsim {

int RunCommand(Args& args);
int InitCommand(Args& args);
int DemoCommand(Args& args);
int CardCommand(Args& args);
int PlanCommand(Args& args);
int SweepCommand(Args& args);

// The card command on `deviceDir` with its defaults, as if typed: the sample packages, newer than
// what is installed.
int PutPackages(const std::filesystem::path& deviceDir);

extern const char* const kRunHelp;
extern const char* const kInitHelp;
extern const char* const kDemoHelp;
extern const char* const kCardHelp;
extern const char* const kPlanHelp;
extern const char* const kSweepHelp;

} // namespace qxsim
