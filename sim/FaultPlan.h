// The fault layer: one count of the operations that the simulated device's store, file systems and
// MCU perform for the program, in a single sequence per run, and a plan of faults on it. Every
// write-like operation (a NAND write request, a file created, written, cut, copied, moved or
// deleted, a directory made or removed, an attribute change, an MCU write that changes its flash or
// state) and every read (a NAND read request, a file read) gets the next index; the run's trace
// lists them as (index, kind, target).
//
// A plan tells the layer, by operation index, to cut the power (before the operation, after it, or
// torn: after part of its sectors or bytes), to fail the operation once or for good (it and every
// later operation of the same kind on the same target: a worn spot), to flip one bit of what a read
// brings, or to pull the card before the operation (every later operation on the card fails, as
// it does on a card that is gone). A cut ends the process at once with _exit, so nothing of the
// program runs after it and the device folder holds what a device would keep; runs with a cut are
// made in a forked child.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class FileOpObserver;
}

namespace sim {

enum class OpKind : uint8_t {
    NandRead,
    NandWrite,
    FileRead,
    FileCreate,
    FileWrite,
    FileTruncate,
    FileCopy,
    FileMove,
    FileDelete,
    FileAttributes,
    DirCreate,
    DirRemove,
    McuWrite,
};

std::string_view OpKindName(OpKind kind);
std::optional<OpKind> ParseOpKind(std::string_view name);
bool IsRead(OpKind kind);

// One operation of a run, as the trace lists it.
struct Operation {
    uint64_t index = 0;
    OpKind kind = OpKind::NandRead;
    std::string target; // "sectors 68+1000", "nand/version.txt", "mcu 3 @0xC000"
    uint64_t bytes = 0; // what it moves (0 for an operation without data)
    // A torn write leaves part of its data: only operations that move two or more of their units
    // (the sectors of a NAND write, else bytes) can tear.
    bool Tearable() const;
};

enum class FaultAction : uint8_t { Cut, FailOnce, FailForGood, FlipBit, PullCard };
enum class CutMode : uint8_t { Before, Torn, After };
// How much of a torn operation reaches the media, in its units (the sectors of a NAND write, else its
// bytes): half of them, the first one only, or all but the last one. A NAND sector is never split.
enum class TearPoint : uint8_t { Half, First, AllButLast };

struct Fault {
    FaultAction action = FaultAction::Cut;
    uint64_t op = 0;
    CutMode mode = CutMode::Before;   // for Cut
    uint64_t bit = 0;                 // for FlipBit: the bit of the read's bytes (modulo their count)
    TearPoint tear = TearPoint::Half; // for a torn Cut
};

// How many of the `bytes` of a torn operation of `kind` reach the media at `tear`.
uint64_t TornKeep(OpKind kind, uint64_t bytes, TearPoint tear);

// True when the operation's target lies on the card ("card/...", or a copy or move from or to it).
bool OnCard(std::string_view target);

// A case's id, as the sweep names it and takes it back: "cut-before-12", "cut-torn-12" (half),
// "cut-torn1-12" (the first sector or byte), "cut-tornlast-12" (all but the last), "cut-after-12",
// "fail-once-12", "fail-good-12", "flip-12-345", "pull-card-12".
std::string CaseId(const Fault& fault);
std::optional<Fault> ParseCaseId(std::string_view id);

// What an operation may do, as the layer decides it before the operation.
struct OpVerdict {
    enum class Kind : uint8_t { Proceed, Fail, Tear };
    Kind kind = Kind::Proceed;
    uint64_t keep = 0; // for Tear: how many of its bytes reach the media before the power goes
};

// The exit status of a run whose power was cut.
constexpr int kPowerCutExit = 86;

class FaultLayer {
public:
    explicit FaultLayer(std::vector<Fault> plan = {});

    // Before an operation changes or reads anything: takes the next index and says what the
    // operation may do. A cut before the operation ends the process here.
    OpVerdict Begin(OpKind kind, std::string target, uint64_t bytes);
    // After the operation did its work: `data` is what a read brought (a planned bit flip changes
    // it). A cut after the operation ends the process here.
    void End(std::span<uint8_t> data = {});
    // After a torn operation wrote its part: the power goes.
    [[noreturn]] void Torn();

    const std::vector<Operation>& Trace() const { return m_trace; }
    // How the power goes; _exit(kPowerCutExit) unless a test sets another way out (which must not
    // return either).
    std::function<void(const Operation&)> onCut;
    // How the card goes, when a planned pull comes: the simulator takes its folder away, so that
    // finds and opens on the card fail too; the layer fails every later operation on the card.
    std::function<void()> onPullCard;
    // A run that branches (the sweep's every cut of one run): before each operation, `onBegin` may
    // give a cut of it (before it or torn) that the layer then makes as if planned, and after it
    // `onEnd` may say to cut there. The hook forks, and only the process that takes the cut gets one.
    std::function<std::optional<Fault>(const Operation&)> onBegin;
    std::function<bool(const Operation&)> onEnd;

private:
    [[noreturn]] void Cut();

    std::vector<Fault> m_plan;
    std::vector<Operation> m_trace;
    // Kinds and targets failed for good from their fault on.
    std::vector<std::pair<OpKind, std::string>> m_worn;
    bool m_cardGone = false;
    bool m_cutAfter = false;
    std::optional<uint64_t> m_flip;
};

// The layer as the watcher of the file calls on the device folder `deviceDir`: a file's target is
// its path inside the folder ("nand/version.txt"; "a -> b" for a copy or a move).
std::shared_ptr<platform::FileOpObserver> WatchFiles(std::shared_ptr<FaultLayer> faults,
                                                     std::filesystem::path deviceDir);

} // namespace sim
