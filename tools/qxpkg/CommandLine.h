// The command lines of the package tool and the artwork tool, through CLI11: help that starts with
// the usage line and ends with the exit status, --version, and every error in one line with exit 2.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace qxpkg {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitDamaged = 1; // inspect: the package is damaged
constexpr int kExitUsage = 2;   // bad command line or unusable input

// Gives `app` its help: "usage: " and `synopsis`, `text` (or else the app's description, which a
// list of commands shows), the options and commands as CLI11 lists them, then `footer` (what the
// exit codes mean).
void SetHelp(CLI::App& app, const std::string& synopsis, const std::string& text, const std::string& footer);

// --version on `app`: "NAME VERSION (for the QX-TM5)".
void SetVersionFlag(CLI::App& app);

// Parses the command line into `app`. nullopt when the command is to run; otherwise the exit code:
// 0 after the help or the version was shown, 2 after one line "NAME: MESSAGE" on stderr.
std::optional<int> ParseCommandLine(CLI::App& app, int argc, const char* const* argv);

// Writes "qxpkg: MESSAGE" to stderr and returns `code`.
int Fail(const std::string& message, int code = kExitUsage);

} // namespace qxpkg
