/*
 * Turns a RunOutcome and the versions read before and after the run into one JSON object. The HTML
 * report is built from the same object and looks values up by key and by event kind, so a name
 * changed here has to change in RunReport.cpp as well.
 */
#include "RunJson.h"

#include "ScreenNames.h"

#include "platform/Text.h"

namespace qxsim {

namespace {

// A negative value means no bar and becomes null; 0 is a real bar value and stays 0.
nlohmann::json Bar(int value) {
    return value < 0 ? nlohmann::json(nullptr) : nlohmann::json(value);
}

} // namespace

nlohmann::json RunJson(const std::string& dir, const RunOutcome& outcome, const InstalledVersions& before,
                       const InstalledVersions& after) {
    nlohmann::json events = nlohmann::json::array();
    // The events keep the order in which RunDevice recorded them. A kind without a case in the
    // switch would be dropped without a word.
    for (const RunEvent& e : outcome.events) {
        switch (e.kind) {
        case RunEvent::Kind::Screen:
            events.push_back({{"time", e.time},
                              {"kind", "screen"},
                              {"screen", e.screen},
                              {"meaning", std::string(ScreenMeaning(e.screen))},
                              {"bar", Bar(e.bar)}});
            break;
        case RunEvent::Kind::Bar:
            // Bar() is not needed here, as RunDevice records a Bar event only for a value of 0 or
            // more.
            events.push_back({{"time", e.time}, {"kind", "bar"}, {"screen", e.screen}, {"bar", e.bar}});
            break;
        case RunEvent::Kind::UpdaterOpened:
            events.push_back({{"time", e.time}, {"kind", "updater-opened"}, {"caption", e.caption}});
            break;
        case RunEvent::Kind::UpdaterEnded:
            events.push_back(
                {{"time", e.time}, {"kind", "updater-ended"}, {"caption", e.caption}, {"result", e.result}});
            break;
        }
    }
    nlohmann::json updaters = nlohmann::json::array();
    // One entry for each window, where events may hold two. closed and result are null while a
    // window is open, so a result of 0 cannot be mistaken for one that has not come.
    for (const sim::ModalWindow& m : outcome.report.modals) {
        updaters.push_back(
            {{"caption", platform::WideToUtf8(m.caption)},
             {"opened", m.opened},
             {"closed", m.ended ? nlohmann::json(m.closed) : nlohmann::json(nullptr)},
             {"ended", m.ended},
             {"result", m.ended ? nlohmann::json(static_cast<int64_t>(m.result)) : nlohmann::json(nullptr)}});
    }
    const int final = outcome.report.finalScreen;
    // "frames" is a count, not the list of frames. nlohmann::json sorts its keys, so the order
    // written here is not the order in the output.
    return {{"device", dir},
            {"installedBefore", InstalledJson(before)},
            {"installedAfter", InstalledJson(after)},
            {"events", events},
            {"updaters", updaters},
            {"finalScreen", {{"screen", final}, {"meaning", std::string(ScreenMeaning(final))}}},
            {"success", final == 156 || final == 154},
            {"returned", outcome.report.returned},
            {"endTime", outcome.report.endTime},
            {"frames", outcome.report.frames},
            {"screensDir",
             outcome.screensDir.empty() ? nlohmann::json(nullptr) : nlohmann::json(outcome.screensDir)}};
}

} // namespace qxsim
