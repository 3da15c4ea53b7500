#include "Commands.h"
#include "DeviceLock.h"
#include "RunDevice.h"
#include "RunJson.h"

#include "tools/qxsim/sweep/CaseId.h"
#include "tools/qxsim/sweep/CaseRunner.h"

#include <cstdio>
#include <cstdlib>

namespace qxsim {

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

int RunCommand(const RunArgs& args) {
    std::string error;
    auto lock = DeviceLock::Take(args.dir, DeviceLock::Mode::Exclusive, &error);
    if (!lock) {
        return Fail("run: " + error);
    }
    if (args.fault) {
        for (const std::string& o : args.given) {
            if (o != "--fault") {
                return Fail("run: --fault takes no other option, not '" + o + "'");
            }
        }
        return ApplyFault(args.dir, *args.fault);
    }
    RunSetup setup;
    if (!MakeRunSetup(args, setup, &error)) {
        return Fail("run: " + error);
    }
    std::optional<InstalledVersions> before;
    if (args.json) {
        before = ReadInstalled(args.dir, &error);
        if (!before) {
            return Fail("run: " + error);
        }
    }
    RunOutcome outcome;
    if (!RunDevice(setup, outcome, &error, args.json ? nullptr : stdout)) {
        return Fail("run: " + error);
    }
    if (args.json) {
        auto after = ReadInstalled(args.dir, &error);
        if (!after) {
            return Fail("run: " + error);
        }
        std::puts(RunJson(args.dir, outcome, *before, *after).dump().c_str());
    } else {
        PrintOutcome(outcome, stdout);
    }
    return outcome.report.finalScreen == 156 || outcome.report.finalScreen == 154 ? kExitOk : kExitFailure;
}

} // namespace qxsim
