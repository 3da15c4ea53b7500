// qxsim sweep: the command line of the power-cut sweep (sweep/Sweep.h).
#include "Commands.h"

#include "tools/qxsim/sweep/CaseId.h"
#include "tools/qxsim/sweep/Sweep.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <thread>

namespace fs = std::filesystem;

namespace qxsim {

const char* const kSweepHelp =
    "usage: qxsim sweep [DIR] [--state LIST] [--jobs N] [--sample N] [--seed S] [--depth 1|2]\n"
    "                   [--second K] [--chains N] [--shard K/N|env|env/N] [--results FILE]\n"
    "                   [--case ID] [--list] [--make-state S DIR]\n"
    "\n"
    "Cuts the power and fails operations at every step of an update, on copies of a device state,\n"
    "and checks after each fault what the device's start-up needs (a boot block copy with a valid sum,\n"
    "an OS copy in use that passes its check, the MCU running a whole firmware or in its update mode,\n"
    "no damaged image or file that reads as installed, SYSTEM.BOX old or new with a valid sum); then\n"
    "the tool runs again with the same card and no fault, the user answering Y, and must end on\n"
    "screen 156 or 154 with every component at the package version.\n"
    "\n"
    "Depth 1 is every single fault of the update: the power cut before, during (torn) and after each\n"
    "write-like operation (a torn operation keeps half of its sectors or bytes, cut-torn-N, the first\n"
    "one only, cut-torn1-N, or all but the last, cut-tornlast-N; a NAND sector is never split); each\n"
    "NAND write and each NAND read failed once (fail-once-N) and for good (fail-good-N); each file\n"
    "read failed once; a bit flipped in what each NAND read and each file read brings (flip-N-BIT);\n"
    "the card pulled before each read of it (pull-card-N). Depth 2 adds, for each cut, cuts in the run\n"
    "that recovers from it (cut-after-203/cut-torn-92), and for each failed or flipped read and failed\n"
    "write, cuts later in the same run (fail-once-120+cut-after-305): the K first of them and K more\n"
    "picked with the seed.\n"
    "A chain is up to 5 cuts, each picked in the run that recovers from the one before. The device is\n"
    "checked after every run of a case, not only after the last.\n"
    "\n"
    "The device states (--state, a list separated by commas, or all; default first):\n"
    "%s"
    "DIR, when given, is a device folder with a card that is swept in place of the states; it is never\n"
    "changed.\n"
    "\n"
    "  --jobs N          cases run at once (default: one per core)\n"
    "  --sample N        depth 1: only the cases on the boot area, the one-sector NAND writes (the\n"
    "                    image markers and their clears), the version files and SYSTEM.BOX, the card\n"
    "                    pulled before the first read of each package, and N others picked with the seed\n"
    "  --seed S          the seed of the sample, the picks and the bits flipped (default 1)\n"
    "  --depth D         1 (default) or 2\n"
    "  --second K        depth 2: the K cuts right after each fault of depth 1 and K more picked\n"
    "                    (default 2)\n"
    "  --second all      depth 2: every cut of the update and every cut of the run that recovers\n"
    "                    from it, each distinct state of the device made and recovered once (a failed\n"
    "                    or flipped read or a failed write keeps 2 cuts after it and 2 picked); the\n"
    "                    table counts the distinct states, the failing list names one case of each\n"
    "                    failing state\n"
    "  --chains N        N seeded chains of cuts on each state (default 0)\n"
    "  --shard K/N       runs the K-th of N disjoint parts of the cases, for running one sweep on many\n"
    "                    machines or as the jobs of a batch engine: the cases of depth 1 and the chains\n"
    "                    numbered K-1 modulo N, and the cases of depth 2 that extend them (with\n"
    "                    --second all, the distinct states of the update numbered K-1 modulo N and\n"
    "                    the cases that start with them). env takes K\n"
    "                    (counted from 0 there) from GTEST_SHARD_INDEX, SLURM_ARRAY_TASK_ID or\n"
    "                    JOB_COMPLETION_INDEX, and N from env/N or from GTEST_TOTAL_SHARDS or\n"
    "                    SLURM_ARRAY_TASK_COUNT\n"
    "  --results FILE    writes every case's result to FILE, one JSON object a line (JSON Lines),\n"
    "                    for qxsim sweep-report to merge with those of the other shards (with\n"
    "                    --second all, one for each distinct state of the update, with the cases\n"
    "                    that start with it counted)\n"
    "  --case ID         runs one case on one state (as the table names it) and says what each check\n"
    "                    found\n"
    "  --list            lists the operations of the clean update of one state and the ids of their\n"
    "                    cases, and stops\n"
    "  --make-state S DIR  makes the device folder of state S in DIR (with its card) and stops, for\n"
    "                    replaying a case by hand with qxsim run DIR --fault ID\n"
    "\n"
    "The copies go into the host's temporary folder (TMPDIR). Progress goes to stderr, the table to\n"
    "stdout: per state and depth, the cases made, how many there are of that kind in all, the runs\n"
    "of the tool they took, what failed, and the runs per second (wall time) on the jobs used; for\n"
    "depth 2 with every cut also the distinct states of the device made and recovered.\n"
    "Ctrl-C, SIGTERM or SIGHUP stops the sweep: the cases running are ended and the copies removed.\n"
    "\n"
    "exit status: 0 when every case passed, 1 when one failed, 2 for bad input, 128 + the signal's\n"
    "number when stopped by one.\n";

namespace {

std::optional<uint64_t> ParseCount(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || text[0] == '-') {
        return std::nullopt;
    }
    return v;
}

bool ParseStates(const std::string& list, std::vector<const sweep::DeviceState*>& states,
                 std::string* error) {
    states.clear();
    if (list == "all") {
        for (const sweep::DeviceState& s : sweep::DeviceStates()) {
            states.push_back(&s);
        }
        return true;
    }
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const sweep::DeviceState* s = sweep::FindState(name);
        if (s == nullptr) {
            *error = "unknown device state '" + name + "' (see qxsim sweep --help)";
            return false;
        }
        states.push_back(s);
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return true;
}

} // namespace

