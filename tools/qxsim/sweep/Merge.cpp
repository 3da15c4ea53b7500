/*
 * Reads the shards' result lines, groups them by state and phase, and checks that together they
 * make up one whole sweep. Reading comes first and stops at the first bad file or line, before
 * anything is printed. Then each state is checked on its own: its shard records against one
 * another, then the cases of each phase against the list that the first shard record implies. The
 * checks append sentences to a shared `gaps` list and never stop the merge, so the table is
 * printed even when it is incomplete. The exit status comes from the failing cases and the gaps
 * together.
 */
#include "tools/qxsim/sweep/Merge.h"

#include "tools/qxsim/CommandLine.h"
#include "tools/qxsim/sweep/Results.h"
#include "tools/qxsim/sweep/SweepTable.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace qxsim::sweep {

namespace {

// This is the phase name as the records carry it, since it is looked up as a key in `cases`,
// `lists` and `seconds`. It also completes the report's "depth 2, every cut".
const char* const kEveryCut = "2, every cut";

std::string Cases(size_t n) {
    return std::to_string(n) + (n == 1 ? " case" : " cases");
}

// What the shards of one state sent.
struct StateResults {
    // In the order the files were read. The first one is what the others are compared with and
    // where the expected counts come from.
    std::vector<StateRecord> shards;
    std::map<std::string, std::vector<CaseRecord>> cases; // by phase
    std::map<std::string, double> seconds;                // by phase, summed over the shards
    // A set, so shards that said the same length leave one entry, and two entries mean that they
    // disagree.
    std::map<std::string, std::set<uint64_t>> lists;      // by phase: the lengths the shards said
};

// The numbers from 0 to `count` - 1 that `seen` lacks or holds more than once, said in `gaps`.
void CheckNumbers(const std::string& where, uint64_t count, const std::vector<CaseRecord>& seen,
                  std::vector<std::string>& gaps) {
    // Counts how often each number occurs. With `count` 3 and the numbers 0, 2, 0, 2 seen, 1 is
    // missing and 0 and 2 are there more than once.
    std::map<uint64_t, size_t> times;
    for (const CaseRecord& c : seen) {
        ++times[c.number];
    }
    std::vector<uint64_t> missing, twice, foreign;
    for (uint64_t n = 0; n < count; ++n) {
        auto it = times.find(n);
        if (it == times.end()) {
            missing.push_back(n);
        } else if (it->second > 1) {
            twice.push_back(n);
        }
    }
    // A number past the end is reported here alone, however often it occurs, because the loop
    // above stops at `count`. With a `count` of 0 each number seen lands here.
    for (const auto& [n, k] : times) {
        if (n >= count) {
            foreign.push_back(n);
        }
    }
    auto say = [&](const std::vector<uint64_t>& numbers, const char* what) {
        if (numbers.empty()) {
            return;
        }
        std::string list;
        // Lists at most ten numbers. The message still gives the full count, and ", ..." shows
        // that the list was shortened.
        for (size_t i = 0; i < numbers.size() && i < 10; ++i) {
            list += (i == 0 ? "" : ", ") + std::to_string(numbers[i]);
        }
        gaps.push_back(where + ": " + Cases(numbers.size()) + " " + what + " (" + list +
                       (numbers.size() > 10 ? ", ..." : "") + ")");
    };
    say(missing, "missing");
    say(twice, "there more than once");
    say(foreign, "not in the case list");
}

// The cases of depth 2 that `first` asked for, against those there.
void CheckExtensions(const std::string& where, const std::vector<CaseRecord>& first,
                     const std::vector<CaseRecord>& second, std::vector<std::string>& gaps) {
    // Depth 2 is matched by id and not by number, because several cases of depth 2 can carry the
    // same number.
    std::map<std::string, size_t> asked, times;
    for (const CaseRecord& c : first) {
        for (const std::string& id : c.extensions) {
            ++asked[id];
        }
    }
    for (const CaseRecord& c : second) {
        ++times[c.result.id];
    }
    size_t missing = 0, twice = 0, foreign = 0;
    std::string example;
    for (const auto& [id, n] : asked) {
        if (times.count(id) == 0) {
            // Keeps the first missing id. The map is sorted, so the example does not depend on the
            // order of the files.
            example = example.empty() ? id : example;
            ++missing;
        }
    }
    // An id that is there twice and was never asked for counts in both `twice` and `foreign`.
    for (const auto& [id, n] : times) {
        twice += n > 1 ? 1 : 0;
        foreign += asked.count(id) == 0 ? 1 : 0;
    }
    if (missing > 0) {
        gaps.push_back(where + ": " + Cases(missing) + " missing (" + example + " among them)");
    }
    if (twice > 0) {
        gaps.push_back(where + ": " + Cases(twice) + " there more than once");
    }
    if (foreign > 0) {
        gaps.push_back(where + ": " + Cases(foreign) + " that no case of depth 1 asked for");
    }
}

// The shards' state records against the first one: the same device, the same sweep, each shard once.
void CheckShards(const std::string& state, const std::vector<StateRecord>& shards,
                 std::vector<std::string>& gaps) {
    // Needs at least one shard record; the caller skips states that have none. The loop below also
    // compares this record with itself, which finds no difference.
    const StateRecord& a = shards.front();
    std::map<uint64_t, size_t> times;
    for (const StateRecord& b : shards) {
        // Either difference gives the same message, which shows both values: equal digests with 40
        // against 41 operations still count as different starts.
        if (b.digest != a.digest || b.operations != a.operations) {
            gaps.push_back(state + ": shard " + std::to_string(b.shard.index + 1) +
                           " did not start from the device shard " + std::to_string(a.shard.index + 1) +
                           " started from (folder digest " + b.digest.substr(0, 16) + " against " +
                           a.digest.substr(0, 16) + ", " + std::to_string(b.operations) + " against " +
                           std::to_string(a.operations) + " operations in the clean update)");
        }
        // These settings decide which cases exist and how they are split, so the expected counts
        // taken from the first record hold for the other shards only if they agree.
        if (b.seed != a.seed || b.depth != a.depth || b.sample != a.sample || b.second != a.second ||
            b.chains != a.chains || b.singleFaults != a.singleFaults || b.firstCases != a.firstCases ||
            b.given != a.given || b.everyCut != a.everyCut || b.shard.count != a.shard.count) {
            gaps.push_back(state + ": shard " + std::to_string(b.shard.index + 1) + " of " +
                           std::to_string(b.shard.count) + " ran another sweep than shard " +
                           std::to_string(a.shard.index + 1) + " of " + std::to_string(a.shard.count) +
                           " (seed, depth, sample, second, every cut, chains or cases)");
        }
        ++times[b.shard.index];
    }
    // The first record says how many shards to expect. If it is shard 1 of 2 and the other says 2
    // of 3, index 1 is present, so nothing is missing here and the mismatch above is the one gap.
    for (uint64_t k = 0; k < a.shard.count; ++k) {
        auto it = times.find(k);
        if (it == times.end()) {
            gaps.push_back(state + ": shard " + std::to_string(k + 1) + " of " +
                           std::to_string(a.shard.count) + " is missing");
        } else if (it->second > 1) {
            gaps.push_back(state + ": shard " + std::to_string(k + 1) + " of " +
                           std::to_string(a.shard.count) + " is there " + std::to_string(it->second) +
                           " times");
        }
    }
}

} // namespace

