/*
 * Turns command line values into a RunSetup, makes one run of the simulated device and records
 * what it showed. Callbacks set before boot fill the RunOutcome while the program runs: every
 * frame is kept, while screens and events get an entry only when something changes. The debug log
 * and the frames go to the host's disk along the way, and a failure there makes the run fail.
 * RunDevice has to finish before PrintOutcome can sum up the result.
 */
#include "RunDevice.h"

#include "ScreenNames.h"
#include "platform/HostIo.h"
#include "platform/Text.h"

#include "app/Program.h"
#include "platform/Power.h"
#include "sim/BatteryDriver.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <regex>

namespace qxsim {

namespace {

// Parses a decimal number for the battery percentage as well as for milliseconds. errno is cleared
// first because strtoull reports overflow only there, and the end pointer catches trailing text:
// "12x" stops at the x and is refused. Empty text needs its own test, as its end pointer also
// stands on a NUL. On failure value is left as it was.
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

// Closes the log on the early returns. The normal end releases the pointer and calls fclose
// itself, to see its result.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) {
            std::fclose(f);
        }
    }
};

} // namespace

// On failure the setup is left partly filled and must not be run.
bool MakeRunSetup(const RunArgs& args, RunSetup& setup, std::string* error) {
    setup.deviceDir = args.dir;
    for (const std::string& key : args.keys) {
        auto action = sim::ParseKey(key);
        if (!action) {
            *error = "unknown key '" + key + "' (y, n, enter, esc, f10, shift+K, rshift+K)";
            return false;
        }
        setup.actions.push_back(*action);
    }
    if (args.screens) {
        setup.screensDir = *args.screens;
    }
    if (args.log) {
        setup.logFile = *args.log;
    }
    if (args.battery) {
        uint64_t v = 0;
        // 0 and 100 are both accepted, 101 is not. Without the option batteryPercent stays unset,
        // and the device keeps its own charge.
        if (!ParseMs(*args.battery, v) || v > 100) {
            *error = "--battery needs a percentage from 0 to 100";
            return false;
        }
        setup.batteryPercent = static_cast<int>(v);
    }
    setup.acLine = args.ac;
    if (args.realtime) {
        setup.options.clock = platform::Clock::Mode::Real;
    }
    if (args.simulatorWindow && !ParseMs(*args.simulatorWindow, setup.options.simulatorWindowUntil)) {
        *error = "--simulator-window needs a number of milliseconds";
        return false;
    }
    return true;
}

bool ClearFrames(const std::filesystem::path& dir, std::string* error) {
    // The recorder's names: screen-NNNN-NNNNNNms-ID.png (at least four and six digits), final.png,
    // and either with the ".tmp" of a write that did not finish.
    static const std::regex kFrame(R"((screen-[0-9]{4,}-[0-9]{6,}ms-[0-9]+|final)\.png(\.tmp)?)");
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) {
        // A folder that does not exist yet holds no earlier frames, so there is nothing to do.
        if (ec == std::errc::no_such_file_or_directory) {
            return true;
        }
        *error = "cannot read " + dir.string() + ": " + ec.message();
        return false;
    }
    // increment(ec) reports an error where ++ would throw. On an error the iterator becomes the
    // end, so the loop stops and the test after it tells a failed read from a finished one.
    for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        const std::filesystem::path& file = it->path();
        // The whole name has to match: screen-0001-000250ms-156.png goes, my-final.png stays. A
        // folder with a matching name stays too.
        if (!std::regex_match(file.filename().string(), kFrame) || !it->is_regular_file(ec)) {
            continue;
        }
        // remove also gives false when the file is already gone; ec is clear then, and that is no
        // failure.
        if (!std::filesystem::remove(file, ec) && ec) {
            *error = "cannot remove the earlier frame " + file.string() + ": " + ec.message();
            return false;
        }
    }
    if (ec) {
        *error = "cannot read " + dir.string() + ": " + ec.message();
        return false;
    }
    return true;
}

