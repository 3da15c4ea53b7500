// qxsim sweep: power cuts and faults at every operation of a full update, each followed by the
// checks of what the device's start-up needs, a recovery run and the checks again.
#include "Commands.h"
#include "DeviceChecks.h"
#include "DryBoot.h"
#include "RunDevice.h"

#include "device/DeviceContext.h"
#include "sim/DeviceMaker.h"
#include "sim/FaultPlan.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qxsim {

const char* const kSweepHelp =
    "usage: qxsim sweep [DIR] [--jobs N] [--sample N] [--seed S] [--case ID] [--list]\n"
    "\n"
    "Cuts the power before, during (torn) and after each write-like operation of a full update, fails\n"
    "each NAND write once and for good, fails each read of the card once and flips a bit in each, and\n"
    "pulls the card before each read of it, on copies of the device folder DIR (which must hold a card\n"
    "with packages), or of a fresh sample device with newer packages of all four components (as qxsim\n"
    "demo makes) when DIR is not given. A torn operation keeps half of its sectors (a NAND write of\n"
    "several) or bytes (cut-torn-N), the first one only (cut-torn1-N) or all but the last one\n"
    "(cut-tornlast-N). A pulled card (pull-card-N) is gone from operation N to the end of the run.\n"
    "A clean run first counts the operations. After each fault the device folder is checked (boot\n"
    "block, OS copy in use, MCU firmware, no damaged image or file that reads as installed, SYSTEM.BOX),\n"
    "then the tool runs again with the same card and no fault, the user answering Y, and must end on\n"
    "screen 156 or 154 with every component at the package version. The table ends with the runs\n"
    "per second (wall time) on the jobs used.\n"
    "\n"
    "  --jobs N     cases run at once (default: one per core)\n"
    "  --sample N   only the cases on the boot block, the OS copy switch, the version files and\n"
    "               SYSTEM.BOX, the card pulled before the first read of each package, and N\n"
    "               others picked with the seed\n"
    "  --seed S     the seed of the sample and of the bits flipped (default 1)\n"
    "  --case ID    runs one case (as the table names it) and says what it found\n"
    "  --list       lists the operations of the clean run and the ids of their cases, and stops\n"
    "\n"
    "The device folder itself is never changed; the copies go into the host's temporary folder\n"
    "(TMPDIR). Progress goes to stderr, the table to stdout.\n"
    "\n"
    "exit status: 0 when every case passed, 1 when one failed, 2 for bad input.\n";