// Collects all records before checking any, so the shards' files can come in any order and one
// file can hold several states.
int MergeResults(const std::vector<fs::path>& files, std::FILE* out) {
    std::vector<std::string> order; // the states as they first come
    std::map<std::string, StateResults> states;
    for (const fs::path& file : files) {
        std::ifstream in(file);
        if (!in) {
            return Fail("sweep-report: cannot read " + file.string() + ": " + std::strerror(errno));
        }
        std::string line;
        for (size_t n = 1; std::getline(in, line); ++n) {
            std::string error;
            std::optional<Record> r = ParseRecord(line, &error);
            if (!r) {
                return Fail("sweep-report: " + file.string() + " line " + std::to_string(n) + ": " + error);
            }
            // A record is a state, a case or a phase. The phase is read when the other two are
            // absent, so this relies on ParseRecord filling in one of the three.
            const std::string& name = r->state       ? r->state->state
                                      : r->sweepCase ? r->sweepCase->state
                                                     : r->phase->state;
            // Must come before `states[name]` below, which creates the entry; after it the name
            // would never reach `order`.
            if (states.count(name) == 0) {
                order.push_back(name);
            }
            StateResults& s = states[name];
            if (r->state) {
                s.shards.push_back(*r->state);
            } else if (r->sweepCase) {
                s.cases[r->sweepCase->phase].push_back(*r->sweepCase);
            } else {
                // Adds up over the shards: two shards of 1.5 s each give 3.0 s.
                s.seconds[r->phase->phase] += r->phase->seconds;
                // A length of 0 is taken as none said. Putting it in the set would make a shard
                // that said nothing look like one that disagrees.
                if (r->phase->list > 0) {
                    s.lists[r->phase->phase].insert(r->phase->list);
                }
            }
        }
        // getline ends the loop at the end of the file and on a read error alike; without this a
        // file that broke off would pass as a short one.
        if (in.bad()) {
            return Fail("sweep-report: cannot read " + file.string() + ": " + std::strerror(errno));
        }
    }
    std::vector<PhaseFigures> rows;
    std::vector<std::string> gaps;
    std::map<std::pair<std::string, std::string>, Replay> replays;
    size_t shards = 0;
    for (const std::string& name : order) {
        StateResults& s = states[name];
        // Without a state record there is nothing to say which phases ran or how many cases they
        // had, so the state gets a gap and no row in the table.
        if (s.shards.empty()) {
            gaps.push_back(name +
                           ": cases without the state's record (a file cut short or of another sweep)");
            continue;
        }
        CheckShards(name, s.shards, gaps);
        const StateRecord& a = s.shards.front();
        // The heading has one shard count for the whole report, so the largest over the states is
        // taken.
        shards = std::max<size_t>(shards, a.shard.count);
        // The phases the sweep ran on the state, in its order, with how many cases there are of each.
        std::vector<std::pair<std::string, uint64_t>> phases;
        // A sweep of given cases has that one phase; depths and chains are not looked at.
        if (a.given) {
            phases.push_back({"as given", a.firstCases});
        } else {
            phases.push_back({"1", a.singleFaults});
            if (a.depth >= 2) {
                uint64_t ofAll = 0;
                // Each case of depth 1 carries the number of its possible extensions, and their
                // sum is the "of all" of depth 2: 4 and 3 give 7. A missing case of depth 1
                // therefore lowers this figure too.
                for (const CaseRecord& c : s.cases["1"]) {
                    ofAll += c.extensionsOfAll;
                }
                phases.push_back({"2", ofAll});
            }
            if (a.depth >= 2 && a.everyCut) {
                // The 0 is a placeholder, replaced below once the cases have been added up.
                phases.push_back({kEveryCut, 0});
            }
            if (a.chains > 0) {
                phases.push_back({"chains", a.chains});
            }
        }
        std::set<std::string> known;
        for (const auto& [phase, ofAll] : phases) {
            known.insert(phase);
            const std::vector<CaseRecord>& cases = s.cases[phase];
            const std::string where =
                name + ", " + (phase == "as given" || phase == "chains" ? phase : "depth " + phase);
            if (phase == "2") {
                CheckExtensions(where, s.cases["1"], cases, gaps);
            } else if (phase == kEveryCut) {
                // Every shard made the update's states and numbered them alike.
                const std::set<uint64_t>& lists = s.lists[phase];
                // The length of this list comes from the phase records, not the state record.
                // Unless the shards agree on one length there is no range to check the numbers
                // against, so that check is left out.
                if (lists.size() != 1) {
                    gaps.push_back(where + ": " +
                                   (lists.empty()
                                        ? std::string("no shard said how many states the update leaves")
                                        : "the shards found different numbers of states of the update"));
                } else {
                    CheckNumbers(where, *lists.begin(), cases, gaps);
                }
            } else {
                // Depth 1 is checked against `firstCases`, the cases chosen to run, and not
                // against `singleFaults`: with 3 chosen of 10, the numbers must be 0 to 2.
                CheckNumbers(where, phase == "chains" ? a.chains : a.firstCases, cases, gaps);
            }
            PhaseFigures f;
            f.state = name;
            f.depth = phase;
            f.ofAll = ofAll;
            f.seconds = s.seconds[phase];
            for (const CaseRecord& c : cases) {
                // Such a record stands for many cases: its counts are added whole and its failing
                // cases are listed one by one. Its own `result` must not be added as well, hence
                // the `continue`.
                if (c.everyCut) {
                    f.Add(*c.everyCut);
                    for (const EveryCutCounts::Failing& failing : c.everyCut->failing) {
                        replays[{name, failing.result.id}] = {failing.replay, failing.byHand};
                    }
                    continue;
                }
                f.Add(c.result);
                replays[{name, c.result.id}] = {c.replay, c.byHand};
            }
            if (phase == kEveryCut) {
                // Has to follow the loop above, which fills in `f.cases`.
                f.ofAll = f.cases;
            }
            rows.push_back(f);
        }
        // Cases of a phase that the first shard record does not imply are in no row of the table,
        // so they are reported here rather than dropped.
        for (const auto& [phase, cases] : s.cases) {
            if (known.count(phase) == 0 && !cases.empty()) {
                gaps.push_back(name + ": " + Cases(cases.size()) + " of a phase \"" + phase +
                               "\" the sweep did not run");
            }
        }
    }
    // With no records there are no failing cases and no other gaps, and the merge would otherwise
    // report success.
    if (order.empty()) {
        gaps.push_back("the files hold no results");
    }
    PrintTable(out, rows,
               "merged from " + std::to_string(files.size()) + " files, " + std::to_string(shards) +
                   " shards; wall time: summed over the shards");
    // PrintFailing asks for the replay by state and id, since the same id can fail in more than
    // one state. An id without an entry gives an empty Replay.
    size_t failing = PrintFailing(out, rows, [&](const std::string& state, const std::string& id) {
        return replays[{state, id}];
    });
    if (!gaps.empty()) {
        std::fprintf(out, "\ngaps:\n");
        for (const std::string& g : gaps) {
            std::fprintf(out, "  %s\n", g.c_str());
        }
    }
    return failing == 0 && gaps.empty() ? kExitOk : kExitFailure;
}

} // namespace qxsim::sweep
