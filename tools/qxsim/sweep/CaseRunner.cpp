/*
 * Plays sweep cases on a private copy of a device folder and records whether the device still
 * starts, is damaged or recovers. RunCase follows a given plan, while RunChain chooses each next
 * cut from a counted run of the recovery. Both copy the state first, play the faulted runs one
 * after another on the same folder with checks after each, end with a clean run if all went as
 * planned, and then gather the notes. Each faulted or counted run happens in a child process,
 * which hands back only an exit status and a trace file.
 */
#include "tools/qxsim/sweep/CaseRunner.h"

#include "device/DeviceContext.h"
#include "tools/qxsim/DryBoot.h"
#include "tools/qxsim/RunDevice.h"
#include "tools/qxsim/sweep/Branching.h"
#include "tools/qxsim/sweep/CaseList.h"
#include "tools/qxsim/sweep/Interrupt.h"
#include "tools/qxsim/sweep/StateDigest.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qxsim::sweep {

namespace {

// Runs `body` in a child process with its output thrown away and waits for it; the child's exit
// status, or -1 when it could not be made or did not exit.
template <class F> int InChild(F&& body, bool quiet) {
    // The child inherits unwritten stdio buffers; without these flushes its own flush below would
    // print the parent's pending text a second time.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        if (quiet) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        int code = body();
        std::fflush(stdout);
        // _exit skips the exit handlers and static destructors copied from the parent, and it
        // flushes nothing, hence the flush of stdout before it.
        _exit(code);
    }
    int status = 0;
    if (WaitChild(pid, &status) != pid) {
        return -1;
    }
    // A child ended by a signal has no exit status and gives -1, which RunWithFaults counts as a
    // run that could not be made.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The folder of a case's work where the run after a cut is counted.
constexpr const char* kCount = "count";

// A child's exit status for a run that could not be made: no screen has this number.
constexpr int kNoRun = 0;

// For work/device this is work/device.trace: beside the folder, so the trace never becomes part of
// the device's state.
fs::path TraceFile(const fs::path& dir) {
    return dir.parent_path() / (dir.filename().string() + ".trace");
}

std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) {
        out += (out.empty() ? "" : "; ") + p;
    }
    return out;
}

// Takes what a check found into the result; `when` says after which run.
void Judge(CaseResult& r, const DeviceCheck& check, const std::string& when, std::vector<std::string>& notes,
           std::FILE* verbose) {
    // The flags only ever go from false to true, so a bad check after an early run still marks the
    // case when later checks pass.
    r.wouldNotStart = r.wouldNotStart || !check.starts;
    r.damaged = r.damaged || check.damagedInstalled;
    for (const std::string& p : check.problems) {
        notes.push_back(when + ": " + p);
    }
    if (verbose != nullptr) {
        std::fprintf(verbose, "%s: %s\n", when.c_str(),
                     check.problems.empty() ? "every check passes" : "the checks find");
        for (const std::string& p : check.problems) {
            std::fprintf(verbose, "  %s\n", p.c_str());
        }
        const InstalledVersions& v = check.versions;
        std::fprintf(verbose, "  versions: MCU %s, DIAG %s, OS %s, dictionary %s; OS copy in use %u\n",
                     v.mcu.c_str(), v.diag.c_str(), v.os.c_str(), v.dic.c_str(), check.images.osInUse);
    }
}

// With `branched` the run is made by RunBranching and its whole result goes to the caller;
// otherwise it is a plain run with an empty fault list. The device is checked and judged the same
// way in both cases.
void RunClean(const CaseSetup& setup, const fs::path& dir, CaseResult& r, std::vector<std::string>& notes,
              std::vector<sim::Operation>* trace, BranchedRun* branched = nullptr) {
    RunResult clean;
    if (branched != nullptr) {
        *branched = RunBranching(dir, setup.program);
        // A copy, so moving the trace out of `clean` at the end leaves the caller's result whole.
        clean = branched->run;
        if (!branched->error.empty()) {
            r.recoveryFailed = true;
            notes.push_back("the clean run that branches: " + branched->error);
        }
    } else {
        clean = RunWithFaults(dir, {}, trace != nullptr, setup.program);
    }
    ++r.runs;
    r.recoveryScreen = clean.finalScreen;
    DeviceCheck recovered = CheckDevice(dir, *setup.ref);
    Judge(r, recovered, "after the clean run", notes, setup.verbose);
    // Recovery needs both a final screen of 156 or 154 and a complete device: a run that ends on
    // 156 with one component short of the package version still fails. A failure noted earlier in
    // the case is kept.
    r.recoveryFailed =
        r.recoveryFailed || (clean.finalScreen != 156 && clean.finalScreen != 154) || !recovered.complete;
    if ((clean.finalScreen != 156 && clean.finalScreen != 154) || !recovered.complete) {
        notes.push_back("the clean run ends on " + std::to_string(clean.finalScreen) +
                        (recovered.complete ? "" : ", " + recovered.notComplete));
    }
    if (setup.verbose != nullptr) {
        std::fprintf(setup.verbose, "clean run: final screen %d%s\n", clean.finalScreen,
                     recovered.complete ? ", every component at the package version"
                                        : (", " + recovered.notComplete).c_str());
    }
    if (trace != nullptr) {
        *trace = std::move(clean.trace);
    }
}

