/*
 * Takes the device folder's lock and then either replays the runs of a sweep case on that folder
 * or makes one ordinary run. An ordinary run goes from the arguments to a RunSetup, through
 * RunDevice to a RunOutcome, and from there to text, JSON or an HTML report. A run can change the
 * folder, so the plan and the earlier versions are read before it and the later versions after it.
 */
#include "Commands.h"
#include "DeviceLock.h"
#include "RunDevice.h"
#include "RunJson.h"
#include "RunReport.h"
#include "ScratchFolder.h"
#include "tools/qxpkg/AtomicFile.h"

#include "tools/qxsim/sweep/CaseId.h"
#include "tools/qxsim/sweep/CaseRunner.h"

#include <cstdio>
#include <cstdlib>

namespace qxsim {

namespace fs = std::filesystem;

namespace {

// Each run of the case on the device folder itself, as the sweep makes it.
int ApplyFault(const std::string& dirText, const std::string& id) {
    std::optional<sweep::CasePlan> plan = sweep::ParseCaseId(id);
    if (!plan) {
        return Fail("run: unknown case id '" + id + "' (see qxsim sweep --help)");
    }
    const std::filesystem::path dir = dirText;
    std::error_code ec;
    // nand.img marks a device folder. With ec passed, a missing path gives false here instead of
    // an exception.
    if (!std::filesystem::is_regular_file(dir / "nand.img", ec)) {
        return Fail("run: no device folder at " + dirText);
    }
    bool planned = true;
    // The runs share one folder: each starts from what the one before it left there.
    for (size_t k = 0; k < plan->runs.size(); ++k) {
        const sweep::RunFaults& run = plan->runs[k];
        std::printf("== run %zu of %zu: %s\n", k + 1, plan->runs.size(), sweep::RunId(run).c_str());
        sweep::RunResult r = sweep::RunWithFaults(dir, run, false, nullptr, false);
        // Done before r.ok is looked at, so that a failed run does not leave the card out and the
        // next run finds it in place.
        if (std::filesystem::is_directory(sweep::PulledCard(dir), ec)) {
            sweep::PutCardBack(dir);
            std::printf("the card was pulled during the run; it is back in\n");
        }
        if (!r.ok) {
            return Fail("run: the device in " + dirText + " could not be run", kExitFailure);
        }
        const sim::Fault* cut = sweep::CutOf(run);
        // Three cases: the cut came; a cut was planned but the run ended first, which makes the
        // command fail; or no cut was planned, and nothing more is printed.
        if (r.cut) {
            std::printf("the power was cut\n");
        } else if (cut != nullptr) {
            std::printf("the cut at operation %llu never came: the run ended on screen %d\n",
                        static_cast<unsigned long long>(cut->op), r.finalScreen);
            // The later runs build on the state the cut would have left, so they are not made.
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
    // The lock lives to the end of the function, so it covers the fault runs, the version reads
    // and the ordinary run alike.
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
    // A report is made of the plan before the run, the frames and the debug output: those the
    // command line does not ask to keep are kept in a scratch folder until it is written.
    ScratchFolder scratch;
    Plan plan;
    if (args.report) {
        // Told before the run, which would otherwise update the device and then fail.
        const fs::path folder = fs::path(*args.report).parent_path();
        // A bare name such as run.html has an empty parent path, for which the current folder
        // stands in.
        std::error_code ec;
        if (!fs::is_directory(folder.empty() ? fs::path(".") : folder, ec) ||
            fs::is_directory(*args.report, ec)) {
            return Fail(
                "run: cannot write the report " + *args.report + ": " +
                (fs::is_directory(*args.report, ec) ? "it is a folder" : "no folder " + folder.string()));
        }
        if (!MakePlan(args.dir, plan, &error)) {
            return Fail("run: " + error);
        }
        // With both --screens and --log given, nothing needs the scratch folder and none is made.
        if ((setup.screensDir.empty() || setup.logFile.empty()) && !scratch.Make("qxsim-report", &error)) {
            return Fail("run: " + error);
        }
        if (setup.screensDir.empty()) {
            setup.screensDir = scratch.Path() / "screens";
        }
        if (setup.logFile.empty()) {
            setup.logFile = scratch.Path() / "debug.log";
        }
    }
    std::optional<InstalledVersions> before;
    if (args.json || args.report) {
        before = ReadInstalled(args.dir, &error);
        if (!before) {
            return Fail("run: " + error);
        }
    }
    RunOutcome outcome;
    // With --json nothing is printed live, so that stdout carries the JSON object alone.
    if (!RunDevice(setup, outcome, &error, args.json ? nullptr : stdout)) {
        return Fail("run: " + error);
    }
    if (args.json || args.report) {
        auto after = ReadInstalled(args.dir, &error);
        if (!after) {
            return Fail("run: " + error);
        }
        const nlohmann::json run = RunJson(args.dir, outcome, *before, *after);
        if (args.report) {
            RunReportInput report{run, &outcome, {}, &plan};
            // A log that cannot be read leaves the debug section empty; the report is still
            // written.
            if (auto debug = qxpkg::ReadWholeFile(setup.logFile, &error)) {
                report.debug.assign(debug->begin(), debug->end());
            }
            if (!WriteRunReport(*args.report, report, &error)) {
                return Fail("run: cannot write the report: " + error);
            }
        }
        if (args.json) {
            std::puts(run.dump().c_str());
        }
    }
    if (!args.json) {
        // Any string starts with the empty one, so without the second test a run that made no
        // scratch folder would lose its --screens path here.
        if (setup.screensDir.string().starts_with(scratch.Path().string()) && !scratch.Path().empty()) {
            outcome.screensDir.clear(); // the frames are in the report, not in a folder that stays
        }
        PrintOutcome(outcome, stdout);
        if (args.report) {
            std::printf("report in %s\n", args.report->c_str());
        }
    }
    // RunJson tests the same two screens for its "success" value; the exit code and the JSON agree
    // only while both lists match.
    return outcome.report.finalScreen == 156 || outcome.report.finalScreen == 154 ? kExitOk : kExitFailure;
}

} // namespace qxsim
