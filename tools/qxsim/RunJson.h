// qxsim run --json: a run as one JSON object (docs/json/qxsim-run.md).
#pragma once

#include "CardFolder.h"
#include "RunDevice.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace qxsim {

nlohmann::json InstalledJson(const InstalledVersions& installed);

nlohmann::json RunJson(const std::string& dir, const RunOutcome& outcome, const InstalledVersions& before,
                       const InstalledVersions& after);

} // namespace qxsim
