#include "tools/qxsim/sweep/CaseList.h"

#include "sim/DeviceMaker.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qxsim::sweep {

namespace {

using sim::CutMode;
using sim::FaultAction;
using sim::OpKind;

bool InTraceOrder(const TraceFault& a, const TraceFault& b) {
    return a.fault.op != b.fault.op ? a.fault.op < b.fault.op : sim::CaseId(a.fault) < sim::CaseId(b.fault);
}

void AddCuts(const sim::Operation& op, std::vector<TraceFault>& cases) {
    cases.push_back({{FaultAction::Cut, op.index, CutMode::Before}, &op});
    if (op.Tearable()) {
        // Half, the first unit and all but the last: each only where it keeps another amount than
        // the ones before it.
        std::vector<uint64_t> kept;
        for (sim::TearPoint tear :
             {sim::TearPoint::Half, sim::TearPoint::First, sim::TearPoint::AllButLast}) {
            uint64_t keep = sim::TornKeep(op.kind, op.bytes, tear);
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

// The first sector of a NAND operation's target ("sectors 68+1000").
uint64_t FirstSector(const sim::Operation& op) {
    return std::strtoull(op.target.c_str() + std::strlen("sectors "), nullptr, 10);
}

} // namespace

uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::vector<TraceFault> Cuts(const std::vector<sim::Operation>& trace, uint64_t from) {
    std::vector<TraceFault> cases;
    for (size_t i = from; i < trace.size(); ++i) {
        if (!sim::IsRead(trace[i].kind)) {
            AddCuts(trace[i], cases);
        }
    }
    return cases;
}

std::vector<TraceFault> SingleFaults(const std::vector<sim::Operation>& trace, uint64_t seed) {
    std::vector<TraceFault> cases;
    for (const sim::Operation& op : trace) {
        if (!sim::IsRead(op.kind)) {
            AddCuts(op, cases);
        }
        // The card pulled before each read of it and before the operation that follows the last
        // read of a run of them: the moments at which the card is in use or has just been let go.
        bool afterCardRead = op.index > 0 && trace[op.index - 1].kind == OpKind::FileRead &&
                             sim::OnCard(trace[op.index - 1].target);
        if (sim::OnCard(op.target) || afterCardRead) {
            cases.push_back({{FaultAction::PullCard, op.index}, &op});
        }
        const bool nand = op.kind == OpKind::NandWrite || op.kind == OpKind::NandRead;
        if (nand) {
            cases.push_back({{FaultAction::FailOnce, op.index}, &op});
            cases.push_back({{FaultAction::FailForGood, op.index}, &op});
        }
        // Every file read that brings bytes: the packages on the card, the version records, the
        // dictionary files read back, SYSTEM.BOX and the MCU's flash loader.
        const bool fileRead = op.kind == OpKind::FileRead && op.bytes > 0;
        if (fileRead) {
            cases.push_back({{FaultAction::FailOnce, op.index}, &op});
        }
        if (fileRead || (op.kind == OpKind::NandRead && op.bytes > 0)) {
            sim::Fault flip{FaultAction::FlipBit, op.index};
            flip.bit = Mix(seed ^ (op.index << 20)) % (op.bytes * 8);
            cases.push_back({flip, &op});
        }
    }
    return cases;
}

bool CombinesWithACut(const sim::Fault& fault) {
    return fault.action == FaultAction::FailOnce || fault.action == FaultAction::FailForGood ||
           fault.action == FaultAction::FlipBit;
}

bool Essential(const sim::Operation& op) {
    if (op.kind == OpKind::NandWrite) {
        // The boot area and its flag sector lie below the image partition; a one-sector write is
        // an image's marker (the DIAG header, an OS trailer) or the clear of one.
        return FirstSector(op) < sim::NandLayout::kImagePartitionFirst || op.bytes == 512;
    }
    if (op.kind == OpKind::NandRead) {
        // The region lookups' reads of the partition table and the OS trailers, the configuration
        // sectors and the image headers: each decides what the device takes for what.
        return op.bytes == 512;
    }
    return op.target.find("version") != std::string::npos ||
           op.target.find("nand2/SYSTEM.") != std::string::npos;
}

std::vector<TraceFault> Pick(const std::vector<TraceFault>& cases, uint64_t count, uint64_t seed) {
    std::vector<TraceFault> rest = cases;
    // A seeded shuffle, the same on every host.
    for (size_t i = rest.size(); i > 1; --i) {
        std::swap(rest[i - 1], rest[Mix(seed + i) % i]);
    }
    rest.resize(std::min<size_t>(rest.size(), count));
    std::sort(rest.begin(), rest.end(), InTraceOrder);
    return rest;
}

std::vector<TraceFault> PickNearAndFar(const std::vector<TraceFault>& cuts, uint64_t count, uint64_t seed) {
    const size_t near = static_cast<size_t>(std::min<uint64_t>(count, cuts.size()));
    std::vector<TraceFault> picked(cuts.begin(), cuts.begin() + static_cast<std::ptrdiff_t>(near));
    std::vector<TraceFault> far = Pick(
        std::vector<TraceFault>(cuts.begin() + static_cast<std::ptrdiff_t>(near), cuts.end()), count, seed);
    picked.insert(picked.end(), far.begin(), far.end());
    return picked;
}

std::vector<TraceFault> Sample(const std::vector<TraceFault>& cases, uint64_t others, uint64_t seed) {
    std::vector<TraceFault> kept, rest;
    std::vector<std::string> cardFiles;
    for (const TraceFault& c : cases) {
        bool firstRead = c.fault.action == FaultAction::PullCard && sim::OnCard(c.op->target) &&
                         std::find(cardFiles.begin(), cardFiles.end(), c.op->target) == cardFiles.end();
        if (firstRead) {
            cardFiles.push_back(c.op->target);
        }
        bool essential = c.fault.action == FaultAction::PullCard ? firstRead : Essential(*c.op);
        (essential ? kept : rest).push_back(c);
    }
    std::vector<TraceFault> picked = Pick(rest, others, seed);
    kept.insert(kept.end(), picked.begin(), picked.end());
    std::sort(kept.begin(), kept.end(), InTraceOrder);
    return kept;
}

} // namespace qxsim::sweep
