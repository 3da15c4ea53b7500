// The qxpkg commands. Each takes the words after its name and returns the exit code.
#pragma once

#include <span>

namespace qxpkg {

int McuCommand(std::span<char* const> args);
int DiagCommand(std::span<char* const> args);
int OsCommand(std::span<char* const> args);
int DicCommand(std::span<char* const> args);
int DicChainCommand(std::span<char* const> args);
int InspectCommand(std::span<char* const> args);

} // namespace qxpkg