// Makes the case's device folder `dir` in `work` the state's: afresh, or in a worker's kept folder
// from what the case before left there (its folders of the device, of a pulled card, its traces).
bool StartCopy(const CaseSetup& setup, const fs::path& dir, CaseResult& r, std::vector<std::string>& notes) {
    std::error_code ec;
    if (!setup.kept) {
        fs::remove_all(setup.work, ec);
    } else {
        // A pulled card left by the case before must go: its name would be taken, and renaming a
        // folder onto one that isn't empty fails, so this case's card would stay in. The device
        // and count folders stay, since RefreshDeviceFolder brings them up to date.
        for (const fs::directory_entry& e : fs::directory_iterator(setup.work, ec)) {
            if (e.path() != dir && e.path().filename() != kCount) {
                fs::remove_all(e.path(), ec);
            }
        }
    }
    fs::create_directories(setup.work, ec);
    std::string error;
    if (!RefreshDeviceFolder(setup.source, dir, CardCopy::Link, &error)) {
        r.recoveryFailed = true;
        notes.push_back(error);
        return false;
    }
    return true;
}

void Finish(const CaseSetup& setup, CaseResult& r, const std::vector<std::string>& notes) {
    r.detail = Join(notes);
    std::error_code ec;
    if (!setup.kept) {
        fs::remove_all(setup.work, ec);
    }
}

// False, with a note, when the state in `dir` is not the one `state` names.
bool SameState(const fs::path& dir, const StateCheck& state, CaseResult& r, std::vector<std::string>& notes) {
    // Both an unreadable state and a different digest fail the case, since the checks that follow
    // would judge some other state than the one asked for.
    StateDigest digest;
    std::string error;
    if (!digest.Load(dir, &error)) {
        notes.push_back(error);
    } else if (digest.Digest() != state.digest) {
        notes.push_back("the state made again is " + digest.Digest() + ", not the " + state.digest +
                        " that the run that branched found");
    } else {
        return true;
    }
    r.recoveryFailed = true;
    return false;
}

// One run of the plan and the checks after it; false when the run did not go as planned.
bool RunPlanned(const CaseSetup& setup, const fs::path& dir, const RunFaults& faults, const std::string& when,
                CaseResult& r, std::vector<std::string>& notes, std::vector<sim::Operation>* trace,
                const StateCheck* state = nullptr) {
    RunResult run = RunWithFaults(dir, faults, trace != nullptr, setup.program);
    ++r.runs;
    // Before the checks and the next run, so that both find the card in its place again.
    PutCardBack(dir);
    const sim::Fault* cut = CutOf(faults);
    if (setup.verbose != nullptr) {
        std::fprintf(setup.verbose, "%s: %s\n", RunId(faults).c_str(),
                     run.cut ? "the power was cut"
                             : ("final screen " + std::to_string(run.finalScreen)).c_str());
    }
    // A planned cut that never comes is a failure of the case, not a pass: with cut-after-203, a
    // run that ends on a screen after 150 operations has tested nothing.
    if (!run.ok || (cut != nullptr && !run.cut)) {
        r.recoveryFailed = true;
        notes.push_back(when + ": " +
                        (!run.ok ? std::string("the run could not be made")
                                 : "the cut at operation " + std::to_string(cut->op) +
                                       " never came: the run ended on screen " +
                                       std::to_string(run.finalScreen)));
        return false;
    }
    // The state as the cut left it: the checks boot the device, which may change it (the MCU ends
    // a pending check), as the next boot does.
    if (state != nullptr && !SameState(dir, *state, r, notes)) {
        return false;
    }
    Judge(r, CheckDevice(dir, *setup.ref), when, notes, setup.verbose);
    if (trace != nullptr) {
        *trace = std::move(run.trace);
    }
    return true;
}

} // namespace

fs::path WorkerFolder(const fs::path& work, unsigned worker) {
    return work / ("worker-" + std::to_string(worker));
}

