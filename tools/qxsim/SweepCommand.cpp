// qxsim sweep: the command line of the power-cut sweep (sweep/Sweep.h).
#include "Commands.h"
#include "DeviceLock.h"
#include "ScratchFolder.h"
#include "tools/qxsim/sweep/SweepHtml.h"

#include "tools/qxsim/sweep/CaseId.h"
#include "tools/qxsim/sweep/Sweep.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <thread>

namespace fs = std::filesystem;

namespace qxsim {

namespace {

// Accepts a whole decimal text or gives nullopt. strtoull reports overflow only through errno, so
// errno is cleared first; it also takes a minus sign and wraps, turning "-1" into
// 18446744073709551615, hence the test of the first character. "12x" fails because end stops at
// the x.
std::optional<uint64_t> ParseCount(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || text[0] == '-') {
        return std::nullopt;
    }
    return v;
}

// Fills states with pointers to the elements of DeviceStates(), which must outlive them. Names
// keep the order given, and a repeated name is added again. On failure the names before the
// unknown one are already in the list, so the caller must not use it.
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
    // For "a,b" the first pass takes "a" and moves start to 2, and the second finds no comma,
    // takes "b" and stops. The test is <= so that an empty name after a trailing comma is looked
    // up too, not silently dropped.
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

std::string SweepStates() {
    std::string states;
    for (const sweep::DeviceState& s : sweep::DeviceStates()) {
        // Padding to 16 characters, indent included, lines up the descriptions in one column.
        std::string name = "  " + s.name;
        name.resize(16, ' ');
        states += name + s.what + "\n";
    }
    return states;
}

// Reads every option into one SweepOptions, refuses combinations that contradict each other, and
// only then does one of four things: makes a state folder, lists cases, replays one case or runs
// the sweep. The first problem found ends the command through Fail.
int SweepCommand(const SweepArgs& args) {
    std::string error;
    sweep::SweepOptions options;
    // hardware_concurrency may return 0 when the count is unknown; at least one job is kept.
    options.jobs = std::max(1u, std::thread::hardware_concurrency());
    options.states = {&sweep::DeviceStates().front()};
    options.json = args.json;
    if (args.quiet) {
        options.progress = nullptr;
    }
    std::optional<std::string> only;
    std::optional<std::pair<std::string, fs::path>> make;
    const bool list = args.list;
    bool statesGiven = false;
    // The options that take a number: name, value, range, and what the number sets.
    struct Count {
        const char* name;
        const Text& value;
        uint64_t low, high;
        std::function<void(uint64_t)> set;
    };
    const Count counts[] = {
        {"--jobs", args.jobs, 1, 1024, [&](uint64_t n) { options.jobs = static_cast<unsigned>(n); }},
        {"--sample", args.sample, 0, UINT32_MAX, [&](uint64_t n) { options.sample = n; }},
        {"--seed", args.seed, 0, UINT64_MAX, [&](uint64_t n) { options.seed = n; }},
        {"--depth", args.depth, 1, 2, [&](uint64_t n) { options.depth = static_cast<unsigned>(n); }},
        {"--chains", args.chains, 0, UINT32_MAX, [&](uint64_t n) { options.chains = n; }},
    };
    // Handled apart from the table below because it also takes a word: "all" parses to no number,
    // so it is tested before the range.
    if (args.second) {
        auto n = ParseCount(*args.second);
        if (*args.second == "all") {
            options.everyCut = true;
        } else if (!n || *n < 1 || *n > UINT32_MAX) {
            return Fail("sweep: --second needs all or a number from 1 to " + std::to_string(UINT32_MAX));
        } else {
            options.second = *n;
        }
    }
    for (const Count& c : counts) {
        if (!c.value) {
            continue;
        }
        auto n = ParseCount(*c.value);
        // Both bounds are inclusive. The range is checked before set runs, so the narrowing casts
        // in the table never lose digits.
        if (!n || *n < c.low || *n > c.high) {
            return Fail(std::string("sweep: ") + c.name + " needs a number from " + std::to_string(c.low) +
                        " to " + std::to_string(c.high));
        }
        c.set(*n);
    }
    if (args.results) {
        options.results = *args.results;
    }
    // The report is made of the sweep's results: a sweep that records none records them for it.
    ScratchFolder scratch;
    // Refused before the scratch results are set up; otherwise the later check on --results would
    // complain of an option the user never gave.
    if (args.report && (args.only || args.list)) {
        return Fail(std::string("sweep: --report writes a sweep's report; ") +
                    (args.only ? "--case" : "--list") + " makes none");
    }
    if (args.report) {
        // A bare file name has an empty parent path, which stands for the current folder. Checking
        // now means a mistyped folder is reported before the sweep, not after it.
        const fs::path folder = fs::path(*args.report).parent_path();
        std::error_code ec;
        if (!fs::is_directory(folder.empty() ? fs::path(".") : folder, ec)) {
            return Fail("sweep: cannot write the report " + *args.report + ": no folder " + folder.string());
        }
        // The scratch folder belongs to the whole function, so the results file lasts until the
        // report has been made from it.
        if (!options.results) {
            if (!scratch.Make("qxsim-sweep", &error)) {
                return Fail("sweep: " + error);
            }
            options.results = scratch.Path() / "results.jsonl";
        }
    }
    if (args.shard) {
        auto shard = sweep::ParseShard(
            *args.shard, [](const char* name) { return std::getenv(name); }, &error);
        if (!shard) {
            return Fail("sweep: " + error);
        }
        options.shard = *shard;
    }
    if (args.state) {
        if (!ParseStates(*args.state, options.states, &error)) {
            return Fail("sweep: " + error);
        }
        statesGiven = true;
    }
    if (args.only) {
        if (!sweep::ParseCaseId(*args.only)) {
            return Fail("sweep: unknown case id '" + *args.only + "'");
        }
        only = *args.only;
    }
    if (!args.makeState.empty()) {
        if (args.makeState.size() != 2) {
            return Fail("sweep: --make-state needs a state and a folder");
        }
        make = {args.makeState[0], args.makeState[1]};
    }
    if (args.dir) {
        options.given = *args.dir;
    }
    // This ends the command before the checks below, which concern sweeping, and without taking
    // the device lock.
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
    // options.states holds a default even when --state is absent, so only statesGiven tells
    // whether the user chose one.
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
    // Tested only here because --second is read before --depth has been applied.
    if (options.everyCut && options.depth < 2) {
        return Fail("sweep: --second all is a choice of depth 2; give --depth 2 with it");
    }
    if (options.json && (only || list)) {
        return Fail(std::string("sweep: --json prints a sweep's table; ") + (only ? "--case" : "--list") +
                    " prints none");
    }
    // A folder swept is only read, as a plan reads it: no run or change of it meanwhile.
    std::unique_ptr<DeviceLock> lock;
    // Held until the function returns, so it covers listing, replaying and sweeping alike. Without
    // a given folder no lock is taken.
    if (options.given && !(lock = DeviceLock::Take(*options.given, DeviceLock::Mode::Shared, &error))) {
        return Fail("sweep: " + error);
    }
    if (list) {
        return sweep::ListCases(options);
    }
    if (only) {
        return sweep::ReplayCase(options, *only);
    }
    const int code = sweep::RunSweep(options);
    // The report is written whatever code the sweep returned, provided a results file exists. If
    // writing it fails, that failure replaces the sweep's own exit code.
    if (args.report && options.results && fs::exists(*options.results)) {
        if (!sweep::WriteSweepHtml({*options.results}, *args.report, &error)) {
            return Fail("sweep: cannot write the report: " + error);
        }
        std::printf("report in %s\n", args.report->c_str());
    }
    return code;
}

} // namespace qxsim
