/*
 * Turns an Inspection into one JSON object whose keys keep the order in which they are set here.
 * Nested lists (checksums, patches with their entries, report fields) are built as arrays first
 * and then put into the object. Keys that have no meaning for a package kind or an entry's action
 * are left out.
 */
#include "tools/qxpkg/ReportJson.h"

#include <ctime>

namespace qxpkg {

namespace {

// "2026-01-03T10:00:00Z"; "" for a time the host cannot show.
std::string UtcTime(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    char text[32] = "";
    // gmtime_r gives null when the year does not fit its field; text then keeps its empty start
    // value.
    if (gmtime_r(&t, &tm) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    }
    return text;
}

} // namespace

nlohmann::ordered_json InspectionJson(const std::string& file, const Inspection& inspection) {
    using Json = nlohmann::ordered_json;
    Json out;
    out["file"] = file;
    out["kind"] = KindName(inspection.kind);
    out["size"] = inspection.size;
    out["sound"] = inspection.Sound();
    // A package without a version gets null, so a script need not tell an empty string from a real
    // one.
    out["version"] = inspection.version.empty() ? Json(nullptr) : Json(inspection.version);
    Json sums = Json::array();
    for (const SumCheck& sum : inspection.sums) {
        // A braced list of pairs that each start with a string becomes a JSON object, not an
        // array.
        sums.push_back({{"name", sum.name},
                        {"stored", sum.stored},
                        {"computed", sum.computed},
                        {"holds", sum.Holds()},
                        {"where", sum.where}});
    }
    out["sums"] = sums;
    // Other kinds have no "patches" key at all, while a dictionary package without patches has an
    // empty array.
    if (inspection.kind == PackageKind::Dic) {
        Json patches = Json::array();
        for (const PatchReport& patch : inspection.patches) {
            Json entries = Json::array();
            for (const EntryReport& e : patch.entries) {
                Json entry = {{"action", e.action},
                              {"path", e.path},
                              {"offset", e.offset},
                              {"record_sum_holds", e.recordHolds}};
                // A delete entry carries no size, time or data sum keys, so readers must look at
                // "action" before they use them.
                if (e.action != "delete") {
                    entry["size"] = e.size;
                    entry["modified"] = UtcTime(e.modified);
                    entry["data_sum_holds"] = e.dataHolds;
                }
                entries.push_back(entry);
            }
            patches.push_back({{"version", patch.version},
                               {"base", patch.base},
                               {"model", patch.model},
                               {"offset", patch.offset},
                               {"record_sum_holds", patch.recordHolds},
                               {"entries", entries}});
        }
        out["patches"] = patches;
    }
    Json fields = Json::array();
    // An array of name and value pairs keeps the report's order and would keep a name that occurs
    // twice, which an object would not.
    for (const auto& [name, value] : inspection.fields) {
        fields.push_back({{"name", name}, {"value", value}});
    }
    out["report"] = fields;
    out["problems"] = inspection.problems;
    out["warnings"] = inspection.warnings;
    return out;
}

} // namespace qxpkg
