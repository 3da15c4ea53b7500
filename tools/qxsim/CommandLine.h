// qxsim's command line: its subcommands, their options and help (CLI11), and the exit codes every
// command shares.
#pragma once

#include <string>
#include <vector>

namespace qxsim {

// Exit codes of every command.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1; // the run ended on a screen that is not a success
constexpr int kExitUsage = 2;   // bad command line or unusable input

// Prints "qxsim: MESSAGE" on stderr; gives `code`.
int Fail(const std::string& message, int code = kExitUsage);

// Runs qxsim on a whole command line, words[0] being the program's name; the exit code.
int Main(const std::vector<std::string>& words);

} // namespace qxsim