namespace {

// The files the simulated hardware keeps open for writing. One that is there but does not open
// (a folder made read-only) is named with the host's reason; the hardware itself would only find
// its part missing.
bool DeviceFilesOpen(const std::filesystem::path& dir, std::string* error) {
    for (const char* name : {"nand.img", "mcu.bin"}) {
        const std::filesystem::path file = dir / name;
        platform::HostFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
        // A file that is not there passes, and is left for the simulated hardware to find missing.
        if (fd.Get() < 0 && errno != ENOENT) {
            *error = "cannot open " + file.string() + " for reading and writing: " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

} // namespace

// The outcome is appended to, so the caller hands in a fresh one. The steps depend on their order:
// old frames are cleared before new ones come, the callbacks are set before boot, battery and keys
// before the program starts, and the log gets its final name last.
bool RunDevice(const RunSetup& setup, RunOutcome& outcome, std::string* error, std::FILE* live) {
    if (!DeviceFilesOpen(setup.deviceDir, error)) {
        return false;
    }
    std::unique_ptr<std::FILE, FileCloser> log;
    sim::RunOptions options = setup.options;
    options.screensDir = setup.screensDir;
    if (!setup.screensDir.empty() && !ClearFrames(setup.screensDir, error)) {
        return false;
    }
    // The log goes under a name of its own until the run has ended, then takes its name whole: a
    // reader of FILE never meets half a log (after a crash, what was written is in FILE.part).
    std::filesystem::path logPart = setup.logFile;
    // For run.log this gives run.log.part. With no log file asked for, the name is not used.
    logPart += ".part";
    if (!setup.logFile.empty()) {
        log.reset(std::fopen(logPart.c_str(), "w"));
        if (!log) {
            *error = "cannot write " + logPart.string() + ": " + std::strerror(errno);
            return false;
        }
        options.debugEcho = log.get();
    }
    // For the failures after the log was opened: closes it and removes the partial file. Does
    // nothing when there is no log.
    auto dropLog = [&] {
        if (log) {
            log.reset();
            std::error_code ec;
            std::filesystem::remove(logPart, ec);
        }
    };
    // Each new screen, each change of the bar and each updater window as they happen.
    int shown = 0;
    // shown and bar hold the values last reported, 0 and -1 standing for none yet; the frame
    // callback compares against them to find a change.
    int bar = -1;
    // Frames of screen 10 with bar values -1, 0, 0 and 5 give four kept frames, one Screen event
    // and two Bar events (0 and 5), and one ScreenShown with barLow 0 and barHigh 5.
    options.onFrame = [&](const sim::Frame& f) {
        outcome.frames.push_back({f.time, f.screenBitmap, f.progress, f.file});
        if (f.screenBitmap != 0 && f.screenBitmap != shown) {
            shown = f.screenBitmap;
            bar = f.progress;
            if (live != nullptr) {
                // The meaning is printed by its length, as a pointer and a size do not promise a
                // closing NUL.
                std::fprintf(live, "%8llu ms  screen %d  %.*s%s\n", static_cast<unsigned long long>(f.time),
                             f.screenBitmap, static_cast<int>(ScreenMeaning(f.screenBitmap).size()),
                             ScreenMeaning(f.screenBitmap).data(),
                             f.progress >= 0 ? ("  [bar " + std::to_string(f.progress) + "]").c_str() : "");
            }
            outcome.screens.push_back({f.time, f.screenBitmap, f.progress, f.progress});
            outcome.events.push_back({RunEvent::Kind::Screen, f.time, f.screenBitmap, f.progress, {}, 0});
        } else if (f.screenBitmap != 0 && f.progress >= 0 && f.progress != bar) {
            bar = f.progress;
            if (live != nullptr) {
                std::fprintf(live, "%8llu ms            bar %d\n", static_cast<unsigned long long>(f.time),
                             bar);
            }
            outcome.events.push_back({RunEvent::Kind::Bar, f.time, shown, bar, {}, 0});
            // There is an entry to take: this branch is reached only when the bitmap equals shown
            // and is not 0, and the branch above sets shown together with adding a screen.
            ScreenShown& s = outcome.screens.back();
            // A barLow of -1 means no bar so far. Taking the minimum with it would keep it at -1
            // for good, so the first value replaces it.
            s.barLow = s.barLow < 0 ? bar : std::min(s.barLow, bar);
            s.barHigh = std::max(s.barHigh, bar);
        }
        if (live != nullptr) {
            std::fflush(live);
        }
    };
    options.onModal = [&](const sim::ModalWindow& m) {
        std::string caption = platform::WideToUtf8(m.caption);
        // One window can bring two events, an opening and an end; ended picks the kind and which
        // of the two times the event carries.
        outcome.events.push_back({m.ended ? RunEvent::Kind::UpdaterEnded : RunEvent::Kind::UpdaterOpened,
                                  m.ended ? m.closed : m.opened, shown, -1, caption,
                                  static_cast<int64_t>(m.result)});
        if (live == nullptr) {
            return;
        }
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
        dropLog();
        return false;
    }
    sim::BatteryDriver& battery = device->Hw().Battery();
    // Set takes all three values at once, so whatever was not asked for is read back from the
    // driver. With a charge of 40 and no AC option, the line and the flag stay as they were.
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
        dropLog();
        return false;
    }
    // Errors the recorder kept from writing frames surface here, once the run is over.
    if (!device->Screens().Error().empty()) {
        *error = device->Screens().Error();
        dropLog();
        return false;
    }
    // The device was given the log's stream as debugEcho, so it goes before the stream is closed.
    device.reset();
    if (log) {
        // ferror tells of a write that failed earlier in the run, fflush and fclose of the last
        // buffered part. release() keeps FileCloser from closing the stream a second time.
        const bool written = std::fflush(log.get()) == 0 && std::ferror(log.get()) == 0;
        const bool closed = std::fclose(log.release()) == 0;
        std::error_code ec;
        if (!written || !closed) {
            std::filesystem::remove(logPart, ec);
            *error = "cannot write " + logPart.string() + ": " + std::strerror(errno);
            return false;
        }
        // The part file lies beside the log, so the rename stays within one folder and replaces an
        // older log in one step.
        std::filesystem::rename(logPart, setup.logFile, ec);
        if (ec) {
            std::filesystem::remove(logPart, ec);
            *error =
                "cannot rename " + logPart.string() + " to " + setup.logFile.string() + ": " + ec.message();
            return false;
        }
    }
    return true;
}

void PrintOutcome(const RunOutcome& outcome, std::FILE* out) {
    // A window still open has no closing time, so its line carries the end time of the run.
    for (const sim::ModalWindow& m : outcome.report.modals) {
        if (!m.ended) {
            std::fprintf(out, "%8llu ms  updater \"%s\" still open on its result mark\n",
                         static_cast<unsigned long long>(outcome.report.endTime),
                         platform::WideToUtf8(m.caption).c_str());
        }
    }
    // As the folder holds them: a file a frame, and final.png, the last frame again.
    std::fprintf(
        out, "%8llu ms  %s, %zu frames%s%s\n", static_cast<unsigned long long>(outcome.report.endTime),
        outcome.report.returned ? "the program ended" : "waiting for the user", outcome.report.frames,
        outcome.screensDir.empty() ? "" : " and final.png (the last frame again) in ",
        outcome.screensDir.c_str());
    std::fprintf(out, "final screen %d\n", outcome.report.finalScreen);
}

} // namespace qxsim
