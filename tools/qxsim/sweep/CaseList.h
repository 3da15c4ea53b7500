// The cases of a sweep, made from the trace of a run (its operations in order, as the fault layer
// numbers them):
// - the single faults of the update: the power cut before, during (torn) and after each write-like
//   operation; each NAND write and each NAND read failed once and for good; each read of the card
//   failed once; a bit flipped in what each NAND read and each read of the card brings; the card
//   pulled before each read of it and before the operation that follows a run of such reads;
// - the cuts alone, for the runs that recover from a fault (depth 2 and chains);
// - the sample CI runs: every case on the boot area, every one-sector NAND write (the image markers
//   and their clears) and read (the region lookups, the headers), the version files and SYSTEM.BOX,
//   the card pulled before the first read of each package, and a seeded pick of the rest.
#pragma once

#include "sim/FaultPlan.h"

#include <cstdint>
#include <vector>

namespace qxsim::sweep {

// A fault on one operation of a trace.
struct TraceFault {
    sim::Fault fault;
    const sim::Operation* op = nullptr;
};

// The same value for the same input on every host.
uint64_t Mix(uint64_t x);

// Every single-fault case of the trace of an update.
std::vector<TraceFault> SingleFaults(const std::vector<sim::Operation>& trace, uint64_t seed);
// Every cut of a trace (before, the tear points that keep different amounts, after), on its
// write-like operations from `from` on.
std::vector<TraceFault> Cuts(const std::vector<sim::Operation>& trace, uint64_t from = 0);
// The faults of a run that a cut later in the same run is combined with: a failed or flipped read,
// or a failed write.
bool CombinesWithACut(const sim::Fault& fault);

// True for an operation whose every case the sample keeps.
bool Essential(const sim::Operation& op);
// The sample of `cases`: the essential ones (of a card pull, only the one before the first read of
// each file on the card) and `others` more picked with the seed, in trace order.
std::vector<TraceFault> Sample(const std::vector<TraceFault>& cases, uint64_t others, uint64_t seed);
// `count` of `cases` picked with the seed (all of them when there are no more), in trace order.
std::vector<TraceFault> Pick(const std::vector<TraceFault>& cases, uint64_t count, uint64_t seed);
// The cuts that extend a fault: the first `count` of `cuts` (those right after the fault, where a
// retry or the recovery redoes what the fault broke) and `count` more of the rest picked with the
// seed, in trace order.
std::vector<TraceFault> PickNearAndFar(const std::vector<TraceFault>& cuts, uint64_t count, uint64_t seed);

} // namespace qxsim::sweep
