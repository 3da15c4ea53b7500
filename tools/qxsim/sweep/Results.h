// What a sweep found, one JSON object a line (JSON Lines), for merging the results of sweeps run in
// shards on many machines (Merge.h). A state record first for each device state, saying what the
// sweep ran on it; then a record for each case as it ends; then one for each phase with its wall
// time. Every record names its state; a case's record says its phase ("1", "2", "chains" or "as
// given"), its number in that phase's list (a case of depth 2: the number of the case of depth 1 it
// extends), its outcome and the commands that replay it. Depth 2 with every cut ("2, every cut")
// has millions of cases: a record for each distinct state of the update, with the cases it stands
// for counted.
#pragma once

#include "tools/qxsim/sweep/CaseRunner.h"
#include "tools/qxsim/sweep/Shard.h"
#include "tools/qxsim/sweep/SweepTable.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qxsim::sweep {

// What a sweep runs on one state.
struct StateRecord {
    std::string state;
    std::string digest;      // of the state's device folder with its card (FolderDigest.h)
    uint64_t operations = 0; // of its clean update
    uint64_t seed = 1;
    unsigned depth = 1;
    std::optional<uint64_t> sample;
    uint64_t second = 0;
    uint64_t chains = 0;
    uint64_t singleFaults = 0; // of the clean update: the cases of depth 1 there are in all
    uint64_t firstCases = 0;   // the list of depth 1 (or of the cases given) that the shards divide
    bool given = false;        // the cases were given
    bool everyCut = false;     // depth 2 with every cut
    Shard shard;
};

struct CaseRecord {
    std::string state;
    std::string phase;
    uint64_t number = 0;
    CaseResult result;
    std::vector<std::string> extensions; // a case of depth 1: the cases of depth 2 that extend it
    uint64_t extensionsOfAll = 0;
    std::string replay;
    std::string byHand;
    std::optional<EveryCutCounts> everyCut; // a record of depth 2 with every cut
};

struct PhaseRecord {
    std::string state;
    std::string phase;
    double seconds = 0;
    unsigned jobs = 1;
    uint64_t list = 0; // depth 2 with every cut: the distinct states of the update the shards divide
};

// Writes the records to FILE.part as they come and renames it to FILE once the sweep has ended, so
// that FILE is the whole of a sweep or is not there.
class ResultsFile {
public:
    // Closed (false from Open) with `error` set when the file cannot be made.
    bool Open(const std::filesystem::path& file, std::string* error);
    ~ResultsFile();
    void Write(const StateRecord& r);
    void Write(const CaseRecord& r);
    void Write(const PhaseRecord& r);
    // False with a one-line reason when a write failed or the file cannot be put in place.
    bool Finish(std::string* error);
    bool IsOpen() const { return m_file != nullptr; }

private:
    void Line(const std::string& json);
    std::filesystem::path m_path;
    std::FILE* m_file = nullptr;
    bool m_failed = false;
    int m_errno = 0;
};

// One line read back: exactly one of the three is set; nothing, with a one-line reason, for a line
// that is not a record of this kind.
struct Record {
    std::optional<StateRecord> state;
    std::optional<CaseRecord> sweepCase;
    std::optional<PhaseRecord> phase;
};
std::optional<Record> ParseRecord(const std::string& line, std::string* error);

// The lines as written.
std::string StateLine(const StateRecord& r);
std::string CaseLine(const CaseRecord& r);
std::string PhaseLine(const PhaseRecord& r);

} // namespace qxsim::sweep