std::string SweepHelp() {
    std::string states;
    for (const sweep::DeviceState& s : sweep::DeviceStates()) {
        std::string name = "  " + s.name;
        name.resize(16, ' ');
        states += name + s.what + "\n";
    }
    std::string help = kSweepHelp;
    return help.replace(help.find("%s"), 2, states);
}

int SweepCommand(Args& args) {
    std::string error;
    sweep::SweepOptions options;
    options.jobs = std::max(1u, std::thread::hardware_concurrency());
    options.states = {&sweep::DeviceStates().front()};
    std::optional<std::string> only;
    std::optional<std::pair<std::string, fs::path>> make;
    bool list = false;
    bool statesGiven = false;
    // The options that take a number: name, range, and what the number sets.
    struct Count {
        const char* name;
        uint64_t low, high;
        std::function<void(uint64_t)> set;
    };
    const Count counts[] = {
        {"--jobs", 1, 1024, [&](uint64_t n) { options.jobs = static_cast<unsigned>(n); }},
        {"--sample", 0, UINT32_MAX, [&](uint64_t n) { options.sample = n; }},
        {"--seed", 0, UINT64_MAX, [&](uint64_t n) { options.seed = n; }},
        {"--depth", 1, 2, [&](uint64_t n) { options.depth = static_cast<unsigned>(n); }},
        {"--chains", 0, UINT32_MAX, [&](uint64_t n) { options.chains = n; }},
    };
    while (!args.Empty()) {
        if (args.Flag("--list")) {
            list = true;
            continue;
        }
        error.clear();
        if (auto v = args.Option("--second", &error)) {
            auto n = ParseCount(*v);
            if (*v == "all") {
                options.everyCut = true;
            } else if (!n || *n < 1 || *n > UINT32_MAX) {
                return Fail("sweep: --second needs all or a number from 1 to " + std::to_string(UINT32_MAX));
            } else {
                options.second = *n;
            }
            continue;
        }
        if (!error.empty()) {
            return Fail("sweep: " + error);
        }
        const Count* taken = nullptr;
        for (const Count& c : counts) {
            error.clear();
            if (auto v = args.Option(c.name, &error)) {
                auto n = ParseCount(*v);
                if (!n || *n < c.low || *n > c.high) {
                    return Fail(std::string("sweep: ") + c.name + " needs a number from " +
                                std::to_string(c.low) + " to " + std::to_string(c.high));
                }
                c.set(*n);
                taken = &c;
                break;
            }
            if (!error.empty()) {
                return Fail("sweep: " + error);
            }
        }
        if (taken != nullptr) {
            continue;
        }
        if (auto v = args.Option("--results", &error)) {
            options.results = *v;
        } else if (!error.empty()) {
            return Fail("sweep: " + error);
        } else if (auto v = args.Option("--shard", &error)) {
            auto shard = sweep::ParseShard(
                *v, [](const char* name) { return std::getenv(name); }, &error);
            if (!shard) {
                return Fail("sweep: " + error);
            }
            options.shard = *shard;
        } else if (!error.empty()) {
            return Fail("sweep: " + error);
        } else if (auto v = args.Option("--state", &error)) {
            if (!ParseStates(*v, options.states, &error)) {
                return Fail("sweep: " + error);
            }
            statesGiven = true;
        } else if (!error.empty()) {
            return Fail("sweep: " + error);
        } else if (auto v = args.Option("--case", &error)) {
            if (!sweep::ParseCaseId(*v)) {
                return Fail("sweep: unknown case id '" + *v + "'");
            }
            only = *v;
        } else if (!error.empty()) {
            return Fail("sweep: " + error);
        } else if (auto v = args.Option("--make-state", &error)) {
            auto dir = args.Positional();
            if (!dir) {
                return Fail("sweep: --make-state needs a state and a folder");
            }
            make = {*v, *dir};
        } else if (!error.empty()) {
            return Fail("sweep: " + error);
        } else if (auto dir = args.Positional(); dir && !options.given) {
            options.given = *dir;
        } else {
            return Fail("sweep: unknown option '" + args.Peek() + "'");
        }
    }
    if (make) {
        const sweep::DeviceState* s = sweep::FindState(make->first);
        if (s == nullptr) {
            return Fail("sweep: unknown device state '" + make->first + "' (see qxsim sweep --help)");
        }
        if (!sweep::MakeState(*s, make->second, nullptr, &error)) {
            return Fail("sweep: " + error);
        }
        std::printf("made device state %s in %s\n", s->name.c_str(), make->second.c_str());
        return kExitOk;
    }
    std::error_code ec;
    if (options.given &&
        (!fs::is_directory(*options.given, ec) || !fs::is_directory(*options.given / "card", ec))) {
        return Fail("sweep: " + options.given->string() + " is not a device folder with a card");
    }
    if (options.given && statesGiven) {
        return Fail("sweep: a device folder and --state name two things to sweep; give one");
    }
    if ((only || list) && options.states.size() != 1 && !options.given) {
        return Fail(std::string("sweep: ") + (only ? "--case" : "--list") + " takes one device state");
    }
    if ((only || list) && options.results) {
        return Fail(std::string("sweep: --results records a sweep; ") + (only ? "--case" : "--list") +
                    " writes none");
    }
    if ((only || list) && !options.shard.Whole()) {
        return Fail(std::string("sweep: --shard divides a sweep's cases; ") + (only ? "--case" : "--list") +
                    " takes none");
    }
    if (options.everyCut && options.depth < 2) {
        return Fail("sweep: --second all is a choice of depth 2; give --depth 2 with it");
    }
    if (list) {
        return sweep::ListCases(options);
    }
    if (only) {
        return sweep::ReplayCase(options, *only);
    }
    return sweep::RunSweep(options);
}

} // namespace qxsim
