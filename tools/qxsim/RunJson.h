// qxsim run --json: a run as one JSON object (docs/json/qxsim-run.md).
#pragma once

#include "CardFolder.h"
#include "RunDevice.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace qxsim {

// The installed versions as the run's and the plan's JSON give them; the plan writes its keys in
// order (nlohmann::ordered_json).
template <class Json = nlohmann::json> Json InstalledJson(const InstalledVersions& in) {
    return {{"mcu", in.mcu},
            {"diag", in.diag},
            {"os", in.os},
            {"dic", in.dic},
            {"dicName", in.dicName},
            {"pkgPrefix", in.pkgPrefix},
            {"pkgFolder", in.pkgFolder},
            {"dicPending", in.DicPending()}};
}

nlohmann::json RunJson(const std::string& dir, const RunOutcome& outcome, const InstalledVersions& before,
                       const InstalledVersions& after);

} // namespace qxsim
