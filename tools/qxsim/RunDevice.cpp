#include "RunDevice.h"

#include "ScreenNames.h"
#include "platform/Text.h"

#include "app/Program.h"
#include "platform/Power.h"
#include "sim/BatteryDriver.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace qxsim {

namespace {

bool ParseMs(const std::string& text, uint64_t& value) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0) {
        return false;
    }
    value = v;
    return true;
}

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) {
            std::fclose(f);
        }
    }
};

} // namespace

bool ParseRunOptions(Args& args, RunSetup& setup, std::string* error) {
    for (bool progress = true; progress && !args.Empty();) {
        progress = false;
        error->clear();
        if (auto key = args.Option("--key", error)) {
            auto action = sim::ParseKey(*key);
            if (!action) {
                *error = "unknown key '" + *key + "' (y, n, enter, esc, f10, shift+K, rshift+K)";
                return false;
            }
            setup.actions.push_back(*action);
            progress = true;
        } else if (!error->empty()) {
            return false;
        } else if (args.Flag("--enter")) {
            setup.actions.push_back(*sim::ParseKey("enter"));
            progress = true;
        } else if (auto out = args.Option("--screens", error)) {
            setup.screensDir = *out;
            progress = true;
        } else if (!error->empty()) {
            return false;
        } else if (auto log = args.Option("--log", error)) {
            setup.logFile = *log;
            progress = true;
        } else if (!error->empty()) {
            return false;
        } else if (auto pct = args.Option("--battery", error)) {
            uint64_t v = 0;
            if (!ParseMs(*pct, v) || v > 100) {
                *error = "--battery needs a percentage from 0 to 100";
                return false;
            }
            setup.batteryPercent = static_cast<int>(v);
            progress = true;
        } else if (!error->empty()) {
            return false;
        } else if (args.Flag("--ac")) {
            setup.acLine = true;
            progress = true;
        } else if (args.Flag("--realtime")) {
            setup.options.clock = platform::Clock::Mode::Real;
            progress = true;
        } else if (auto ms = args.Option("--simulator-window", error)) {
            if (!ParseMs(*ms, setup.options.simulatorWindowUntil)) {
                *error = "--simulator-window needs a number of milliseconds";
                return false;
            }
            progress = true;
        } else if (!error->empty()) {
            return false;
        }
    }
    return true;
}

bool RunDevice(const RunSetup& setup, RunOutcome& outcome, std::string* error, std::FILE* live) {
    std::unique_ptr<std::FILE, FileCloser> log;
    sim::RunOptions options = setup.options;
    options.screensDir = setup.screensDir;
    if (!setup.logFile.empty()) {
        log.reset(std::fopen(setup.logFile.c_str(), "w"));
        if (!log) {
            *error = "cannot write " + setup.logFile.string() + ": " + std::strerror(errno);
            return false;
        }
        options.debugEcho = log.get();
    }
    // Each new screen, each change of the bar and each updater window as they happen.
    int shown = 0;
    int bar = -1;
    options.onFrame = [&](const sim::Frame& f) {
        if (f.screenBitmap != 0 && f.screenBitmap != shown) {
            shown = f.screenBitmap;
            bar = f.progress;
            if (live != nullptr) {
                std::fprintf(live, "%8llu ms  screen %d  %.*s%s\n", static_cast<unsigned long long>(f.time),
                             f.screenBitmap, static_cast<int>(ScreenMeaning(f.screenBitmap).size()),
                             ScreenMeaning(f.screenBitmap).data(),
                             f.progress >= 0 ? ("  [bar " + std::to_string(f.progress) + "]").c_str() : "");
            }
            outcome.screens.push_back({f.time, f.screenBitmap, f.progress, f.progress});
        } else if (f.screenBitmap != 0 && f.progress >= 0 && f.progress != bar) {
            bar = f.progress;
            if (live != nullptr) {
                std::fprintf(live, "%8llu ms            bar %d\n", static_cast<unsigned long long>(f.time),
                             bar);
            }
            ScreenShown& s = outcome.screens.back();
            s.barLow = s.barLow < 0 ? bar : std::min(s.barLow, bar);
            s.barHigh = std::max(s.barHigh, bar);
        }
        if (live != nullptr) {
            std::fflush(live);
        }
    };
    options.onModal = [&](const sim::ModalWindow& m) {
        if (live == nullptr) {
            return;
        }
        std::string caption = platform::WideToUtf8(m.caption);
        if (m.ended) {
            std::fprintf(live, "%8llu ms  updater \"%s\" ended with %lld\n",
                         static_cast<unsigned long long>(m.closed), caption.c_str(),
                         static_cast<long long>(m.result));
        } else {
            std::fprintf(live, "%8llu ms  updater \"%s\" opened\n", static_cast<unsigned long long>(m.opened),
                         caption.c_str());
        }
        std::fflush(live);
    };
    auto device = sim::Device::Boot(setup.deviceDir, options, error);
    if (!device) {
        return false;
    }
    sim::BatteryDriver& battery = device->Hw().Battery();
    if (setup.batteryPercent || setup.acLine) {
        battery.Set(setup.acLine ? AC_LINE_ONLINE : battery.AcLine(), battery.Flag(),
                    setup.batteryPercent ? static_cast<BYTE>(*setup.batteryPercent) : battery.Percent());
    }
    for (const sim::UserAction& a : setup.actions) {
        device->User().Add(a);
    }
    outcome.report = device->Run(setup.program ? setup.program : RunUpdateProgram);
    outcome.screensDir = setup.screensDir.string();
    std::string pngError;
    if (!device->Screens().WriteFinal(&pngError)) {
        *error = pngError;
        return false;
    }
    if (!device->Screens().Error().empty()) {
        *error = device->Screens().Error();
        return false;
    }
    return true;
}

void PrintOutcome(const RunOutcome& outcome, std::FILE* out) {
    for (const sim::ModalWindow& m : outcome.report.modals) {
        if (!m.ended) {
            std::fprintf(out, "%8llu ms  updater \"%s\" still open on its result mark\n",
                         static_cast<unsigned long long>(outcome.report.endTime),
                         platform::WideToUtf8(m.caption).c_str());
        }
    }
    std::fprintf(out, "%8llu ms  %s, %zu frames%s%s\n",
                 static_cast<unsigned long long>(outcome.report.endTime),
                 outcome.report.returned ? "the program ended" : "waiting for the user",
                 outcome.report.frames, outcome.screensDir.empty() ? "" : " in ", outcome.screensDir.c_str());
    std::fprintf(out, "final screen %d\n", outcome.report.finalScreen);
}

} // namespace qxsim