namespace {

// Scrambles a number with shifts and multiplications that wrap at 64 bits. It keeps no state and
// uses no library generator, so the same seed gives the same sample and the same flipped bits on
// every host.
uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::optional<uint64_t> ParseCount(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // The minus sign needs its own test: strtoull accepts "-1" and returns the largest 64-bit
    // number without an error.
    if (text.empty() || *end != '\0' || errno != 0 || text[0] == '-') {
        return std::nullopt;
    }
    return v;
}

// Runs `body` in a child process and waits for it; the child's exit status, or -1.
template <class F> int InChild(F&& body, bool quiet) {
    // Text still in the buffers would be copied into the child by fork and could be printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        if (quiet) {
            // Both streams are redirected in the child, so the parent's output is untouched.
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        int code = body();
        std::fflush(stdout);
        // _exit runs no exit handlers or destructors that the child has inherited from the parent.
        // It does not flush stdio either, hence the call just before it.
        _exit(code);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    // A child killed by a signal has no exit status and gives -1. A status has eight bits, so
    // callers have to fit their result into 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Where a pulled card's folder waits, outside the device folder `dir`, until it goes back in.
fs::path PulledCard(const fs::path& dir) {
    // For /t/case-3 this is /t/case-3-card-pulled: next to the device folder, so pulling is a
    // plain rename within one parent folder, and a copy or check of the device does not see it.
    return dir.parent_path() / (dir.filename().string() + "-card-pulled");
}

// Puts a card pulled from the device folder `dir` back in.
void PutCardBack(const fs::path& dir) {
    std::error_code ec;
    // Does nothing when no card was pulled, so it can be called after any kind of fault.
    if (fs::is_directory(PulledCard(dir), ec)) {
        fs::rename(PulledCard(dir), dir / "card", ec);
    }
}

// One run of the tool on `dir` with the user answering Y and the fault layer's plan. Returns the
// final screen; the trace goes to `traceFile` when given.
int RunWithFaults(const fs::path& dir, std::vector<sim::Fault> plan, const fs::path& traceFile) {
    // The device context is global and outlives a run. A process may run the tool more than once,
    // so each run starts from a fresh one.
    g_devCtx = DeviceContext{};
    RunSetup setup;
    setup.deviceDir = dir;
    setup.actions.push_back(*sim::ParseKey("y"));
    auto faults = std::make_shared<sim::FaultLayer>(std::move(plan));
    // No card/ folder is no card: finds and opens on it fail from here on.
    faults->onPullCard = [dir] {
        // The callback holds its own copy of dir, as the fault layer keeps it beyond this
        // statement. An error of the rename is dropped.
        std::error_code ec;
        fs::rename(dir / "card", PulledCard(dir), ec);
    };
    setup.options.faults = faults;
    RunOutcome outcome;
    std::string error;
    if (!RunDevice(setup, outcome, &error)) {
        std::fprintf(stderr, "sweep: %s\n", error.c_str());
        // 0 is not the number of a screen, so callers that compare with 156 or 154 see a run that
        // could not be carried out as a failure.
        return 0;
    }
    if (!traceFile.empty()) {
        std::ofstream out(traceFile);
        // The target comes last on the line so that ReadTrace can take everything after the third
        // tab as one field, spaces included.
        for (const sim::Operation& op : faults->Trace()) {
            out << op.index << '\t' << sim::OpKindName(op.kind) << '\t' << op.bytes << '\t' << op.target
                << '\n';
        }
    }
    g_devCtx = DeviceContext{};
    return outcome.report.finalScreen;
}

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
        std::getline(fields, target);
        auto k = sim::ParseOpKind(kind);
        if (!k) {
            continue;
        }
        // AllCases and --case use an operation's index as its position in this vector, so the
        // trace has to hold the operations from 0 on, without gaps and in order.
        ops.push_back({std::stoull(index), *k, target, std::stoull(bytes)});
    }
    return ops;
}

// The operations whose every case the sample keeps: the boot area and its flag sector (below the
// image partition), one-sector writes (the OS trailer clears, the DIAG sectors cleared first), the
// version files and SYSTEM.BOX with the temporary file of its rewrite.
bool BootArea(const sim::Operation& op) {
    // Expects the target of a NAND write, which starts with "sectors " and the first sector
    // number; strtoul stops at the first character that is not a digit. Both callers test for a
    // NAND write first, because for another target this would skip eight characters of a file
    // name.
    unsigned long start = std::strtoul(op.target.c_str() + std::strlen("sectors "), nullptr, 10);
    return start < sim::NandLayout::kImagePartitionFirst;
}

bool Essential(const sim::Operation& op) {
    if (op.kind == sim::OpKind::NandWrite) {
        // 512 bytes is one sector.
        return BootArea(op) || op.bytes == 512;
    }
    return op.target.find("version") != std::string::npos ||
           op.target.find("nand2/SYSTEM.") != std::string::npos;
}

// A fault and the operation it hits. The pointer goes into the trace vector, so the trace must
// outlive the cases and must not be changed once they exist.
struct SweepCase {
    sim::Fault fault;
    const sim::Operation* op = nullptr;
};