// For work/device this is work/device-card-pulled. It shares the device's parent folder, so
// pulling the card and putting it back are plain renames.
fs::path PulledCard(const fs::path& dir) {
    return dir.parent_path() / (dir.filename().string() + "-card-pulled");
}

// Does nothing when no card was pulled, so it can follow any run.
void PutCardBack(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(PulledCard(dir), ec)) {
        fs::rename(PulledCard(dir), dir / "card", ec);
    }
}

// One operation a line: index, kind, bytes and target, parted by tabs. ReadTrace depends on this
// order. The kind is printed with an explicit length because a view need not end in a null.
void WriteTrace(std::FILE* out, const std::vector<sim::Operation>& trace) {
    for (const sim::Operation& op : trace) {
        std::fprintf(out, "%llu\t%.*s\t%llu\t%s\n", static_cast<unsigned long long>(op.index),
                     static_cast<int>(sim::OpKindName(op.kind).size()), sim::OpKindName(op.kind).data(),
                     static_cast<unsigned long long>(op.bytes), op.target.c_str());
    }
}

// Expects lines as WriteTrace makes them: std::stoull throws on a field that is no number. A file
// that can't be opened gives an empty trace.
std::vector<sim::Operation> ReadTrace(const fs::path& file) {
    std::vector<sim::Operation> ops;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string index, kind, bytes, target;
        std::getline(fields, index, '\t');
        std::getline(fields, kind, '\t');
        std::getline(fields, bytes, '\t');
        // The target comes last and takes the rest of the line, so spaces in it, as in "a -> b",
        // do no harm.
        std::getline(fields, target);
        // An empty line or an unknown kind is skipped before its numbers are parsed.
        auto k = sim::ParseOpKind(kind);
        if (!k) {
            continue;
        }
        ops.push_back({std::stoull(index), *k, target, std::stoull(bytes)});
    }
    return ops;
}

// The child does the run and the parent reads the outcome from its exit status, so a power cut can
// end the whole process without ending the sweep. The hooks also run in the child: what they
// change in memory is lost to the caller unless they write it out.
RunResult RunWithFaults(const fs::path& dir, const RunFaults& faults, bool traceOut,
                        const std::function<void()>& program, bool quiet, const RunHooks* hooks) {
    const fs::path traceFile = TraceFile(dir);
    int code = InChild(
        [&] {
            // The fork copies the parent's globals, so the context is reset to start each run as a
            // fresh boot.
            g_devCtx = DeviceContext{};
            RunSetup setup;
            setup.deviceDir = dir;
            setup.program = program;
            setup.actions.push_back(*sim::ParseKey("y"));
            auto layer = std::make_shared<sim::FaultLayer>(faults);
            // No card/ folder is no card: finds and opens on it fail from here on.
            layer->onPullCard = [&dir] {
                std::error_code ec;
                fs::rename(dir / "card", PulledCard(dir), ec);
            };
            setup.options.faults = layer;
            // Called before the device starts, while the layer can still be set up; `finish` comes
            // after the run, and its false turns the run into one that could not be made.
            if (hooks != nullptr && hooks->prepare) {
                hooks->prepare(*layer);
            }
            RunOutcome outcome;
            std::string error;
            if (!RunDevice(setup, outcome, &error, quiet ? nullptr : stdout)) {
                std::fprintf(stderr, "qxsim: %s\n", error.c_str());
                return kNoRun;
            }
            if (!quiet) {
                PrintOutcome(outcome, stdout);
            }
            if (hooks != nullptr && hooks->finish && !hooks->finish()) {
                return kNoRun;
            }
            if (traceOut) {
                std::FILE* out = std::fopen(traceFile.c_str(), "w");
                if (out == nullptr) {
                    return kNoRun;
                }
                WriteTrace(out, layer->Trace());
                std::fclose(out);
            }
            // An exit status carries 8 bits, so a screen is told apart only if its number lies in
            // 1 to 255 and differs from sim::kPowerCutExit.
            return outcome.report.finalScreen & 0xFF;
        },
        quiet);
    RunResult r;
    r.cut = code == sim::kPowerCutExit;
    // -1 and 0 mean no run. The cut's status is a valid run without a final screen, and 156 is a
    // run that ended on screen 156.
    r.ok = code > kNoRun;
    r.finalScreen = r.cut || !r.ok ? 0 : code;
    if (traceOut && r.ok && !r.cut) {
        r.trace = ReadTrace(traceFile);
    }
    // Removed whatever the outcome, so a later run can't pick up an old trace.
    std::error_code ec;
    fs::remove(traceFile, ec);
    return r;
}

