/*
 * Turns the records of a sweep into lines of JSON and back, and collects the lines in a file that
 * takes its final name only when it is whole. StateLine, CaseLine and PhaseLine write the kind
 * under "record"; ParseRecord reads that first and then the keys of that kind, stopping at the
 * first that is missing or wrong. Failed and TakeFailed carry the failure flags across as texts. A
 * ResultsFile goes through Open, any number of Write calls and Finish; the first write error is
 * not returned by Write but held until Finish.
 */
#include "tools/qxsim/sweep/Results.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;
using nlohmann::json;

namespace qxsim::sweep {

namespace {

// Written to state records alone and compared for equality when one is read back, so a new number
// makes ParseRecord refuse the state lines of older files.
constexpr int kVersion = 1;

// What a case is checked for, after each of its runs and after the clean run at its end.
const char* const kChecked[] = {
    "after each run: a boot block copy with a valid sum, the OS copy in use passing its check, the MCU "
    "running a whole firmware or in its update mode, no damaged image or file that reads as installed, "
    "SYSTEM.BOX old or new with a valid sum",
    "the clean run: ends on 156 or 154 with every component at the package version",
};

// A case can fail in more than one way, so this is a list, empty when no flag is set. The texts
// are part of the file format: TakeFailed compares them whole, and a change to one must be made in
// both places.
json Failed(const CaseResult& r) {
    json failed = json::array();
    if (r.wouldNotStart) {
        failed.push_back("would not start");
    }
    if (r.damaged) {
        failed.push_back("damaged image or file that reads as installed");
    }
    if (r.recoveryFailed) {
        failed.push_back("failed recovery");
    }
    return failed;
}

// The flags of Failed() back.
void TakeFailed(const std::vector<std::string>& failed, CaseResult& r) {
    // Each flag is or-ed with what it held, so a later text does not clear a flag an earlier one
    // set. A text that matches none of the three sets nothing; the callers then test Failed() on
    // the result.
    for (const std::string& f : failed) {
        r.wouldNotStart = r.wouldNotStart || f == "would not start";
        r.damaged = r.damaged || f == "damaged image or file that reads as installed";
        r.recoveryFailed = r.recoveryFailed || f == "failed recovery";
    }
}

// Reads a key that has to be there. On failure `out` keeps its value and `error` names the key, so
// callers can chain calls with || and report the first that went wrong. If `j` is not an object,
// find() gives end() and the key counts as missing. The exception get() throws for a wrong JSON
// type is caught here, so a bad line gives a reason instead of ending the program.
template <class T> bool Take(const json& j, const char* key, T& out, std::string* error) {
    auto it = j.find(key);
    if (it == j.end()) {
        *error = std::string("no \"") + key + "\"";
        return false;
    }
    try {
        out = it->get<T>();
    } catch (const json::exception&) {
        *error = std::string("\"") + key + "\" is not what it should be";
        return false;
    }
    return true;
}

} // namespace

// Index 0 of 4 is written as [1, 4], the K and N of --shard; ParseRecord takes the one off again.
// The pair stays a JSON array because the library makes an object of a braced list only when each
// element is a pair that starts with a string. A sample that is not set is written as null, so the
// key is there either way.
std::string StateLine(const StateRecord& r) {
    json j = {{"record", "state"},
              {"version", kVersion},
              {"state", r.state},
              {"digest", r.digest},
              {"operations", r.operations},
              {"seed", r.seed},
              {"depth", r.depth},
              {"sample", r.sample ? json(*r.sample) : json(nullptr)},
              {"second", r.second},
              {"chains", r.chains},
              {"single_faults", r.singleFaults},
              {"first_cases", r.firstCases},
              {"given", r.given},
              {"every_cut", r.everyCut},
              {"shard", {r.shard.index + 1, r.shard.count}}};
    return j.dump();
}

// "outcome" and "failed" both come from the same CaseResult, and ParseRecord refuses a line where
// they disagree. "checked" is there for whoever reads the file: ParseRecord does not look at it.
std::string CaseLine(const CaseRecord& r) {
    json j = {{"record", "case"},
              {"state", r.state},
              {"phase", r.phase},
              {"number", r.number},
              {"id", r.result.id},
              {"runs", r.result.runs},
              {"outcome", r.result.Failed() ? "fails" : "passes"},
              {"checked", kChecked},
              {"failed", Failed(r.result)},
              {"recovery_screen", r.result.recoveryScreen},
              {"detail", r.result.detail},
              {"replay", r.replay},
              {"by_hand", r.byHand}};
    // The two keys are written together or not at all, since ParseRecord demands the second once
    // it sees the first. An empty list with a count of 12 still writes both, as [] and 12.
    if (r.phase == "1" && (!r.extensions.empty() || r.extensionsOfAll > 0)) {
        j["extensions"] = r.extensions;
        j["extensions_of_all"] = r.extensionsOfAll;
    }
    if (r.everyCut) {
        const EveryCutCounts& e = *r.everyCut;
        json failing = json::array();
        // Failing states are written out one by one with the commands to replay them; ParseRecord
        // refuses an entry whose "failed" list sets no flag.
        for (const EveryCutCounts::Failing& f : e.failing) {
            failing.push_back({{"id", f.result.id},
                               {"failed", Failed(f.result)},
                               {"detail", f.result.detail},
                               {"replay", f.replay},
                               {"by_hand", f.byHand}});
        }
        j["every_cut"] = {{"cases", e.cases},     {"would_not_start", e.notStart},
                          {"damaged", e.damaged}, {"failed_recovery", e.failedRecovery},
                          {"states", e.states},   {"runs", e.runs},
                          {"failing", failing}};
    }
    return j.dump();
}

std::string PhaseLine(const PhaseRecord& r) {
    json j = {{"record", "phase"},
              {"state", r.state},
              {"phase", r.phase},
              {"seconds", r.seconds},
              {"jobs", r.jobs}};
    // Zero is left out, and a line without the key reads back as the zero PhaseRecord starts with.
    if (r.list > 0) {
        j["list"] = r.list;
    }
    return j.dump();
}

// Keys it does not know are ignored, so a line may carry more than is read here. The record is
// built in a local and put in `out` only once all its checks have passed.
std::optional<Record> ParseRecord(const std::string& line, std::string* error) {
    // The last argument turns off exceptions: text that is not JSON, an empty line included, gives
    // a discarded value.
    json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        *error = "not a JSON object";
        return std::nullopt;
    }
    std::string kind;
    if (!Take(j, "record", kind, error)) {
        return std::nullopt;
    }
    Record out;
    if (kind == "state") {
        StateRecord r;
        int version = 0;
        std::vector<uint64_t> shard;
        if (!Take(j, "version", version, error) || !Take(j, "state", r.state, error) ||
            !Take(j, "digest", r.digest, error) || !Take(j, "operations", r.operations, error) ||
            !Take(j, "seed", r.seed, error) || !Take(j, "depth", r.depth, error) ||
            !Take(j, "second", r.second, error) || !Take(j, "chains", r.chains, error) ||
            !Take(j, "single_faults", r.singleFaults, error) ||
            !Take(j, "first_cases", r.firstCases, error) || !Take(j, "given", r.given, error) ||
            !Take(j, "shard", shard, error)) {
            return std::nullopt;
        }
        // Compared only after the fields are read, so a line that also lacks a field is refused
        // for that field and not for its version.
        if (version != kVersion) {
            *error = "a record of version " + std::to_string(version) + ", not " + std::to_string(kVersion);
            return std::nullopt;
        }
        // The size is tested before the elements are touched, and K >= 1 keeps the subtraction
        // below from wrapping. With K <= N the count is at least 1, which Shard::Takes needs as it
        // divides by it. [3, 4] gives index 2 of 4; [0, 4] and [5, 4] are refused.
        if (shard.size() != 2 || shard[0] < 1 || shard[0] > shard[1]) {
            *error = "\"shard\" is not [K, N] with 1 <= K <= N";
            return std::nullopt;
        }
        r.shard = {shard[0] - 1, shard[1]};
        if (j.contains("every_cut") && !Take(j, "every_cut", r.everyCut, error)) {
            return std::nullopt;
        }
        // A missing key and a null both mean that there is no sample.
        if (auto it = j.find("sample"); it != j.end() && !it->is_null()) {
            // get<uint64_t>() would convert a negative or fractional number without throwing, so
            // the type is tested first: 100 is taken, -1 and 2.5 are not.
            if (!it->is_number_unsigned()) {
                *error = "\"sample\" is not what it should be";
                return std::nullopt;
            }
            r.sample = it->get<uint64_t>();
        }
        out.state = r;
    } else if (kind == "case") {
        CaseRecord r;
        std::vector<std::string> failed;
        std::string outcome;
        if (!Take(j, "state", r.state, error) || !Take(j, "phase", r.phase, error) ||
            !Take(j, "number", r.number, error) || !Take(j, "id", r.result.id, error) ||
            !Take(j, "runs", r.result.runs, error) || !Take(j, "outcome", outcome, error) ||
            !Take(j, "failed", failed, error) ||
            !Take(j, "recovery_screen", r.result.recoveryScreen, error) ||
            !Take(j, "detail", r.result.detail, error) || !Take(j, "replay", r.replay, error) ||
            !Take(j, "by_hand", r.byHand, error)) {
            return std::nullopt;
        }
        TakeFailed(failed, r.result);
        // The second half is needed for a third word: with "skipped" and no failure both sides of
        // the first comparison are false, so they agree.
        if ((outcome == "fails") != r.result.Failed() || (outcome != "fails" && outcome != "passes")) {
            *error = "\"outcome\" and \"failed\" disagree";
            return std::nullopt;
        }
        if (j.contains("extensions") && (!Take(j, "extensions", r.extensions, error) ||
                                         !Take(j, "extensions_of_all", r.extensionsOfAll, error))) {
            return std::nullopt;
        }
        // Here "every_cut" is an object, while in a state record it is a boolean. When the key is
        // present all its counts must be too; a null has no "cases" and is refused.
        if (auto it = j.find("every_cut"); it != j.end()) {
            EveryCutCounts e;
            std::vector<json> failing;
            if (!Take(*it, "cases", e.cases, error) || !Take(*it, "would_not_start", e.notStart, error) ||
                !Take(*it, "damaged", e.damaged, error) ||
                !Take(*it, "failed_recovery", e.failedRecovery, error) ||
                !Take(*it, "states", e.states, error) || !Take(*it, "runs", e.runs, error) ||
                !Take(*it, "failing", failing, error)) {
                return std::nullopt;
            }
            for (const json& f : failing) {
                EveryCutCounts::Failing c;
                std::vector<std::string> how;
                if (!Take(f, "id", c.result.id, error) || !Take(f, "failed", how, error) ||
                    !Take(f, "detail", c.result.detail, error) || !Take(f, "replay", c.replay, error) ||
                    !Take(f, "by_hand", c.byHand, error)) {
                    return std::nullopt;
                }
                TakeFailed(how, c.result);
                if (!c.result.Failed()) {
                    *error = "a failing state of \"every_cut\" that says nothing failed";
                    return std::nullopt;
                }
                e.failing.push_back(c);
            }
            r.everyCut = e;
        }
        out.sweepCase = r;
    } else if (kind == "phase") {
        PhaseRecord r;
        if (!Take(j, "state", r.state, error) || !Take(j, "phase", r.phase, error) ||
            !Take(j, "seconds", r.seconds, error) || !Take(j, "jobs", r.jobs, error) ||
            (j.contains("list") && !Take(j, "list", r.list, error))) {
            return std::nullopt;
        }
        out.phase = r;
    } else {
        *error = "a record of kind \"" + kind + "\"";
        return std::nullopt;
    }
    return out;
}

