// The inspector's report as JSON, for scripts that check packages before they go onto a card; its
// fields are described in docs/json/qxpkg-package-report.md.
#pragma once

#include "tools/qxpkg/PackageReport.h"

#include <nlohmann/json.hpp>

#include <string>

namespace qxpkg {

nlohmann::ordered_json InspectionJson(const std::string& file, const Inspection& inspection);

} // namespace qxpkg