CaseResult RunCase(const CaseSetup& setup, const CasePlan& plan, CaseTraces* traces,
                   const StateCheck* state) {
    CaseResult r;
    r.id = CaseId(plan);
    std::vector<std::string> notes;
    const fs::path dir = setup.work / "device";
    if (StartCopy(setup, dir, r, notes)) {
        bool planned = true;
        // Each run starts from what the one before left: in cut-after-203/cut-torn-92 the second
        // run boots the device cut at 203, and 92 counts that run's own operations. Only the last
        // run is traced and compared with `state`.
        for (size_t k = 0; k < plan.runs.size() && planned; ++k) {
            const bool last = k + 1 == plan.runs.size();
            std::string when = plan.runs.size() == 1 ? "after the fault" : "after " + RunId(plan.runs[k]);
            planned =
                RunPlanned(setup, dir, plan.runs[k], when, r, notes,
                           traces != nullptr && last ? &traces->lastRun : nullptr, last ? state : nullptr);
        }
        // After a run that did not go as planned there is no clean run, since its result would say
        // nothing about this case.
        if (planned) {
            RunClean(setup, dir, r, notes, traces != nullptr ? &traces->cleanRun : nullptr,
                     state != nullptr ? state->branched : nullptr);
        }
    }
    Finish(setup, r, notes);
    return r;
}

CaseResult RunChain(const CaseSetup& setup, const std::vector<sim::Operation>& update, unsigned length,
                    uint64_t seed) {
    CaseResult r;
    std::vector<std::string> notes;
    const fs::path dir = setup.work / "device";
    const fs::path count = setup.work / kCount;
    CasePlan plan;
    bool planned = StartCopy(setup, dir, r, notes);
    std::vector<sim::Operation> trace = update;
    // Each round cuts the run whose operations `trace` lists, first the update and then each
    // recovery. A chain of length 3 that finds a cut each time makes 3 cut runs, 2 counted ones
    // and the clean run, so 6 runs.
    for (unsigned k = 0; planned && k < length; ++k) {
        std::vector<TraceFault> cuts = Cuts(trace);
        // A run without write-like operations offers no cut; the chain ends early but still gets
        // its clean run.
        if (cuts.empty()) {
            break;
        }
        // Only the fault is copied. The cut's `op` points into `trace`, which is replaced further
        // down.
        plan.runs.push_back({cuts[Mix(seed + k) % cuts.size()].fault});
        planned = RunPlanned(setup, dir, plan.runs.back(), "after " + CaseId(plan), r, notes, nullptr);
        // No count after the last cut, as no further place is needed. Counting on a copy keeps
        // `dir` in the state the next cut run must start from.
        if (planned && k + 1 < length) {
            // The run that recovers from this cut, counted on a copy, gives the next cut's place.
            std::string error;
            if (!RefreshDeviceFolder(dir, count, CardCopy::Link, &error)) {
                r.recoveryFailed = true;
                notes.push_back(error);
                planned = false;
                break;
            }
            RunResult counted = RunWithFaults(count, {}, true, setup.program);
            ++r.runs;
            trace = std::move(counted.trace);
        }
    }
    // Set only now because the plan grows in the loop; a chain that stops early is named by the
    // runs it really tried.
    r.id = CaseId(plan);
    if (planned) {
        RunClean(setup, dir, r, notes, nullptr);
    }
    Finish(setup, r, notes);
    return r;
}

// The detail goes last because it is free text: ParseResult takes the rest of the line for it,
// tabs included. It must not contain a line break.
std::string FormatResult(const CaseResult& r) {
    std::ostringstream line;
    line << r.id << '\t' << r.runs << '\t' << r.wouldNotStart << '\t' << r.damaged << '\t' << r.recoveryFailed
         << '\t' << r.recoveryScreen << '\t' << r.detail;
    return line.str();
}

// Reverses FormatResult: a line with the fields cut-after-203, 2, 0, 0, 0, 156 and an empty detail
// gives two runs, no flag set and screen 156.
CaseResult ParseResult(const std::string& line) {
    CaseResult r;
    std::istringstream in(line);
    std::string f[6];
    for (std::string& s : f) {
        std::getline(in, s, '\t');
    }
    std::getline(in, r.detail);
    r.id = f[0];
    // FormatResult always writes a number for the screen, so an empty sixth field means the line
    // is missing or broken off. That counts as a failed recovery, not as a case without findings.
    if (f[5].empty()) {
        r.recoveryFailed = true;
        r.detail = "the case's process ended without a result";
        return r;
    }
    r.runs = std::strtoull(f[1].c_str(), nullptr, 10);
    r.wouldNotStart = f[2] == "1";
    r.damaged = f[3] == "1";
    r.recoveryFailed = f[4] == "1";
    r.recoveryScreen = std::atoi(f[5].c_str());
    return r;
}

} // namespace qxsim::sweep
