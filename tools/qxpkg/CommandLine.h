// The words of one qxpkg command: "--name VALUE" options, flags and plain words.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qxpkg {

struct CommandLine {
    std::map<std::string, std::string> options; // by long name
    std::vector<std::string> words;             // the words that are no option
    bool help = false;

    bool Has(const std::string& name) const { return options.contains(name); }
    const std::string& Get(const std::string& name) const { return options.at(name); }
};

// Parses `args` against the long names of the options that take a value ("-o" is "--output").
// nullopt with `error` set for an unknown option, a missing value or an option given twice.
std::optional<CommandLine> ParseCommandLine(std::span<char* const> args,
                                            std::span<const std::string_view> names, std::string* error);

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitDamaged = 1; // inspect: the package is damaged
constexpr int kExitUsage = 2;   // bad command line or unusable input

// Writes "qxpkg: MESSAGE" to stderr and returns `code`.
int Fail(const std::string& message, int code = kExitUsage);

} // namespace qxpkg