std::vector<SweepCase> AllCases(const std::vector<sim::Operation>& trace, uint64_t seed) {
    std::vector<SweepCase> cases;
    for (const sim::Operation& op : trace) {
        using sim::CutMode;
        using sim::FaultAction;
        // A read changes nothing on the device, so power cuts are placed just around and inside
        // the other operations.
        if (!sim::IsRead(op.kind)) {
            cases.push_back({{FaultAction::Cut, op.index, CutMode::Before}, &op});
            if (op.Tearable()) {
                // Half, the first unit and all but the last: each only where it keeps another
                // amount than the ones before it.
                std::vector<uint64_t> kept;
                for (sim::TearPoint tear :
                     {sim::TearPoint::Half, sim::TearPoint::First, sim::TearPoint::AllButLast}) {
                    uint64_t keep = sim::TornKeep(op.kind, op.bytes, tear);
                    // If half, first and all but last come to 2, 1 and 3 of four sectors, there
                    // are three torn cases. With two sectors each of them keeps one, so a single
                    // torn case remains.
                    if (std::find(kept.begin(), kept.end(), keep) == kept.end()) {
                        kept.push_back(keep);
                        sim::Fault torn{FaultAction::Cut, op.index, CutMode::Torn};
                        torn.tear = tear;
                        cases.push_back({torn, &op});
                    }
                }
            }
            cases.push_back({{FaultAction::Cut, op.index, CutMode::After}, &op});
        }
        // The card pulled before each read of it and before the operation that follows the last
        // read of a run of them: the moments at which the card is in use or has just been let go.
        bool afterCardRead = op.index > 0 && trace[op.index - 1].kind == sim::OpKind::FileRead &&
                             sim::OnCard(trace[op.index - 1].target);
        if (sim::OnCard(op.target) || afterCardRead) {
            cases.push_back({{FaultAction::PullCard, op.index}, &op});
        }
        // These cases come in addition to the power cuts above, since a NAND write is not a read.
        if (op.kind == sim::OpKind::NandWrite) {
            cases.push_back({{FaultAction::FailOnce, op.index}, &op});
            cases.push_back({{FaultAction::FailForGood, op.index}, &op});
        }
        // Empty reads are left out: they have no bit to flip, and the remainder below would divide
        // by zero.
        if (op.kind == sim::OpKind::FileRead && op.target.starts_with("card/") && op.bytes > 0) {
            cases.push_back({{FaultAction::FailOnce, op.index}, &op});
            sim::Fault flip{FaultAction::FlipBit, op.index};
            // The bit lies within the data read: for 512 bytes it is 0 to 4095. Mixing in the
            // operation's index gives each read its own position for the same seed.
            flip.bit = Mix(seed ^ (op.index << 20)) % (op.bytes * 8);
            cases.push_back({flip, &op});
        }
    }
    return cases;
}

// What one case found. Screen 0 stands for none, as after a power cut.
struct CaseResult {
    bool cut = false;
    int faultScreen = 0;
    int recoveryScreen = 0;
    bool wouldNotStart = false;
    bool damaged = false;
    bool recoveryFailed = false;
    std::string detail;
    // A power cut or an error screen after the fault is no failure in itself. What counts is the
    // state of the device and whether the recovery run repairs it.
    bool Failed() const { return wouldNotStart || damaged || recoveryFailed; }
};

