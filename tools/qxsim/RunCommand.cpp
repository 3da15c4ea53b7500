/*
 * Runs the update tool once on the device folder itself and reports how it ended. The arguments
 * fill a RunSetup, RunDevice prints the screens to stdout as they appear and fills a RunOutcome,
 * and the final screen in it decides the exit status.
 */
#include "Commands.h"
#include "RunDevice.h"

#include <cstdio>
#include <cstdlib>

namespace qxsim {

const char* const kRunHelp =
    "usage: qxsim run DIR [OPTIONS]\n"
    "\n"
    "Boots the device in the device folder DIR once (as after a reset) and runs the update tool\n"
    "on it. The run changes DIR as the device would. It ends when the tool has nothing more to do\n"
    "without the user; the last line says which screen is left on show.\n"
    "\n"
    "options:\n"
    "  --key K               the user presses K when the device waits (y, n, enter, shift+enter,\n"
    "                        esc); may be given more than once, keys are pressed in order\n"
    "  --enter               the same as --key enter\n"
    "  --battery PCT         the battery holds PCT percent (0 to 100) from boot on\n"
    "  --ac                  the AC adapter is plugged in from boot on\n"
    "  --screens OUT         write every screen shown as a PNG file into OUT\n"
    "  --log FILE            write the device's debug output into FILE\n"
    "  --realtime            run on the real clock instead of the simulated one\n"
    "  --simulator-window MS the desktop simulator's window is up for MS ms after boot\n"
    "\n"
    "exit status: 0 when the run ends on the completed or up-to-date screen, 1 on any other\n"
    "screen, 2 for bad input.\n";

int RunCommand(Args& args) {
    auto dir = args.Positional();
    if (!dir) {
        return Fail("run: no device folder given (see qxsim run --help)");
    }
    RunSetup setup;
    setup.deviceDir = *dir;
    std::string error;
    if (!ParseRunOptions(args, setup, &error)) {
        return Fail("run: " + error);
    }
    // ParseRunOptions stops without an error at the first argument it does not know, so what is
    // left over has to be turned into an error here, before the run can change the folder.
    if (!args.Empty()) {
        return Fail("run: unknown option '" + args.Peek() + "'");
    }
    RunOutcome outcome;
    if (!RunDevice(setup, outcome, &error, stdout)) {
        return Fail("run: " + error);
    }
    // Comes after the live output on the same stream, so the line with the final screen is the
    // last one printed.
    PrintOutcome(outcome, stdout);
    // 156 is the completed screen and 154 the up-to-date one. Ending on the failure screen 157, or
    // still waiting at the question 159, gives failure.
    return outcome.report.finalScreen == 156 || outcome.report.finalScreen == 154 ? kExitOk : kExitFailure;
}

} // namespace qxsim
