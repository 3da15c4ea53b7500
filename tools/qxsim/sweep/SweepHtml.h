// A sweep as one self-contained HTML file (sweep --report, sweep-report --report): the table per
// device state and phase, each failing case with the commands that replay it, and a picture of
// where in the update the cases lie (the operation of their first fault, across) and how they
// ended (the colour).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qxsim::sweep {

// Reads the results files (Results.h) and writes the report to `out` whole; false with a one-line
// reason naming the file that could not be read or written.
bool WriteSweepHtml(const std::vector<std::filesystem::path>& results, const std::filesystem::path& out,
                    std::string* error);

} // namespace qxsim::sweep
