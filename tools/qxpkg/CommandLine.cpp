/*
 * Sorts a command's words into options, plain words and a help flag in one pass from left to
 * right, stopping at the first error.
 */
#include "tools/qxpkg/CommandLine.h"

#include <algorithm>
#include <cstdio>

namespace qxpkg {

std::optional<CommandLine> ParseCommandLine(std::span<char* const> args,
                                            std::span<const std::string_view> names, std::string* error) {
    CommandLine line;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string word = args[i];
        if (word == "--help" || word == "-h") {
            line.help = true;
            continue;
        }
        if (word == "-o") {
            word = "--output";
        }
        if (word.size() < 2 || word[0] != '-') {
            line.words.push_back(word);
            continue;
        }
        // A single-dash word other than -o and -h gets an empty name, which none of the commands
        // lists, so it is reported as unknown.
        std::string name = word.starts_with("--") ? word.substr(2) : std::string();
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            *error = "unknown option " + word;
            return std::nullopt;
        }
        if (i + 1 == args.size()) {
            *error = word + " needs a value";
            return std::nullopt;
        }
        // The next word is taken as it is, even with a leading dash: "--seed -3" stores "-3".
        if (!line.options.emplace(name, args[++i]).second) {
            *error = word + " is given twice";
            return std::nullopt;
        }
    }
    return line;
}

int Fail(const std::string& message, int code) {
    std::fprintf(stderr, "qxpkg: %s\n", message.c_str());
    return code;
}

} // namespace qxpkg