// One case on a copy of `source` in `dir`; the result as one line of tab-separated fields.
std::string RunCase(const fs::path& source, const fs::path& dir, const sim::Fault& fault,
                    const CheckReference& ref, bool verbose) {
    CaseResult r;
    std::string error;
    std::error_code ec;
    // The device folder and the place of a pulled card are both cleared, so that nothing from an
    // earlier case is taken for part of this one.
    fs::remove_all(dir, ec);
    fs::remove_all(PulledCard(dir), ec);
    fs::create_directories(dir, ec);
    if (!CopyDeviceFolder(source, dir, true, &error)) {
        // A case that could not be set up is counted as a failed recovery, so that it cannot pass
        // unnoticed.
        r.recoveryFailed = true;
        r.detail = error;
    } else {
        // The faulty run needs a process of its own, because a simulated power cut ends the
        // process with kPowerCutExit. The device folder on disk is then all that is left, as on a
        // real device.
        int code = InChild(
            [&] {
                int screen = RunWithFaults(dir, {fault}, {});
                std::printf("final screen %d\n", screen);
                return screen & 0xFF;
            },
            !verbose);
        r.cut = code == sim::kPowerCutExit;
        r.faultScreen = r.cut ? 0 : code;
        // Checked before the recovery run, which could repair the damage and hide it. The card is
        // still out here if the fault pulled it.
        DeviceCheck after = CheckDevice(dir, ref);
        // The recovery run has the card in again.
        PutCardBack(dir);
        r.wouldNotStart = !after.starts;
        r.damaged = after.damagedInstalled;
        std::string notes;
        for (const std::string& p : after.problems) {
            notes += (notes.empty() ? "" : "; ") + p;
        }
        // An empty plan means no faults, so this run can take place in the current process.
        r.recoveryScreen = RunWithFaults(dir, {}, {});
        DeviceCheck recovered = CheckDevice(dir, ref);
        // Both conditions are needed: the right final screen does not prove that every component
        // is at the package version, and right versions do not prove that the tool ended well.
        r.recoveryFailed = (r.recoveryScreen != 156 && r.recoveryScreen != 154) || !recovered.complete;
        // Adds the state after recovery to the one after the fault, so a device that was broken at
        // either point fails the case.
        r.wouldNotStart = r.wouldNotStart || !recovered.starts;
        r.damaged = r.damaged || recovered.damagedInstalled;
        if (r.recoveryFailed) {
            notes += std::string(notes.empty() ? "" : "; ") + "the recovery run ends on " +
                     std::to_string(r.recoveryScreen) +
                     (recovered.complete ? "" : ", " + recovered.notComplete);
            for (const std::string& p : recovered.problems) {
                notes += "; after recovery: " + p;
            }
        }
        // Problems after the fault are kept in the detail even when the case passes.
        r.detail = notes;
        if (verbose) {
            std::printf("after the fault: %s\n", after.problems.empty() ? "every check passes" : "");
            for (const std::string& p : after.problems) {
                std::printf("  %s\n", p.c_str());
            }
            std::printf("versions after the fault: MCU %s, DIAG %s, OS %s, dictionary %s\n",
                        after.versions.mcu.c_str(), after.versions.diag.c_str(), after.versions.os.c_str(),
                        after.versions.dic.c_str());
            std::printf("recovery run: final screen %d%s\n", r.recoveryScreen,
                        recovered.complete ? ", every component at the package version"
                                           : (", " + recovered.notComplete).c_str());
            for (const std::string& p : recovered.problems) {
                std::printf("  %s\n", p.c_str());
            }
        }
    }
    // The copy goes as soon as the case is done, so disk use follows the number of jobs and not
    // the number of cases.
    fs::remove_all(dir, ec);
    fs::remove_all(PulledCard(dir), ec);
    std::ostringstream line;
    // The flags are written as 0 and 1. Order and number of fields must match ParseResult, with
    // the free text last because it is read to the end of the line.
    line << r.cut << '\t' << r.faultScreen << '\t' << r.recoveryScreen << '\t' << r.wouldNotStart << '\t'
         << r.damaged << '\t' << r.recoveryFailed << '\t' << r.detail;
    return line.str();
}

CaseResult ParseResult(const std::string& line) {
    CaseResult r;
    std::istringstream in(line);
    std::string f[6];
    for (std::string& s : f) {
        std::getline(in, s, '\t');
    }
    std::getline(in, r.detail);
    // The sixth field is empty when the result file is missing or cut short, as when the child was
    // killed. That counts as a failure instead of a case with all flags clear.
    if (f[5].empty()) {
        r.recoveryFailed = true;
        r.detail = "the case's process ended without a result";
        return r;
    }
    r.cut = f[0] == "1";
    r.faultScreen = std::atoi(f[1].c_str());
    r.recoveryScreen = std::atoi(f[2].c_str());
    r.wouldNotStart = f[3] == "1";
    r.damaged = f[4] == "1";
    r.recoveryFailed = f[5] == "1";
    return r;
}

// The card command on `deviceDir`, without its report.
int PutPackagesQuietly(const fs::path& deviceDir) {
    // A child keeps the report of PutPackages off stdout, which is meant for the table, and
    // returns its exit code.
    return InChild([&] { return PutPackages(deviceDir); }, true);
}

} // namespace

