/*
 * Numbers the simulated operations of a run and makes chosen ones fail, tear, return a flipped bit
 * or end the process like a power cut. FaultLayer::Begin records an operation and decides its fate
 * from the plan, the hooks and earlier lasting faults; End or Torn then completes the one recorded
 * last. What Begin leaves for End is held for a single operation, so operations must not overlap.
 * FileWatch feeds file operations into the same sequence, and case ids turn a single fault into
 * text and back.
 */
#include "sim/FaultPlan.h"

#include "platform/Files.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <unistd.h>

namespace sim {

namespace {

// Indexed by the value of OpKind, in both directions, so the order must match the enumeration. A
// new kind needs its name at the same position.
constexpr std::array<std::string_view, 13> kKindNames = {
    "nand-read", "nand-write",  "file-read",       "file-create", "file-write", "file-truncate", "file-copy",
    "file-move", "file-delete", "file-attributes", "dir-create",  "dir-remove", "mcu-write",
};

// Accepts only a complete run of decimal digits: a sign, a space, trailing text as in "12x", or a
// value beyond 64 bits gives nullopt.
std::optional<uint64_t> ParseNumber(std::string_view text) {
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Translates between the platform's file operations and the fault layer's, sharing ownership of
// the layer so that it lives as long as the watch.
class FileWatch : public platform::FileOpObserver {
public:
    FileWatch(std::shared_ptr<FaultLayer> faults, std::filesystem::path deviceDir)
        : m_faults(std::move(faults)), m_dir(std::move(deviceDir)) {}

    platform::FileOpVerdict Begin(platform::FileOp op, const std::filesystem::path& host,
                                  const std::filesystem::path* other, uint64_t bytes) override {
        std::string target = Inside(host);
        if (other != nullptr) {
            // The arrow form is what OnCard searches for, so the separator must stay the same in
            // both places.
            target += " -> " + Inside(*other);
        }
        OpVerdict v = m_faults->Begin(KindOf(op), std::move(target), bytes);
        using K = platform::FileOpVerdict::Kind;
        return {v.kind == OpVerdict::Kind::Fail   ? K::Fail
                : v.kind == OpVerdict::Kind::Tear ? K::Tear
                                                  : K::Proceed,
                v.keep};
    }
    void End(std::span<uint8_t> data) override { m_faults->End(data); }
    [[noreturn]] void Torn() override { m_faults->Torn(); }

private:
    static OpKind KindOf(platform::FileOp op) {
        using platform::FileOp;
        switch (op) {
        case FileOp::Create:
            return OpKind::FileCreate;
        case FileOp::Read:
            return OpKind::FileRead;
        case FileOp::Write:
            return OpKind::FileWrite;
        case FileOp::Truncate:
            return OpKind::FileTruncate;
        case FileOp::Copy:
            return OpKind::FileCopy;
        case FileOp::Move:
            return OpKind::FileMove;
        case FileOp::Delete:
            return OpKind::FileDelete;
        case FileOp::SetAttributes:
            return OpKind::FileAttributes;
        case FileOp::CreateDirectory:
            return OpKind::DirCreate;
        case FileOp::RemoveDirectory:
            return OpKind::DirRemove;
        }
        // Reached only for a value that matches none of the cases.
        return OpKind::FileWrite;
    }
    // Compares the path text alone, without touching the disk: with the folder "/t/dev",
    // "/t/dev/card/a.txt" becomes "card/a.txt". When no relative form exists, the full host path
    // is used. Relative targets keep traces independent of where the device folder lies.
    std::string Inside(const std::filesystem::path& host) const {
        std::filesystem::path rel = host.lexically_relative(m_dir);
        return rel.empty() ? host.string() : rel.generic_string();
    }

    std::shared_ptr<FaultLayer> m_faults;
    std::filesystem::path m_dir;
};

} // namespace

std::shared_ptr<platform::FileOpObserver> WatchFiles(std::shared_ptr<FaultLayer> faults,
                                                     std::filesystem::path deviceDir) {
    return std::make_shared<FileWatch>(std::move(faults), std::move(deviceDir));
}

std::string_view OpKindName(OpKind kind) {
    return kKindNames[static_cast<size_t>(kind)];
}

std::optional<OpKind> ParseOpKind(std::string_view name) {
    for (size_t i = 0; i < kKindNames.size(); ++i) {
        if (kKindNames[i] == name) {
            return static_cast<OpKind>(i);
        }
    }
    return std::nullopt;
}

bool IsRead(OpKind kind) {
    return kind == OpKind::NandRead || kind == OpKind::FileRead;
}

namespace {

// A NAND store programs whole sectors: a write that loses its power keeps the sectors it finished.
constexpr uint64_t kNandTearUnit = 512;

uint64_t TearUnit(OpKind kind) {
    return kind == OpKind::NandWrite ? kNandTearUnit : 1;
}

} // namespace

// Requires two units, 1024 bytes for a NAND write and 2 bytes otherwise, so that a tear can leave
// one part done and another undone.
bool Operation::Tearable() const {
    bool moves = kind == OpKind::NandWrite || kind == OpKind::FileWrite || kind == OpKind::FileCopy ||
                 kind == OpKind::McuWrite;
    return moves && bytes >= 2 * TearUnit(kind);
}

uint64_t TornKeep(OpKind kind, uint64_t bytes, TearPoint tear) {
    // A NAND write tears between whole sectors (one of a single sector does not tear at all),
    // anything else between bytes.
    uint64_t unit = TearUnit(kind);
    // Five sectors, 2560 bytes, keep 1024 for Half because 5 / 2 rounds down to 2, 512 for First
    // and 2048 for AllButLast.
    uint64_t units = bytes / unit;
    if (units < 2) {
        return 0;
    }
    switch (tear) {
    case TearPoint::Half:
        return units / 2 * unit;
    case TearPoint::First:
        return unit;
    case TearPoint::AllButLast:
        return (units - 1) * unit;
    }
    return 0;
}

// Matches a source or a destination on the card, so "nand/a -> card/b" counts as well as "card/b
// -> nand/a".
bool OnCard(std::string_view target) {
    return target.starts_with("card/") || target.find("-> card/") != std::string_view::npos;
}

// The operation number comes last, except for a flip, which adds the bit: bit 3 of operation 12 is
// "flip-12-3". ParseCaseId must know every prefix written here.
std::string CaseId(const Fault& fault) {
    std::string op = std::to_string(fault.op);
    switch (fault.action) {
    case FaultAction::Cut:
        if (fault.mode == CutMode::Torn) {
            return std::string(fault.tear == TearPoint::First        ? "cut-torn1-"
                               : fault.tear == TearPoint::AllButLast ? "cut-tornlast-"
                                                                     : "cut-torn-") +
                   op;
        }
        return std::string(fault.mode == CutMode::Before ? "cut-before-" : "cut-after-") + op;
    case FaultAction::FailOnce:
        return "fail-once-" + op;
    case FaultAction::FailForGood:
        return "fail-good-" + op;
    case FaultAction::FlipBit:
        return "flip-" + op + "-" + std::to_string(fault.bit);
    case FaultAction::PullCard:
        return "pull-card-" + op;
    }
    return op;
}

std::optional<Fault> ParseCaseId(std::string_view id) {
    struct Prefix {
        std::string_view text;
        FaultAction action;
        CutMode mode;
        TearPoint tear = TearPoint::Half;
    };
    // No prefix is the start of another, since each ends in a dash: "cut-torn1-7" does not match
    // "cut-torn-". The order of the rows therefore does not matter. The mode has no meaning in
    // rows that are not cuts.
    constexpr std::array<Prefix, 9> kPrefixes = {{
        {"cut-before-", FaultAction::Cut, CutMode::Before},
        {"cut-torn-", FaultAction::Cut, CutMode::Torn},
        {"cut-torn1-", FaultAction::Cut, CutMode::Torn, TearPoint::First},
        {"cut-tornlast-", FaultAction::Cut, CutMode::Torn, TearPoint::AllButLast},
        {"cut-after-", FaultAction::Cut, CutMode::After},
        {"fail-once-", FaultAction::FailOnce, CutMode::Before},
        {"fail-good-", FaultAction::FailForGood, CutMode::Before},
        {"flip-", FaultAction::FlipBit, CutMode::Before},
        {"pull-card-", FaultAction::PullCard, CutMode::Before},
    }};
    for (const Prefix& p : kPrefixes) {
        if (!id.starts_with(p.text)) {
            continue;
        }
        std::string_view rest = id.substr(p.text.size());
        Fault f;
        f.action = p.action;
        f.mode = p.mode;
        f.tear = p.tear;
        if (p.action == FaultAction::FlipBit) {
            // The first dash separates the operation from the bit; both must be numbers, or the id
            // is rejected.
            size_t dash = rest.find('-');
            if (dash == std::string_view::npos) {
                return std::nullopt;
            }
            std::optional<uint64_t> bit = ParseNumber(rest.substr(dash + 1));
            if (!bit) {
                return std::nullopt;
            }
            f.bit = *bit;
            rest = rest.substr(0, dash);
        }
        std::optional<uint64_t> op = ParseNumber(rest);
        if (!op) {
            return std::nullopt;
        }
        f.op = *op;
        return f;
    }
    return std::nullopt;
}

FaultLayer::FaultLayer(std::vector<Fault> plan) : m_plan(std::move(plan)) {}

// Checks run from lasting conditions to faults for this one operation. A cut ends the process
// inside this call, and a tear returns at once, so it takes precedence over a failure already
// noted.
OpVerdict FaultLayer::Begin(OpKind kind, std::string target, uint64_t bytes) {
    // The index is the trace size before the entry is added, so numbering starts at 0 for an empty
    // trace. The trace gets a copy, which leaves `op` usable below.
    Operation op{m_trace.size(), kind, std::move(target), bytes};
    m_trace.push_back(op);
    // Clears what an earlier operation left if its End did not run; otherwise its cut or flip
    // would land on this one.
    m_cutAfter = false;
    m_flip.reset();
    OpVerdict verdict;
    // Pulling the card comes before the card check, so the operation that triggers it already
    // fails if it touches the card. Once the card is gone, further pulls in the plan do not call
    // the hook again.
    for (const Fault& f : m_plan) {
        if (f.action == FaultAction::PullCard && f.op == op.index && !m_cardGone) {
            m_cardGone = true;
            if (onPullCard) {
                onPullCard();
            }
        }
    }
    if (m_cardGone && OnCard(op.target)) {
        verdict.kind = OpVerdict::Kind::Fail;
    }
    // Both kind and target must match: a write that failed for good does not make reads of the
    // same file fail.
    for (const auto& [wornKind, wornTarget] : m_worn) {
        if (wornKind == kind && wornTarget == op.target) {
            verdict.kind = OpVerdict::Kind::Fail;
        }
    }
    if (onBegin) {
        // Only a cut is taken from the hook; a fault with another action is ignored.
        if (std::optional<Fault> cut = onBegin(op); cut && cut->action == FaultAction::Cut) {
            if (cut->mode == CutMode::Before || !op.Tearable()) {
                Cut();
            }
            if (cut->mode == CutMode::Torn) {
                return {OpVerdict::Kind::Tear, TornKeep(kind, bytes, cut->tear)};
            }
            m_cutAfter = true;
        }
    }
    // One operation may have several planned faults, which add up unless a cut or tear ends the
    // loop. With two flips the later one counts.
    for (const Fault& f : m_plan) {
        if (f.op != op.index) {
            continue;
        }
        switch (f.action) {
        case FaultAction::Cut:
            // A torn cut that cannot tear, such as a NAND write of one sector, becomes a cut
            // before the operation.
            if (f.mode == CutMode::Before || (f.mode == CutMode::Torn && !op.Tearable())) {
                Cut();
            }
            if (f.mode == CutMode::Torn) {
                return {OpVerdict::Kind::Tear, TornKeep(kind, bytes, f.tear)};
            }
            // The cut waits for End, so the operation takes effect first.
            m_cutAfter = true;
            break;
        case FaultAction::FailOnce:
            verdict.kind = OpVerdict::Kind::Fail;
            break;
        case FaultAction::FailForGood:
            // The worn list was already checked for this operation, so the failure is also set
            // directly here.
            m_worn.emplace_back(kind, op.target);
            verdict.kind = OpVerdict::Kind::Fail;
            break;
        case FaultAction::FlipBit:
            m_flip = f.bit;
            break;
        case FaultAction::PullCard:
            break;
        }
    }
    return verdict;
}

void FaultLayer::End(std::span<uint8_t> data) {
    // The bit number wraps around the data size: for 4 bytes, bit 45 becomes 45 % 32 = 13, which
    // is bit 5 of byte 1. Empty data is skipped, which also avoids a modulo by zero.
    if (m_flip && !data.empty()) {
        uint64_t bit = *m_flip % (uint64_t{data.size()} * 8);
        data[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    }
    m_flip.reset();
    // A cut already decided in Begin skips the onEnd hook. Reading the last trace entry requires
    // an earlier Begin.
    if (m_cutAfter || (onEnd && onEnd(m_trace.back()))) {
        Cut();
    }
}

// Does not return, so the part of the write that is to survive must be stored before this call.
void FaultLayer::Torn() {
    Cut();
}

// The hook runs first, while the process is still intact. The process then ends through _exit,
// which runs no destructors or exit handlers and flushes no stdio buffers, so data still held in
// memory is lost as in a real cut. The message is written straight to the descriptor for the same
// reason.
void FaultLayer::Cut() {
    const Operation& op = m_trace.back();
    if (onCut) {
        onCut(op);
    }
    char line[256];
    int n =
        std::snprintf(line, sizeof line, "power cut at operation %llu (%.*s %s)\n",
                      static_cast<unsigned long long>(op.index), static_cast<int>(OpKindName(op.kind).size()),
                      OpKindName(op.kind).data(), op.target.c_str());
    if (n > 0) {
        // snprintf returns the length the full text would need, so a long target could report more
        // than the buffer holds; the minimum limits the write to the 255 characters stored.
        ssize_t ignored =
            ::write(STDERR_FILENO, line, static_cast<size_t>(std::min(n, int{sizeof line} - 1)));
        (void)ignored;
    }
    ::_exit(kPowerCutExit);
}

} // namespace sim
