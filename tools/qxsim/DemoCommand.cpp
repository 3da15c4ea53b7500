/*
 * Makes a sample device in a folder, puts newer packages on it and boots it twice, to show an
 * update and then the up-to-date device. The folder is locked and cleared of an earlier demo's
 * output first. The device keeps its state from the first boot to the second, while each boot
 * writes its own screens, log and report. The exit code compares both final screens at the end.
 */
#include "Commands.h"
#include "DeviceLock.h"
#include "RunDevice.h"
#include "RunJson.h"
#include "RunReport.h"
#include "sim/DeviceMaker.h"
#include "tools/qxpkg/AtomicFile.h"

#include <array>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace qxsim {

namespace {

// Left in the demo's folder, so that a later demo knows the folder for its own and replaces what it
// made there; a folder without it is the user's, and the demo writes nothing into it unless empty.
constexpr const char* kMarker = ".qxsim-demo";
// What a demo makes in its folder, and the only names it removes there.
constexpr std::array<const char*, 7> kMade = {"device",      "screens",     "screens-2",    "debug.log",
                                              "debug-2.log", "report.html", "report-2.html"};

// Judges `out` by symlink_status, which does not follow links, so a link to a folder is refused
// like a plain file. A missing folder is created with its parents; an existing one must be empty
// or hold the marker.
bool PrepareFolder(const fs::path& out, std::string* error) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(out, ec);
    if (fs::exists(status)) {
        if (!fs::is_directory(status)) {
            *error = out.string() + " exists and is not a folder";
            return false;
        }
        const bool mine = fs::exists(out / kMarker, ec);
        if (!mine && !fs::is_empty(out, ec)) {
            *error = out.string() + " is not empty and no demo made it (it holds no " + kMarker +
                     "): give --out a new or empty folder";
            return false;
        }
        if (ec) {
            *error = "cannot read " + out.string() + ": " + ec.message();
            return false;
        }
        // remove_all counts a missing name as success, so what a half-finished demo left clears as
        // well. Files under other names stay.
        for (const char* name : kMade) {
            fs::remove_all(out / name, ec);
            if (ec) {
                *error = "cannot remove " + (out / name).string() + ": " + ec.message();
                return false;
            }
        }
    } else {
        fs::create_directories(out, ec);
        if (ec) {
            *error = "cannot create " + out.string() + ": " + ec.message();
            return false;
        }
    }
    std::string note = "made by qxsim demo; the next demo into this folder replaces " + std::string(kMade[0]);
    for (size_t i = 1; i < kMade.size(); ++i) {
        note += ", " + std::string(kMade[i]);
    }
    note += "\n";
    // Written before the device is made, so a demo that fails later leaves a folder the next one
    // accepts as its own.
    if (!qxpkg::WriteFileAtomically(
            out / kMarker, std::span(reinterpret_cast<const uint8_t*>(note.data()), note.size()), error)) {
        return false;
    }
    return true;
}

} // namespace

int DemoCommand(const DemoArgs& args) {
    std::string error;
    const fs::path out = args.out;
    // Held while the demo replaces what it made there; a folder it makes is held once made.
    auto lock = DeviceLock::Take(out, DeviceLock::Mode::Exclusive, &error);
    if (!lock) {
        return Fail("demo: " + error);
    }
    if (!PrepareFolder(out, &error)) {
        return Fail("demo: " + error);
    }
    // A lock already held must not be taken again: flock treats a second open of the folder as
    // another holder, even in this process, and would refuse it.
    if (!lock->Held() && !(lock = DeviceLock::Take(out, DeviceLock::Mode::Exclusive, &error))) {
        return Fail("demo: " + error);
    }
    const fs::path deviceDir = out / "device";
    const fs::path screens[] = {out / "screens", out / "screens-2"};
    if (!sim::MakeDevice(deviceDir, sim::DeviceOptions{}, &error)) {
        return Fail("demo: " + error);
    }
    std::printf("sample device in %s\n", deviceDir.c_str());
    if (int code = PutPackages(deviceDir); code != kExitOk) {
        return code;
    }
    int finals[2] = {0, 0};
    for (int boot = 0; boot < 2; ++boot) {
        std::printf("\n== boot %d: %s\n", boot + 1,
                    boot == 0 ? "the user answers Y to the start question" : "after the reset switch");
        RunSetup setup;
        setup.deviceDir = deviceDir;
        setup.screensDir = screens[boot];
        setup.logFile = out / (boot == 0 ? "debug.log" : "debug-2.log");
        if (boot == 0) {
            setup.actions.push_back(*sim::ParseKey("y"));
        }
        Plan plan;
        // Versions and plan are read ahead of the run, which changes what is installed; read
        // later, they would describe the updated device.
        auto before = ReadInstalled(deviceDir, &error);
        if (!before || !MakePlan(deviceDir, plan, &error)) {
            return Fail("demo: " + error);
        }
        RunOutcome outcome;
        if (!RunDevice(setup, outcome, &error, stdout)) {
            return Fail("demo: " + error);
        }
        PrintOutcome(outcome, stdout);
        auto after = ReadInstalled(deviceDir, &error);
        if (!after) {
            return Fail("demo: " + error);
        }
        const fs::path reportFile = out / (boot == 0 ? "report.html" : "report-2.html");
        // The report points at `outcome` and `plan`, so both must outlive WriteRunReport.
        RunReportInput report{RunJson(deviceDir.string(), outcome, *before, *after), &outcome, {}, &plan};
        // A log that cannot be read does not stop the demo; the report then goes out without debug
        // text.
        if (auto debug = qxpkg::ReadWholeFile(setup.logFile, &error)) {
            report.debug.assign(debug->begin(), debug->end());
        }
        if (!WriteRunReport(reportFile, report, &error)) {
            return Fail("demo: cannot write the report: " + error);
        }
        std::printf("screens as PNG files in %s, debug output in %s, the report in %s\n",
                    setup.screensDir.c_str(), setup.logFile.c_str(), reportFile.c_str());
        finals[boot] = outcome.report.finalScreen;
    }
    // The first boot updates and ends on 156; the second finds nothing newer and ends on 154. The
    // pair 156, 156 gives kExitFailure, with both reports already written.
    return finals[0] == 156 && finals[1] == 154 ? kExitOk : kExitFailure;
}

} // namespace qxsim