// The suffix goes after the whole name, so results.jsonl is written as results.jsonl.part in the
// same folder, where a rename need not cross file systems. Mode "w" empties a .part file left from
// before.
bool ResultsFile::Open(const fs::path& file, std::string* error) {
    m_path = file;
    const fs::path part = file.string() + ".part";
    m_file = std::fopen(part.c_str(), "w");
    if (m_file == nullptr) {
        *error = "cannot write " + part.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// A stream still open here means Finish was not called, so the partial file is removed and
// whatever stands under the final name is left alone. The error code form of remove keeps a
// failure from throwing out of the destructor.
ResultsFile::~ResultsFile() {
    if (m_file != nullptr) {
        std::fclose(m_file);
        std::error_code ec;
        fs::remove(m_path.string() + ".part", ec);
    }
}

// Does nothing when no file is open, so a sweep without a results file can make the same Write
// calls. errno is copied at once because later library calls may change it before Finish reports
// it.
void ResultsFile::Line(const std::string& json) {
    if (m_file != nullptr && (std::fputs(json.c_str(), m_file) < 0 || std::fputc('\n', m_file) < 0)) {
        m_failed = true;
        m_errno = errno;
    }
}

void ResultsFile::Write(const StateRecord& r) {
    Line(StateLine(r));
}

void ResultsFile::Write(const CaseRecord& r) {
    Line(CaseLine(r));
}

void ResultsFile::Write(const PhaseRecord& r) {
    Line(PhaseLine(r));
}

// Needs an open file, as m_file goes straight to fclose. Afterwards the object is closed whether
// this succeeds or not.
bool ResultsFile::Finish(std::string* error) {
    const fs::path part = m_path.string() + ".part";
    // fclose writes out what is still buffered, so a full disk may show only here; its result
    // counts as much as that of the writes.
    const bool closed = std::fclose(m_file) == 0;
    // fclose ends the stream even when it fails. Clearing the pointer keeps the destructor from
    // closing it again.
    m_file = nullptr;
    std::error_code ec;
    if (m_failed || !closed) {
        // Picked before the remove below, which may change errno.
        const int why = m_failed ? m_errno : errno;
        fs::remove(part, ec);
        *error = "cannot write " + part.string() + ": " + std::strerror(why);
        return false;
    }
    // Replaces an older file of that name in one step, so a reader finds the old results or the
    // new ones.
    fs::rename(part, m_path, ec);
    if (ec) {
        fs::remove(part, ec);
        *error = "cannot put " + m_path.string() + " in place: " + ec.message();
        return false;
    }
    return true;
}

} // namespace qxsim::sweep
