#include "Commands.h"
#include "RunDevice.h"

#include "tools/qxsim/sweep/CaseId.h"
#include "tools/qxsim/sweep/CaseRunner.h"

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
    "  --key K               the user presses K when the device waits (y, n, enter, esc, f10,\n"
    "                        shift+K or rshift+K with the left or right Shift key held); may be\n"
    "                        given more than once, keys are pressed in order\n"
    "  --enter               the same as --key enter\n"
    "  --battery PCT         the battery holds PCT percent (0 to 100) from boot on\n"
    "  --ac                  the AC adapter is plugged in from boot on\n"
    "  --screens OUT         write every screen shown as a PNG file into OUT\n"
    "  --log FILE            write the device's debug output into FILE\n"
    "  --realtime            run on the real clock instead of the simulated one\n"
    "  --simulator-window MS the desktop simulator's window is up for MS ms after boot\n"
    "  --fault ID            applies the sweep's case ID to DIR itself and stops: each run of the\n"
    "                        case (runs joined by '/', faults of one run by '+', as qxsim sweep names\n"
    "                        them) boots the device with the user answering Y and the fault layer\n"
    "                        applying its faults, and DIR is left as the last fault left it, for\n"
    "                        qxsim plan, qxpkg inspect or the next run by hand. A card pulled by a\n"
    "                        fault goes back in after its run. Takes no other option.\n"
    "\n"
    "exit status: 0 when the run ends on the completed or up-to-date screen, 1 on any other\n"
    "screen, 2 for bad input. With --fault: 0 when every run went as the case plans it (each\n"
    "planned cut came), 1 when one did not, 2 for bad input.\n";

namespace {

// Each run of the case on the device folder itself, as the sweep makes it.
int ApplyFault(const std::string& dirText, const std::string& id) {
    std::optional<sweep::CasePlan> plan = sweep::ParseCaseId(id);
    if (!plan) {
        return Fail("run: unknown case id '" + id + "' (see qxsim sweep --help)");
    }
    const std::filesystem::path dir = dirText;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(dir / "nand.img", ec)) {
        return Fail("run: no device folder at " + dirText);
    }
    bool planned = true;
    for (size_t k = 0; k < plan->runs.size(); ++k) {
        const sweep::RunFaults& run = plan->runs[k];
        std::printf("== run %zu of %zu: %s\n", k + 1, plan->runs.size(), sweep::RunId(run).c_str());
        sweep::RunResult r = sweep::RunWithFaults(dir, run, false, nullptr, false);
        if (std::filesystem::is_directory(sweep::PulledCard(dir), ec)) {
            sweep::PutCardBack(dir);
            std::printf("the card was pulled during the run; it is back in\n");
        }
        if (!r.ok) {
            return Fail("run: the device in " + dirText + " could not be run", kExitFailure);
        }
        const sim::Fault* cut = sweep::CutOf(run);
        if (r.cut) {
            std::printf("the power was cut\n");
        } else if (cut != nullptr) {
            std::printf("the cut at operation %llu never came: the run ended on screen %d\n",
                        static_cast<unsigned long long>(cut->op), r.finalScreen);
            planned = false;
            break;
        }
    }
    std::printf("%s is left as the fault left it\n", dirText.c_str());
    return planned ? kExitOk : kExitFailure;
}

} // namespace

int RunCommand(Args& args) {
    auto dir = args.Positional();
    if (!dir) {
        return Fail("run: no device folder given (see qxsim run --help)");
    }
    std::string error;
    if (auto id = args.Option("--fault", &error)) {
        if (!args.Empty()) {
            return Fail("run: --fault takes no other option, not '" + args.Peek() + "'");
        }
        return ApplyFault(*dir, *id);
    } else if (!error.empty()) {
        return Fail("run: " + error);
    }
    RunSetup setup;
    setup.deviceDir = *dir;
    if (!ParseRunOptions(args, setup, &error)) {
        return Fail("run: " + error);
    }
    if (!args.Empty()) {
        return Fail(args.Peek() == "--fault" ? std::string("run: --fault takes no other option")
                                             : "run: unknown option '" + args.Peek() + "'");
    }
    RunOutcome outcome;
    if (!RunDevice(setup, outcome, &error, stdout)) {
        return Fail("run: " + error);
    }
    PrintOutcome(outcome, stdout);
    return outcome.report.finalScreen == 156 || outcome.report.finalScreen == 154 ? kExitOk : kExitFailure;
}

} // namespace qxsim
