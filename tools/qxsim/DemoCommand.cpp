#include "Commands.h"
#include "RunDevice.h"
#include "sim/DeviceMaker.h"

#include <cstdio>
#include <system_error>

namespace qxsim {

const char* const kDemoHelp =
    "usage: qxsim demo [--out DIR]\n"
    "\n"
    "Makes a fresh sample device in DIR/device (default out/demo), runs the update tool on it\n"
    "with the user answering Y, and writes every screen shown into DIR/screens.\n";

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
    std::error_code ec;
    std::filesystem::path deviceDir = out / "device";
    std::filesystem::path screens = out / "screens";
    std::filesystem::remove_all(deviceDir, ec);
    std::filesystem::remove_all(screens, ec);
    std::filesystem::create_directories(out, ec);
    if (ec) {
        return Fail("demo: cannot create " + out.string() + ": " + ec.message());
    }
    sim::DeviceOptions options;
    if (!sim::MakeDevice(deviceDir, options, &error)) {
        return Fail("demo: " + error);
    }
    std::printf("sample device in %s\n", deviceDir.c_str());
    RunSetup setup;
    setup.deviceDir = deviceDir;
    setup.screensDir = screens;
    setup.logFile = out / "debug.log";
    setup.actions.push_back(*sim::ParseKey("y"));
    RunOutcome outcome;
    if (!RunDevice(setup, outcome, &error)) {
        return Fail("demo: " + error);
    }
    PrintOutcome(outcome, stdout);
    std::printf("debug output in %s\n", setup.logFile.c_str());
    return kExitOk;
}

} // namespace qxsim
