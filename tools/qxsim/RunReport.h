// qxsim run --report FILE.html: one run in one self-contained HTML file, to read in any browser
// or send to a colleague. The versions before and after, the plan of the card in the slot, every
// frame on a timeline (its time, meaning and bar, the picture itself inside the file), the updater
// windows with their results, the debug output and the final screen.
#pragma once

#include "PlanPrediction.h"
#include "RunDevice.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace qxsim {

struct RunReportInput {
    nlohmann::json run;                  // the run as run --json has it
    const RunOutcome* outcome = nullptr; // its frames, written as PNG files
    std::string debug;                   // the device's debug output
    const Plan* plan = nullptr;          // the plan made before the run, if one was
};

// The report as HTML text; false with a reason naming the frame that could not be read.
bool RunReportHtml(const RunReportInput& in, std::string& html, std::string* error);
// Writes it to `file` whole (nothing half-written on failure).
bool WriteRunReport(const std::filesystem::path& file, const RunReportInput& in, std::string* error);

} // namespace qxsim