int SweepCommand(Args& args) {
    std::string error;
    std::optional<fs::path> given;
    // hardware_concurrency may return 0 when the number of cores is not known; with 0 jobs the
    // case loop could not start anything.
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    std::optional<uint64_t> sample;
    uint64_t seed = 1;
    std::optional<std::string> only;
    bool list = false;
    while (!args.Empty()) {
        // As each Option call reports a missing value through this string, it has to be empty
        // before the chain of tests begins.
        error.clear();
        if (args.Flag("--list")) {
            list = true;
            continue;
        }
        if (auto v = args.Option("--jobs", &error)) {
            auto n = ParseCount(*v);
            if (!n || *n == 0 || *n > 1024) {
                return Fail("sweep: --jobs needs a number from 1 to 1024");
            }
            jobs = static_cast<unsigned>(*n);
        } else if (!error.empty()) {
            return Fail("sweep: " + error);
        } else if (auto v = args.Option("--sample", &error)) {
            sample = ParseCount(*v);
            if (!sample) {
                return Fail("sweep: --sample needs a number");
            }
        } else if (!error.empty()) {
            return Fail("sweep: " + error);
        } else if (auto v = args.Option("--seed", &error)) {
            auto n = ParseCount(*v);
            if (!n) {
                return Fail("sweep: --seed needs a number");
            }
            seed = *n;
        } else if (!error.empty()) {
            return Fail("sweep: " + error);
        } else if (auto v = args.Option("--case", &error)) {
            // Checked here so that a mistyped id is refused before the long clean run. The text
            // itself is kept for the messages.
            if (!sim::ParseCaseId(*v)) {
                return Fail("sweep: unknown case id '" + *v + "'");
            }
            only = *v;
        } else if (!error.empty()) {
            return Fail("sweep: " + error);
        } else if (auto dir = args.Positional(); dir && !given) {
            given = *dir;
        } else {
            return Fail("sweep: unknown option '" + args.Peek() + "'");
        }
    }
    std::error_code ec;
    if (given && (!fs::is_directory(*given, ec) || !fs::is_directory(*given / "card", ec))) {
        return Fail("sweep: " + given->string() + " is not a device folder with a card");
    }
    // Holds the sample device, the clean copy, the cases and their results. It has to stay alive
    // until the last child has ended.
    HostTempFolder work("qxsim-sweep", &error);
    if (work.Path().empty()) {
        return Fail("sweep: " + error);
    }
    fs::path source = given ? *given : work.Path() / "sample";
    if (!given) {
        if (!sim::MakeDevice(source, sim::DeviceOptions{}, &error)) {
            return Fail("sweep: " + error);
        }
        if (PutPackagesQuietly(source) != kExitOk) {
            return Fail("sweep: the sample device's packages could not be made");
        }
    }

    // The clean run: the operations, and the device as a clean update leaves it.
    std::fprintf(stderr, "sweep: clean run\n");
    // What each case is compared with: oldDir is the device before the update, newDir the same
    // device after a clean one.
    CheckReference ref;
    ref.oldDir = source;
    ref.newDir = work.Path() / "clean";
    fs::create_directories(ref.newDir, ec);
    if (!CopyDeviceFolder(source, ref.newDir, true, &error)) {
        return Fail("sweep: " + error);
    }
    const fs::path traceFile = work.Path() / "trace.txt";
    // The clean run is in a child as well, so its memory is gone afterwards and the trace has to
    // come back through a file.
    int cleanScreen = InChild([&] { return RunWithFaults(ref.newDir, {}, traceFile) & 0xFF; }, true);
    // 154 will not do here, although a recovery may end on it: an up-to-date device writes
    // nothing, which leaves no update to interrupt.
    if (cleanScreen != 156) {
        return Fail("sweep: the clean run ends on screen " + std::to_string(cleanScreen) +
                        ", not on the completion screen 156: the card does not update every component",
                    kExitFailure);
    }
    std::vector<sim::Operation> trace = ReadTrace(traceFile);
    if (!ReadVersionsOf(ref.newDir, ref.newVersions, &error)) {
        return Fail("sweep: " + error);
    }
    // Comes after both folders have their final contents and the new versions have been read.
    ref.Load();
    size_t writes = std::count_if(trace.begin(), trace.end(),
                                  [](const sim::Operation& op) { return !sim::IsRead(op.kind); });

    std::vector<SweepCase> cases = AllCases(trace, seed);
    if (list) {
        for (const sim::Operation& op : trace) {
            std::printf("%6llu  %-15.*s %-44s %10llu bytes ", static_cast<unsigned long long>(op.index),
                        static_cast<int>(sim::OpKindName(op.kind).size()), sim::OpKindName(op.kind).data(),
                        op.target.c_str(), static_cast<unsigned long long>(op.bytes));
            for (const SweepCase& c : cases) {
                // Compares addresses, not contents, which works because each case points at its
                // entry in this same trace.
                if (c.op == &op) {
                    std::printf(" %s", sim::CaseId(c.fault).c_str());
                }
            }
            std::printf("\n");
        }
        std::printf("%zu operations, %zu write-like, %zu cases\n", trace.size(), writes, cases.size());
        return kExitOk;
    }
    std::string replay = given ? "qxsim sweep " + given->string() + " --case " : "qxsim sweep --case ";
    if (only) {
        sim::Fault fault = *sim::ParseCaseId(*only);
        // A valid id can still name an operation that this device does not reach; the test keeps
        // the index below within the trace.
        if (fault.op >= trace.size()) {
            return Fail("sweep: the clean run has only " + std::to_string(trace.size()) + " operations");
        }
        const sim::Operation& op = trace[fault.op];
        std::printf("case %s: operation %llu, %.*s %s (%llu bytes)\n", only->c_str(),
                    static_cast<unsigned long long>(op.index),
                    static_cast<int>(sim::OpKindName(op.kind).size()), sim::OpKindName(op.kind).data(),
                    op.target.c_str(), static_cast<unsigned long long>(op.bytes));
        std::string line = RunCase(source, work.Path() / "case", fault, ref, true);
        // Goes through the same text line as the parallel runs, so both ways judge a case alike.
        CaseResult r = ParseResult(line);
        std::printf("%s: %s\n", only->c_str(), r.Failed() ? ("FAILS: " + r.detail).c_str() : "passes");
        return r.Failed() ? kExitFailure : kExitOk;
    }
    if (sample) {
        std::vector<SweepCase> kept, rest;
        // Of the card pulls, the sample keeps those before the first read of each package.
        std::vector<std::string> cardFiles;
        for (const SweepCase& c : cases) {
            // The cases are in the order of the operations, so the first pull seen for a card file
            // is the one before its first read. Pulls placed on the operation after a card read do
            // not count unless that operation is on the card too.
            bool firstRead = c.fault.action == sim::FaultAction::PullCard && sim::OnCard(c.op->target) &&
                             std::find(cardFiles.begin(), cardFiles.end(), c.op->target) == cardFiles.end();
            if (firstRead) {
                cardFiles.push_back(c.op->target);
            }
            // Of a marker sector in the image partition, the sample tears only half of it.
            bool markerTear = c.op->kind == sim::OpKind::NandWrite && c.fault.mode == sim::CutMode::Torn &&
                              c.fault.tear != sim::TearPoint::Half && !BootArea(*c.op);
            bool essential =
                c.fault.action == sim::FaultAction::PullCard ? firstRead : Essential(*c.op) && !markerTear;
            (essential ? kept : rest).push_back(c);
        }
        // A seeded shuffle of the rest, the same on every host.
        for (size_t i = rest.size(); i > 1; --i) {
            std::swap(rest[i - 1], rest[Mix(seed + i) % i]);
        }
        // Asking for more than there are keeps them all.
        rest.resize(std::min<size_t>(rest.size(), *sample));
        kept.insert(kept.end(), rest.begin(), rest.end());
        // Back into the order of the operations, with the case id deciding between cases of one
        // operation, so the report reads along the update and does not depend on the draw.
        std::sort(kept.begin(), kept.end(), [](const SweepCase& a, const SweepCase& b) {
            return a.fault.op != b.fault.op ? a.fault.op < b.fault.op
                                            : sim::CaseId(a.fault) < sim::CaseId(b.fault);
        });
        cases = std::move(kept);
    }

    // The cases, `jobs` child processes at a time; each writes its result line into a file.
    const fs::path results = work.Path() / "results";
    fs::create_directories(results, ec);
    const auto started = std::chrono::steady_clock::now();
    // Maps each running child to its case, since children end in any order. The results go into
    // outcome by case number.
    std::map<pid_t, size_t> running;
    std::vector<CaseResult> outcome(cases.size());
    size_t next = 0, done = 0, failing = 0;
    auto finish = [&](pid_t pid) {
        size_t i = running.at(pid);
        running.erase(pid);
        std::ifstream in(results / std::to_string(i));
        std::string line;
        // If the child left no file, the line stays empty and ParseResult turns it into a failure.
        std::getline(in, line);
        outcome[i] = ParseResult(line);
        failing += outcome[i].Failed() ? 1 : 0;
        ++done;
        std::fprintf(stderr, "\rsweep: %zu/%zu runs, %zu failing ", done, cases.size(), failing);
    };
    while (done < cases.size()) {
        while (running.size() < jobs && next < cases.size()) {
            std::fflush(stdout);
            std::fflush(stderr);
            pid_t pid = fork();
            // A failed fork ends just this round of starting. While other children run, the loop
            // waits for one of them and then tries again; it gives up when none is left.
            if (pid < 0) {
                break;
            }
            if (pid == 0) {
                int null = open("/dev/null", O_WRONLY);
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
                // Ends a case that hangs: after 600 seconds the signal kills the child, no result
                // is written, and the case counts as failed.
                alarm(600);
                // next still has this case's number here, as the parent counts it up in its own
                // memory. The number gives each case its own folder, so cases running side by side
                // do not touch each other's files.
                std::string line = RunCase(source, work.Path() / ("case-" + std::to_string(next)),
                                           cases[next].fault, ref, false);
                // The stream is a temporary and closes at the end of the statement, so the line is
                // on disk before _exit, which would not flush it.
                std::ofstream(results / std::to_string(next)) << line << '\n';
                // Leaves without running destructors: the objects copied by fork, the temporary
                // folder among them, belong to the parent.
                _exit(0);
            }
            running[pid] = next++;
        }
        if (running.empty()) {
            return Fail("sweep: cannot start a process for a case", kExitFailure);
        }
        int status = 0;
        // Waits for whichever child ends first. An error or a process that is not in the map is
        // passed over, and the loop goes round again.
        pid_t pid = waitpid(-1, &status, 0);
        if (pid > 0 && running.count(pid) != 0) {
            finish(pid);
        }
    }
    std::fprintf(stderr, "\n");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    size_t notStart = 0, damaged = 0, failedRecovery = 0;
    // One case can count in several of these rows, so together they may exceed the number of
    // failing cases.
    for (const CaseResult& r : outcome) {
        notStart += r.wouldNotStart ? 1 : 0;
        damaged += r.damaged ? 1 : 0;
        failedRecovery += r.recoveryFailed ? 1 : 0;
    }
    std::printf("| power-cut and fault sweep%s | |\n|---|---|\n", sample ? " (sample)" : "");
    std::printf("| write-like operations of a clean run (W) | %zu |\n", writes);
    std::printf("| operations of a clean run, reads included | %zu |\n", trace.size());
    std::printf("| runs | %zu |\n", cases.size());
    std::printf("| devices that would not start | %zu |\n", notStart);
    std::printf("| damaged images or files that read as installed | %zu |\n", damaged);
    std::printf("| failed recoveries | %zu |\n", failedRecovery);
    std::printf("| jobs | %u |\n", jobs);
    std::printf("| wall time of the runs | %.1f s |\n", seconds);
    // With no cases to run, the time can come out as zero, and the rate is then given as 0.
    std::printf("| runs per second (wall) | %.2f |\n",
                seconds > 0 ? static_cast<double>(cases.size()) / seconds : 0.0);
    if (failing > 0) {
        std::printf("\nfailing cases:\n");
        for (size_t i = 0; i < cases.size(); ++i) {
            if (!outcome[i].Failed()) {
                continue;
            }
            const sim::Operation& op = *cases[i].op;
            // Gives the fault's id, the operation it hit, what was found, and a command line that
            // runs this one case again with its full report.
            std::printf("  %s (%.*s %s): %s\n    replay: %s%s\n", sim::CaseId(cases[i].fault).c_str(),
                        static_cast<int>(sim::OpKindName(op.kind).size()), sim::OpKindName(op.kind).data(),
                        op.target.c_str(), outcome[i].detail.c_str(), replay.c_str(),
                        sim::CaseId(cases[i].fault).c_str());
        }
    }
    return failing == 0 ? kExitOk : kExitFailure;
}

} // namespace qxsim
