// For tests: runs a built program as a user does, its standard output and error caught in files
// of a scratch folder, or a piece of the test in a child process with a limit on file sizes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qxtest {

struct ProgramOutcome {
    int exit = -1; // -1: it did not start, or did not end by exiting
    std::string out;
    std::string err;
};

// The whole contents of a file as text; empty when it cannot be read.
std::string ReadText(const std::filesystem::path& file);

// `words` are the program's path and its arguments; `scratch` an existing folder for the streams.
ProgramOutcome RunProgram(const std::vector<std::string>& words, const std::filesystem::path& scratch);

// Runs `body` in a child process in which no file can grow past `bytes` (a write beyond fails as
// on a full disk) and returns the code it returns; -1 when the child did not end by itself.
int RunWithFileSizeLimit(uint64_t bytes, const std::function<int()>& body);

} // namespace qxtest
