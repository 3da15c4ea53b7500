/*
 * Turns a case plan into one line of text and back: '/' stands between runs and '+' between the
 * faults of a run. Parsing also refuses faults in an order that a run could not meet.
 */
#include "tools/qxsim/sweep/CaseId.h"

namespace qxsim::sweep {

namespace {

// Empty parts are kept: "a//b" gives "a", "" and "b", and an empty text gives one empty part. The
// parts point into `text`, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        text = text.substr(at + 1);
    }
}

} // namespace

std::string RunId(const RunFaults& run) {
    std::string id;
    for (const sim::Fault& f : run) {
        id += (id.empty() ? "" : "+") + sim::CaseId(f);
    }
    return id;
}

std::string CaseId(const CasePlan& plan) {
    std::string id;
    for (const RunFaults& run : plan.runs) {
        id += (id.empty() ? "" : "/") + RunId(run);
    }
    return id;
}

// Null for a run without a cut; otherwise it points into `run` and lasts no longer than that.
const sim::Fault* CutOf(const RunFaults& run) {
    for (const sim::Fault& f : run) {
        if (f.action == sim::FaultAction::Cut) {
            return &f;
        }
    }
    return nullptr;
}

std::optional<CasePlan> ParseCaseId(std::string_view id) {
    CasePlan plan;
    for (std::string_view runText : Split(id, '/')) {
        RunFaults run;
        for (std::string_view faultText : Split(runText, '+')) {
            std::optional<sim::Fault> fault = sim::ParseCaseId(faultText);
            if (!fault) {
                return std::nullopt;
            }
            run.push_back(*fault);
        }
        const sim::Fault* cut = nullptr;
        for (const sim::Fault& f : run) {
            if (cut != nullptr) {
                return std::nullopt; // nothing of a run comes after its cut
            }
            if (f.action == sim::FaultAction::Cut) {
                cut = &f;
            }
        }
        // Operation numbers must rise, except that the cut may share the number of the fault
        // before it: 5 then a cut at 5 passes, 5 then another fault at 5 does not, nor does 7 then
        // a cut at 5.
        for (size_t i = 1; i < run.size(); ++i) {
            if (run[i].op <= run[i - 1].op && !(run[i].op == run[i - 1].op && cut == &run[i])) {
                return std::nullopt;
            }
        }
        plan.runs.push_back(std::move(run));
    }
    return plan;
}

} // namespace qxsim::sweep
