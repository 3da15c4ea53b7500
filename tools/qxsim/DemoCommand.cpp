/*
 * Runs a whole update from start to end on a sample device: it clears the results of an earlier
 * run, makes a device folder, puts packages on its card and boots that same folder twice. The
 * first boot gets one key press and the second none, so the second shows what the first left on
 * the device. A step that fails ends the command at once; otherwise the final screen numbers of
 * the two boots alone decide the exit status.
 */
#include "Commands.h"
#include "RunDevice.h"
#include "sim/DeviceMaker.h"

#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

namespace qxsim {

const char* const kDemoHelp =
    "usage: qxsim demo [--out DIR]\n"
    "\n"
    "Makes a fresh sample device in DIR/device (default out/demo) with every component at 1.00,\n"
    "puts newer packages of all four components on its card (as qxsim card does), and runs the\n"
    "update tool on it with the user answering Y: the whole update runs to the completion screen.\n"
    "Then it boots the device a second time, as the reset switch does, and the tool finds it up to\n"
    "date. Every screen shown goes into DIR/screens (first boot) and DIR/screens-2 (second boot) as\n"
    "PNG files, the device's debug output into DIR/debug.log.\n"
    "\n"
    "exit status: 0 when the update completed and the second boot is up to date, 1 otherwise.\n";

int DemoCommand(Args& args) {
    std::string error;
    std::filesystem::path out = "out/demo";
    if (auto v = args.Option("--out", &error)) {
        out = *v;
    } else if (!error.empty()) {
        return Fail("demo: " + error);
    }
    if (!args.Empty()) {
        return Fail("demo: unknown option '" + args.Peek() + "'");
    }
    // On a first run there is nothing to remove, which remove_all does not count as an error. Each
    // call sets ec anew, so the test below speaks for create_directories only.
    std::error_code ec;
    const std::filesystem::path deviceDir = out / "device";
    const std::filesystem::path screens[] = {out / "screens", out / "screens-2"};
    std::filesystem::remove_all(deviceDir, ec);
    for (const auto& s : screens) {
        std::filesystem::remove_all(s, ec);
    }
    std::filesystem::create_directories(out, ec);
    if (ec) {
        return Fail("demo: cannot create " + out.string() + ": " + ec.message());
    }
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
        // A new setup for each boot keeps the first boot's key out of the second, whose action
        // list stays empty.
        RunSetup setup;
        setup.deviceDir = deviceDir;
        setup.screensDir = screens[boot];
        setup.logFile = out / (boot == 0 ? "debug.log" : "debug-2.log");
        if (boot == 0) {
            setup.actions.push_back(*sim::ParseKey("y"));
        }
        RunOutcome outcome;
        if (!RunDevice(setup, outcome, &error, stdout)) {
            return Fail("demo: " + error);
        }
        PrintOutcome(outcome, stdout);
        std::printf("screens as PNG files in %s, debug output in %s\n", setup.screensDir.c_str(),
                    setup.logFile.c_str());
        finals[boot] = outcome.report.finalScreen;
    }
    // Both boots must end as expected: finals of 156 and 154 give kExitOk, while 156 twice gives
    // kExitFailure, because the second boot did not find the device up to date.
    return finals[0] == 156 && finals[1] == 154 ? kExitOk : kExitFailure;
}

} // namespace qxsim
